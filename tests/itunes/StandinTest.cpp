#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "StandinSupport.h"
#include "itunes/LibraryRules.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryXml.h"
#include "itunes/standin/StandiniTunes.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra {
namespace {

using namespace lyra::test;
using standin::TLibrary;

// A library of three tracks (two files, one stream), a folder holding a playlist, a smart
// playlist and a plain playlist that lists the second track twice.
struct TFixture {
    // Shared with App, so the tests can read and change stored tracks here and see the result
    // through App's objects.
    std::shared_ptr<TLibrary> Library = std::make_shared<TLibrary>();
    TComPtr<standin::TStandiniTunes> App;
    TFixture() {
        // The master order is One, Two, Radio, and Track(i) relies on it: Track(2) is Two.
        for (auto track : {FileTrack("One", "/music/one.mp3"), FileTrack("Two", "/music/two.mp3"),
                           UrlTrack("Radio", "http://radio.example/stream")}) {
            Library->AddTrack(track);
        }
        // The app shows playlists in the order they are added: Folder at 2, Inner at 3, Smart at 4
        // and Plain at 5, after the library playlist at 1.
        auto folder = AddPlaylist(*Library, "Folder", nullptr, true);
        auto inner = AddPlaylist(*Library, "Inner", folder);
        Library->AppendToPlaylist(*inner, Track(1));
        auto smart = AddPlaylist(*Library, "Smart");
        smart->Smart = true;
        Library->AppendToPlaylist(*smart, Track(3));
        auto plain = AddPlaylist(*Library, "Plain");
        // Plain lists Two, One, Two, giving two listings of the same track for the id and delete
        // tests.
        for (int i : {2, 1, 2}) Library->AppendToPlaylist(*plain, Track(i));
        // The app is made last, over the finished library.
        App = MakeApp(Library);
    }
    // The index is 1-based like the application's indexes and goes into the master playlist's
    // listings.
    std::shared_ptr<standin::TLibTrack> Track(int index) {
        return Library->ItemsOf(*Library->Master())[static_cast<std::size_t>(index - 1)].Track;
    }
    TComPtr<IITTrackCollection> LibraryTracks() { return App->LibraryPlaylist()->Tracks(); }
};

// Returns the code of an EiTunesError that `call` throws, or S_OK when it returns. Any other
// exception passes through and fails the test.
com::HRESULT CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EiTunesError& error) {
        return error.Code();
    }
    return com::S_OK;
}

TEST(Standin, IdsAndIndexesFollowTheApplicationsRules) {
    TFixture f;
    auto source = f.App->LibrarySource();
    EXPECT_NE(source->sourceID(), 0);
    EXPECT_EQ(source->playlistID(), 0);
    auto playlists = source->Playlists();
    ASSERT_EQ(playlists->Count(), 5);  // the library playlist and four others
    auto library = playlists->Item(1);
    EXPECT_EQ(library->Kind(), ITPlaylistKind::ITPlaylistKindLibrary);
    // The library playlist answers as IITLibraryPlaylist but not as IITUserPlaylist, which is why
    // UserPlaylistAt(app, 1) is null.
    EXPECT_TRUE(com::Query<IITLibraryPlaylist>(library));
    EXPECT_FALSE(com::Query<IITUserPlaylist>(library));
    EXPECT_EQ(library->Index(), 1);
    // A playlist, not being a listing, reads 0 for both track ids.
    EXPECT_EQ(library->trackID(), 0);
    EXPECT_EQ(library->TrackDatabaseID(), 0);

    auto plain = playlists->Item(5);
    EXPECT_EQ(plain->Name(), "Plain");
    EXPECT_EQ(plain->Index(), 5);
    auto tracks = plain->Tracks();
    ASSERT_EQ(tracks->Count(), 3);
    // Items 1 and 3 of Plain are both listings of Two, which is item 2 of the library.
    auto first = tracks->Item(1);
    auto third = tracks->Item(3);
    auto inLibrary = f.LibraryTracks()->Item(2);
    // One database id wherever the track is listed; one track id per listing.
    EXPECT_EQ(first->TrackDatabaseID(), inLibrary->TrackDatabaseID());
    EXPECT_EQ(third->TrackDatabaseID(), inLibrary->TrackDatabaseID());
    EXPECT_NE(first->trackID(), third->trackID());
    // Each listing carries the playlist id of the playlist it was taken from, not that of the
    // track's library entry.
    EXPECT_EQ(first->playlistID(), plain->playlistID());
    EXPECT_EQ(inLibrary->playlistID(), library->playlistID());
    EXPECT_EQ(third->Index(), 3);
    EXPECT_EQ(first->sourceID(), source->sourceID());
    // Out-of-range items fail.
    EXPECT_EQ(CodeOf([&] { (void)tracks->Item(0); }), com::DISP_E_BADINDEX);
    // Plain has 3 items and the source has 5 playlists, so 4 and 6 are each one past the end, just
    // as 0 is one below the start.
    EXPECT_EQ(CodeOf([&] { (void)tracks->Item(4); }), com::DISP_E_BADINDEX);
    EXPECT_EQ(CodeOf([&] { (void)playlists->Item(6); }), com::DISP_E_BADINDEX);
}

