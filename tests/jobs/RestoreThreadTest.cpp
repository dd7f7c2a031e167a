// The restore job on snapshots written straight through the engine: what comes back and from
// where, what is left out, the progress, the check points, and a damaged snapshot.
#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "itunes/standin/DemoLibrary.h"
#include "jobs/RestoreThread.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

constexpr std::uint32_t kFile = 1;
constexpr std::uint32_t kUrl = 3;
constexpr std::uint32_t kUser = 2;
constexpr std::uint32_t kFolder = 4;

TTrack Track(std::int32_t id, std::string name, std::uint32_t kind, std::string location = {},
             std::string backupLocation = {}, std::string url = {}) {
    TTrack track;
    track.ID = id;
    track.TrackDatabaseID = 1000 + id;
    track.Name_ = std::move(name);
    track.Kind = kind;
    track.Location = std::move(location);
    track.BackupLocation = std::move(backupLocation);
    track.URL = std::move(url);
    track.Enabled = true;
    return track;
}

TPlaylist Playlist(std::int32_t id, std::string name, std::int32_t parent = 0,
                   std::uint32_t specialKind = 0, bool smart = false, std::uint32_t kind = kUser) {
    TPlaylist playlist;
    playlist.ID = id;
    playlist.Name_ = std::move(name);
    playlist.Kind = kind;
    playlist.Parent = parent;
    playlist.SpecialKind = specialKind;
    playlist.Smart = smart;
    return playlist;
}

class RestoreThreadTest : public ::testing::Test {
protected:
    RestoreThreadTest() : FLibrary(FDir / "media") { TUtility::SetLanguageId(1033); }

    // Writes a media file (a second of silence) at `path`.
    static void Media(const fs::path& path, const std::string& title) {
        fs::create_directories(path.parent_path());
        standin::WriteSilentMp3(path, title, "", "");
    }

    // Runs a restore of `snapshot` to its end.
    void Restore(const fs::path& snapshot) {
        TRestoreThread job(FReporter, snapshot, FastOptions());
        ASSERT_TRUE(RunToEnd(job, FReporter));
        EXPECT_TRUE(FReporter.Violations().empty());
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
    TRecordingReporter FReporter;
};

TEST_F(RestoreThreadTest, PutsTracksAndPlaylistsBackFromCopiesAndOriginals) {
    const fs::path backup = FDir / "backups" / "Sunday";
    const fs::path originals = FDir / "originals";
    Media(backup / "Band" / "Live" / "Copied.mp3", "Copied");
    Media(originals / "Copied.mp3", "Copied");  // there too, but the copy is what comes back
    Media(originals / "Kept.mp3", "Kept");
    Media(originals / "NoCopy.mp3", "NoCopy");

    TSnapshotContent content;
    content.Tracks = {
        Track(1, "Copied", kFile, (originals / "Copied.mp3").string(), "Band\\Live\\Copied.mp3"),
        Track(2, "Kept", kFile, (originals / "Kept.mp3").string()),
        Track(3, "Radio", kUrl, {}, {}, "http://radio.example/live"),
        Track(4, "CopyLost", kFile, (originals / "NoCopy.mp3").string(), "Band\\Live\\Lost.mp3"),
        Track(5, "Gone", kFile, (originals / "Gone.mp3").string()),
        Track(6, "Escaping", kFile, {}, "..\\..\\originals\\Kept.mp3"),
    };
    content.Playlists = {
        Playlist(10, "Outer", 0, kFolder),
        Playlist(11, "Inner", 10, kFolder),
        Playlist(12, "Deep", 11),
        Playlist(13, "Beside", 10),
        Playlist(14, "Top"),
        Playlist(15, "Smart", 0, 0, true),
        Playlist(16, "Music", 0, 6),
        Playlist(17, "Library", 0, 0, false, 1),
        Playlist(18, "In smart", 15),
    };
    content.Members = {{12, 1}, {12, 3}, {13, 2}, {14, 5}, {14, 1}, {14, 2},
                       {14, 1}, {15, 1}, {16, 2}, {17, 1}, {18, 1}};
    WriteSnapshot(backup / "iTunes.mdb", content);

    // Whatever the library held before goes: tracks and the playlists the program manages.
    const auto old = FLibrary.AddFile("Old", "", "", "old.mp3");
    const auto oldList = FLibrary.AddPlaylist("Old list");
    FLibrary.Append(*oldList, old);
    FLibrary.AddSmartPlaylist("Kept smart");

    Restore(backup / "iTunes.mdb");

    EXPECT_EQ(FReporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowEnd"}));
    EXPECT_EQ(FReporter.Last().Text, "Restore finished!");
    EXPECT_EQ(FReporter.Last().Kind, TJobKind::Restore);
    // The missing files are named in the summary, with what was looked for: a lost copy is not
    // replaced by the original, and a copy outside the backup folder is not looked for at all.
    const TJobSummary summary = FReporter.Summary();
    EXPECT_EQ(FReporter.Skipped(TSkipReason::FileNotFound),
              (std::vector<std::string>{"CopyLost", "Gone", "Escaping"}));
    ASSERT_EQ(summary.Skipped().size(), 3u);
    EXPECT_EQ(summary.Skipped()[0].Detail, (backup / "Band" / "Live" / "Lost.mp3").string());
    EXPECT_EQ(summary.Skipped()[1].Detail, (originals / "Gone.mp3").string());
    EXPECT_EQ(summary.Tracks, 3);
    EXPECT_EQ(summary.Playlists, 5);
    EXPECT_EQ(FLibrary.Tracks(),
              (std::vector<std::string>{
                  "Copied|1|" + (backup / "Band" / "Live" / "Copied.mp3").string() + "|",
                  "Kept|1|" + (originals / "Kept.mp3").string() + "|",
                  "Radio|3||http://radio.example/live",  // named as it was
              }));
    EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{
                                        "Kept smart [smart]:",
                                        "Outer/:",
                                        "Outer/Inner/:",
                                        "Outer/Inner/Deep: Copied Radio",
                                        "Outer/Beside: Kept",
                                        "Top: Copied Kept Copied",
                                    }));
}

