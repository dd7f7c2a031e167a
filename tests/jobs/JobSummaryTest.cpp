// The summary at a job's end: names kept whole and short, and the text that groups skipped items
// by reason with the first few names of each.
#include <gtest/gtest.h>

#include "jobs/JobSummary.h"
#include "text/Utility.h"

namespace lyra {
namespace {

TEST(JobSummary, ShortTextCutsOnlyBetweenCharacters) {
    const std::string ellipsis = "\xE2\x80\xA6";
    struct TCase {
        std::string Text;
        std::size_t Bytes;
        std::string Expected;
    };
    const TCase cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"abcdefghijk", 10, "abcdefg" + ellipsis},
        // "é" is two bytes: a cut through it keeps none of it.
        {"abcdef\xC3\xA9xyz", 10, "abcdef" + ellipsis},
        {"abcde\xC3\xA9xyzw", 10, "abcde\xC3\xA9" + ellipsis},
        // A four-byte character at the cut.
        {"ab\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 8, "ab" + ellipsis},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Text);
        const std::string cut = ShortText(test.Text, test.Bytes);
        EXPECT_EQ(cut, test.Expected);
        EXPECT_LE(cut.size(), test.Bytes);
    }
}

TEST(JobSummary, GroupsSkippedItemsByReasonInAFixedOrder) {
    TUtility::SetLanguageId(1033);
    TJobSummary summary;
    summary.Tracks = 12;
    summary.Playlists = 3;
    for (int i = 1; i <= 7; ++i) {
        summary.SkipTrack(TSkipReason::FileNotFound, "Song " + std::to_string(i),
                          "/m/" + std::to_string(i) + ".mp3");
    }
    summary.SkipPlaylist(TSkipReason::TextTooLong, "List", "Name_ is too long");
    summary.SkipTrack(TSkipReason::NoLocation, "Nowhere");
    summary.SkipTrack(TSkipReason::FileNotFound, std::string(5000, 'x'));
    summary.Note("a note");

    EXPECT_EQ(summary.SkippedFor(TSkipReason::FileNotFound).size(), 8u);
    EXPECT_LE(summary.Skipped().back().Name.size(), TJobSummary::kLongestText);
    EXPECT_EQ(summary.Lines(true),
              (std::vector<std::string>{
                  "Stored: 12 tracks, 3 playlists.", "Skipped: 10.", "  file not found: 8",
                  "    Song 1 (/m/1.mp3)", "    Song 2 (/m/2.mp3)", "    Song 3 (/m/3.mp3)",
                  "    Song 4 (/m/4.mp3)", "    Song 5 (/m/5.mp3)", "    ... and 3 more",
                  "  no location: 1", "    Nowhere", "  text too long for the file format: 1",
                  "    List (Name_ is too long)", "a note"}));
    const std::vector<std::string> all = summary.SkippedLines();
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[7], "text too long for the file format: List (Name_ is too long)");

    TJobSummary clean;
    clean.Tracks = 1;
    EXPECT_FALSE(clean.SkippedAny());
    EXPECT_EQ(clean.Lines(false), (std::vector<std::string>{"Restored: 1 tracks, 0 playlists."}));
}

}  // namespace
}  // namespace lyra
