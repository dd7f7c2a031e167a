// The restore job on snapshots written straight through the engine: what comes back and from
// where, what is left out, the progress, the check points; and what it checks, counts and asks
// before it empties the library, and how a failure afterwards leaves the library.
#include <functional>
#include <unordered_set>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "itunes/standin/DemoLibrary.h"
#include "jobs/RestoreThread.h"
#include "storage/jet/Database.h"
#include "storage/jet/Format.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// Track and playlist kind values as these tests pass them. Track takes kFile or kUrl as its kind,
// and the expected track strings show it as the second field, e.g. "Radio|3||…". Playlist defaults
// its kind to kUser, and the tests pass kFolder as the special kind of the playlists that hold
// others.
constexpr std::uint32_t kFile = 1;
constexpr std::uint32_t kUrl = 3;
constexpr std::uint32_t kUser = 2;
constexpr std::uint32_t kFolder = 4;

// Builds an enabled track whose database id is 1000 above its id, so id 3 gets 1003 and the two
// ids never coincide here. `location` is the original path. `backupLocation` is the copy's path
// written with backslashes, which the expectations below resolve under the snapshot's own folder.
// `url` is used for URL tracks.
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

// Builds a playlist. A `parent` of 0 puts it at the top level, and any other value is the id of
// the playlist it sits inside. `smart` marks a smart playlist, and `kind` defaults to kUser.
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

// Each test gets its own temporary folder, a test library whose media goes under FDir/media, and
// one recording reporter shared by every Restore call in that test.
class RestoreThreadTest : public ::testing::Test {
protected:
    // The language is set before anything runs, so the report and question texts compared below
    // are always the same ones.
    RestoreThreadTest() : FLibrary(FDir / "media") { TUtility::SetLanguageId(1033); }

    // Writes a media file (a second of silence) at `path`.
    static void Media(const fs::path& path, const std::string& title) {
        // The folders are made first so that nested places such as Band/Live/Copied.mp3 can be
        // written.
        fs::create_directories(path.parent_path());
        standin::WriteSilentMp3(path, title, "", "");
    }

