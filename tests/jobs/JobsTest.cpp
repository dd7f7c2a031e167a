// What the three jobs share, driven by one table: the report sequence of a run, the progress
// values, a cancel confirmed or not at each kind of check point, and an error met halfway, with
// the disk and the library checked afterwards.
#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupThread.h"
#include "jobs/RestoreThread.h"
#include "jobs/UpdateThread.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// A world for one run of a job: a library of three tracks with media files, a folder holding a
// playlist, and a playlist at the top level (with the library playlist, the source lists four
// playlists), and a backup folder. Each case gets a fresh one, since restores change the library.
class TWorld {
public:
    TWorld() : FLibrary(FDir / "media") {
        TUtility::SetLanguageId(1033);
        const auto one = FLibrary.AddFile("One", "Artist", "Album", "one.mp3");
        const auto two = FLibrary.AddFile("Two", "Artist", "Album", "two.mp3");
        const auto three = FLibrary.AddFile("Three", "", "", "three.mp3");
        const auto folder = FLibrary.AddPlaylist("Folder", nullptr, true);
        const auto inside = FLibrary.AddPlaylist("Inside", folder);
        const auto top = FLibrary.AddPlaylist("Top");
        FLibrary.Append(*inside, one);
        FLibrary.Append(*inside, two);
        FLibrary.Append(*top, three);
        FLibrary.Append(*top, one);
    }

    // A new backup record for a folder under the backup folder.
    TBackup Record(const std::string& name, TBackupType type) const {
        TBackup backup;
        backup.Name_ = name;
        backup.BackupTime = 45000.25;
        backup.Creator = "Tester";
        backup.BackupType = type;
        backup.Location = PathToUtf8(FBackups / name);
        return backup;
    }

    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

