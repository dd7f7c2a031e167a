// TDal's writing side: the snapshot writer over the stand-in application, the catalog operations
// and the catalog at start-up, read back through TDal's own readers and the engine's check.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "itunes/StandinSupport.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "storage/Templates.h"
#include "storage/jet/Check.h"
#include "storage/jet/Database.h"
#include "storage/jet/DatabaseFile.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra {
namespace {

using test::TTempDir;

// The file is opened read-only, so the check cannot change what it inspects. Each problem becomes
// its own non-fatal failure, so every problem is reported and the calling test carries on.
void ExpectSound(const std::filesystem::path& path) {
    jet::TDatabaseFile database(std::make_unique<jet::TDiskFile>(path, jet::TOpenMode::ReadOnly));
    const jet::TCheckReport report = jet::CheckDatabase(database);
    for (const std::string& problem : report.Problems) ADD_FAILURE() << problem;
}

// Every field but the name and the track count is fixed. The location is built from the name, so
// rows stay distinguishable: "b" gives "/home/ann/Backups/b".
TBackup MakeBackup(const std::string& name, int tracks) {
    TBackup backup;
    backup.Name_ = name;
    backup.BackupTime = 45500.5;
    backup.Creator = "Ann";
    backup.BackupType = TBackupType::btDbAndFile;
    backup.Location = "/home/ann/Backups/" + name;
    backup.TrackCount = tracks;
    backup.TrackSize = 1.5e9;
    backup.PlaylistCount = 3;
    return backup;
}

// --- Catalog
// --------------------------------------------------------------------------------------

TEST(CatalogTest, StartUpCreatesTheCatalogOnceAndLeavesAnExistingOneAlone) {
    TTempDir folder;
    // The folder is empty, so the catalog has to be created here.
    const TCatalogFile first = EnsureCatalog(folder.Path());
    EXPECT_TRUE(first.Created);
    EXPECT_EQ(first.Path, folder / "Lyrasafe.mdb");
    // A new catalog is exactly the size of the catalog template.
    EXPECT_EQ(std::filesystem::file_size(first.Path), TemplateFileSize(TTemplate::Catalog));
    {
        TDal dal(first.Path);
        TBackup backup = MakeBackup("one", 1);
        dal.InsertBackup(backup);
    }
    // The file exists now, so Created is false and the row inserted above is still there.
    const TCatalogFile again = EnsureCatalog(folder.Path());
    EXPECT_FALSE(again.Created);
    EXPECT_EQ(TDal(again.Path).LoadBackups().size(), 1U);
}

TEST(CatalogTest, ADirectoryOfTheCatalogsNameIsNoCatalog) {
    TTempDir folder;
    // A directory with the catalog's file name must raise EIoError rather than pass for an
    // existing catalog.
    std::filesystem::create_directory(folder / "Lyrasafe.mdb");
    EXPECT_THROW((void)EnsureCatalog(folder.Path()), EIoError);
}

TEST(CatalogTest, InsertUpdateDeleteWorkOnTheirRowOnly) {
    TTempDir folder;
    const auto path = EnsureCatalog(folder.Path()).Path;
    TDal dal(path);
    EXPECT_TRUE(dal.LoadBackups().empty());
    TBackup a = MakeBackup("a", 10);
    TBackup b = MakeBackup("b", 20);
    TBackup c = MakeBackup("c", 30);
    dal.InsertBackup(a);
    dal.InsertBackup(b);
    dal.InsertBackup(c);
    // IDs are handed out in insert order, starting at 1 in the empty catalog, and are written back
    // into the object passed in.
    EXPECT_EQ(a.ID, 1);
    EXPECT_EQ(b.ID, 2);
    EXPECT_EQ(c.ID, 3);

    // The copy keeps b's ID 2, which is how UpdateBackup finds the row to change.
    TBackup changed = b;
    changed.Name_ = "not stored";  // only time and counts change
    changed.Location = "/elsewhere";
    changed.BackupTime = 45600.25;
    changed.TrackCount = 21;
    changed.TrackSize = 2.5e9;
    changed.PlaylistCount = 4;
    dal.UpdateBackup(changed);
    dal.DeleteBackup(a.ID);
    dal.DeleteBackup(a.ID);  // gone already: nothing happens
    // Deleting an ID that was never inserted does not throw either.
    dal.DeleteBackup(99);

    const std::vector<TBackup> rows = TDal(path).LoadBackups();  // another connection sees it
    // Row a is gone, and the two remaining rows come back in ID order: 2, then 3.
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].ID, 2);
    // The name and location are still the inserted ones, even though the updated object carried
    // different values.
    EXPECT_EQ(rows[0].Name_, "b");
    EXPECT_EQ(rows[0].Location, "/home/ann/Backups/b");
    EXPECT_EQ(rows[0].BackupTime, 45600.25);
    EXPECT_EQ(rows[0].TrackCount, 21);
    EXPECT_EQ(rows[0].TrackSize, 2.5e9);
    EXPECT_EQ(rows[0].PlaylistCount, 4);
    // The update leaves the backup type as it was inserted.
    EXPECT_EQ(rows[0].BackupType, TBackupType::btDbAndFile);
    EXPECT_EQ(rows[1].ID, 3);
    EXPECT_EQ(rows[1].TrackCount, 30);
    // The file must still pass the engine's check after the inserts, the update and the deletes.
    ExpectSound(path);
}

