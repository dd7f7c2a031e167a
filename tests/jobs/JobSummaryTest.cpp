// The summary at a job's end: the text that groups skipped items by reason with the first few
// names of each, and names kept short.
#include <gtest/gtest.h>

#include "jobs/JobSummary.h"
#include "text/Utility.h"

namespace lyra {
namespace {

// The expected texts below depend on the language set here.
TEST(JobSummary, GroupsSkippedItemsByReasonInAFixedOrder) {
    TUtility::SetLanguageId(1033);
    TJobSummary summary;
    summary.Tracks = 12;
    summary.Playlists = 3;
    for (int i = 1; i <= 7; ++i) {
        summary.SkipTrack(TSkipReason::FileNotFound, "Song " + std::to_string(i),
                          "/m/" + std::to_string(i) + ".mp3");
    }
    // The playlist is skipped before the "no location" track, yet Lines lists it after that group,
    // so the groups follow a fixed order of reasons rather than the order of skipping.
    summary.SkipPlaylist(TSkipReason::TextTooLong, "List", "Name_ is too long");
    summary.SkipTrack(TSkipReason::NoLocation, "Nowhere");
    // This is the eighth FileNotFound item, and the total comes to 10 (7 + 1 + 1 + 1). Its
    // 5000-character name must come back cut to at most kLongestText.
    summary.SkipTrack(TSkipReason::FileNotFound, std::string(5000, 'x'));
    summary.Note("a note");

    EXPECT_EQ(summary.SkippedFor(TSkipReason::FileNotFound).size(), 8u);
    EXPECT_LE(summary.Skipped().back().Name.size(), TJobSummary::kLongestText);
    // Lines shows the first five names of a group and then "... and 3 more" for the other three of
    // its eight.
    EXPECT_EQ(summary.Lines(true),
              (std::vector<std::string>{
                  "Stored: 12 tracks, 3 playlists.", "Skipped: 10.", "  file not found: 8",
                  "    Song 1 (/m/1.mp3)", "    Song 2 (/m/2.mp3)", "    Song 3 (/m/3.mp3)",
                  "    Song 4 (/m/4.mp3)", "    Song 5 (/m/5.mp3)", "    ... and 3 more",
                  "  no location: 1", "    Nowhere", "  text too long for the file format: 1",
                  "    List (Name_ is too long)", "a note"}));
    const std::vector<std::string> all = summary.SkippedLines();
    ASSERT_EQ(all.size(), 10u);
    // SkippedLines keeps the order of skipping. The seven songs take 0 to 6, so the playlist is at
    // 7.
    EXPECT_EQ(all[7], "text too long for the file format: List (Name_ is too long)");

    TJobSummary clean;
    clean.Tracks = 1;
    EXPECT_FALSE(clean.SkippedAny());
    // With nothing skipped there is no "Skipped" line. Lines(false) begins with "Restored" where
    // Lines(true) begins with "Stored".
    EXPECT_EQ(clean.Lines(false), (std::vector<std::string>{"Restored: 1 tracks, 0 playlists."}));
}

}  // namespace
}  // namespace lyra