TEST_F(RestoreThreadTest, RestoresAFolderMadeOnWindows) {
    const fs::path backup = FDir / "From Windows";
    Media(backup / "Artist" / "Album" / "Song.mp3", "Song");
    TSnapshotContent content;
    content.Tracks = {
        Track(1, "Song", kFile, "C:\\Users\\me\\Music\\Song.mp3", "Artist\\Album\\Song.mp3"),
        Track(2, "Other", kFile, "C:\\Users\\me\\Music\\Other.mp3"),
    };
    content.Playlists = {Playlist(1, "Favourites")};
    content.Members = {{1, 1}, {1, 2}};
    TBackup made;
    made.Name_ = "From Windows";
    made.Location = "C:\\Backups\\From Windows";
    content.Backups = {made};
    WriteSnapshot(backup / "iTunes.mdb", content);

    Restore(backup / "iTunes.mdb");

    EXPECT_EQ(FReporter.Last().Method, "ShowEnd");
    // "Other" has no copy and no file here.
    EXPECT_EQ(FReporter.Skipped(TSkipReason::FileNotFound), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(
        FLibrary.Tracks(),
        (std::vector<std::string>{"Song|1|" + (backup / "Artist/Album/Song.mp3").string() + "|"}));
    EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{"Favourites: Song"}));
}