// The snapshot and the catalog number their Backup rows independently, and an insert overwrites
// the object's ID with the ID of whichever database it went into.
TEST(CatalogTest, ARecordInsertedIntoASnapshotThenTheCatalogEndsWithItsCatalogID) {
    TTempDir folder;
    const auto catalog = EnsureCatalog(folder.Path()).Path;
    const auto snapshot = folder / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, snapshot);
    {
        TDal dal(catalog);
        TBackup old = MakeBackup("old", 1);
        dal.InsertBackup(old);
        // The same object is inserted twice and gets IDs 1 and then 2, so the catalog's next ID is
        // 3.
        dal.InsertBackup(old);
    }
    TBackup backup = MakeBackup("new", 5);
    TDal snapshotDal(snapshot);
    snapshotDal.BeginTrans();
    snapshotDal.InsertBackup(backup);
    snapshotDal.Commit();
    // The snapshot starts from the empty template, so its first row gets 1.
    EXPECT_EQ(backup.ID, 1);
    TDal(catalog).InsertBackup(backup);
    // The same object now carries the catalog's ID 3, replacing the snapshot's 1.
    EXPECT_EQ(backup.ID, 3);
    // Inserting into the catalog did not touch the snapshot, which still holds one row.
    ASSERT_EQ(TDal(snapshot).LoadBackups().size(), 1U);
}

TEST(CatalogTest, CreatingASnapshotOverAnExistingFileGivesTheTemplate) {
    TTempDir folder;
    const auto path = folder / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, path);
    {
        TDal dal(path);
        // Fifty inserted rows grow the file beyond the template.
        for (int i = 0; i < 50; ++i) {
            TBackup backup = MakeBackup("b" + std::to_string(i), i);
            dal.InsertBackup(backup);
        }
    }
    // Comparing against one less than the template size means the file is at least the template's
    // size.
    EXPECT_GT(std::filesystem::file_size(path), TemplateFileSize(TTemplate::Snapshot) - 1);
    // Writing the template over the grown file replaces its content rather than writing into it.
    WriteTemplate(TTemplate::Snapshot, path);
    // The file is back to 327,680 bytes, so none of the grown part survives.
    EXPECT_EQ(std::filesystem::file_size(path), 327'680U);
    EXPECT_TRUE(TDal(path).LoadBackups().empty());
}

// --- Snapshot writer
// ------------------------------------------------------------------------------