TEST(Standin, TrackViewsMatchTheirKind) {
    TFixture f;
    // Item 1 is the file One and item 3 is the stream Radio, in fixture order.
    auto tracks = f.LibraryTracks();
    auto file = tracks->Item(1);
    auto url = tracks->Item(3);
    EXPECT_EQ(file->Kind(), ITTrackKind::ITTrackKindFile);
    EXPECT_EQ(url->Kind(), ITTrackKind::ITTrackKindURL);
    // Each track answers only the view of its own kind, so a query for the other view gives null.
    ASSERT_TRUE(com::Query<IITFileOrCDTrack>(file));
    EXPECT_FALSE(com::Query<IITURLTrack>(file));
    EXPECT_FALSE(com::Query<IITFileOrCDTrack>(url));
    EXPECT_EQ(com::Query<IITFileOrCDTrack>(file)->Location(), "/music/one.mp3");
    EXPECT_EQ(com::Query<IITURLTrack>(url)->URL(), "http://radio.example/stream");
    EXPECT_EQ(file->Duration(), 62);  // 61.5 s
    // Time shows the rounded 62 s as minutes and two-digit seconds.
    EXPECT_EQ(file->Time(), "1:02");
    EXPECT_EQ(file->Finish(), 62);  // no stop time: the whole track
}

TEST(Standin, SizesOfLargeFiles) {
    auto library = std::make_shared<TLibrary>();
    auto track = FileTrack("Big");
    track->Size = 6835220111LL;  // above 4 GiB
    library->AddTrack(track);
    auto app = MakeApp(library);
    auto file = com::Query<IITFileOrCDTrack>(app->LibraryPlaylist()->Tracks()->Item(1));
    // 6,835,220,111 = 1 × 4,294,967,296 + 2,540,252,815. The high word is therefore 1, and the low
    // word 2,540,252,815 reads as -1,754,714,481 when taken as a signed 32-bit value.
    EXPECT_EQ(file->Size64High(), 1);
    EXPECT_EQ(file->Size64Low(),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(6835220111LL - 4294967296LL)));
    // Size gives only the low 32 bits, while the playlist's Size is a double and holds the whole
    // count.
    EXPECT_EQ(file->Size(), file->Size64Low());
    EXPECT_DOUBLE_EQ(app->LibraryPlaylist()->Size(), 6835220111.0);
}

TEST(Standin, DeleteShiftsLaterItemsAndKillsTheObject) {
    TFixture f;
    auto plainList = f.App->LibrarySource()->Playlists()->Item(5);
    auto plain = plainList->Tracks();
    // Three listings of 1,000 bytes and 61.5 s each; the totals follow every change below.
    EXPECT_DOUBLE_EQ(plainList->Size(), 3000.0);
    // 3 × 61.5 s = 184.5 s, given as 185.
    EXPECT_EQ(plainList->Duration(), 185);
    auto listing = plain->Item(1);
    listing->Delete();  // from a playlist: only this listing goes
    EXPECT_EQ(plain->Count(), 2);
    EXPECT_DOUBLE_EQ(plainList->Size(), 2000.0);
    // Two listings of 61.5 s make 123 s, shown as 2:03.
    EXPECT_EQ(plainList->Time(), "2:03");
    // The first listing, of Two, is gone and the later items moved up, so One is now item 1.
    EXPECT_EQ(plain->Item(1)->Name(), "One");
    // The library still holds all three tracks.
    EXPECT_EQ(f.LibraryTracks()->Count(), 3);
    // The caller still holds the deleted listing, but calling Delete on it again fails.
    EXPECT_EQ(CodeOf([&] { listing->Delete(); }), ITUNES_E_OBJECTDELETED);

    auto library = f.LibraryTracks();
    auto two = library->Item(2);
    two->Delete();  // from the library: everywhere
    EXPECT_EQ(library->Count(), 2);
    // Radio, formerly library item 3, moves up to 2.
    EXPECT_EQ(library->Item(2)->Name(), "Radio");
    // Both listings of Two leave Plain and only One remains: 1,000 bytes and 61.5 s, shown as 62.
    EXPECT_EQ(plain->Count(), 1);
    EXPECT_DOUBLE_EQ(plainList->Size(), 1000.0);
    EXPECT_EQ(plainList->Duration(), 62);
    EXPECT_EQ(CodeOf([&] { (void)two->Name(); }), ITUNES_E_OBJECTDELETED);
}

TEST(Standin, DeletingAFolderDeletesWhatItHolds) {
    TFixture f;
    auto folder = PlaylistAt(*f.App, 2);
    auto inner = PlaylistAt(*f.App, 3);
    // Folder holds Inner, so both go and five playlists become three.
    folder->Delete();
    EXPECT_EQ(f.App->LibrarySource()->Playlists()->Count(), 3);
    EXPECT_EQ(CodeOf([&] { (void)inner->Name(); }), ITUNES_E_OBJECTDELETED);
    // The library playlist at index 1 cannot be deleted.
    EXPECT_EQ(CodeOf([&] { PlaylistAt(*f.App, 1)->Delete(); }), com::E_FAIL);
}

