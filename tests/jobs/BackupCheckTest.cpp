// CheckBackup on folders made by hand: what each kind of damage is called, with the track and the
// file it concerns, and the check job's reports.
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupCheck.h"
#include "jobs/CheckThread.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// Each test builds a backup folder by hand inside a temporary directory and runs CheckBackup or
// the check job on it.
class BackupCheckTest : public ::testing::Test {
protected:
    // Fixes the language, so the texts the job reports can be compared word for word.
    BackupCheckTest() { TUtility::SetLanguageId(1033); }

    // A "DB and Files" backup of one track whose copy is "A\B\song.mp3" (10 bytes).
    void MakeBackup(const std::string& location = "A\\B\\song.mp3") {
        // The copy holds 10 bytes, matching Size_ and TrackSize, so an undamaged backup checks as
        // whole.
        PutFile(FFolder / "A" / "B" / "song.mp3", "0123456789");
        TTrack track;
        track.ID = 1;
        track.Name_ = "Song";
        track.Kind = 1;
        track.Size_ = 10;
        track.BackupLocation = location;
        FContent.Tracks = {track};
        TBackup record;
        record.Name_ = "Hand";
        record.BackupType = TBackupType::btDbAndFile;
        record.TrackCount = 1;
        record.TrackSize = 10;
        FContent.Backups = {record};
        // The snapshot is written after the copy, inside the same folder that CheckBackup is
        // given.
        WriteSnapshot(FFolder / "iTunes.mdb", FContent);
    }

    // (kind, track, file, detail) of each problem.
    static std::vector<std::string> Problems(const TCheckResult& result) {
        std::vector<std::string> problems;
        for (const TCheckProblem& problem : result.Problems) {
            // Fields are joined by "|", and a field that does not apply stays empty, as in
            // "CheckProblemCounts|||…".
            problems.push_back(std::string(CheckProblemKey(problem.Kind)) + "|" + problem.Track +
                               "|" + problem.File + "|" + problem.Detail);
        }
        return problems;
    }

    TTempDir FDir;
    // Initialised from FDir, which works only because FDir is declared first and so is constructed
    // first.
    fs::path FFolder = FDir / "Backup";
    TSnapshotContent FContent;
};

TEST_F(BackupCheckTest, NamesEachKindOfDamageToACopy) {
    struct TCase {
        const char* Name;
        std::string Location;
        std::function<void(const fs::path&)> Damage;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"whole", "A\\B\\song.mp3", [](const fs::path&) {}, ""},
        {"outside", "..\\..\\song.mp3", [](const fs::path&) {},
         "CheckProblemLocationOutside|Song|..\\..\\song.mp3|"},
        {"a folder", "A\\B\\song.mp3",
         [](const fs::path& copy) {
             fs::remove(copy);
             fs::create_directory(copy);
         },
         "CheckProblemCopyNotAFile|Song|A\\B\\song.mp3|"},
        {"a linked folder", "A\\B\\song.mp3",
         [this](const fs::path&) {
             // Moves folder B out of the backup and links it back in, so the copy's path goes
             // through a link.
             fs::rename(FFolder / "A" / "B", FDir / "B");
             fs::create_directory_symlink(FDir / "B", FFolder / "A" / "B");
         },
         "CheckProblemCopyLinked|Song|A\\B\\song.mp3|"},
        {"longer", "A\\B\\song.mp3", [](const fs::path& copy) { PutFile(copy, "0123456789+"); },
         "CheckProblemCopySize|Song|A\\B\\song.mp3|10 bytes recorded, 11 bytes found"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // The linked-folder case needs symbolic links, so it is skipped where they cannot be made.
        if (std::string_view(test.Name) == "a linked folder" && !CanMakeSymlinks()) continue;
        // Clears both the folder and any B moved out by the linked-folder case, so each case
        // starts fresh.
        fs::remove_all(FFolder);
        fs::remove_all(FDir / "B");
        MakeBackup(test.Location);
        test.Damage(FFolder / "A" / "B" / "song.mp3");
        // With no catalog row, only the snapshot and the copies are checked; Copies stays 1 in
        // every case, because damage is reported and not left uncounted.
        const TCheckResult result = CheckBackup(FFolder, nullptr, {});
        EXPECT_EQ(result.Copies, 1);
        EXPECT_EQ(Problems(result), test.Expected.empty()
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{test.Expected});
    }
}