    // Runs a restore of `snapshot` to its end.
    void Restore(const fs::path& snapshot) {
        // The fatal assertion below returns only from this helper, not from the calling test. A
        // test that follows a failed run then goes on to report its own mismatches.
        TRestoreThread job(FReporter, snapshot, FastOptions());
        ASSERT_TRUE(RunToEnd(job, FReporter));
        EXPECT_TRUE(FReporter.Violations().empty());
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
    TRecordingReporter FReporter;
};

// One restore covers each way a track comes back or is skipped, a nested folder tree, the
// playlists that are not restored, and the clearing of the library that was there before.
TEST_F(RestoreThreadTest, PutsTracksAndPlaylistsBackFromCopiesAndOriginals) {
    const fs::path backup = FDir / "backups" / "Sunday";
    const fs::path originals = FDir / "originals";
    Media(backup / "Band" / "Live" / "Copied.mp3", "Copied");
    Media(originals / "Copied.mp3", "Copied");  // there too, but the copy is what comes back
    Media(originals / "Kept.mp3", "Kept");
    Media(originals / "NoCopy.mp3", "NoCopy");

    TSnapshotContent content;
    // Each track covers one case. 1 has both a copy and an original, and the copy comes back. 2
    // has only an original. 3 is a URL. 4 names a copy that is missing while its original exists.
    // 5 has a missing original. 6 has a copy path that climbs out of the backup folder with "..".
    content.Tracks = {
        Track(1, "Copied", kFile, PathToUtf8(originals / "Copied.mp3"), "Band\\Live\\Copied.mp3"),
        Track(2, "Kept", kFile, PathToUtf8(originals / "Kept.mp3")),
        Track(3, "Radio", kUrl, {}, {}, "http://radio.example/live"),
        Track(4, "CopyLost", kFile, PathToUtf8(originals / "NoCopy.mp3"), "Band\\Live\\Lost.mp3"),
        Track(5, "Gone", kFile, PathToUtf8(originals / "Gone.mp3")),
        Track(6, "Escaping", kFile, {}, "..\\..\\originals\\Kept.mp3"),
    };
    // Outer holds Inner and Beside, and Inner holds Deep. Top is a plain playlist. Smart, Music
    // (special kind 6) and Library (kind 1) do not come back, so 8 listed playlists become the 5
    // counted below.
    content.Playlists = {
        Playlist(10, "Outer", 0, kFolder),
        Playlist(11, "Inner", 10, kFolder),
        Playlist(12, "Deep", 11),
        Playlist(13, "Beside", 10),
        Playlist(14, "Top"),
        Playlist(15, "Smart", 0, 0, true),
        Playlist(16, "Music", 0, 6),
        Playlist(17, "Library", 0, 0, false, 1),
    };
    // Pairs of (playlist id, track id) in order. Playlist 14 lists track 1 twice and skipped track
    // 5 first, which gives "Top: Copied Kept Copied". Members of 15, 16 and 17 go with their
    // playlists.
    content.Members = {{12, 1}, {12, 3}, {13, 2}, {14, 5}, {14, 1},
                       {14, 2}, {14, 1}, {15, 1}, {16, 2}, {17, 1}};
    WriteSnapshot(backup / "iTunes.mdb", content);

    // Whatever the library held before goes: tracks and the playlists the program manages.
    const auto old = FLibrary.AddFile("Old", "", "", "old.mp3");
    const auto oldList = FLibrary.AddPlaylist("Old list");
    FLibrary.Append(*oldList, old);
    FLibrary.AddSmartPlaylist("Kept smart");

    Restore(backup / "iTunes.mdb");

    // There is no answer scripted here, yet the run reaches ShowEnd right after ConfirmRestore, so
    // the restore went on past the question.
    EXPECT_EQ(FReporter.Shape(),
              (std::vector<std::string>{"ShowBegin", "ConfirmRestore", "ShowEnd"}));
    EXPECT_EQ(FReporter.Last().Text, "Restore finished!");
    EXPECT_EQ(FReporter.Last().Kind, TJobKind::Restore);
    // What the restore counted beforehand is what it then did.
    const TRestoreForecast forecast = FReporter.Forecast();
    // The forecast made before the library was emptied must match the summary after it: 3
    // restorable tracks and 5 playlists.
    EXPECT_EQ(forecast.Restorable, FReporter.Summary().Tracks);
    EXPECT_EQ(forecast.BackupPlaylists, FReporter.Summary().Playlists);
    EXPECT_EQ(forecast.Lost.SkippedLines(), FReporter.Summary().SkippedLines());
    // The files it found (a copy, an original) are handed on to the restore, and only those.
    EXPECT_EQ(forecast.FilesFound, (std::unordered_set<std::int32_t>{1, 2}));
    // The missing files are named in the summary, with what was looked for: a lost copy is not
    // replaced by the original, and a copy outside the backup folder is not looked for at all.
    const TJobSummary summary = FReporter.Summary();
    // Skipped names come in track order: 4, 5 and then 6.
    EXPECT_EQ(FReporter.Skipped(TSkipReason::FileNotFound),
              (std::vector<std::string>{"CopyLost", "Gone", "Escaping"}));
    ASSERT_EQ(summary.Skipped().size(), 3u);
    // The detail for the lost copy is the copy's path under the backup folder. The original, which
    // exists, is not used in its place.
    EXPECT_EQ(summary.Skipped()[0].Detail, PathToUtf8(backup / "Band" / "Live" / "Lost.mp3"));
    EXPECT_EQ(summary.Skipped()[1].Detail, PathToUtf8(originals / "Gone.mp3"));
    // 6 tracks minus the 3 skipped gives 3.
    EXPECT_EQ(summary.Tracks, 3);
    EXPECT_EQ(summary.Playlists, 5);
    // Each track string is "name|kind|location|url". A restored copy's location is its place
    // inside the backup folder.
    EXPECT_EQ(FLibrary.Tracks(),
              (std::vector<std::string>{
                  "Copied|1|" + PathToUtf8(backup / "Band" / "Live" / "Copied.mp3") + "|",
                  "Kept|1|" + PathToUtf8(originals / "Kept.mp3") + "|",
                  "Radio|3||http://radio.example/live",  // named as it was
              }));
    // Each playlist string is the folder path joined with "/", a trailing "/" for a folder, then
    // ":" and the member names in order. The kept smart playlist is marked and listed first.
    EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{
                                        "Kept smart [smart]:",
                                        "Outer/:",
                                        "Outer/Inner/:",
                                        "Outer/Inner/Deep: Copied Radio",
                                        "Outer/Beside: Kept",
                                        "Top: Copied Kept Copied",
                                    }));
}

// The snapshot carries Windows drive paths and a catalog row whose Location is a Windows folder.
// The copy is still found relative to the folder the snapshot lies in, not relative to that
// Location.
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
    EXPECT_EQ(FLibrary.Tracks(),
              (std::vector<std::string>{
                  "Song|1|" + PathToUtf8(backup / "Artist" / "Album" / "Song.mp3") + "|"}));
    // "Favourites" lists only Song, because its second member was skipped.
    EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{"Favourites: Song"}));
}