TEST(Standin, CreatesPlaylistsAndFoldersAndAddsTracks) {
    TFixture f;
    // Made at the top level, so it has no parent.
    auto top = f.App->CreateFolder("Top");
    auto topUser = com::Query<IITUserPlaylist>(top);
    ASSERT_TRUE(topUser);
    EXPECT_EQ(topUser->SpecialKind(), ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder);
    EXPECT_FALSE(topUser->Parent());
    auto inside = com::Query<IITUserPlaylist>(topUser->CreateFolder("Inside"));
    auto list = com::Query<IITUserPlaylist>(inside->CreatePlaylist("List"));
    EXPECT_EQ(list->Parent()->Name(), "Inside");
    EXPECT_EQ(list->Parent()->Parent()->Name(), "Top");
    // After the fixture's five playlists, Top, Inside and List take indexes 6, 7 and 8.
    EXPECT_EQ(list->Index(), 8);

    auto one = f.LibraryTracks()->Item(1);
    // Adding the same track twice gives two listings, and the returned listing shares the track's
    // database id.
    auto added = list->AddTrack(com::TVariant::FromDispatch(TComPtr<com::IDispatch>(one)));
    (void)list->AddTrack(com::TVariant::FromDispatch(TComPtr<com::IDispatch>(one)));
    EXPECT_EQ(added->TrackDatabaseID(), one->TrackDatabaseID());
    EXPECT_EQ(list->Tracks()->Count(), 2);
    // A folder shows the tracks of the playlists inside it, each once.
    EXPECT_EQ(topUser->Tracks()->Count(), 1);
    EXPECT_EQ(topUser->Tracks()->Item(1)->Name(), "One");
    // Only a folder holds playlists; a smart playlist takes no tracks; AddTrack wants a track.
    EXPECT_EQ(CodeOf([&] { (void)list->CreatePlaylist("x"); }), com::E_FAIL);
    auto smart = UserPlaylistAt(*f.App, 4);
    EXPECT_TRUE(smart->Smart());
    EXPECT_EQ(CodeOf([&] {
                  (void)smart->AddTrack(com::TVariant::FromDispatch(TComPtr<com::IDispatch>(one)));
              }),
              com::E_FAIL);
    EXPECT_EQ(CodeOf([&] { (void)list->AddTrack(com::TVariant::FromInt32(1)); }),
              com::E_INVALIDARG);
    // A second, empty app: its new playlist sits at index 2. Passing it a track from the first app
    // is refused as a bad argument.
    auto otherApp = MakeApp(std::make_shared<TLibrary>());
    EXPECT_EQ(
        CodeOf([&] {
            (void)otherApp->CreatePlaylist("x")->Name();
            auto foreign = com::Query<IITUserPlaylist>(PlaylistAt(*otherApp, 2));
            (void)foreign->AddTrack(com::TVariant::FromDispatch(TComPtr<com::IDispatch>(one)));
        }),
        com::E_INVALIDARG);
}

TEST(Standin, AddFileStaysInProgressThenGivesTheTrack) {
    TTempDir dir;
    const auto file = dir / "Artist" / "song one.mp3";
    // Later checks expect the track's name, artist and album to come from these tags.
    standin::WriteSilentMp3(file, "Tagged Title", "Tagged Artist", "Tagged Album");
    // With two polls, the first two InProgress calls report true and the third false. Tracks asked
    // in between fails with E_PENDING.
    auto app =
        standin::TStandiniTunes::Create(std::make_shared<TLibrary>(), {}, {.AddFilePolls = 2});
    auto operation = app->LibraryPlaylist()->AddFile(file.string());
    EXPECT_TRUE(operation->InProgress());
    EXPECT_EQ(CodeOf([&] { (void)operation->Tracks(); }), com::E_PENDING);
    EXPECT_TRUE(operation->InProgress());
    EXPECT_FALSE(operation->InProgress());
    auto tracks = operation->Tracks();
    ASSERT_EQ(tracks->Count(), 1);
    auto track = com::Query<IITFileOrCDTrack>(tracks->Item(1));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->Name(), "Tagged Title");
    EXPECT_EQ(track->Artist(), "Tagged Artist");
    EXPECT_EQ(track->Album(), "Tagged Album");
    EXPECT_EQ(track->Location(), file.string());
    EXPECT_EQ(track->KindAsString(), "MPEG audio file");
    EXPECT_GT(track->Size(), 0);
    // DateAdded is an OLE date, and 40,000 days lies far in the past, so this checks that the add
    // stamped a real current date rather than zero.
    EXPECT_GT(track->DateAdded(), 40000.0);
    EXPECT_EQ(app->LibraryPlaylist()->Tracks()->Count(), 1);

    // The same file again gives the same track; a missing file gives none.
    app->SetAddFilePolls(0);
    // With zero polls, an operation is finished as soon as it is returned.
    auto again = app->LibraryPlaylist()->AddFile(file.string());
    EXPECT_FALSE(again->InProgress());
    EXPECT_EQ(again->Tracks()->Item(1)->TrackDatabaseID(), track->TrackDatabaseID());
    // So does the same file named in other ways.
    for (const std::string& other : {(dir / "Artist" / ".." / "Artist" / "song one.mp3").string(),
                                     (dir / "Artist" / "." / "song one.mp3").string(),
                                     dir.Path().string() + "//Artist/song one.mp3"}) {
        // Each form, whether with "..", "." or a doubled separator, resolves to the one stored
        // file, and nothing new is added.
        auto named = app->LibraryPlaylist()->AddFile(other);
        EXPECT_FALSE(named->InProgress()) << other;
        EXPECT_EQ(named->Tracks()->Item(1)->TrackDatabaseID(), track->TrackDatabaseID()) << other;
    }
    auto missing = app->LibraryPlaylist()->AddFile((dir / "gone.mp3").string());
    EXPECT_FALSE(missing->InProgress());
    EXPECT_EQ(missing->Tracks()->Count(), 0);
    // A file that is not audio gives none either.
    WriteFile(dir / "notes.mp3", "just text");
    EXPECT_EQ(app->LibraryPlaylist()->AddFile((dir / "notes.mp3").string())->Tracks()->Count(), 0);
    // Neither the missing file nor the text file added a track.
    EXPECT_EQ(app->LibraryPlaylist()->Tracks()->Count(), 1);
}