TEST_F(BackupCheckTest, ComparesTheCatalogRowWithTheSnapshotAndReportsADamagedFile) {
    MakeBackup();
    TBackup row = FContent.Backups[0];
    // The row copied from the snapshot matches it, so no problem is found.
    EXPECT_TRUE(CheckBackup(FFolder, &row, {}).Whole());
    row.TrackCount = 3;
    row.TrackSize = 12;
    // Each count that differs gets its own problem, with the catalog's value given before the
    // snapshot's.
    EXPECT_EQ(Problems(CheckBackup(FFolder, &row, {})),
              (std::vector<std::string>{
                  "CheckProblemCounts|||TrackCount, the catalog against the snapshot: 3 "
                  "against 1",
                  "CheckProblemCounts|||TrackSize, the catalog against the snapshot: 12 against "
                  "10"}));

    // A membership that names no track is what a restore would refuse.
    TPlaylist list;
    list.ID = 1;
    list.Name_ = "Favourites";
    list.Kind = 2;
    FContent.Playlists = {list};
    // The one track has ID 1, so a membership that refers to 7 points at nothing, and the detail
    // must name 7.
    FContent.Members = {{1, 7}};
    // Keeps the catalog count in line with the new playlist, so the membership is the only
    // problem.
    FContent.Backups[0].PlaylistCount = 1;
    fs::remove(FFolder / "iTunes.mdb");
    WriteSnapshot(FFolder / "iTunes.mdb", FContent);
    const TCheckResult links = CheckBackup(FFolder, nullptr, {});
    ASSERT_EQ(links.Problems.size(), 1u) << Problems(links)[0];
    EXPECT_EQ(links.Problems[0].Kind, TCheckProblemKind::Database);
    EXPECT_NE(links.Problems[0].Detail.find("7"), std::string::npos) << links.Problems[0].Detail;

    // A snapshot cut short is named, and nothing else is looked at.
    const fs::path snapshot = FFolder / "iTunes.mdb";
    // Halving the file leaves a snapshot that cannot be read, and the problem names its full path.
    fs::resize_file(snapshot, fs::file_size(snapshot) / 2);
    const TCheckResult cut = CheckBackup(FFolder, nullptr, {});
    ASSERT_FALSE(cut.Whole());
    EXPECT_EQ(cut.Problems[0].Kind, TCheckProblemKind::Database);
    EXPECT_EQ(cut.Problems[0].File, PathToUtf8(snapshot));
    // No copy is checked once the snapshot fails.
    EXPECT_EQ(cut.Copies, 0);
    fs::remove(snapshot);
    // A missing snapshot gives exactly one problem, of the Database kind.
    const TCheckResult gone = CheckBackup(FFolder, nullptr, {});
    ASSERT_EQ(gone.Problems.size(), 1u);
    EXPECT_EQ(gone.Problems[0].Kind, TCheckProblemKind::Database);
}

TEST_F(BackupCheckTest, TheJobReportsProgressAndTheProblemsAndCanBeCancelled) {
    MakeBackup();
    // With the copy gone, the job must report it as missing under the track's name and path.
    fs::remove(FFolder / "A" / "B" / "song.mp3");
    TRecordingReporter reporter;
    TCheckThread job(reporter, FFolder, std::nullopt, true, FastOptions());
    ASSERT_TRUE(RunToEnd(job, reporter));
    // Only ShowBegin and ShowEnd make up the shape, while the per-track step text is checked apart
    // through Texts.
    EXPECT_EQ(reporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowEnd"}));
    EXPECT_EQ(reporter.Texts("ShowStep"), std::vector<std::string>{"Checking Song"});
    EXPECT_EQ(reporter.Last().Kind, TJobKind::Check);
    EXPECT_EQ(reporter.Summary().Problems(),
              std::vector<std::string>{"copy missing: \"Song\", A\\B\\song.mp3"});
    EXPECT_FALSE(job.Result().Whole());

    TRecordingReporter stopping;
    TCheckThread stopped(stopping, FFolder, std::nullopt, true, FastOptions());
    // Asking to stop before the run begins ends it with CheckStop and Cancel instead of ShowEnd.
    stopped.RequestStop();
    ASSERT_TRUE(RunToEnd(stopped, stopping));
    EXPECT_EQ(stopping.Shape(), (std::vector<std::string>{"ShowBegin", "CheckStop", "Cancel"}));
}

}  // namespace
}  // namespace lyra