struct TLibraryFixture {
    // The library is shared: App is built from it at the end of the constructor and sees later
    // changes to these tracks.
    std::shared_ptr<standin::TLibrary> Library = std::make_shared<standin::TLibrary>();
    TComPtr<standin::TStandiniTunes> App;
    std::shared_ptr<standin::TLibTrack> Song;
    std::shared_ptr<standin::TLibTrack> Stream;
    std::shared_ptr<standin::TLibTrack> Disc;
    std::shared_ptr<standin::TLibTrack> Cloud;

    // Four tracks are built: a file track, a URL stream, a CD track and a cloud track with neither
    // a file nor an address. The playlists are "Folder", "Inner" under it, "Empty", and two
    // built-ins.
    TLibraryFixture() {
        Song = test::FileTrack("Song", "/music/song.mp3");
        Song->Artist = "AC/DC";
        Song->Lyrics = "la la la";
        Library->AddTrack(Song);
        Stream = test::UrlTrack("Radio", "http://radio.example/stream");
        Library->AddTrack(Stream);
        Disc = test::FileTrack("From a CD");
        Disc->Kind = ITTrackKind::ITTrackKindCD;
        Library->AddTrack(Disc);
        // Streamed from the application's cloud: no file, no address.
        Cloud = std::make_shared<standin::TLibTrack>();
        Cloud->Name = "In the cloud";
        Cloud->Kind = ITTrackKind::ITTrackKindUnknown;
        Cloud->TrackType = "Remote";
        Cloud->Artist = "Bea Rossi";
        Cloud->AlbumArtist = "Various";
        Cloud->PlayCount = 7;
        Cloud->Rating = 80;
        Cloud->TotalTimeMs = 200'000;
        Library->AddTrack(Cloud);
        auto folder = test::AddPlaylist(*Library, "Folder", nullptr, true);
        auto inner = test::AddPlaylist(*Library, "Inner", folder);
        Library->AppendToPlaylist(*inner, Song);
        Library->AppendToPlaylist(*inner, Disc);
        // The song is appended a second time, so "Inner" holds Song, Disc, Song, Cloud in that
        // order.
        Library->AppendToPlaylist(*inner, Song);
        Library->AppendToPlaylist(*inner, Cloud);
        test::AddPlaylist(*Library, "Empty");
        // Built-ins (one the interface has no special kind for) are the application's own.
        auto memos = test::AddPlaylist(*Library, "Voice Memos");
        memos->DistinguishedKind = 17;
        memos->SpecialKind = standin::SpecialKindOfDistinguished(17);
        auto music = test::AddPlaylist(*Library, "Music");
        music->SpecialKind = ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindMusic;
        App = test::MakeApp(Library);
    }
};

// Everything goes in one transaction. Tracks are written first so that playlist memberships can
// refer to them. Playlists go in the library source's order, where a folder precedes its children;
// the rollback test shows that a child written first fails. The same backupLocation is passed for
// every track.
void WriteSnapshot(TDal& dal, IiTunes& app, const std::string& backupLocation = "") {
    dal.BeginTrans();
    const auto tracks = app.LibraryPlaylist()->Tracks();
    // The COM-style collections are indexed from 1 to Count inclusive.
    for (std::int32_t i = 1; i <= tracks->Count(); ++i) {
        (void)dal.InsertTrack(*tracks->Item(i), backupLocation);
    }
    const auto playlists = app.LibrarySource()->Playlists();
    for (std::int32_t i = 1; i <= playlists->Count(); ++i) {
        (void)dal.InsertPlaylist(*playlists->Item(i));
    }
    dal.Commit();
}