TEST_F(RestoreThreadTest, ShowsProgressPerTrackAndPerTopLevelPlaylist) {
    const fs::path backup = FDir / "Progress";
    TSnapshotContent content;
    for (int i = 1; i <= 3; ++i) {
        content.Tracks.push_back(
            Track(i, "T" + std::to_string(i), kUrl, {}, {}, "http://x/" + std::to_string(i)));
    }
    content.Playlists = {Playlist(1, "P1"), Playlist(2, "P2", 0, kFolder), Playlist(3, "P3", 2),
                         Playlist(4, "P4"), Playlist(5, "P5")};
    WriteSnapshot(backup / "iTunes.mdb", content);

    Restore(backup / "iTunes.mdb");

    EXPECT_EQ(FReporter.Positions("Clear iTunes"), (std::vector<int>{0}));
    EXPECT_EQ(FReporter.Positions("Restore track"), (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(FReporter.Positions("Restore playlist"), (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(FReporter.Texts("ShowStep")[1], "Restore track T1 ...");
}

// Where a cancel is asked for: before the Nth report whose text starts with `step`.
struct TCancelCase {
    const char* Name;
    const char* Step;  // the report after which the user clicks Cancel
    int Occurrence;
    std::vector<std::string> Tracks;  // the library's tracks afterwards (confirmed)
};

TEST_F(RestoreThreadTest, ACancelKeepsWhatWasDoneAndANoGoesOn) {
    const fs::path backup = FDir / "Cancel";
    TSnapshotContent content;
    content.Tracks = {Track(1, "A", kUrl, {}, {}, "http://a"),
                      Track(2, "B", kUrl, {}, {}, "http://b")};
    content.Playlists = {Playlist(1, "L1"), Playlist(2, "L2")};
    content.Members = {{1, 1}, {2, 2}};
    WriteSnapshot(backup / "iTunes.mdb", content);

    const std::vector<TCancelCase> cases = {
        {"before anything changes", "Initialize restore", 1, {"Before|3||http://before"}},
        {"after the library was emptied", "Clear iTunes", 1, {}},
        {"during the tracks", "Restore track A", 1, {"A|3||http://a"}},
        {"during the playlists", "Restore playlist L1", 1, {"A|3||http://a", "B|3||http://b"}},
    };
    for (const bool confirm : {true, false}) {
        for (const TCancelCase& test : cases) {
            SCOPED_TRACE(std::string(test.Name) + (confirm ? ", confirmed" : ", not confirmed"));
            TTestLibrary library(FDir / "media2");
            library.AddUrl("Before", "http://before");
            TRecordingReporter reporter;
            reporter.ScriptAnswers({confirm});
            TRestoreThread job(reporter, backup / "iTunes.mdb", FastOptions());
            int seen = 0;
            reporter.OnReport([&](const TReport& report) {
                if (report.Text.rfind(test.Step, 0) == 0 && ++seen == test.Occurrence) {
                    job.RequestStop();
                }
            });
            ASSERT_TRUE(RunToEnd(job, reporter));
            EXPECT_EQ(reporter.Texts("CheckStop"),
                      (std::vector<std::string>{"Are you sure to cancel the restore?"}));
            if (confirm) {
                EXPECT_EQ(reporter.Last().Method, "Cancel");
                EXPECT_EQ(reporter.Last().Text, "Restore canceled!");
                EXPECT_EQ(library.Tracks(), test.Tracks);
            } else {
                EXPECT_EQ(reporter.Last().Method, "ShowEnd");
                EXPECT_EQ(library.Tracks(),
                          (std::vector<std::string>{"A|3||http://a", "B|3||http://b"}));
                EXPECT_EQ(library.Playlists(), (std::vector<std::string>{"L1: A", "L2: B"}));
            }
        }
    }
}

TEST_F(RestoreThreadTest, ADamagedSnapshotFailsBeforeTheLibraryIsEmptied) {
    const fs::path backup = FDir / "Damaged";
    TSnapshotContent content;
    content.Tracks = {Track(1, "A", kUrl, {}, {}, "http://a")};
    content.Playlists = {Playlist(1, "Folder", 0, kFolder), Playlist(2, "Broken", 1)};
    content.Members = {{2, 1}, {2, 99}};  // track 99 is not in the snapshot
    WriteSnapshot(backup / "iTunes.mdb", content);
    FLibrary.AddUrl("Precious", "http://precious");

    Restore(backup / "iTunes.mdb");
    EXPECT_EQ(FReporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowError"}));
    EXPECT_EQ(FReporter.Last().Text, "Restore failed!");
    EXPECT_FALSE(FReporter.Last().Text2.empty());
    EXPECT_EQ(FLibrary.Tracks(), (std::vector<std::string>{"Precious|3||http://precious"}));

    TRecordingReporter missing;
    TRestoreThread job(missing, FDir / "nowhere" / "iTunes.mdb", FastOptions());
    ASSERT_TRUE(RunToEnd(job, missing));
    EXPECT_EQ(missing.Last().Method, "ShowError");
    EXPECT_EQ(FLibrary.Tracks(), (std::vector<std::string>{"Precious|3||http://precious"}));
}

}  // namespace
}  // namespace lyra