// The application's "copy files into the media folder when adding" setting: on, a file from
// elsewhere is copied under Music/artist/album of the library's media folder (a taken name gets
// " 1", characters a folder name cannot hold on Windows go) and the track refers to the copy; a
// file already in the media folder stays where it is; off, every file stays where it is.
TEST(Standin, AddFileCopiesIntoTheMediaFolderWhenTheSettingSaysSo) {
    TTempDir dir;
    const auto media = dir / "Media Folder";
    auto library = std::make_shared<TLibrary>();
    // The media folder is given as a file URL ending in a slash.
    library->MusicFolder = standin::FileUrlFromPath(media.string() + "/");
    // Gives the location of the single track an add returns, or an empty string when the add gives
    // no track, so a failed add shows up as a mismatch.
    const auto add = [](standin::TStandiniTunes& app, const std::filesystem::path& file) {
        auto tracks = app.LibraryPlaylist()->AddFile(file.string())->Tracks();
        return tracks->Count() == 1 ? com::Query<IITFileOrCDTrack>(tracks->Item(1))->Location()
                                    : std::string();
    };
    const auto outside = dir / "Downloads" / "song.mp3";
    const auto another = dir / "Elsewhere" / "song.mp3";
    const auto inside = media / "Mine" / "kept.mp3";
    for (const auto& file : {outside, another, inside}) {
        // The artist and album hold characters a Windows folder name cannot hold. The expected
        // path below shows "AC/DC" becoming "ACDC" and "Live: 1977?" becoming "Live 1977".
        standin::WriteSilentMp3(file, "Title " + file.parent_path().filename().string(), "AC/DC",
                                "Live: 1977?");
    }
    // Zero polls makes each add finish at once. CopyFilesOnAdd keeps its default, which the copies
    // below show is on.
    auto app = standin::TStandiniTunes::Create(library, {}, {.AddFilePolls = 0});
    const auto album = media / "Music" / "ACDC" / "Live 1977";
    EXPECT_EQ(add(*app, outside), (album / "song.mp3").string());
    // The same file name from another folder finds song.mp3 taken, so this one becomes "song
    // 1.mp3".
    EXPECT_EQ(add(*app, another), (album / "song 1.mp3").string());
    EXPECT_EQ(add(*app, inside), inside.string());
    EXPECT_EQ(ReadFile(album / "song.mp3"), ReadFile(outside));
    // The file is copied, not moved: the source stays.
    EXPECT_TRUE(std::filesystem::exists(outside));

    // Made over a copy of the library's data with copying switched off. Otherwise the same artist
    // and album would have produced "song 2.mp3".
    auto off = standin::TStandiniTunes::Create(std::make_shared<TLibrary>(*library), {},
                                               {.AddFilePolls = 0, .CopyFilesOnAdd = false});
    const auto third = dir / "Third" / "song.mp3";
    standin::WriteSilentMp3(third, "Third", "AC/DC", "Live: 1977?");
    EXPECT_EQ(add(*off, third), third.string());
    EXPECT_FALSE(std::filesystem::exists(album / "song 2.mp3"));
}

TEST(Standin, AddFileWithoutTagsTakesTheFileName) {
    TTempDir dir;
    const auto file = dir / "Plain Name.mp3";
    standin::WriteSilentMp3(file, "", "", "");
    auto app = MakeApp(std::make_shared<TLibrary>());
    auto operation = app->LibraryPlaylist()->AddFile(file.string());
    // MakeApp gives one poll, and spinning on InProgress lets the operation end before Tracks is
    // read.
    while (operation->InProgress()) {
    }
    // With empty tags, the name is the file name without its extension.
    EXPECT_EQ(operation->Tracks()->Item(1)->Name(), "Plain Name");
}

TEST(Standin, AddFileIsInProgressOnlyWhileItsFileIsRead) {
    // With the default options an operation ends as soon as its file is read: one whose read the
    // worker finished long ago, and one polled at once (read by the poll itself or waited for).
    TTempDir dir;
    auto app = standin::TStandiniTunes::Create(std::make_shared<TLibrary>());
    const std::vector<std::string> titles = {"First", "Second", "Third", "Fourth"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto file = dir / (std::to_string(i) + ".mp3");
        standin::WriteSilentMp3(file, titles[i], "Artist", "Album");
        auto operation = app->LibraryPlaylist()->AddFile(file.string());
        // Even rounds wait first so the worker has read the file before the first poll. Odd rounds
        // poll at once and spin until done.
        if (i % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(operation->InProgress()) << titles[i];
        } else {
            while (operation->InProgress()) {
            }
        }
        auto tracks = operation->Tracks();
        ASSERT_EQ(tracks->Count(), 1);
        EXPECT_EQ(tracks->Item(1)->Name(), titles[i]);
    }
    // A missing file, and an operation released before anyone polled it, leave nothing behind.
    EXPECT_EQ(app->LibraryPlaylist()->AddFile((dir / "gone.mp3").string())->Tracks()->Count(), 0);
    (void)app->LibraryPlaylist()->AddFile((dir / "0.mp3").string());
    // Four files were read at one track each; the missing file and the unpolled re-add of 0.mp3
    // added none.
    EXPECT_EQ(app->LibraryPlaylist()->Tracks()->Count(), 4);
}