TEST(SnapshotWriterTest, WritesStoredTracksPlaylistsTreeAndMembershipsInOrder) {
    TLibraryFixture fixture;
    TTempDir folder;
    const auto path = folder / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, path);
    {
        TDal dal(path);
        // Only the file track keeps this backup location; the stream's BackupLocation reads back
        // empty.
        WriteSnapshot(dal, *fixture.App, "AC_DC\\Album\\song.mp3");
    }
    // This second TDal opens the file after the writer above has been destroyed.
    TDal dal(path);
    dal.Load();
    const auto tracks = dal.GetTracks();
    ASSERT_EQ(tracks.size(), 4U);
    EXPECT_EQ(tracks[0]->Name_, "Song");
    EXPECT_EQ(tracks[0]->Artist, "AC/DC");
    EXPECT_EQ(tracks[0]->Lyrics, "la la la");
    EXPECT_EQ(tracks[0]->Location, "/music/song.mp3");
    EXPECT_EQ(tracks[0]->BackupLocation, "AC_DC\\Album\\song.mp3");
    EXPECT_TRUE(tracks[0]->URL.empty());
    EXPECT_EQ(tracks[1]->Name_, "Radio");
    EXPECT_EQ(tracks[1]->URL, "http://radio.example/stream");
    EXPECT_TRUE(tracks[1]->Location.empty());
    EXPECT_TRUE(tracks[1]->BackupLocation.empty());
    // Tracks that are neither files nor streams are records with their details, and no place.
    EXPECT_EQ(tracks[2]->Name_, "From a CD");
    // The CD's track kind is stored as the interface's enumeration number.
    EXPECT_EQ(tracks[2]->Kind, 2U);
    EXPECT_EQ(tracks[3]->Name_, "In the cloud");
    EXPECT_EQ(tracks[3]->Kind, 0U);
    EXPECT_EQ(tracks[3]->Artist, "Bea Rossi");
    EXPECT_EQ(tracks[3]->PlayedCount, 7);
    EXPECT_EQ(tracks[3]->Rating, 80);
    // The duration is stored in seconds: 200,000 ms becomes 200.
    EXPECT_EQ(tracks[3]->Duration, 200);
    EXPECT_TRUE(tracks[3]->AlbumArtist.empty());  // the application offers only the plain view

    // Parent 0 selects the top-level playlists.
    const auto top = dal.GetPlaylistsByParent(0);
    ASSERT_EQ(top.size(), 2U);  // neither the library playlist nor the built-ins are stored
    EXPECT_EQ(top[0]->Name_, "Folder");
    EXPECT_EQ(top[1]->Name_, "Empty");
    const auto inner = dal.GetPlaylistsByParent(top[0]->ID);
    ASSERT_EQ(inner.size(), 1U);
    const auto members = dal.GetTracksByPlaylist(inner[0]->ID);
    ASSERT_EQ(members.size(), 4U);  // twice the song, and the CD and cloud tracks
    // Members are the very track objects GetTracks returns, so the duplicated song appears twice
    // as the same pointer.
    EXPECT_EQ(members[0], tracks[0]);
    EXPECT_EQ(members[1], tracks[2]);
    EXPECT_EQ(members[2], tracks[0]);
    EXPECT_EQ(members[3], tracks[3]);

    // A reader that knows only file and URL tracks finds no place to take them from.
    jet::TConnection connection;
    connection.OpenFile(path);
    jet::TCommand command(connection);
    command.SetCommandText("select * from Track");
    jet::TRecordset rows = command.Query();
    // The recordset advances in the loop header together with the row counter.
    for (int row = 0; row < 4; ++row, rows.Next()) {
        EXPECT_EQ(rows.IsNull(38), row != 0) << row;  // Location
        EXPECT_EQ(rows.IsNull(68), row != 1) << row;  // URL
        EXPECT_EQ(rows.IsNull(69), row != 0) << row;  // BackupLocation
        EXPECT_FALSE(rows.IsNull(11)) << row;         // BPM: the common columns are filled
    }
    // "Empty" was written with no memberships.
    EXPECT_TRUE(dal.GetTracksByPlaylist(top[1]->ID).empty());
    ExpectSound(path);
}