    // Makes a backup and returns its record as ShowEnd handed it over.
    TBackup MakeBackup(const std::string& name, TBackupType type) {
        TRecordingReporter reporter;
        TBackupThread job(reporter, Record(name, type), FastOptions());
        EXPECT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        return reporter.Last().Backup;
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
    fs::path FBackups = FDir / "Backups";
    // What a row's setup leaves for its checks.
    TBackup FMade;
    std::map<std::string, std::string> FOldFolder;
    std::vector<std::string> FOldTracks;
    std::vector<std::string> FOldPlaylists;
};

struct TJobRow {
    const char* Name;
    std::function<void(TWorld&)> Setup;
    std::function<std::unique_ptr<TQvThread>(TWorld&, IJobReporter&)> Make;
    std::vector<std::string> Texts;  // begin, confirm, cancelled, failed, finished
    std::string TrackStep;
    std::string PlaylistStep;
    std::vector<int> PlaylistPositions;
    std::string FailingCall;  // a call that fails during the playlists
    // Checks the disk and the library after the job stopped at `step`: by a cancel at "begin",
    // "track" (the first) or "playlist" (the first), or by an error during the playlists ("error").
    std::function<void(TWorld&, const std::string& step)> CheckStopped;
    // The reports of a run without a cancel, ShowSteps left out.
    std::vector<std::string> Shape = {"ShowBegin", "ShowEnd"};
};

std::vector<TJobRow> Rows() {
    return {
        {"backup",
         [](TWorld&) {},
         [](TWorld& test, IJobReporter& reporter) -> std::unique_ptr<TQvThread> {
             return std::make_unique<TBackupThread>(
                 reporter, test.Record("Fresh", TBackupType::btDbAndFile), FastOptions());
         },
         {"Initialize backup...", "Are you sure to cancel the backup?", "Backup canceled!",
          "Backup failed!", "Backup finished!"},
         "Backup track",
         "Backup playlist",
         {25, 50, 75, 100},
         "IITPlaylistCollection.Item",
         [](TWorld& test, const std::string&) {
             // Nothing is left: no folder, however far the job got.
             EXPECT_FALSE(fs::exists(test.FBackups / "Fresh"));
             EXPECT_TRUE(!fs::exists(test.FBackups) || fs::is_empty(test.FBackups));
         }},
        {"update",
         [](TWorld& test) {
             auto& self = test;
             self.FMade = self.MakeBackup("Weekly", TBackupType::btDbAndFile);
             self.FOldFolder = FolderContent(self.FBackups / "Weekly");
         },
         [](TWorld& test, IJobReporter& reporter) -> std::unique_ptr<TQvThread> {
             return std::make_unique<TUpdateThread>(reporter, test.FMade, FastOptions());
         },
         {"Initialize update...", "Are you sure to cancel the update?", "Update Canceled!",
          "Update failed!", "Update finished!"},
         "Backup track",
         "Backup playlist",
         {25, 50, 75, 100},
         "IITPlaylistCollection.Item",
         [](TWorld& test, const std::string&) {
             // The old backup is back under its own name, byte for byte.
             auto& self = test;
             EXPECT_EQ(FolderContent(self.FBackups / "Weekly"), self.FOldFolder);
             EXPECT_FALSE(fs::exists(self.FBackups / "Weekly_bak"));
         }},
        {"restore",
         [](TWorld& test) {
             auto& self = test;
             self.FMade = self.MakeBackup("Weekly", TBackupType::btDbAndFile);
             self.FOldTracks = self.FLibrary.Tracks();
             self.FOldPlaylists = self.FLibrary.Playlists();
         },
         [](TWorld& test, IJobReporter& reporter) -> std::unique_ptr<TQvThread> {
             return std::make_unique<TRestoreThread>(
                 reporter, fs::path(test.FMade.Location) / "iTunes.mdb", FastOptions());
         },
         {"Initialize restore...", "Are you sure to cancel the restore?", "Restore canceled!",
          "Restore failed!", "Restore finished!"},
         "Restore track",
         "Restore playlist",
         {50, 100},
         "IiTunes.CreatePlaylist",
         [](TWorld& test, const std::string& step) {
             // A cancel keeps what was done: nothing before the first change, then the tracks
             // and playlists restored so far. An error puts the library back as it was.
             auto& self = test;
             if (step == "begin" || step == "error") {
                 EXPECT_EQ(self.FLibrary.Tracks(), self.FOldTracks);
                 EXPECT_EQ(self.FLibrary.Playlists(), self.FOldPlaylists);
             } else if (step == "track") {
                 EXPECT_EQ(self.FLibrary.Tracks().size(), 1u);
                 EXPECT_TRUE(self.FLibrary.Playlists().empty());
             } else {
                 EXPECT_EQ(self.FLibrary.Tracks().size(), 3u);
                 EXPECT_EQ(self.FLibrary.Playlists(),
                           (std::vector<std::string>{"Folder/:", "Folder/Inside: One Two"}));
             }
         },
         {"ShowBegin", "ConfirmRestore", "ShowEnd"}},
    };
}

TEST(Jobs, ARunReportsItsStartItsStepsAndItsEnd) {
    for (const TJobRow& row : Rows()) {
        SCOPED_TRACE(row.Name);
        TWorld world;
        row.Setup(world);
        TRecordingReporter reporter;
        const auto job = row.Make(world, reporter);
        ASSERT_TRUE(RunToEnd(*job, reporter));
        EXPECT_EQ(reporter.Shape(), row.Shape) << reporter.Last().Text2;
        EXPECT_EQ(reporter.Texts("ShowBegin"), (std::vector<std::string>{row.Texts[0]}));
        EXPECT_EQ(reporter.Last().Text, row.Texts[4]);
        EXPECT_EQ(reporter.Positions(row.TrackStep), (std::vector<int>{33, 66, 100}));
        EXPECT_EQ(reporter.Positions(row.PlaylistStep), row.PlaylistPositions);
        EXPECT_TRUE(reporter.Violations().empty());
    }
}

TEST(Jobs, ACancelIsAskedAtEachKindOfCheckPoint) {
    struct TStop {
        const char* Step;
        std::function<bool(const TJobRow&, const TReport&)> At;
    };
    const std::vector<TStop> stops = {
        {"begin", [](const TJobRow&, const TReport& r) { return r.Method == "ShowBegin"; }},
        {"track",
         [](const TJobRow& row, const TReport& r) { return r.Text.rfind(row.TrackStep, 0) == 0; }},
        {"playlist", [](const TJobRow& row,
                        const TReport& r) { return r.Text.rfind(row.PlaylistStep, 0) == 0; }},
    };
    for (const TJobRow& row : Rows()) {
        for (const TStop& stop : stops) {
            for (const bool confirm : {true, false}) {
                SCOPED_TRACE(std::string(row.Name) + " at " + stop.Step +
                             (confirm ? ", confirmed" : ", not confirmed"));
                TWorld world;
                row.Setup(world);
                TRecordingReporter reporter;
                reporter.ScriptAnswers({confirm});
                const auto job = row.Make(world, reporter);
                bool asked = false;
                reporter.OnReport([&](const TReport& report) {
                    if (!asked && stop.At(row, report)) {
                        asked = true;
                        job->RequestStop();
                    }
                });
                ASSERT_TRUE(RunToEnd(*job, reporter));
                EXPECT_EQ(reporter.Texts("CheckStop"), (std::vector<std::string>{row.Texts[1]}));
                if (confirm) {
                    EXPECT_EQ(reporter.Last().Method, "Cancel");
                    EXPECT_EQ(reporter.Last().Text, row.Texts[2]);
                    row.CheckStopped(world, stop.Step);
                } else {
                    EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
                    EXPECT_EQ(reporter.Positions(row.TrackStep), (std::vector<int>{33, 66, 100}));
                }
                EXPECT_TRUE(reporter.Violations().empty());
            }
        }
    }
}

TEST(Jobs, AnErrorHalfwayPutsTheDiskBackAndIsReported) {
    for (const TJobRow& row : Rows()) {
        SCOPED_TRACE(row.Name);
        TWorld world;
        row.Setup(world);
        world.FLibrary.FailCall(row.FailingCall);
        TRecordingReporter reporter;
        const auto job = row.Make(world, reporter);
        ASSERT_TRUE(RunToEnd(*job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowError");
        EXPECT_EQ(reporter.Last().Text, row.Texts[3]);
        EXPECT_NE(reporter.Last().Text2.find(row.FailingCall), std::string::npos)
            << reporter.Last().Text2;
        row.CheckStopped(world, "error");
        EXPECT_TRUE(world.FLibrary.LastApp()->HasQuit()) << "the session was not ended";
    }
}

}  // namespace
}  // namespace lyra