TEST(Standin, AddUrlGivesAUrlTrack) {
    auto app = MakeApp(std::make_shared<TLibrary>());
    // AddURL returns the track directly, with no operation to poll.
    auto track = app->LibraryPlaylist()->AddURL("http://radio.example/x");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->Kind(), ITTrackKind::ITTrackKindURL);
    EXPECT_EQ(track->URL(), "http://radio.example/x");
    EXPECT_EQ(app->LibraryPlaylist()->Tracks()->Count(), 1);
}

TEST(Standin, QuitEndsEveryCallAndMinimizedIsKept) {
    TFixture f;
    auto window = f.App->BrowserWindow();
    EXPECT_FALSE(window->Minimized());
    // Minimized set through the browser window reads back through the app.
    window->SetMinimized(true);
    EXPECT_TRUE(f.App->Minimized());
    auto tracks = f.LibraryTracks();
    // After Quit, objects taken before it fail as well, not only new calls on the app.
    f.App->Quit();
    EXPECT_TRUE(f.App->HasQuit());
    EXPECT_EQ(CodeOf([&] { (void)tracks->Count(); }), com::RPC_E_SERVER_UNAVAILABLE);
    EXPECT_EQ(CodeOf([&] { (void)f.App->LibrarySource(); }), com::RPC_E_SERVER_UNAVAILABLE);
}

TEST(Standin, HooksFailChosenCallsAndCountCalls) {
    TFixture f;
    // Counting starts here, so only the calls below are counted.
    f.App->CountCalls(true);
    // With a count of 1, only the next Lyrics call fails.
    f.App->FailCall("IITFileOrCDTrack.Lyrics", ITUNES_E_OBJECTLOCKED, 1);
    auto file = com::Query<IITFileOrCDTrack>(f.LibraryTracks()->Item(1));
    EXPECT_EQ(CodeOf([&] { (void)file->Lyrics(); }), ITUNES_E_OBJECTLOCKED);
    EXPECT_EQ(file->Lyrics(), "");  // once only; the file does not exist, so no lyrics
    (void)file->Name();
    (void)file->Name();
    EXPECT_EQ(f.App->CallCount("IITTrack.Name"), 2);
    // The failed call is counted too, so one failed and one good Lyrics call make 2.
    EXPECT_EQ(f.App->CallCount("IITFileOrCDTrack.Lyrics"), 2);
    // A count of -1 fails this call each time, and all three tries below fail.
    f.App->FailCall("IITTrack.Artist", com::E_FAIL, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CodeOf([&] { (void)file->Artist(); }), com::E_FAIL);
}