TEST(SnapshotWriterTest, LyricsThatCannotBeReadStoreNull) {
    TLibraryFixture fixture;
    // Reading the lyrics fails with E_FAIL for every track. The snapshot is still written, with
    // null lyrics that read back empty.
    fixture.App->FailCall("IITFileOrCDTrack.Lyrics", com::E_FAIL);
    TTempDir folder;
    const auto path = folder / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, path);
    {
        TDal dal(path);
        WriteSnapshot(dal, *fixture.App);
    }
    TDal dal(path);
    dal.Load();
    ASSERT_EQ(dal.GetTracks().size(), 4U);
    // Track 0 is the song, the only one that had lyrics.
    EXPECT_TRUE(dal.GetTracks()[0]->Lyrics.empty());
}

TEST(SnapshotWriterTest, ATrackWhoseTextDoesNotFitIsRefusedWholeAndTheRestGoesOn) {
    TLibraryFixture fixture;
    // The location is 1 + 300 + 4 = 305 characters long, too long for the column.
    fixture.Song->Location = "/" + std::string(300, 'm') + ".mp3";
    TTempDir folder;
    const auto path = folder / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, path);
    {
        TDal dal(path);
        dal.BeginTrans();
        const auto tracks = fixture.App->LibraryPlaylist()->Tracks();
        try {
            (void)dal.InsertTrack(*tracks->Item(1), "");
            FAIL() << "a Location of 305 characters was stored";
        } catch (const EValueRefused& refused) {
            const std::string what = refused.what();
            // The refusal message names the track in quotes and the table and column that refused
            // it.
            EXPECT_NE(what.find("\"Song\""), std::string::npos) << what;
            EXPECT_NE(what.find("Track.Location"), std::string::npos) << what;
        }
        // The refusal did not spoil the transaction: the stream is still inserted and reports
        // true.
        EXPECT_TRUE(dal.InsertTrack(*tracks->Item(2), ""));
        const auto playlists = fixture.App->LibrarySource()->Playlists();
        for (std::int32_t i = 1; i <= playlists->Count(); ++i) {
            (void)dal.InsertPlaylist(*playlists->Item(i));
        }
        dal.Commit();
    }
    TDal dal(path);
    dal.Load();
    ASSERT_EQ(dal.GetTracks().size(), 1U);
    EXPECT_EQ(dal.GetTracks()[0]->Name_, "Radio");
    const auto top = dal.GetPlaylistsByParent(0);
    ASSERT_FALSE(top.empty());
    const auto inner = dal.GetPlaylistsByParent(top[0]->ID);
    ASSERT_EQ(inner.size(), 1U);
    // Only the stream was stored, and "Inner" holds none of it. Memberships of tracks that were
    // never stored are left out rather than failing the playlist.
    EXPECT_TRUE(dal.GetTracksByPlaylist(inner[0]->ID).empty());  // no membership of the refused one
    ExpectSound(path);
}

TEST(SnapshotWriterTest, APlaylistBeforeItsFolderFailsAndRollbackLeavesTheTemplate) {
    TLibraryFixture fixture;
    TTempDir folder;
    const auto path = folder / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, path);
    TDal dal(path);
    dal.BeginTrans();
    const auto tracks = fixture.App->LibraryPlaylist()->Tracks();
    for (std::int32_t i = 1; i <= tracks->Count(); ++i) (void)dal.InsertTrack(*tracks->Item(i), "");
    // Playlist 3 is "Inner", whose folder (playlist 2) has not been written.
    EXPECT_THROW((void)dal.InsertPlaylist(*test::PlaylistAt(*fixture.App, 3)), EDatabaseError);
    // The rollback also undoes the four track inserts made in the same transaction.
    dal.Rollback();
    TDal reader(path);
    reader.Load();
    EXPECT_TRUE(reader.GetTracks().empty());
    EXPECT_TRUE(reader.GetPlaylistsByParent(0).empty());
    // The file is left at its template size of 327,680 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 327'680U);
}

}  // namespace
}  // namespace lyra
