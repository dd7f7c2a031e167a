/*
 * Tests the TiTunes session against a scripted application built by MakeApp over a TLibrary.
 * TAppGuard installs that application as the one CoiTunesApp hands out, so each TiTunes
 * constructed in a test talks to it. Tests then drive the session and read the application's state
 * back through its own interfaces. TFakeSleep replaces real waiting, so polling and suspension
 * loops run at once and their intervals can be checked. The RestoreTest fixture builds the
 * application, the guard, the fake timing and the session in that member order, and RestoreTrack
 * must run before the playlist and detail calls that use its results.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "StandinSupport.h"
#include "itunes/iTunes.h"
#include "itunes/standin/DemoLibrary.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra {
namespace {

using namespace lyra::test;
using standin::TLibrary;

// Makes CoiTunesApp::Create hand out `app` for the life of the guard.
class TAppGuard {
public:
    // SetFactory returns the factory it replaces, which is kept here to put back later; the lambda
    // holds its own copy of the pointer, so the application lives as long as the factory does.
    explicit TAppGuard(TComPtr<standin::TStandiniTunes> app)
        : FPrevious(CoiTunesApp::SetFactory([app] { return TComPtr<IiTunes>(app); })) {}
    // Putting the previous factory back keeps later tests from receiving this application; nested
    // guards, as in the first test, unwind in reverse order, so each restores what the one before
    // it installed.
    ~TAppGuard() { CoiTunesApp::SetFactory(FPrevious); }
    // A copy would restore FPrevious a second time on its own destruction, so guards cannot be
    // copied or assigned.
    TAppGuard(const TAppGuard&) = delete;
    TAppGuard& operator=(const TAppGuard&) = delete;

private:
    // The factory in force before this guard, restored by the destructor.
    CoiTunesApp::TFactory FPrevious;
};

// Timing that never sleeps for real; counts the sleeps.
struct TFakeSleep {
    // Atomic because the session may sleep on a worker thread while the test thread polls this
    // counter.
    std::atomic<int> Sleeps{0};
    // Length of the most recent requested sleep in milliseconds, so a test can check the interval
    // a loop asked for.
    std::atomic<long long> LastMs{0};
    // The Sleep callback captures this, so the TFakeSleep must outlive every session given this
    // timing; RestoreTest declares FakeSleep before Session for that reason.
    TiTunesTiming Timing() {
        TiTunesTiming timing;
        timing.Sleep = [this](std::chrono::milliseconds d) {
            LastMs = d.count();
            ++Sleeps;
            // Yielding lets other threads run, so a loop spinning on fake sleeps does not starve
            // the thread that will end its wait.
            std::this_thread::yield();
        };
        return timing;
    }
};

// The session must leave the application minimised while it is open and quit it when it ends,
// either by going out of scope or by an explicit Destroy.
TEST(Session, OpensMinimisedAndQuitsAtTheEnd) {
    auto app = MakeApp(std::make_shared<TLibrary>());
    TAppGuard guard(app);
    {
        TiTunes session;
        EXPECT_TRUE(app->Minimized());
        EXPECT_FALSE(app->HasQuit());
        // App() must give back the very object the factory produced, compared here as IiTunes
        // pointers.
        EXPECT_EQ(session.App().Get(), static_cast<IiTunes*>(app.Get()));
    }
    EXPECT_TRUE(app->HasQuit());  // ending the session quits, whoever started the application

    // A second application under a second guard checks the explicit Destroy path; calling Destroy
    // again must not fail the test.
    auto second = MakeApp(std::make_shared<TLibrary>());
    TAppGuard secondGuard(second);
    TiTunes session;
    session.Destroy();
    EXPECT_TRUE(second->HasQuit());
    session.Destroy();  // once only
}

TEST(Session, FailsWhenTheSinkCannotConnect) {
    auto app = MakeApp(std::make_shared<TLibrary>());
    // Making FindConnectionPoint return E_FAIL breaks the event sink connection inside the
    // constructor, which must then throw EiTunesError rather than open.
    app->FailCall("IConnectionPointContainer.FindConnectionPoint", com::E_FAIL);
    TAppGuard guard(app);
    try {
        TiTunes session;
        FAIL() << "the session must not open";
    } catch (const EiTunesError& error) {
        // rfind with start 0 returns 0 only when the message begins with this prefix; text after
        // the prefix is free to vary.
        EXPECT_EQ(std::string(error.what()).rfind("Unable to connect .\r", 0), 0u);
    }
}

TEST(Session, WaitsWhileCallsAreDisabledByEventsFromAnotherThread) {
    auto app = MakeApp(std::make_shared<TLibrary>());
    TAppGuard guard(app);
    TFakeSleep sleep;
    TiTunes session(sleep.Timing());
    // The event arrives on a thread the test joins, so the session has handled it before Suspended
    // is read.
    app->FireEventOnThread(ITEvent::ITEventCOMCallsDisabled,
                           {com::TVariant::FromUInt32(static_cast<std::uint32_t>(
                               ITCOMDisabledReason::ITCOMDisabledReasonDialog))})
        .join();
    EXPECT_TRUE(session.Suspended());

    std::atomic<bool> done{false};
    // A std::jthread joins on scope exit, before the session and the fake sleep it uses are
    // destroyed, because it is declared after them.
    std::jthread job([&] {
        (void)session.GetTracks();  // holds in Wait, then goes on
        done = true;
    });
    while (sleep.Sleeps < 3) std::this_thread::yield();
    EXPECT_FALSE(done);
    // Each step of the wait asks for 500 ms.
    EXPECT_EQ(sleep.LastMs, 500);
    // Enabling calls ends the wait; joining the job then confirms GetTracks returned and the
    // session is no longer suspended.
    app->FireEventOnThread(ITEvent::ITEventCOMCallsEnabled).join();
    job.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(session.Suspended());
}

// Only a user playlist that is neither smart nor a built-in special kind is in control; a folder
// counts. A user playlist whose special kind falls outside the enumeration is still treated as
// built-in.
TEST(Session, IsInControlOnRecordsAndLivePlaylists) {
    struct TCase {
        ITPlaylistKind Kind;
        ITUserPlaylistSpecialKind Special;
        bool Smart;
        bool Expected;
    };
    using PK = ITPlaylistKind;
    using SK = ITUserPlaylistSpecialKind;
    const TCase cases[] = {
        {PK::ITPlaylistKindUser, SK::ITUserPlaylistSpecialKindNone, false, true},
        {PK::ITPlaylistKindUser, SK::ITUserPlaylistSpecialKindFolder, false, true},
        {PK::ITPlaylistKindUser, SK::ITUserPlaylistSpecialKindNone, true, false},
        {PK::ITPlaylistKindUser, SK::ITUserPlaylistSpecialKindMusic, false, false},
        {PK::ITPlaylistKindUser, SK::ITUserPlaylistSpecialKindPodcasts, true, false},
        // A built-in whose kind the enumeration does not list (Voice Memos).
        {PK::ITPlaylistKindUser, standin::SpecialKindOfDistinguished(17), false, false},
        {PK::ITPlaylistKindLibrary, SK::ITUserPlaylistSpecialKindNone, false, false},
        {PK::ITPlaylistKindCD, SK::ITUserPlaylistSpecialKindNone, false, false},
    };
    for (const TCase& c : cases) {
        TPlaylist record;
        record.Kind = static_cast<std::uint32_t>(c.Kind);
        record.SpecialKind = static_cast<std::uint32_t>(c.Special);
        record.Smart = c.Smart;
        // The streamed kind, special kind and smart flag name the failing row when one case does
        // not match.
        EXPECT_EQ(TiTunes::IsInControl(record), c.Expected)
            << static_cast<int>(c.Kind) << ' ' << static_cast<int>(c.Special) << ' ' << c.Smart;
    }
    // The same rule is then checked through a live session. The library playlist comes first, then
    // the added ones in order: Library, Music, Smart, Folder, Plain, which gives false, false,
    // false, true, true.
    auto library = std::make_shared<TLibrary>();
    auto special = AddPlaylist(*library, "Music");
    special->SpecialKind = SK::ITUserPlaylistSpecialKindMusic;
    auto smart = AddPlaylist(*library, "Smart");
    smart->Smart = true;
    AddPlaylist(*library, "Folder", nullptr, true);
    AddPlaylist(*library, "Plain");
    auto app = MakeApp(library);
    TAppGuard guard(app);
    TiTunes session;
    auto playlists = session.GetPlaylists();
    std::vector<bool> inControl;
    for (int i = 1; i <= playlists->Count(); ++i)
        inControl.push_back(session.IsInControl(*playlists->Item(i)));
    EXPECT_EQ(inControl, (std::vector<bool>{false, false, false, true, true}));
}

// A cloud track: in the library, without a file or an address here.
std::shared_ptr<standin::TLibTrack> CloudTrack(const std::string& name) {
    auto track = std::make_shared<standin::TLibTrack>();
    track->Name = name;
    track->Artist = "Bea Rossi";
    track->Album = "Cielo";
    track->Kind = ITTrackKind::ITTrackKindUnknown;
    track->TrackType = "Remote";
    return track;
}

// Walks each user playlist's Parent chain upward, prefixing each parent's name, so a playlist two
// folders deep gives "Keeper/Nested/Deep smart"; playlists come out in the application's order.
std::vector<std::string> PlaylistPaths(IiTunes& app) {
    std::vector<std::string> paths;
    auto playlists = app.LibrarySource()->Playlists();
    for (int i = 1; i <= playlists->Count(); ++i) {
        std::string path = playlists->Item(i)->Name();
        // Only user playlists have parents; any other kind keeps its bare name.
        if (auto user = com::Query<IITUserPlaylist>(playlists->Item(i))) {
            for (auto parent = user->Parent(); parent; parent = parent->Parent()) {
                path = parent->Name() + "/" + path;
            }
        }
        paths.push_back(path);
    }
    return paths;
}

TEST(Session, ClearKeepsSmartAndBuiltInPlaylistsTheirFoldersAndCloudTracks) {
    auto library = std::make_shared<TLibrary>();
    for (int i = 0; i < 4; ++i) library->AddTrack(FileTrack("T" + std::to_string(i)));
    library->AddTrack(UrlTrack("Radio", "http://radio.example/live"));
    library->AddTrack(CloudTrack("Vento"));
    library->AddTrack(UrlTrack("No address", ""));  // a cloud track seen as a stream
    auto special = AddPlaylist(*library, "Purchased");
    special->SpecialKind = ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindPurchasedMusic;
    auto memos = AddPlaylist(*library, "Voice Memos");
    memos->SpecialKind = standin::SpecialKindOfDistinguished(17);
    auto folder = AddPlaylist(*library, "Folder", nullptr, true);
    AddPlaylist(*library, "Inside", folder);
    auto keeper = AddPlaylist(*library, "Keeper", nullptr, true);
    auto nested = AddPlaylist(*library, "Nested", keeper, true);
    AddPlaylist(*library, "Deep smart", nested)->Smart = true;
    AddPlaylist(*library, "Deep plain", nested);
    auto plainFolder = AddPlaylist(*library, "Plain folder", keeper, true);
    AddPlaylist(*library, "Plain inside", plainFolder);
    AddPlaylist(*library, "Plain beside", keeper);
    auto smart = AddPlaylist(*library, "Smart");
    smart->Smart = true;
    AddPlaylist(*library, "Plain");
    auto app = MakeApp(library);
    TAppGuard guard(app);
    TiTunes session;
    EXPECT_DOUBLE_EQ(session.GetTotalSize(), 4000.0);
    // Clear removes the four file tracks and the URL track that has an address, and keeps the two
    // without one. It removes Plain, Folder and Inside, and under Keeper it removes Deep plain,
    // Plain folder, Plain inside and Plain beside. It keeps the built-ins, the smart playlists and
    // the folders leading to a smart one.
    session.Clear();
    // A folder holding a smart playlist at any depth stays, emptied of the plain ones.
    EXPECT_EQ(PlaylistPaths(*app),
              (std::vector<std::string>{"Library", "Purchased", "Voice Memos", "Keeper",
                                        "Keeper/Nested", "Keeper/Nested/Deep smart", "Smart"}));
    std::vector<std::string> tracks;
    auto left = session.GetTracks();
    for (int i = 1; i <= left->Count(); ++i) tracks.push_back(left->Item(i)->Name());
    EXPECT_EQ(tracks, (std::vector<std::string>{"Vento", "No address"}));
}

TEST(Session, ARestoreFillsTheKeptFoldersAndFindsTheCloudTracks) {
    auto library = std::make_shared<TLibrary>();
    auto first = CloudTrack("Vento");
    auto second = CloudTrack("Vento");  // the same song twice
    library->AddTrack(first);
    library->AddTrack(second);
    library->AddTrack(CloudTrack("Mare"));
    auto keeper = AddPlaylist(*library, "Keeper", nullptr, true);
    AddPlaylist(*library, "Smart", keeper)->Smart = true;
    AddPlaylist(*library, "Plain", keeper);
    auto app = MakeApp(library);
    TAppGuard guard(app);
    TiTunes session;
    session.Clear();

    TPlaylist folder;
    folder.ID = 10;
    folder.Name_ = "Keeper";
    // SpecialKind 4 marks a folder record, as the nesting test confirms when it reads the created
    // parent's kind back.
    folder.Kind = 2;
    folder.SpecialKind = 4;
    TPlaylist plain;
    plain.ID = 11;
    plain.Name_ = "Plain";
    plain.Kind = 2;
    TPlaylist again = folder;  // a second folder of that name gets a folder of its own
    again.ID = 12;
    // Parent 0 puts a playlist at the top. The first "Keeper" reuses the folder Clear kept, so
    // Plain, whose parent is snapshot id 10, lands inside it after Smart.
    session.RestorePlaylist(0, folder);
    session.RestorePlaylist(10, plain);
    session.RestorePlaylist(0, again);
    EXPECT_EQ(PlaylistPaths(*app), (std::vector<std::string>{"Library", "Keeper", "Keeper/Smart",
                                                             "Keeper/Plain", "Keeper"}));

    TTrack record;
    record.Name_ = "Vento";
    record.Artist = "Bea Rossi";
    record.Album = "Cielo";
    std::vector<TTrack> records(3, record);
    for (int i = 0; i < 3; ++i) records[static_cast<std::size_t>(i)].ID = i + 1;
    // A record is matched to a kept track by name, artist and album, in library order, and each
    // library track is taken once. Records 1 and 2 therefore get first and second, and record 3
    // finds none.
    EXPECT_TRUE(session.RelinkKeptTrack(records[0]));
    EXPECT_TRUE(session.RelinkKeptTrack(records[1]));
    EXPECT_FALSE(session.RelinkKeptTrack(records[2]));  // the library has only two
    const TTrack* members[] = {&records[1], &records[2], &records[0]};
    // Members resolve to second, then nothing for the unmatched record, then first, so the
    // playlist holds two tracks in that order.
    session.RestorePlaylistTracks(11, members);
    // Position 4 in the library source is Keeper/Plain: Library, Keeper, Keeper/Smart,
    // Keeper/Plain.
    auto listed = UserPlaylistAt(*app, 4)->Tracks();
    ASSERT_EQ(listed->Count(), 2);
    EXPECT_EQ(listed->Item(1)->TrackDatabaseID(), second->DatabaseID);
    EXPECT_EQ(listed->Item(2)->TrackDatabaseID(), first->DatabaseID);
}

// Backslashes and slashes both separate folders and the result is joined under dir. Empty, rooted,
// drive-prefixed and network locations are rejected, and so are paths whose ".." climbs above dir
// or that name dir itself. A colon counts as a drive only at the very start.
TEST(Session, ResolveBackupLocation) {
    const std::filesystem::path dir = "/backups/b1";
    struct TCase {
        const char* Location;
        const char* Expected;  // null: treated as a missing copy
    };
    const TCase cases[] = {
        {"Artist\\Album\\Song.mp3", "/backups/b1/Artist/Album/Song.mp3"},
        {"Artist/Album/Song.mp3", "/backups/b1/Artist/Album/Song.mp3"},
        {"Unknown Artist\\Unknown Album\\Song-1.mp3",
         "/backups/b1/Unknown Artist/Unknown Album/Song-1.mp3"},
        {"", nullptr},
        {"\\etc\\passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"..\\..\\secret.mp3", nullptr},
        {"Artist\\..\\..\\x.mp3", nullptr},
        {"C:\\Music\\x.mp3", nullptr},
        {"c:x.mp3", nullptr},  // a drive's current folder
        // A ':' anywhere else is part of a name: copies made before names were cleaned hold it.
        {"Artist\\Album\\Act I: Overture.mp3", "/backups/b1/Artist/Album/Act I: Overture.mp3"},
        {"Mix: 2024\\Album\\x.mp3", "/backups/b1/Mix: 2024/Album/x.mp3"},
        {"Artist\\C:\\x.mp3", "/backups/b1/Artist/C:/x.mp3"},
        {"\\\\server\\share\\x.mp3", nullptr},
        {".\\.", nullptr},
    };
    for (const TCase& c : cases) {
        const auto resolved = TiTunes::ResolveBackupLocation(dir, c.Location);
        if (c.Expected == nullptr) {
            EXPECT_FALSE(resolved) << c.Location;
        } else {
            // ASSERT stops this case before dereferencing an empty result.
            ASSERT_TRUE(resolved) << c.Location;
            EXPECT_EQ(*resolved, std::filesystem::path(c.Expected)) << c.Location;
        }
    }
}

// Members initialise in declaration order, so App exists before Guard installs it. Session is
// constructed in SetUp, after the guard is in place, and is destroyed first.
class RestoreTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TComPtr<standin::TStandiniTunes> App = MakeApp(std::make_shared<TLibrary>());
    TAppGuard Guard{App};
    TFakeSleep FakeSleep;
    std::optional<TiTunes> Session;

    void SetUp() override {
        // Makes adding a file take polls to finish, so RestoreTrack's polling goes through its
        // sleep, which the LastMs check relies on.
        App->SetAddFilePolls(2);
        Session.emplace(FakeSleep.Timing());
    }
    // Writes a silent MP3 whose title tag is the file's stem, which is why the library later lists
    // "Copy" and "Song".
    std::filesystem::path Media(const std::string& relative) {
        const auto path = Dir / relative;
        standin::WriteSilentMp3(path, path.stem().string(), "Artist", "Album");
        return path;
    }
    // Kind 1 is the kind these tests use for file records.
    static TTrack FileRecord(std::int32_t id, const std::string& location,
                             const std::string& backup) {
        TTrack track;
        track.ID = id;
        track.Kind = 1;
        track.Location = location;
        track.BackupLocation = backup;
        return track;
    }
    std::vector<std::string> LibraryNames() {
        std::vector<std::string> names;
        auto tracks = App->LibraryPlaylist()->Tracks();
        for (int i = 1; i <= tracks->Count(); ++i) names.push_back(tracks->Item(i)->Name());
        return names;
    }
};

TEST_F(RestoreTest, FileTracksComeFromTheCopyOrTheOldPlace) {
    const auto original = Media("home/Song.mp3");
    Media("backup/Artist/Album/Copy.mp3");
    const auto backup = Dir / "backup";
    // The copy, named with backslashes as on Windows; the add operation is polled at 100 ms.
    EXPECT_TRUE(
        Session->RestoreTrack(FileRecord(1, original.string(), "Artist\\Album\\Copy.mp3"), backup));
    EXPECT_EQ(FakeSleep.LastMs, 100);
    // A missing copy is not replaced by the file at the old place.
    EXPECT_FALSE(
        Session->RestoreTrack(FileRecord(2, original.string(), "Artist\\Album\\Gone.mp3"), backup));
    // Without a copy, the old place.
    EXPECT_TRUE(Session->RestoreTrack(FileRecord(3, original.string(), ""), backup));
    // With no copy named and nothing at the old place, there is nothing to add.
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(4, (Dir / "nowhere.mp3").string(), ""), backup));
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(5, "", ""), backup));
    // A location that leaves the backup folder is a missing copy, even where a file is.
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(6, "", "..\\home\\Song.mp3"), backup));
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(7, "", original.string()), backup));
    // A file the application cannot take: the operation ends without a track.
    WriteFile(backup / "text.mp3", "not audio");
    // The add runs but yields no track, so the restore reports failure.
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(8, "", "text.mp3"), backup));
    // A copy replaced by a link to a file outside, and an artist folder replaced by a link to a
    // folder outside, are missing copies too: nothing outside the backup folder is added.
    std::filesystem::create_symlink(original, backup / "Artist" / "Album" / "Linked.mp3");
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(9, "", "Artist\\Album\\Linked.mp3"), backup));
    std::filesystem::create_directory_symlink(Dir / "home", backup / "Elsewhere");
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(10, "", "Elsewhere\\Song.mp3"), backup));
    // A ':' inside a name (a copy made before names were cleaned) is found.
    Media("backup/Artist/Album/Act I: Overture.mp3");
    EXPECT_TRUE(
        Session->RestoreTrack(FileRecord(11, "", "Artist\\Album\\Act I: Overture.mp3"), backup));
    // Only records 1, 3 and 11 added tracks, in that order.
    EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"Copy", "Song", "Act I: Overture"}));
}

TEST_F(RestoreTest, FilesFoundByTheCallerAreNotLookedForAgainButMustStillBeThere) {
    const auto original = Media("home/Song.mp3");
    Media("backup/Artist/Album/Copy.mp3");
    const auto backup = Dir / "backup";
    // The third argument tells RestoreTrack the caller already located the files, but their
    // presence is still checked before adding.
    EXPECT_TRUE(Session->RestoreTrack(FileRecord(1, original.string(), "Artist\\Album\\Copy.mp3"),
                                      backup, true));
    EXPECT_TRUE(Session->RestoreTrack(FileRecord(2, original.string(), ""), backup, true));
    // Gone since they were found: nothing is added, and the track is not restored.
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(3, original.string(), "Artist\\Album\\Gone.mp3"),
                                       backup, true));
    EXPECT_FALSE(
        Session->RestoreTrack(FileRecord(4, (Dir / "nowhere.mp3").string(), ""), backup, true));
    // A location that leaves the backup folder by its text is never followed.
    EXPECT_FALSE(Session->RestoreTrack(FileRecord(5, "", "..\\home\\Song.mp3"), backup, true));
    EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"Copy", "Song"}));
}

TEST_F(RestoreTest, UrlAndOtherKinds) {
    TTrack url;
    url.ID = 1;
    url.Kind = 3;
    url.URL = "http://radio.example/live";
    // Kind 3 is restored from its URL, and the resulting track is named by the URL.
    EXPECT_TRUE(Session->RestoreTrack(url, Dir.Path()));
    for (std::uint32_t kind : {0u, 2u, 4u, 5u}) {
        TTrack other;
        other.ID = 10 + static_cast<std::int32_t>(kind);
        other.Kind = kind;
        other.Location = Media("other.mp3").string();
        // The other kinds report success without adding anything, so the library ends with the URL
        // track alone.
        EXPECT_TRUE(Session->RestoreTrack(other, Dir.Path())) << kind;
    }
    EXPECT_EQ(LibraryNames(), std::vector<std::string>{"http://radio.example/live"});
}

TEST_F(RestoreTest, DetailsAreWrittenWhereTheyDifferAndTheApplicationsOwnAreLeft) {
    TTrack record = FileRecord(1, Media("Song.mp3").string(), "");
    record.Name_ = "Song";  // as the file's tags say
    record.Artist = "Artist";
    record.Album = "Album";
    record.PlayedCount = 12;
    record.Rating = 60;
    record.RatingKind = 1;  // computed by the application: its own to compute
    record.AlbumRating = 40;
    record.AlbumRatingKind = 0;
    record.Duration = 1;
    record.Finish = 1;  // to the end
    record.Enabled = true;
    record.Comment = "kept";
    ASSERT_TRUE(Session->RestoreTrack(record, Dir.Path()));
    // Counting starts only now, so the tallies below cover RestoreTrackDetails and not the restore
    // itself.
    App->CountCalls(true);
    // An empty result means no property was refused.
    EXPECT_TRUE(Session->RestoreTrackDetails(record).empty());
    auto track = com::Query<IITFileOrCDTrack>(App->LibraryPlaylist()->Tracks()->Item(1));
    EXPECT_EQ(track->PlayedCount(), 12);
    EXPECT_EQ(track->Comment(), "kept");
    // The rating stays 0 because the record marks it as computed, while the album rating, marked
    // otherwise, is written.
    EXPECT_EQ(track->Rating(), 0);
    EXPECT_EQ(track->AlbumRating(), 40);
    EXPECT_EQ(App->CallCount("IITTrack.SetName"), 0);  // the same already
    EXPECT_EQ(App->CallCount("IITTrack.SetFinish"), 0);
    EXPECT_EQ(App->CallCount("IITTrack.SetRating"), 0);
    EXPECT_EQ(App->CallCount("IITFileOrCDTrack.SetLyrics"), 0);  // none in the record
    // PlayedCount differs from the new track's value and is written once.
    EXPECT_EQ(App->CallCount("IITTrack.SetPlayedCount"), 1);

    // A refused property is named and the others are written; the application's end stops all.
    record.PlayedCount = 13;
    record.Comment = "changed";
    // A locked-object error on one setter names that property in the result, and the remaining
    // properties are still written.
    App->FailCall("IITTrack.SetPlayedCount", ITUNES_E_OBJECTLOCKED);
    EXPECT_EQ(Session->RestoreTrackDetails(record), std::vector<std::string>{"PlayedCount"});
    EXPECT_EQ(track->Comment(), "changed");
    // A server-unavailable error, even on a read, throws EiTunesError and stops the whole call.
    App->FailCall("IITTrack.Comment", com::RPC_E_SERVER_UNAVAILABLE);
    record.Comment = "again";
    EXPECT_THROW((void)Session->RestoreTrackDetails(record), EiTunesError);
    // A record that was not restored has nothing to write.
    EXPECT_TRUE(Session->RestoreTrackDetails(FileRecord(99, "", "")).empty());
}

TEST_F(RestoreTest, PlaylistsNestAndTakeTheRestoredTracksInOrder) {
    std::vector<TTrack> tracks;
    for (int i = 1; i <= 3; ++i) {
        tracks.push_back(FileRecord(i, Media("t" + std::to_string(i) + ".mp3").string(), ""));
    }
    tracks.push_back(FileRecord(4, (Dir / "missing.mp3").string(), ""));
    for (const TTrack& track : tracks) (void)Session->RestoreTrack(track, Dir.Path());

    TPlaylist outer, inner, list;
    outer.ID = 10;
    outer.Name_ = "Outer";
    // Folder records become folders, and children refer to a parent by its snapshot ID.
    outer.SpecialKind = 4;
    inner.ID = 11;
    inner.Name_ = "Inner";
    inner.SpecialKind = 4;
    list.ID = 12;
    list.Name_ = "List";
    Session->RestorePlaylist(0, outer);
    Session->RestorePlaylist(10, inner);
    Session->RestorePlaylist(11, list);
    // tracks[3] was never restored because its file is missing, so it is skipped; a repeated
    // member stays repeated.
    const TTrack* members[] = {&tracks[2], &tracks[3], &tracks[0], &tracks[2]};
    Session->RestorePlaylistTracks(12, members);

    // Position 4 is List after Library, Outer and Inner.
    auto created = UserPlaylistAt(*App, 4);
    ASSERT_EQ(created->Name(), "List");
    EXPECT_EQ(created->Parent()->Name(), "Inner");
    EXPECT_EQ(created->Parent()->SpecialKind(),
              ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder);
    EXPECT_EQ(created->Parent()->Parent()->Name(), "Outer");
    auto listed = created->Tracks();
    std::vector<std::string> names;
    for (int i = 1; i <= listed->Count(); ++i) names.push_back(listed->Item(i)->Name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"t3", "t1", "t3"}));  // the missing track passed over
    // Adding to a folder changes nothing and fails nothing.
    const TTrack* one[] = {&tracks[0]};
    Session->RestorePlaylistTracks(10, one);

    TPlaylist orphan;
    orphan.ID = 13;
    orphan.Name_ = "Orphan";
    // A parent ID that no restored playlist carries throws EInvalidArgument, both for creating a
    // playlist and for adding tracks.
    EXPECT_THROW(Session->RestorePlaylist(99, orphan), EInvalidArgument);
    EXPECT_THROW(Session->RestorePlaylistTracks(99, one), EInvalidArgument);
}

TEST_F(RestoreTest, PlaylistsFindTheirTracksWhateverTheSnapshotIds) {
    // Ids of a damaged or foreign snapshot (negative, zero, huge, far apart) beside the usual
    // 1, 2, 3...; an id met twice keeps its first track.
    std::vector<TTrack> tracks;
    const auto url = [&](std::int32_t id, const std::string& name) {
        TTrack track;
        track.ID = id;
        track.Kind = 3;
        track.URL = "http://x/" + name;
        tracks.push_back(track);
    };
    // Indices 0 to 3 hold ids 1500, -5, 0 and 2000000000; indices 4 to 403 hold ids 1 to 400;
    // index 404 is 1600 and 405 repeats id 7.
    for (std::int32_t id : {1500, -5, 0, 2000000000}) url(id, std::to_string(id));
    for (std::int32_t id = 1; id <= 400; ++id) url(id, std::to_string(id));
    url(1600, "1600");
    url(7, "again");
    // Every record is a URL track, so each restore must succeed.
    for (const TTrack& track : tracks) ASSERT_TRUE(Session->RestoreTrack(track, Dir.Path()));

    TPlaylist list;
    list.ID = 50;
    list.Name_ = "List";
    Session->RestorePlaylist(0, list);
    TTrack notRestored;
    notRestored.ID = 999;
    // tracks[10] has id 7 and tracks[405] repeats id 7, so both resolve to the first id-7 track;
    // the record with id 999 was never restored and is skipped.
    const TTrack* members[] = {&tracks[0],   &tracks[1],   &tracks[3],   &tracks[2],  &tracks[10],
                               &notRestored, &tracks[404], &tracks[405], &tracks[403]};
    Session->RestorePlaylistTracks(50, members);
    // Position 2 is List, right after the library playlist.
    auto listed = UserPlaylistAt(*App, 2)->Tracks();
    std::vector<std::string> names;
    for (int i = 1; i <= listed->Count(); ++i) names.push_back(listed->Item(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"http://x/1500", "http://x/-5",
                                               "http://x/2000000000", "http://x/0", "http://x/7",
                                               "http://x/1600", "http://x/7", "http://x/400"}));
}

}  // namespace
}  // namespace lyra