// Every property a script may set, set through the scripting interface and read back through it;
// the library keeps it in its own units where they differ.
TEST(Standin, EverySetterWritesWhatItsGetterReads) {
    TFixture f;
    auto file = com::Query<IITFileOrCDTrack>(f.LibraryTracks()->Item(1));
    auto url = com::Query<IITURLTrack>(f.LibraryTracks()->Item(3));
    ASSERT_TRUE(file && url);
    const double played = 45000.25;  // an OLE date, on a whole second
    struct TCase {
        const char* Member;
        std::function<void()> Set;
        std::function<bool()> ReadBack;
    };
    // References let every lambda in the table reach the same two views.
    IITFileOrCDTrack& t = *file;
    IITURLTrack& u = *url;
    const TCase cases[] = {
        {"Name", [&] { t.SetName("N"); }, [&] { return t.Name() == "N"; }},
        {"Album", [&] { t.SetAlbum("Al"); }, [&] { return t.Album() == "Al"; }},
        {"Artist", [&] { t.SetArtist("Ar"); }, [&] { return t.Artist() == "Ar"; }},
        {"BPM", [&] { t.SetBPM(128); }, [&] { return t.BPM() == 128; }},
        {"Comment", [&] { t.SetComment("C"); }, [&] { return t.Comment() == "C"; }},
        {"Compilation", [&] { t.SetCompilation(true); }, [&] { return t.Compilation(); }},
        {"Composer", [&] { t.SetComposer("Co"); }, [&] { return t.Composer() == "Co"; }},
        {"DiscCount", [&] { t.SetDiscCount(3); }, [&] { return t.DiscCount() == 3; }},
        {"DiscNumber", [&] { t.SetDiscNumber(2); }, [&] { return t.DiscNumber() == 2; }},
        {"Enabled", [&] { t.SetEnabled(false); }, [&] { return !t.Enabled(); }},
        {"EQ", [&] { t.SetEQ("Rock"); }, [&] { return t.EQ() == "Rock"; }},
        {"Start", [&] { t.SetStart(5); }, [&] { return t.Start() == 5; }},
        {"Finish", [&] { t.SetFinish(40); }, [&] { return t.Finish() == 40; }},
        {"Genre", [&] { t.SetGenre("G"); }, [&] { return t.Genre() == "G"; }},
        {"Grouping", [&] { t.SetGrouping("Gr"); }, [&] { return t.Grouping() == "Gr"; }},
        {"PlayedCount", [&] { t.SetPlayedCount(17); }, [&] { return t.PlayedCount() == 17; }},
        {"PlayedDate", [&] { t.SetPlayedDate(played); },
         [&] { return std::abs(t.PlayedDate() - played) < 1e-9; }},
        {"Rating", [&] { t.SetRating(80); },
         [&] { return t.Rating() == 80 && t.ratingKind() == ITRatingKind::ITRatingKindUser; }},
        {"TrackCount", [&] { t.SetTrackCount(12); }, [&] { return t.TrackCount() == 12; }},
        {"TrackNumber", [&] { t.SetTrackNumber(4); }, [&] { return t.TrackNumber() == 4; }},
        {"VolumeAdjustment", [&] { t.SetVolumeAdjustment(-37); },
         [&] { return t.VolumeAdjustment() == -37; }},
        {"Year", [&] { t.SetYear(1999); }, [&] { return t.Year() == 1999; }},
        {"Location", [&] { t.SetLocation("/music/moved.mp3"); },
         [&] { return t.Location() == "/music/moved.mp3"; }},
        {"RememberBookmark", [&] { t.SetRememberBookmark(true); },
         [&] { return t.RememberBookmark(); }},
        {"ExcludeFromShuffle", [&] { t.SetExcludeFromShuffle(true); },
         [&] { return t.ExcludeFromShuffle(); }},
        {"Lyrics", [&] { t.SetLyrics("la la"); }, [&] { return t.Lyrics() == "la la"; }},
        {"Category", [&] { t.SetCategory("Ca"); }, [&] { return t.Category() == "Ca"; }},
        {"Description", [&] { t.SetDescription("D"); }, [&] { return t.Description() == "D"; }},
        {"LongDescription", [&] { t.SetLongDescription("LD"); },
         [&] { return t.LongDescription() == "LD"; }},
        {"BookmarkTime", [&] { t.SetBookmarkTime(30); }, [&] { return t.BookmarkTime() == 30; }},
        {"VideoKind", [&] { t.SetVideoKind(ITVideoKind::ITVideoKindMusicVideo); },
         [&] { return t.VideoKind() == ITVideoKind::ITVideoKindMusicVideo; }},
        {"SkippedCount", [&] { t.SetSkippedCount(2); }, [&] { return t.SkippedCount() == 2; }},
        {"SkippedDate", [&] { t.SetSkippedDate(played); },
         [&] { return std::abs(t.SkippedDate() - played) < 1e-9; }},
        {"PartOfGaplessAlbum", [&] { t.SetPartOfGaplessAlbum(true); },
         [&] { return t.PartOfGaplessAlbum(); }},
        {"AlbumArtist", [&] { t.SetAlbumArtist("AA"); }, [&] { return t.AlbumArtist() == "AA"; }},
        {"Show", [&] { t.SetShow("S"); }, [&] { return t.Show() == "S"; }},
        {"SeasonNumber", [&] { t.SetSeasonNumber(3); }, [&] { return t.SeasonNumber() == 3; }},
        {"EpisodeID", [&] { t.SetEpisodeID("E1"); }, [&] { return t.EpisodeID() == "E1"; }},
        {"EpisodeNumber", [&] { t.SetEpisodeNumber(9); }, [&] { return t.EpisodeNumber() == 9; }},
        {"Unplayed", [&] { t.SetUnplayed(true); }, [&] { return t.Unplayed(); }},
        {"SortAlbum", [&] { t.SetSortAlbum("SAl"); }, [&] { return t.SortAlbum() == "SAl"; }},
        {"SortAlbumArtist", [&] { t.SetSortAlbumArtist("SAA"); },
         [&] { return t.SortAlbumArtist() == "SAA"; }},
        {"SortArtist", [&] { t.SetSortArtist("SAr"); }, [&] { return t.SortArtist() == "SAr"; }},
        {"SortComposer", [&] { t.SetSortComposer("SC"); },
         [&] { return t.SortComposer() == "SC"; }},
        {"SortName", [&] { t.SetSortName("SN"); }, [&] { return t.SortName() == "SN"; }},
        {"SortShow", [&] { t.SetSortShow("SS"); }, [&] { return t.SortShow() == "SS"; }},
        {"AlbumRating", [&] { t.SetAlbumRating(60); },
         [&] {
             return t.AlbumRating() == 60 && t.AlbumRatingKind() == ITRatingKind::ITRatingKindUser;
         }},
        {"URL", [&] { u.SetURL("http://other.example/"); },
         [&] { return u.URL() == "http://other.example/"; }},
        {"URL Category", [&] { u.SetCategory("UC"); }, [&] { return u.Category() == "UC"; }},
        {"URL Description", [&] { u.SetDescription("UD"); },
         [&] { return u.Description() == "UD"; }},
        {"URL LongDescription", [&] { u.SetLongDescription("ULD"); },
         [&] { return u.LongDescription() == "ULD"; }},
        {"URL AlbumRating", [&] { u.SetAlbumRating(20); }, [&] { return u.AlbumRating() == 20; }},
    };
    // Both ratings start as computed, so setting Rating and AlbumRating must turn them into user
    // ratings.
    f.Track(1)->RatingComputed = true;
    f.Track(1)->AlbumRatingComputed = true;
    for (const TCase& c : cases) {
        // The library's version must rise with each set, so that every change is counted as one.
        const std::uint64_t version = f.Library->Version();
        c.Set();
        EXPECT_TRUE(c.ReadBack()) << c.Member;
        EXPECT_GT(f.Library->Version(), version) << c.Member << ": the change is not counted";
    }
    // In the library's own units: milliseconds, -255..255, UTC seconds.
    EXPECT_EQ(f.Track(1)->StopTimeMs, 40'000);
    // -37 on the script's -100..100 scale is -37 × 255 / 100 = -94.35, stored as -94.
    EXPECT_EQ(f.Track(1)->VolumeAdjustment, -94);
    // The new location replaces the old one in the file lookup, so the old path now finds nothing.
    EXPECT_EQ(f.Library->FindFileTrack("/music/moved.mp3"), f.Track(1));
    EXPECT_FALSE(f.Library->FindFileTrack("/music/one.mp3"));
    // A finish at the track's end plays to the end.
    t.SetFinish(t.Duration());
    // A stop time of 0 means play to the end, just as One's Finish read 62 with no stop time.
    EXPECT_EQ(f.Track(1)->StopTimeMs, 0);

    // Values the application refuses; a playlist's settings where it lets a script set them.
    EXPECT_EQ(CodeOf([&] { t.SetRating(101); }), com::E_INVALIDARG);
    // -101 is one below the -100 end of the script's scale.
    EXPECT_EQ(CodeOf([&] { t.SetVolumeAdjustment(-101); }), com::E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { t.SetPlayedCount(-1); }), com::E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { t.SetVideoKind(static_cast<ITVideoKind>(9)); }), com::E_INVALIDARG);
    auto plain = PlaylistAt(*f.App, 5);
    const auto asVariant = com::TVariant::FromDispatch(TComPtr<com::IDispatch>(plain));
    // The playlist is passed as a variant holding its IDispatch; an integer in that place is
    // refused.
    EXPECT_TRUE(f.App->CanSetShuffle(asVariant));
    EXPECT_TRUE(f.App->CanSetSongRepeat(asVariant));
    EXPECT_EQ(CodeOf([&] { (void)f.App->CanSetShuffle(com::TVariant::FromInt32(1)); }),
              com::E_INVALIDARG);
    plain->SetShuffle(true);
    plain->SetSongRepeat(ITPlaylistRepeatMode::ITPlaylistRepeatModeOne);
    com::Query<IITUserPlaylist>(plain)->SetShared(true);
    EXPECT_TRUE(plain->Shuffle());
    EXPECT_EQ(plain->SongRepeat(), ITPlaylistRepeatMode::ITPlaylistRepeatModeOne);
    EXPECT_TRUE(com::Query<IITUserPlaylist>(plain)->Shared());
    // A repeat mode the setter does not accept is refused with E_INVALIDARG.
    EXPECT_EQ(CodeOf([&] { plain->SetSongRepeat(static_cast<ITPlaylistRepeatMode>(3)); }),
              com::E_INVALIDARG);
    // A locked property, as the application reports it.
    f.App->FailCall("IITTrack.SetPlayedCount", ITUNES_E_OBJECTLOCKED);
    // No count is given, so the hooked setter fails and PlayedCount keeps the 17 set above.
    EXPECT_EQ(CodeOf([&] { t.SetPlayedCount(3); }), ITUNES_E_OBJECTLOCKED);
    EXPECT_EQ(t.PlayedCount(), 17);
}

