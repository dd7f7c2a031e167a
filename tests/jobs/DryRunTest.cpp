// The plans of --dry-run against what the jobs then do: a backup's plan names the same tracks,
// playlists, copies, skipped items and notes as the backup made right after it, in both types,
// and a removal's plan the same files as the removal; planning leaves nothing behind.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupRemoval.h"
#include "jobs/BackupThread.h"
#include "jobs/DryRun.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// A summary in a form to compare: the counts, then every skipped item and every note.
std::vector<std::string> Described(const TJobSummary& summary) {
    std::vector<std::string> lines{std::to_string(summary.Tracks) + " tracks",
                                   std::to_string(summary.Playlists) + " playlists",
                                   std::to_string(summary.Copies) + " copies"};
    for (const TSkippedItem& item : summary.Skipped()) {
        // A copy's problem names the folder it was made in, which a plan does not create.
        lines.push_back(std::string(SkipReasonCode(item.Reason)) + "|" + item.Name);
    }
    for (const std::string& note : summary.Notes()) lines.push_back("note|" + note);
    return lines;
}

// The files below `folder`, each relative to it.
std::set<fs::path> FilesBelow(const fs::path& folder) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder));
    }
    return files;
}

class DryRunTest : public ::testing::Test {
protected:
    DryRunTest() : FLibrary(FDir / "media") {
        TUtility::SetLanguageId(1033);
        fs::create_directories(FScratch);
    }