// Progress is a percentage of the items in each phase. 3 tracks give 100/3 = 33, 200/3 = 66 and
// 100. P3 sits inside folder P2, so only 4 playlists are top level, giving 25, 50, 75 and 100.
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

    // The clearing of the library reports once, at 0.
    EXPECT_EQ(FReporter.Positions("Clear iTunes"), (std::vector<int>{0}));
    EXPECT_EQ(FReporter.Positions("Restore track"), (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(FReporter.Positions("Restore playlist"), (std::vector<int>{25, 50, 75, 100}));
    // One step report comes before the first track's step, so the first track is the second
    // ShowStep text.
    EXPECT_EQ(FReporter.Texts("ShowStep")[1], "Restore track T1 ...");
}

// Where a cancel is asked for: before the Nth report whose text starts with `step`.
struct TCancelCase {
    // The name of the case, used in the trace.
    const char* Name;
    const char* Step;  // the report after which the user clicks Cancel
    // Counts the reports whose text starts with Step, so 1 stops at the first such report.
    int Occurrence;
    std::vector<std::string> Tracks;  // the library's tracks afterwards (confirmed)
};

// Each stop point is run with the cancel question answered yes and then no. With a no, the restore
// must still finish in full.
TEST_F(RestoreThreadTest, ACancelKeepsWhatWasDoneAndANoGoesOn) {
    const fs::path backup = FDir / "Cancel";
    TSnapshotContent content;
    content.Tracks = {Track(1, "A", kUrl, {}, {}, "http://a"),
                      Track(2, "B", kUrl, {}, {}, "http://b")};
    content.Playlists = {Playlist(1, "L1"), Playlist(2, "L2")};
    content.Members = {{1, 1}, {2, 2}};
    WriteSnapshot(backup / "iTunes.mdb", content);

    // The expected tracks when the cancel is confirmed. Before the library changes, "Before"
    // stays. After the clear, nothing is left. During the tracks, only A is there. During the
    // playlists, both tracks are there, since those were already done.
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
            // Only one answer is scripted, the confirm flag. The check below shows that the cancel
            // question is asked exactly once.
            reporter.ScriptAnswers({confirm});
            TRestoreThread job(reporter, backup / "iTunes.mdb", FastOptions());
            int seen = 0;
            reporter.OnReport([&](const TReport& report) {
                // The prefix test comes first, so `seen` counts only matching reports. The stop is
                // requested while the report is being delivered, so the job meets it at a later
                // check point.
                if (report.Text.rfind(test.Step, 0) == 0 && ++seen == test.Occurrence) {
                    job.RequestStop();
                }
            });
            ASSERT_TRUE(RunToEnd(job, reporter));
            // Exactly one cancel question is asked per run, whatever the answer.
            EXPECT_EQ(reporter.Texts("CheckStop"),
                      (std::vector<std::string>{"Are you sure to cancel the restore?"}));
            if (confirm) {
                EXPECT_EQ(reporter.Last().Method, "Cancel");
                EXPECT_EQ(reporter.Last().Text, "Restore canceled!");
                EXPECT_EQ(library.Tracks(), test.Tracks);
            } else {
                // When the cancel is refused, the run ends normally and the library holds the
                // whole backup, with both playlists.
                EXPECT_EQ(reporter.Last().Method, "ShowEnd");
                EXPECT_EQ(library.Tracks(),
                          (std::vector<std::string>{"A|3||http://a", "B|3||http://b"}));
                EXPECT_EQ(library.Playlists(), (std::vector<std::string>{"L1: A", "L2: B"}));
            }
        }
    }
}