// The application's built-in playlists, by the "Distinguished Kind" of its Library XML: each is a
// special kind other than none and folder, those without a value of their own in the
// enumeration included; none can be deleted; the lists of a kind of track follow the library.
TEST(Standin, BuiltInKinds) {
    using SK = ITUserPlaylistSpecialKind;
    // Each pair is a distinguished kind and the special kind the conversion must give. The loop
    // checks both directions and that the result counts as built in.
    const std::pair<std::int32_t, std::uint32_t> kinds[] = {
        {2, 7},   {3, 8},    {4, 6},     {5, 9},     {10, 3},    {19, 1},    {22, 2},    {26, 11},
        {31, 10}, {6, 1006}, {17, 1017}, {18, 1018}, {48, 1048}, {65, 1065}, {66, 1066}, {67, 1067},
    };
    for (const auto& [distinguished, special] : kinds) {
        const SK kind = standin::SpecialKindOfDistinguished(distinguished);
        EXPECT_EQ(static_cast<std::uint32_t>(kind), special) << distinguished;
        EXPECT_EQ(standin::DistinguishedOfSpecialKind(kind), distinguished) << distinguished;
        EXPECT_TRUE(IsBuiltInPlaylist(kind)) << distinguished;
    }
    // Distinguished kind 0 maps to none, which is not built in, and neither is a folder.
    EXPECT_EQ(standin::SpecialKindOfDistinguished(0), SK::ITUserPlaylistSpecialKindNone);
    EXPECT_FALSE(IsBuiltInPlaylist(SK::ITUserPlaylistSpecialKindNone));
    EXPECT_FALSE(IsBuiltInPlaylist(SK::ITUserPlaylistSpecialKindFolder));

    // One plain song, one podcast stream and one movie, to see which lists each kind lands in.
    auto library = std::make_shared<TLibrary>();
    auto song = FileTrack("Song", "/music/song.mp3");
    library->AddTrack(song);
    auto episode = UrlTrack("Episode", "http://feed.example/1.mp3");
    episode->Podcast = true;
    library->AddTrack(episode);
    auto film = FileTrack("Film", "/films/film.m4v");
    film->VideoKind = ITVideoKind::ITVideoKindMovie;
    library->AddTrack(film);
    auto music = AddPlaylist(*library, "Music");
    music->SpecialKind = SK::ITUserPlaylistSpecialKindMusic;
    auto podcasts = AddPlaylist(*library, "Podcasts");
    podcasts->SpecialKind = SK::ITUserPlaylistSpecialKindPodcasts;
    auto memos = AddPlaylist(*library, "Voice Memos");
    // This playlist is set from its distinguished kind rather than a named enumerator, and its
    // track is listed by hand.
    memos->SpecialKind = standin::SpecialKindOfDistinguished(17);
    library->AppendToPlaylist(*memos, song);
    auto app = MakeApp(library);
    const auto names = [&](int index) {
        std::vector<std::string> out;
        auto tracks = PlaylistAt(*app, index)->Tracks();
        for (int i = 1; i <= tracks->Count(); ++i) out.push_back(tracks->Item(i)->Name());
        return out;
    };
    // Music shows only Song: the podcast goes to Podcasts and the movie appears in neither list.
    EXPECT_EQ(names(2), std::vector<std::string>{"Song"});
    EXPECT_EQ(names(3), std::vector<std::string>{"Episode"});
    EXPECT_EQ(names(4), std::vector<std::string>{"Song"});  // kept as listed
    // Tracks come and go, and change kind: the lists follow.
    (void)app->LibraryPlaylist()->AddURL("http://radio.example/x");
    // The new stream joins Music, Film (item 3) joins once it is no longer a movie, and Song (item
    // 1) leaves every list when deleted from the library.
    com::Query<IITFileOrCDTrack>(app->LibraryPlaylist()->Tracks()->Item(3))
        ->SetVideoKind(ITVideoKind::ITVideoKindNone);
    app->LibraryPlaylist()->Tracks()->Item(1)->Delete();
    // A stream's name reads as its URL here.
    EXPECT_EQ(names(2), (std::vector<std::string>{"Film", "http://radio.example/x"}));
    EXPECT_EQ(names(4), std::vector<std::string>{});
    // None of the three built-in lists can be deleted, so the count stays at the library playlist
    // plus three.
    for (int index : {2, 3, 4}) {
        EXPECT_EQ(CodeOf([&] { PlaylistAt(*app, index)->Delete(); }), com::E_FAIL) << index;
    }
    EXPECT_EQ(app->LibrarySource()->Playlists()->Count(), 4);
}