    TBackup Record(TBackupType type, const std::string& name) const {
        TBackup backup;
        backup.Name_ = name;
        backup.BackupTime = 45000.5;
        backup.BackupType = type;
        backup.Location = PathToUtf8(FDir / "Backups" / name);
        return backup;
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
    // The plans' scratch snapshots go here, so that the test sees that none is left.
    fs::path FScratch = FDir / "tmp";
    TScopedEnv FTmp{{"TMPDIR", PathToUtf8(FScratch)}};
};

TEST_F(DryRunTest, ABackupsPlanIsWhatTheBackupThenDoes) {
    // Every way a track or a playlist can be kept out, or kept with a note.
    const auto one = FLibrary.AddFile("One", "Artist", "Album", "one.mp3");
    FLibrary.AddFile("Same name", "Artist", "Album", "one copy/one.mp3");
    FLibrary.AddMissingFile("Gone", PathToUtf8(FDir / "gone.mp3"));
    FLibrary.AddMissingFile("Nowhere", "");
    FLibrary.AddUrl("Radio", "http://radio.example/stream");
    const std::string deep = "d/" + std::string(120, 'x') + "/" + std::string(120, 'y') + "/";
    FLibrary.AddFile("Long path", "A", "B", deep + "long.mp3");
    FLibrary.AddFile(std::string(2000, 't'), "A", "B", "title.mp3");
    auto cloud = std::make_shared<standin::TLibTrack>();
    cloud->Name = "In the cloud";
    cloud->Kind = ITTrackKind::ITTrackKindUnknown;
    cloud->TrackType = "Remote";
    FLibrary.Library().AddTrack(cloud);
    FLibrary.Append(*FLibrary.AddPlaylist("Kept"), one);
    const auto longFolder = FLibrary.AddPlaylist(std::string(300, 'f'), nullptr, true);
    FLibrary.Append(*FLibrary.AddPlaylist("Inside", longFolder), one);

    for (const TBackupType type : {TBackupType::btDbOnly, TBackupType::btDbAndFile}) {
        const bool files = type == TBackupType::btDbAndFile;
        SCOPED_TRACE(files ? "files" : "db");
        const TBackup record = Record(type, files ? "Files" : "Database");
        const TBackupPlan plan = PlanBackup(record, FastOptions());
        EXPECT_FALSE(fs::exists(record.Location));
        EXPECT_TRUE(fs::is_empty(FScratch));
        EXPECT_EQ(plan.EnoughSpace, true);
        EXPECT_EQ(plan.Needed, files ? FLibrary.TotalSize() : 0);

        TRecordingReporter reporter;
        TBackupThread job(reporter, record, FastOptions());
        ASSERT_TRUE(RunToEnd(job, reporter));
        ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        EXPECT_EQ(Described(plan.Summary), Described(reporter.Summary()));
        EXPECT_EQ(plan.Size, reporter.Last().Backup.TrackSize);
        ASSERT_EQ(plan.Summary.SkippedAny(), true);

        // The copies planned are where the backup put them.
        std::vector<std::string> planned;
        for (const TPlannedCopy& copy : plan.Copies) {
            planned.push_back(copy.BackupLocation);
            EXPECT_EQ(copy.Bytes, static_cast<std::int64_t>(fs::file_size(copy.Source)));
        }
        std::vector<std::string> made;
        TDal dal(fs::path(record.Location) / "iTunes.mdb");
        dal.Load();
        for (const TTrack* track : dal.GetTracks()) {
            if (!track->BackupLocation.empty()) made.push_back(track->BackupLocation);
        }
        EXPECT_EQ(planned.size(), files ? 3u : 0u);
        // Two copies of one name: the second gets a number when it is made, which the plan
        // cannot know.
        std::sort(planned.begin(), planned.end());
        std::sort(made.begin(), made.end());
        ASSERT_EQ(planned.size(), made.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(fs::path(made[i]).parent_path(), fs::path(planned[i]).parent_path());
        }
    }
}

TEST_F(DryRunTest, ABackupsPlanSaysWhenTheDriveIsTooSmall) {
    FLibrary.AddFile("One", "Artist", "Album", "one.mp3");
    const TBackupPlan plan =
        PlanBackup(Record(TBackupType::btDbAndFile, "Files"), FastOptions(1.0));
    EXPECT_FALSE(plan.EnoughSpace);
    EXPECT_EQ(plan.Free, 1.0);
    EXPECT_EQ(plan.Summary.Tracks, 1);  // the plan still says what the backup would hold
    EXPECT_TRUE(PlanBackup(Record(TBackupType::btDbOnly, "Db"), FastOptions(1.0)).EnoughSpace);
}

TEST_F(DryRunTest, ARemovalsPlanNamesWhatTheRemovalRemovesAndKeeps) {
    FLibrary.AddFile("One", "Artist", "Album", "one.mp3");
    FLibrary.AddFile("Two", "Artist", "Other", "two.mp3");
    TBackup record = Record(TBackupType::btDbAndFile, "Files");
    record.ID = 7;
    TRecordingReporter reporter;
    TBackupThread job(reporter, record, FastOptions());
    ASSERT_TRUE(RunToEnd(job, reporter));
    const fs::path folder = record.Location;
    WriteFile(folder / "notes.txt", "mine");
    WriteFile(folder / "Artist" / "Album" / "cover.jpg", "mine too");

    // Another row naming the same folder: only the row would go.
    TBackup twin = record;
    twin.ID = 8;
    EXPECT_TRUE(PlanRemoval({record, twin}, record).SharedFolder);

    const std::set<fs::path> before = FilesBelow(folder);
    const TRemovalPlan plan = PlanRemoval({record}, record);
    EXPECT_FALSE(plan.SharedFolder);
    EXPECT_TRUE(plan.Problems.empty());
    EXPECT_EQ(FilesBelow(folder), before);  // nothing changed
    std::set<fs::path> kept;
    for (const fs::path& path : plan.Kept) kept.insert(fs::relative(path, folder));
    EXPECT_EQ(kept, (std::set<fs::path>{"notes.txt", "Artist/Album/cover.jpg"}));
    std::set<fs::path> removed;
    std::int64_t bytes = 0;
    for (const fs::path& path : plan.Removed) {
        removed.insert(fs::relative(path, folder));
        bytes += static_cast<std::int64_t>(fs::file_size(path));
    }
    EXPECT_EQ(plan.RemovedBytes, bytes);
    EXPECT_EQ(removed.size(), 3u);  // the snapshot and two copies
    EXPECT_TRUE(removed.contains("iTunes.mdb"));

    // A copy that the music library uses would stay, as the removal keeps it; and when the
    // library cannot be read, nothing would be removed.
    const fs::path used = folder / "Artist" / "Album" / "one.mp3";
    ASSERT_TRUE(fs::exists(used));
    const TRemovalPlan withLibrary = PlanRemoval({record}, record, [&] {
        TLibraryFiles files;
        files.Add(PathToUtf8(used));
        return files;
    });
    EXPECT_EQ(withLibrary.InUse, (std::vector<fs::path>{used}));
    EXPECT_EQ(withLibrary.Removed.size(), 2u);
    EXPECT_EQ(withLibrary.Kept.size(), 2u);
    const TRemovalPlan noLibrary = PlanRemoval(
        {record}, record, []() -> TLibraryFiles { throw ELyraError("the application is gone"); });
    EXPECT_TRUE(noLibrary.Removed.empty());
    ASSERT_EQ(noLibrary.Problems.size(), 1u);
    EXPECT_NE(noLibrary.Problems[0].find("the application is gone"), std::string::npos);

    // The removal takes exactly those.
    const TRemovalReport report = RemoveBackupFiles(folder);
    EXPECT_EQ(report.FilesRemoved, removed.size());
    EXPECT_EQ(FilesBelow(folder), kept);

    // A snapshot that cannot be read: nothing would be removed, and the plan says why.
    WriteFile(folder / "iTunes.mdb", "not a database");
    const TRemovalPlan unreadable = PlanRemoval({record}, record);
    EXPECT_TRUE(unreadable.Removed.empty());
    ASSERT_EQ(unreadable.Problems.size(), 1u);
    EXPECT_NE(unreadable.Problems[0].find("cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace lyra