// A snapshot that fails its checks is refused before the library changes: the library file stays
// byte for byte as it was, nothing is asked, and the error names the problem.
TEST_F(RestoreThreadTest, ASnapshotThatFailsItsChecksIsRefusedBeforeTheLibraryChanges) {
    // One snapshot per case that breaks one rule the restore checks before it changes anything.
    struct TCase {
        const char* Name;
        std::vector<TPlaylist> Playlists;
        std::vector<std::pair<std::int32_t, std::int32_t>> Members;
        bool DamageIndex;  // a Track row loses its entry in the primary key
        std::string Problem;
    };
    // In the cycle case, A (id 2) is inside C (4), C inside B (3) and B inside A. The message
    // follows those parent links from A, so it names A, C and B. "Under" is inside the cycle
    // without being part of it, and is not named.
    const std::vector<TCase> cases = {
        {"a playlist under a plain playlist",
         {Playlist(1, "Plain"), Playlist(2, "Child", 1)},
         {{2, 1}},
         false,
         "playlist \"Child\" (id 2) is inside playlist \"Plain\" (id 1), which is not a folder"},
        {"a playlist under a smart playlist",
         {Playlist(1, "Smart", 0, 0, true), Playlist(2, "Child", 1)},
         {},
         false,
         "playlist \"Child\" (id 2) is inside playlist \"Smart\" (id 1), which is not a folder"},
        {"a folder that the backup does not hold",
         {Playlist(2, "Child", 9)},
         {},
         false,
         "playlist \"Child\" (id 2) is inside playlist id 9, which the backup does not hold"},
        {"a parent cycle",
         {Playlist(1, "Top", 0, kFolder), Playlist(2, "A", 4, kFolder),
          Playlist(3, "B", 2, kFolder), Playlist(4, "C", 3, kFolder), Playlist(5, "Under", 4)},
         {},
         false,
         "playlist \"A\" (id 2), playlist \"C\" (id 4), playlist \"B\" (id 3) are inside each "
         "other"},
        {"a folder inside itself",
         {Playlist(1, "Self", 1, kFolder)},
         {},
         false,
         "playlist \"Self\" (id 1) is inside itself"},
        {"a membership of a missing track",
         {Playlist(1, "Folder", 0, kFolder), Playlist(2, "List", 1)},
         {{2, 1}, {2, 99}},
         false,
         "playlist \"List\" (id 2) lists track id 99, which the backup does not hold"},
        {"a row that the engine's check flags",
         {Playlist(1, "List")},
         {{1, 1}},
         true,
         "table \"Track\": index \"PrimaryKey\": row 0 of page"},
    };
    // The library is kept in a file so that its bytes can be compared after each refused restore.
    const fs::path libraryFile = FDir / "library" / "iTunes Library.xml";
    FLibrary.AddUrl("Precious", "http://precious");
    FLibrary.AddPlaylist("Mine");
    FLibrary.KeepInFile(libraryFile);
    const std::string before = ReadFile(libraryFile);
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case writes its snapshot into a folder of its own, named after the case.
        const fs::path snapshot = FDir / test.Name / "iTunes.mdb";
        TSnapshotContent content;
        // Every case has the same single valid track. Only the playlists, the memberships or the
        // damaged index make it fail.
        content.Tracks = {Track(1, "A", kUrl, {}, {}, "http://a")};
        content.Playlists = test.Playlists;
        content.Members = test.Members;
        WriteSnapshot(snapshot, content);
        if (test.DamageIndex) {
            // The root page of the Track table's first real index is read through the engine. The
            // connection is closed at the end of the block, before the file is rewritten.
            std::uint32_t root = 0;
            {
                jet::TConnection connection;
                connection.OpenFile(snapshot);
                root = connection.Database().TableDef("Track")->RealIndexes.at(0).RootPage;
            }
            std::string bytes = ReadFile(snapshot);
            // root times kPageSize is where that page starts in the file. Flipping the 0x40 bit
            // changes the key without changing the file's size.
            bytes.at(root * jet::kPageSize + 0x1E0 + 4) ^= 0x40;  // a key byte of the first entry
            WriteFile(snapshot, bytes);
        }

        TRecordingReporter reporter;
        TRestoreThread job(reporter, snapshot, FastOptions());
        ASSERT_TRUE(RunToEnd(job, reporter));
        // There is no ConfirmRestore in the shape: the damaged snapshot is refused before any
        // question is asked.
        EXPECT_EQ(reporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowError"}));
        EXPECT_EQ(reporter.Last().Text, "Restore failed!");
        EXPECT_NE(reporter.Last().Text2.find("is damaged, so it was not restored; the library was "
                                             "not changed:"),
                  std::string::npos);
        EXPECT_NE(reporter.Last().Text2.find(test.Problem), std::string::npos)
            << reporter.Last().Text2;
        // The library is unchanged both on disk, byte for byte, and in what the application holds.
        EXPECT_EQ(ReadFile(libraryFile), before);
        EXPECT_EQ(FLibrary.Tracks(), (std::vector<std::string>{"Precious|3||http://precious"}));
        EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{"Mine:"}));
    }

    // A snapshot that is not there at all.
    TRecordingReporter missing;
    // A snapshot path that does not exist also ends in ShowError and leaves the file unchanged.
    TRestoreThread job(missing, FDir / "nowhere" / "iTunes.mdb", FastOptions());
    ASSERT_TRUE(RunToEnd(job, missing));
    EXPECT_EQ(missing.Last().Method, "ShowError");
    EXPECT_EQ(ReadFile(libraryFile), before);
}

// The numbers a restore counts before it empties the library.
struct TForecastNumbers {
    // Backup counts, the restorable tracks, and the library's counts before the restore.
    std::int64_t BackupTracks, BackupPlaylists, Restorable, LibraryTracks, LibraryPlaylists;
    // The defaulted equality lets EXPECT_EQ compare all five numbers at once.
    friend bool operator==(const TForecastNumbers&, const TForecastNumbers&) = default;
};