// A rollback gives back every track and playlist with their ids, and the library file is written
// only when the changes are kept, not when the application quits in between.
TEST(Standin, ACheckpointIsKeptOrReturnedTo) {
    TFixture f;
    TTempDir dir;
    const std::filesystem::path file = dir / "iTunes Library.xml";
    // A second app over the fixture's library, this one with a library file. Save writes it once
    // so later reads have something to compare against.
    auto app = standin::TStandiniTunes::Create(f.Library, file);
    app->Save();
    const std::string saved = ReadFile(file);
    // What a rollback gives back is the library as its file holds it.
    const std::string before = Describe(*standin::LoadLibraryXml(file));
    // Checkpoint, Rollback and Commit are reached through the ILibraryStore view of the app.
    const TComPtr<ILibraryStore> store = com::Query<ILibraryStore>(app);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->SaveProblem(), "");
    // Deletes from the last index down, because each delete moves later items up. Playlist 1, the
    // library, is kept.
    const auto clear = [&] {
        auto playlists = app->LibrarySource()->Playlists();
        for (int i = playlists->Count(); i > 1; --i) playlists->Item(i)->Delete();
        auto tracks = app->LibraryPlaylist()->Tracks();
        for (int i = tracks->Count(); i >= 1; --i) tracks->Item(i)->Delete();
    };

    store->Rollback();  // without a checkpoint: nothing
    store->Checkpoint();
    clear();
    (void)app->CreateFolder("New");
    // Everything cleared or created since the checkpoint is undone, and the file is left
    // unwritten.
    store->Rollback();
    EXPECT_EQ(Describe(*f.Library), before);
    EXPECT_EQ(ReadFile(file), saved);
    // The folder's tracks are those of the playlist inside it again, and new ids are still new.
    EXPECT_EQ(PlaylistAt(*app, 2)->Tracks()->Count(), 1);
    // A playlist made after the rollback gets an id that none of the restored playlists has. It is
    // then deleted again at index 6.
    const std::int32_t created = app->CreatePlaylist("After")->playlistID();
    for (int i = 2; i <= 5; ++i) EXPECT_NE(PlaylistAt(*app, i)->playlistID(), created);
    PlaylistAt(*app, 6)->Delete();

    store->Checkpoint();
    clear();
    // Commit keeps the cleared state and writes it to the file.
    store->Commit();
    EXPECT_EQ(standin::LoadLibraryXml(file)->TrackCount(), 0u);
    const std::string emptied = ReadFile(file);

    // This checkpoint is still open at Quit, so its change is not written and the file stays as
    // committed.
    store->Checkpoint();
    (void)app->CreatePlaylist("Not kept");
    app->Quit();
    EXPECT_EQ(ReadFile(file), emptied);

    // A library whose folder cannot be made says why before anything is saved.
    WriteFile(dir / "not a folder", "");
    // The library file's folder would lie under a regular file and so cannot be made, and
    // SaveProblem reports this before any save.
    auto stuck = standin::TStandiniTunes::Create(f.Library, dir / "not a folder" / "x.xml");
    EXPECT_NE(com::Query<ILibraryStore>(stuck)->SaveProblem().find("Not a directory"),
              std::string::npos);
}

}  // namespace
}  // namespace lyra