// Lets a failing EXPECT_EQ print the numbers, e.g. "backup 3/2, restorable 3, library 1/1".
void PrintTo(const TForecastNumbers& n, std::ostream* out) {
    *out << "backup " << n.BackupTracks << "/" << n.BackupPlaylists << ", restorable "
         << n.Restorable << ", library " << n.LibraryTracks << "/" << n.LibraryPlaylists;
}

// Before it empties the library the restore counts what can come back against what the library
// holds now, and asks: the plain question when nothing would be lost, else one with the numbers and
// the tracks that cannot come back. No changes nothing.
TEST_F(RestoreThreadTest, CountsWhatCanComeBackAndAsksBeforeEmptying) {
    // Every case answers no to the question, so each run only counts and asks, and the library is
    // left as it was.
    const fs::path backup = FDir / "Counted";
    const fs::path originals = FDir / "originals";
    Media(backup / "A" / "B" / "Copy.mp3", "Copy");
    Media(originals / "Here.mp3", "Here");
    // URL tracks need no file, so each one made here counts as restorable.
    const auto url = [](std::int32_t id) {
        return Track(id, "U" + std::to_string(id), kUrl, {}, {}, "http://u/" + std::to_string(id));
    };
    struct TCase {
        const char* Name;
        std::function<void(TTestLibrary&)> Library;
        TSnapshotContent Snapshot;
        TForecastNumbers Numbers;
        std::vector<std::pair<TSkipReason, std::string>> Lost;  // reason, track name
        bool Asks;  // whether the question tells what would be lost
    };
    // Numbers are {backup tracks, backup playlists, restorable, library tracks, library
    // playlists}. In the first case, track 1's original is gone but its copy exists, so all 3 are
    // restorable. The smart playlists on both sides are not counted, which gives 2 and 1.
    const std::vector<TCase> cases = {
        {"everything comes back",
         [](TTestLibrary& library) {
             library.AddUrl("Old", "http://old");
             library.AddPlaylist("Old list");
             library.AddSmartPlaylist("Kept smart");  // not the restore's to remove
         },
         {{Track(1, "Copy", kFile, PathToUtf8(originals / "Gone.mp3"), "A\\B\\Copy.mp3"),
           Track(2, "Here", kFile, PathToUtf8(originals / "Here.mp3")), url(3)},
          {Playlist(1, "Folder", 0, kFolder), Playlist(2, "Inside", 1),
           Playlist(3, "Smart", 0, 0, true)},
          {{2, 1}},
          {}},
         {3, 2, 3, 1, 1},
         {},
         false},
        {"a DB Only backup whose files are gone",
         [](TTestLibrary& library) {
             library.AddFile("Kept 1", "", "", "k1.mp3");
             library.AddFile("Kept 2", "", "", "k2.mp3");
         },
         {{Track(1, "Gone 1", kFile, PathToUtf8(originals / "Gone1.mp3")),
           Track(2, "Gone 2", kFile, PathToUtf8(originals / "Gone2.mp3")), url(3)},
          {},
          {},
          {}},
         {3, 0, 1, 2, 0},
         {{TSkipReason::FileNotFound, "Gone 1"}, {TSkipReason::FileNotFound, "Gone 2"}},
         true},
        {"a backup with no tracks at all",
         [](TTestLibrary&) {},
         {{}, {Playlist(1, "Empty")}, {}, {}},
         {0, 1, 0, 0, 0},
         {},
         true},
        {"a library that holds more tracks than the backup",
         [](TTestLibrary& library) {
             for (const char* name : {"L1", "L2", "L3"}) library.AddUrl(name, "http://l");
         },
         {{url(1), url(2)}, {}, {}, {}},
         {2, 0, 2, 3, 0},
         {},
         true},
        {"a library that holds more playlists than the backup",
         [](TTestLibrary& library) {
             library.AddUrl("L", "http://l");
             const auto folder = library.AddPlaylist("F", nullptr, true);
             library.AddPlaylist("P1", folder);
             library.AddPlaylist("P2");
         },
         {{url(1)}, {Playlist(1, "One")}, {}, {}},
         {1, 1, 1, 1, 3},
         {},
         true},
        {"a cloud track, which no backup brings back",
         [](TTestLibrary& library) { library.AddUrl("L", "http://l"); },
         {{Track(1, "In the cloud", 0), url(2)}, {}, {}, {}},
         {2, 0, 1, 1, 0},
         {{TSkipReason::CloudTrack, "In the cloud"}},
         false},
        {"tracks that no file brings back",
         [](TTestLibrary&) {},
         {{Track(1, "Nowhere", kFile), Track(2, "Disc", 2), url(3),
           Track(4, "Escaping", kFile, {}, "..\\originals\\Here.mp3"),
           Track(5, "Lost copy", kFile, PathToUtf8(originals / "Here.mp3"), "A\\B\\Lost.mp3")},
          {},
          {},
          {}},
         {5, 0, 1, 0, 0},
         {{TSkipReason::FileNotFound, "Escaping"},
          {TSkipReason::FileNotFound, "Lost copy"},
          {TSkipReason::NoLocation, "Nowhere"},
          {TSkipReason::OtherKind, "Disc"}},
         true},
    };
    // Questions that carry numbers, kept for a check on their wording after the loop.
    std::map<std::string, std::string> asked;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TTestLibrary library(FDir / "media" / test.Name);
        test.Library(library);
        const std::vector<std::string> tracksBefore = library.Tracks();
        const std::vector<std::string> playlistsBefore = library.Playlists();
        WriteSnapshot(backup / "iTunes.mdb", test.Snapshot);

        TRecordingReporter reporter;
        // Answering no to the restore question ends the run with Cancel before the library is
        // emptied.
        reporter.ScriptConfirm(false);
        TRestoreThread job(reporter, backup / "iTunes.mdb", FastOptions());
        ASSERT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Shape(),
                  (std::vector<std::string>{"ShowBegin", "ConfirmRestore", "Cancel"}));
        EXPECT_EQ(reporter.Last().Text, "Restore canceled!");
        EXPECT_EQ(library.Tracks(), tracksBefore);
        EXPECT_EQ(library.Playlists(), playlistsBefore);

        const TRestoreForecast forecast = reporter.Forecast();
        EXPECT_EQ(
            (TForecastNumbers{forecast.BackupTracks, forecast.BackupPlaylists, forecast.Restorable,
                              forecast.LibraryTracks, forecast.LibraryPlaylists}),
            test.Numbers);
        std::vector<std::pair<TSkipReason, std::string>> lost;
        // Lost is gathered in kSkipReasons order, so each case lists its reasons in that order and
        // the names under one reason in track order.
        for (const TSkipReason reason : kSkipReasons) {
            for (const TSkippedItem* item : forecast.Lost.SkippedFor(reason)) {
                lost.emplace_back(reason, item->Name);
            }
        }
        EXPECT_EQ(lost, test.Lost);
        EXPECT_EQ(forecast.LosesAnything(), test.Asks);

        const std::string question = reporter.Texts("ConfirmRestore").at(0);
        const std::string plain = TUtility::GetString("FormMainMessageRestore");
        if (!test.Asks) {
            EXPECT_EQ(question, plain);
            continue;
        }
        // The expected question is rebuilt from the case's numbers. For the case with more library
        // tracks it reads "removes 3 tracks and 0 playlists … holds 2 tracks and 0 playlists; 2 of
        // the tracks can be put back."
        const auto number = [](std::int64_t value) { return std::to_string(value); };
        const TForecastNumbers& n = test.Numbers;
        std::string expected =
            "Restoring this backup will not bring back everything the library holds now.\n"
            "The restore removes " +
            number(n.LibraryTracks) + " tracks and " + number(n.LibraryPlaylists) +
            " playlists from the library.\n"
            "The backup holds " +
            number(n.BackupTracks) + " tracks and " + number(n.BackupPlaylists) + " playlists; " +
            number(n.Restorable) + " of the tracks can be put back.\n";
        // This sentence is added only when the backup has no tracks at all, which is only the
        // third case.
        if (n.BackupTracks == 0) {
            expected +=
                "The backup holds no tracks at all: the library will be left without any.\n";
        }
        if (!test.Lost.empty()) {
            // The count of lost tracks comes first, then the forecast's own reason lines. Their
            // wording is pinned only by the check after the loop.
            expected += "Tracks that can not be put back: " + number(test.Lost.size()) + ".\n";
            for (const std::string& line : forecast.Lost.ReasonLines()) expected += line + "\n";
        }
        // The plain question always closes the longer one.
        EXPECT_EQ(question, expected + plain);
        asked[test.Name] = question;
    }
    // Each reason comes with the first names and what was looked at.
    EXPECT_NE(asked["a DB Only backup whose files are gone"].find(
                  "\n  file not found: 2\n    Gone 1 (" + PathToUtf8(originals / "Gone1.mp3") +
                  ")\n    Gone 2 (" + PathToUtf8(originals / "Gone2.mp3") + ")\n"),
              std::string::npos);
}

// A failure after the library was emptied puts it back as it was: the library file byte for byte,
// and what the application holds. When even that fails, the error says what the library holds.
TEST_F(RestoreThreadTest, AFailureAfterTheLibraryWasEmptiedPutsItBack) {
    struct TCase {
        const char* Name;
        // Compared as a prefix of the report text.
        const char* Step;                  // the report at which the calls start to fail
        std::vector<const char*> Failing;  // the calls that fail from there
        std::vector<std::string> Says;     // in the error
        bool PutBack;                      // the application holds the old library again
    };
    const std::string rolledBack = "The library was put back as it was before the restore.";
    // Failures are armed at a track step, at a playlist step, and at a playlist step with only the
    // save failing. In the last case the way back fails as well, so the library is not put back.
    const std::vector<TCase> cases = {
        {"half-way through the tracks",
         "Restore track B",
         {"IITLibraryPlaylist.AddURL"},
         {"IITLibraryPlaylist.AddURL failed", rolledBack},
         true},
        {"half-way through the playlists",
         "Restore playlist L2",
         {"IiTunes.CreatePlaylist"},
         {"IiTunes.CreatePlaylist failed", rolledBack},
         true},
        {"when the restored library is saved",
         "Restore playlist L2",
         {"ILibraryStore.Commit"},
         {"The restored library could not be saved (ILibraryStore.Commit failed", rolledBack},
         true},
        {"and the way back fails too",
         "Restore track B",
         {"IITLibraryPlaylist.AddURL", "ILibraryStore.Rollback"},
         {"The library holds what was restored before the failure. (ILibraryStore.Rollback"},
         false},
    };
    const fs::path backup = FDir / "Half";
    // Three URL tracks and two playlists, so the failures land part-way through each phase.
    TSnapshotContent content;
    content.Tracks = {Track(1, "A", kUrl, {}, {}, "http://a"),
                      Track(2, "B", kUrl, {}, {}, "http://b"),
                      Track(3, "C", kUrl, {}, {}, "http://c")};
    content.Playlists = {Playlist(1, "L1"), Playlist(2, "L2")};
    content.Members = {{1, 1}, {2, 2}};
    WriteSnapshot(backup / "iTunes.mdb", content);
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // The library holds a file, a URL, a folder with a playlist and a smart playlist. Those
        // are more than the snapshot has, so a put-back that is not complete shows in the
        // comparisons.
        TTestLibrary library(FDir / "media" / test.Name);
        const auto mine = library.AddFile("Mine", "Me", "Mine", "mine.mp3");
        library.AddUrl("Radio", "http://radio");
        const auto folder = library.AddPlaylist("Folder", nullptr, true);
        library.Append(*library.AddPlaylist("Inside", folder), mine);
        library.AddSmartPlaylist("Smart");
        const fs::path libraryFile = FDir / test.Name / "iTunes Library.xml";
        library.KeepInFile(libraryFile);
        const std::string before = ReadFile(libraryFile);
        const std::vector<std::string> tracksBefore = library.Tracks();
        const std::vector<std::string> playlistsBefore = library.Playlists();

        TRecordingReporter reporter;
        // On each report that matches the prefix, the named calls of the most recent application
        // instance are set to fail with E_FAIL from then on.
        reporter.OnReport([&](const TReport& report) {
            if (report.Text.rfind(test.Step, 0) != 0) return;
            for (const char* member : test.Failing)
                library.LastApp()->FailCall(member, com::E_FAIL);
        });
        TRestoreThread job(reporter, backup / "iTunes.mdb", FastOptions());
        ASSERT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowError");
        EXPECT_EQ(reporter.Last().Text, "Restore failed!");
        for (const std::string& said : test.Says) {
            EXPECT_NE(reporter.Last().Text2.find(said), std::string::npos) << reporter.Last().Text2;
        }
        // The emptied library was never saved.
        EXPECT_EQ(ReadFile(libraryFile), before);
        // Both comparisons must equal PutBack. In the last case the library must differ from
        // before.
        EXPECT_EQ(library.Tracks() == tracksBefore, test.PutBack);
        EXPECT_EQ(library.Playlists() == playlistsBefore, test.PutBack);
        // The application has quit at the end of every case.
        EXPECT_TRUE(library.LastApp()->HasQuit());
    }
}

// A file system of its own for the library, where mounting is allowed (and skipped elsewhere).
class TOwnFileSystem {
public:
#ifdef __linux__
    // Mounts a 1 MiB tmpfs on a temporary folder. When the mount is not allowed, Mounted stays
    // false and the test that uses it skips.
    TOwnFileSystem() {
        FMounted = ::mount("tmpfs", FDir.Path().c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    // The lazy detach lets the unmount go through even while files are open. It runs before the
    // member TTempDir is destroyed, so the folder is removed only after the unmount.
    ~TOwnFileSystem() {
        if (FMounted) ::umount2(FDir.Path().c_str(), MNT_DETACH);
    }
#else
    // Mounting is Linux's mount(2): elsewhere the tests that need it are skipped.
    TOwnFileSystem() = default;
#endif
    // Not copyable: each copy's destructor would unmount the same folder.
    TOwnFileSystem(const TOwnFileSystem&) = delete;
    TOwnFileSystem& operator=(const TOwnFileSystem&) = delete;

    [[nodiscard]] bool Mounted() const noexcept { return FMounted; }
    [[nodiscard]] const fs::path& Path() const noexcept { return FDir.Path(); }
    void SetReadOnly(bool readOnly) {
#ifdef __linux__
        // Remounts the same tmpfs either with or without MS_RDONLY, so one call makes it read-only
        // and the next makes it writable again.
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        ASSERT_EQ(::mount(nullptr, FDir.Path().c_str(), nullptr, flags, "size=1m"), 0);
#else
        // This is reached only without Linux. The test skips before it, because Mounted is then
        // false.
        FAIL() << "no file system of its own to make read-only " << readOnly;
#endif
    }
    // Fills the file system until `left` bytes are free.
    void Fill(std::uintmax_t left) {
        // Writes one filler file of available minus `left` bytes. Fill(0) leaves no room at all.
        const std::uintmax_t available = fs::space(Path()).available;
        ASSERT_GE(available, left);
        PutFile(Path() / "filler", std::string(available - left, 'x'));
    }
    void Unfill() { fs::remove(Path() / "filler"); }

private:
    TTempDir FDir;
    bool FMounted = false;
};

// A library that cannot be saved is a failure: on a read-only or full file system the restore is
// refused before anything changes; one whose restored library fills the drive is put back as it
// was.
TEST_F(RestoreThreadTest, ALibraryThatCannotBeSavedIsAFailure) {
    // On read-only and on full storage, the restore fails before the library is emptied. With a
    // little room left, it fails only when the restored library is saved.
    TOwnFileSystem drive;
    if (!drive.Mounted()) GTEST_SKIP() << "cannot mount a file system here";
    const fs::path libraryFile = drive.Path() / "iTunes Library.xml";
    FLibrary.AddUrl("Precious", "http://precious");
    FLibrary.KeepInFile(libraryFile);
    const std::string before = ReadFile(libraryFile);
    const fs::path backup = FDir / "Big";
    TSnapshotContent content;
    // 300 tracks with long names make the saved restored library larger than the 16 KiB left in
    // the last part.
    for (int i = 1; i <= 300; ++i) {
        content.Tracks.push_back(Track(i, "A radio station with a long name " + std::to_string(i),
                                       kUrl, {}, {}, "http://radio.example/" + std::to_string(i)));
    }
    WriteSnapshot(backup / "iTunes.mdb", content);
    // Every part must end in ShowError with the library file and the application's track
    // unchanged.
    const auto restore = [&](TRecordingReporter& reporter) {
        TRestoreThread job(reporter, backup / "iTunes.mdb", FastOptions());
        EXPECT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowError");
        EXPECT_EQ(ReadFile(libraryFile), before);
        EXPECT_EQ(FLibrary.Tracks(), (std::vector<std::string>{"Precious|3||http://precious"}));
    };

    TRecordingReporter readOnly;
    // The drive is read-only only while this part runs, so the later parts find it writable.
    drive.SetReadOnly(true);
    restore(readOnly);
    drive.SetReadOnly(false);
    // The shape has no question, so the restore was refused before it asked anything.
    EXPECT_EQ(readOnly.Shape(), (std::vector<std::string>{"ShowBegin", "ShowError"}));
    EXPECT_NE(
        readOnly.Last().Text2.find("The library can not be saved (" + PathToUtf8(drive.Path()) +
                                   ": Read-only file system), so the restore was not "
                                   "started; the library was not changed."),
        std::string::npos)
        << readOnly.Last().Text2;

    TRecordingReporter full;
    drive.Fill(0);
    restore(full);
    drive.Unfill();
    EXPECT_EQ(full.Shape(), (std::vector<std::string>{"ShowBegin", "ShowError"}));
    EXPECT_NE(full.Last().Text2.find("No space left on device"), std::string::npos)
        << full.Last().Text2;

    // Room for the check, not for the restored library.
    TRecordingReporter filled;
    // 16 KiB left is room for the check made before the restore starts. The run gets through all
    // the tracks and fails at the save.
    drive.Fill(16 * 1024);
    restore(filled);
    drive.Unfill();
    // All 300 track steps were reported, so the failure came only after every track was restored.
    EXPECT_EQ(filled.Positions("Restore track").size(), 300u);
    EXPECT_NE(filled.Last().Text2.find("The restored library could not be saved ("),
              std::string::npos)
        << filled.Last().Text2;
    EXPECT_NE(filled.Last().Text2.find("No space left on device"), std::string::npos);
    EXPECT_NE(filled.Last().Text2.find("The library was put back as it was before the restore."),
              std::string::npos);
}

}  // namespace
}  // namespace lyra
