// TDal's reading side on a real snapshot and on variants of it edited byte by byte.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "storage/Dal.h"
#include "storage/Templates.h"
#include "storage/jet/Check.h"
#include "storage/jet/Format.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra {
namespace {

using jet::test::TJetEditor;

// Ids accepts any range of record pointers with an ID, such as the vectors the TDal queries
// return.
std::vector<std::int32_t> Ids(const auto& records) {
    std::vector<std::int32_t> ids;
    for (const auto* record : records) ids.push_back(record->ID);
    return ids;
}

class DalTest : public ::testing::Test {
protected:
    // FEdit holds the snapshot's bytes in memory. Tests edit them before calling Open.
    DalTest() : FEdit(jet::test::LoadJetFixture("snapshot-1k.mdb")) {}

    // Writes the (edited) snapshot to a folder whose name has spaces and opens it.
    std::unique_ptr<TDal> Open() {
        // Open writes the current bytes of FEdit to the same path each time and constructs a fresh
        // TDal on it. Edits made after an earlier Open therefore reach only later ones.
        const auto folder = FDir / "My Backup 1";
        std::filesystem::create_directories(folder);
        const auto path = folder / "iTunes.mdb";
        jet::test::WriteBytes(PathToUtf8(path), FEdit.Bytes());
        return std::make_unique<TDal>(path);
    }
    std::unique_ptr<TDal> Loaded() {
        auto dal = Open();
        dal->Load();
        return dal;
    }

    lyra::test::TTempDir FDir;
    TJetEditor FEdit;
};

TEST_F(DalTest, LoadsTheSnapshotInRowOrder) {
    const auto dal = Loaded();
    const auto tracks = dal->GetTracks();
    ASSERT_EQ(tracks.size(), 1000u);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Track at position i has ID i + 1.
        ASSERT_EQ(tracks[i]->ID, static_cast<std::int32_t>(i + 1));  // insertion order is ID order
    }
    // Playlist 9 is not at the top level, and playlist 2 sits under parent 145839.
    EXPECT_EQ(Ids(dal->GetPlaylistsByParent(0)),
              (std::vector<std::int32_t>{1, 3, 4, 5, 6, 7, 8, 10}));
    EXPECT_EQ(Ids(dal->GetPlaylistsByParent(145839)), (std::vector<std::int32_t>{2}));
    std::size_t memberships = 0;
    // Playlists 1 to 10 hold 3000 membership rows between them.
    for (std::int32_t id = 1; id <= 10; ++id) memberships += dal->GetTracksByPlaylist(id).size();
    EXPECT_EQ(memberships, 3000u);
    const auto first = dal->GetTracksByPlaylist(1);
    ASSERT_EQ(first.size(), 311u);
    // The first three members come in membership row order, not in ID order.
    EXPECT_EQ(Ids(std::vector(first.begin(), first.begin() + 3)),
              (std::vector<std::int32_t>{747, 39, 956}));
}

TEST_F(DalTest, FillsEveryKindOfFieldFromItsColumn) {
    const auto dal = Loaded();
    const TTrack& t = *dal->GetTracks().front();
    EXPECT_EQ(t.Name_, "City dance blue wild");
    // The Index_ field is text holding the column's integer value.
    EXPECT_EQ(t.Index_, "68597");  // the integer column as decimal text
    EXPECT_EQ(t.SourceID, 3);
    EXPECT_EQ(t.Kind, 3u);
    EXPECT_EQ(t.Album, "");  // NULL
    // Text with newlines and non-ASCII UTF-8 bytes comes back byte for byte.
    EXPECT_EQ(t.Artist, "Heart Girl rain street\n\xE6\x9D\xB1\xE4\xBA\xAC lov");
    EXPECT_EQ(t.BitRate, 312);
    EXPECT_FALSE(t.Compilation);
    EXPECT_NEAR(t.DateAdded, 41116.9199768519, 1e-9);  // 2012-07-26 22:04:46
    EXPECT_FALSE(t.Enabled);
    EXPECT_EQ(t.VolumeAdjustment, -89);
    EXPECT_TRUE(t.RememberBookmark);
    EXPECT_EQ(t.Lyrics, "");
    EXPECT_EQ(t.VideoKind, 3u);
    EXPECT_EQ(t.AlbumArtist, "summer summer girl home love\nriver street Girl\nlive city r");
    EXPECT_EQ(t.Size64High, 0);
    EXPECT_EQ(t.Size64Low, 368078);
    EXPECT_TRUE(t.Unplayed);
    EXPECT_EQ(t.AlbumRatingKind, 1u);
    EXPECT_EQ(t.URL, "");
    EXPECT_EQ(t.BackupLocation, "street heart baby home of home stone T");
    const TPlaylist& p = *dal->GetPlaylistsByParent(145839).front();
    EXPECT_EQ(p.Name_, "version fir");
    EXPECT_EQ(p.Index_, 865);
    EXPECT_EQ(p.Kind, 2u);
    EXPECT_DOUBLE_EQ(p.Size_, 2533155680.0);
    EXPECT_EQ(p.SongRepeat, 1u);
    EXPECT_TRUE(p.Shared);
    EXPECT_EQ(p.SpecialKind, 0u);  // NULL
    EXPECT_EQ(p.Parent, 145839);
}

TEST_F(DalTest, LeavesFieldsOfNullColumnsEmpty) {
    // One column of each field kind of track 57 is set to NULL: text, integer-as-text,
    // enumeration, date, boolean and integer.
    const auto row = FEdit.RowWhere("Track", "ID", 57);
    for (const char* column : {"Name_", "Index_", "Kind", "DateAdded", "Location", "BackupLocation",
                               "Enabled", "Size64Low"}) {
        FEdit.SetNull("Track", column, row);
    }
    // Track 58 checks the integer-as-text conversion with 7 and a negative enumeration with -2.
    FEdit.SetInt32("Track", "Index_", FEdit.RowWhere("Track", "ID", 58), 7);
    FEdit.SetInt32("Track", "Kind", FEdit.RowWhere("Track", "ID", 58), -2);
    FEdit.SetInt32("Playlist", "Index_", FEdit.RowWhere("Playlist", "ID", 1), 7);
    const auto dal = Loaded();
    // Track 57 is found at index 56 because IDs run densely from 1.
    const TTrack& url = *dal->GetTracks()[56];
    ASSERT_EQ(url.ID, 57);
    EXPECT_EQ(url.Name_, "");
    EXPECT_EQ(url.Index_, "");
    EXPECT_EQ(url.Kind, 0u);
    EXPECT_EQ(url.DateAdded, 0.0);
    EXPECT_EQ(url.Location, "");
    EXPECT_EQ(url.BackupLocation, "");
    EXPECT_FALSE(url.Enabled);
    EXPECT_EQ(url.Size64Low, 0);
    // URL was not nulled and is still filled, so only the listed columns changed.
    EXPECT_FALSE(url.URL.empty());
    EXPECT_EQ(dal->GetTracks()[57]->Index_, "7");
    EXPECT_EQ(dal->GetTracks()[57]->Kind, 0xFFFFFFFEu);  // enumerations: the low 32 bits
    EXPECT_EQ(dal->GetPlaylistsByParent(0).front()->Index_, 7);
    EXPECT_EQ(dal->GetPlaylistsByParent(0).front()->Parent, 0);  // NULL Parent: the top level
}

TEST_F(DalTest, ReturnsATrackListedTwiceTwiceAndNewListsOfTheSameRecords) {
    const auto dal = Loaded();
    const auto tracks = dal->GetTracksByPlaylist(1);
    std::map<const TTrack*, int> seen;
    for (const TTrack* track : tracks) ++seen[track];
    // Playlist 1 has 311 entries over 272 distinct records, which is 311 - 39.
    EXPECT_EQ(tracks.size() - seen.size(), 39u);  // playlist 1 lists 39 tracks a second time
    // Each pointer is the very record GetTracks holds for that ID.
    for (const auto& [track, count] : seen) EXPECT_EQ(track, dal->GetTracks()[track->ID - 1]);
    EXPECT_EQ(dal->GetTracksByPlaylist(1), tracks);        // a new list, the same records
    // An unknown playlist gives an empty list rather than an error.
    EXPECT_TRUE(dal->GetTracksByPlaylist(12345).empty());  // no such playlist
}

// The viewer's way: the playlists alone, then one playlist's tracks read when it is shown, which
// are the tracks the whole load gives it, field by field, in the same order.
TEST_F(DalTest, ReadsAPlaylistsTracksAloneAsTheWholeLoadGivesThem) {
    // There are two readers of the same bytes. One is fully loaded as the reference; the other
    // loads the playlists only.
    const auto loaded = Loaded();
    const auto dal = Open();
    dal->LoadPlaylists();
    // After LoadPlaylists alone the tracks are still refused, as before any load.
    EXPECT_THROW((void)dal->GetTracks(), EInvalidArgument);
    EXPECT_EQ(Ids(dal->GetPlaylistsByParent(0)), Ids(loaded->GetPlaylistsByParent(0)));
    EXPECT_EQ(Ids(dal->GetPlaylistsByParent(145839)), (std::vector<std::int32_t>{2}));
    // The missing playlist 12345 is included so that both paths must give an empty list for it.
    for (const std::int32_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12345}) {
        SCOPED_TRACE(id);
        const auto expected = loaded->GetTracksByPlaylist(id);
        // ReadTracksOfPlaylist returns the records themselves rather than pointers into a loaded
        // store.
        const std::vector<TTrack> read = dal->ReadTracksOfPlaylist(id);
        ASSERT_EQ(read.size(), expected.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            const TTrack& a = read[i];
            const TTrack& b = *expected[i];
            // std::tie compares the chosen fields as one tuple, covering text, integers, dates and
            // enumerations.
            ASSERT_EQ(std::tie(a.ID, a.Name_, a.Artist, a.Album, a.Genre, a.Time_, a.Lyrics,
                               a.Location, a.BackupLocation, a.Rating, a.PlayedCount, a.PlayedDate,
                               a.Size64Low, a.RatingKind, a.URL),
                      std::tie(b.ID, b.Name_, b.Artist, b.Album, b.Genre, b.Time_, b.Lyrics,
                               b.Location, b.BackupLocation, b.Rating, b.PlayedCount, b.PlayedDate,
                               b.Size64Low, b.RatingKind, b.URL))
                << i;
        }
    }
}

TEST_F(DalTest, LoadsAnEmptySnapshot) {
    // The Backup table is left as it is; only the three tables Load reads are emptied.
    for (const char* table : {"Track", "Playlist", "PlaylistTrack"}) FEdit.DeleteAllRows(table);
    const auto dal = Loaded();
    EXPECT_TRUE(dal->GetTracks().empty());
    EXPECT_TRUE(dal->GetPlaylistsByParent(0).empty());
    EXPECT_TRUE(dal->GetTracksByPlaylist(1).empty());
}

TEST_F(DalTest, RefusesAMembershipOfAMissingTrackForThatPlaylistOnly) {
    // The first membership row is pointed at a track ID that no Track row has.
    FEdit.SetInt32("PlaylistTrack", "TrackID", FEdit.Row("PlaylistTrack", 0), 99999);
    const auto dal = Loaded();
    const std::int32_t playlist = 4;  // the first membership row belongs to playlist 4
    // Only playlist 4 is refused. Playlist 1 still lists its 311 tracks, both from the full load
    // and from the per-playlist read.
    EXPECT_THROW((void)dal->GetTracksByPlaylist(playlist), EDatabaseError);
    EXPECT_EQ(dal->GetTracksByPlaylist(1).size(), 311u);
    EXPECT_THROW((void)Open()->ReadTracksOfPlaylist(playlist), EDatabaseError);
    EXPECT_EQ(Open()->ReadTracksOfPlaylist(1).size(), 311u);
}

TEST_F(DalTest, RefusesNullsWhereNoneMayBe) {
    struct TCase {
        const char* Table;
        const char* Column;
    };
    // These are the ID and membership key columns, none of which may be NULL.
    for (const TCase& c :
         {TCase{"Track", "ID"}, TCase{"Playlist", "ID"}, TCase{"PlaylistTrack", "PlaylistID"},
          TCase{"PlaylistTrack", "TrackID"}}) {
        // The unedited bytes are kept and restored after each case, so each case nulls only its
        // own column.
        TJetEditor edit = FEdit;
        FEdit.SetNull(c.Table, c.Column, FEdit.Row(c.Table, 5));
        const auto dal = Open();
        try {
            dal->Load();
            ADD_FAILURE() << c.Table << "." << c.Column;
        } catch (const EDatabaseError& error) {
            // The error message must name the offending column.
            EXPECT_NE(std::string(error.what()).find(c.Column), std::string::npos) << error.what();
        }
        FEdit = edit;
    }
}

TEST_F(DalTest, RefusesQueriesBeforeLoad) {
    const auto dal = Open();
    EXPECT_THROW((void)dal->GetTracks(), EInvalidArgument);
    EXPECT_THROW((void)dal->GetPlaylistsByParent(0), EInvalidArgument);
    EXPECT_THROW((void)dal->GetTracksByPlaylist(1), EInvalidArgument);
    // The connection stays open after refused queries.
    EXPECT_TRUE(dal->Connection().IsOpen());
}

// Rewrites a column definition of a table in the file: its name (same length) or its type.
void EditColumn(TJetEditor& edit, const char* table, const char* column, const char* newName,
                jet::TColumnType newType) {
    // The column's definition lies in the table definition page after the fixed header and one
    // real-index counter per real index. It is found by its definition index times the column
    // entry size.
    const jet::TTableDef def = edit.Def(table);
    const jet::TColumnDef& col = def.Columns.at(def.FindColumn(column));
    const std::size_t base = def.Page * jet::kPageSize;
    const std::size_t at = base + jet::tdef::kFixedHeader +
                           jet::tdef::kRealIndexCounterSize * def.RealIndexes.size() +
                           jet::tdef::kColumnSize * col.DefinitionIndex;
    // The type byte is overwritten in place.
    edit.PutU8(at + jet::tdef::column::kType, static_cast<std::uint8_t>(newType));
    // The name, as UTF-16LE, somewhere after the column definitions on the same page.
    std::vector<std::uint8_t> oldBytes;
    // Each ASCII character of the old name becomes a byte followed by a zero, as it appears in
    // UTF-16LE.
    for (const char* c = column; *c != '\0'; ++c)
        oldBytes.insert(oldBytes.end(), {static_cast<std::uint8_t>(*c), 0});
    auto& bytes = edit.Bytes();
    const auto found =
        std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(base + jet::kPageSize),
                    oldBytes.begin(), oldBytes.end());
    // ASSERT in a void function returns from EditColumn when the name is not found on the page.
    ASSERT_NE(found, bytes.begin() + static_cast<std::ptrdiff_t>(base + jet::kPageSize));
    // Only the low byte of each of the first strlen(newName) UTF-16 units is replaced. "Lyrics" to
    // "Lyricz" therefore changes one byte.
    for (std::size_t i = 0; newName[i] != '\0'; ++i)
        *(found + static_cast<std::ptrdiff_t>(2 * i)) = static_cast<std::uint8_t>(newName[i]);
}

TEST_F(DalTest, RefusesAFileWhoseTablesAreNotOurs) {
    struct TCase {
        const char* Table;
        const char* Column;
        const char* NewName;
        jet::TColumnType NewType;
        bool Backups;  // read through LoadBackups rather than Load
    };
    // The cases are one renamed column and three columns given another type. Each must be refused
    // by name.
    const TCase cases[] = {
        {"Track", "Lyrics", "Lyricz", jet::TColumnType::Memo, false},
        {"Playlist", "Size_", "Size_", jet::TColumnType::Long, false},
        {"PlaylistTrack", "TrackID", "TrackID", jet::TColumnType::Text, false},
        {"Backup", "BackupType", "BackupType", jet::TColumnType::Double, true},
    };
    const TJetEditor original = FEdit;
    for (const TCase& c : cases) {
        // Each case starts again from the unedited bytes, so only one column is changed at a time.
        FEdit = original;
        EditColumn(FEdit, c.Table, c.Column, c.NewName, c.NewType);
        const auto dal = Open();
        try {
            if (c.Backups) {
                (void)dal->LoadBackups();
            } else {
                dal->Load();
            }
            ADD_FAILURE() << c.Table << "." << c.Column;
        } catch (const EDatabaseError& error) {
            const std::string message = error.what();
            // The message must name both the table and the column.
            EXPECT_NE(message.find(std::string("table ") + c.Table), std::string::npos) << message;
            EXPECT_NE(message.find(c.Column), std::string::npos) << message;
        }
    }
    // A Jet file without our tables at all.
    FEdit = TJetEditor(jet::test::LoadJetFixture("jackcess__adox_jet4.mdb"));
    const auto dal = Open();
    EXPECT_THROW(dal->Load(), EDatabaseError);
    EXPECT_THROW((void)dal->LoadBackups(), EDatabaseError);
}

TEST_F(DalTest, LoadsTheBackupRecord) {
    const auto backups = Open()->LoadBackups();
    ASSERT_EQ(backups.size(), 1u);
    const TBackup& b = backups.front();
    EXPECT_EQ(b.ID, 1);
    EXPECT_EQ(b.Name_, "song boy\nWorl");
    EXPECT_EQ(b.Creator, "Dance blue road love baby boy edit street Rain worl");
    // A BackupType of 1 in its low byte reads as btDbAndFile.
    EXPECT_EQ(b.BackupType, TBackupType::btDbAndFile);
    EXPECT_EQ(b.Location, "The dream song street boy Stone fire wild baby remix");
    EXPECT_EQ(b.TrackCount, 799514);
    EXPECT_DOUBLE_EQ(b.TrackSize, 7976519922.0);
    EXPECT_EQ(b.PlaylistCount, 828161);
    // Only a lower bound is checked for the backup time, in days.
    EXPECT_GT(b.BackupTime, 44642.0);
}

TEST_F(DalTest, LoadsBackupTypesFromTheirLowByte) {
    const auto row = FEdit.Row("Backup", 0);
    const TJetEditor original = FEdit;
    // A NULL BackupType reads as btDbOnly and a NULL Creator as empty text.
    FEdit.SetNull("Backup", "BackupType", row);
    FEdit.SetNull("Backup", "Creator", row);
    auto backups = Open()->LoadBackups();
    EXPECT_EQ(backups.at(0).BackupType, TBackupType::btDbOnly);
    EXPECT_EQ(backups.at(0).Creator, "");
    FEdit = original;
    // Only the low byte counts: 0x100 reads as 0x00, giving btDbOnly, and 0x201 reads as 0x01,
    // giving btDbAndFile.
    FEdit.SetInt32("Backup", "BackupType", row, 0x100);
    EXPECT_EQ(Open()->LoadBackups().at(0).BackupType, TBackupType::btDbOnly);
    FEdit.SetInt32("Backup", "BackupType", row, 0x201);
    EXPECT_EQ(Open()->LoadBackups().at(0).BackupType, TBackupType::btDbAndFile);
    // These edits build on the 0x201 value. A NULL ID is refused even in LoadBackups.
    FEdit.SetNull("Backup", "ID", row);
    EXPECT_THROW((void)Open()->LoadBackups(), EDatabaseError);
    // A Backup table with no rows gives an empty list, not an error.
    FEdit.DeleteAllRows("Backup");
    EXPECT_TRUE(Open()->LoadBackups().empty());
}

// Ids dense from 1, far ones, negative ones and repeated ones are all found again, whichever
// store holds them; a repeated id keeps its first value unless it is assigned anew.
TEST(Dal, IdIndexFindsEveryKindOfId) {
    // The dense IDs 1 to 5000 map to id * 10.
    TIdIndex index;
    for (std::int32_t id = 1; id <= 5000; ++id) ASSERT_TRUE(index.Insert(id, id * 10));
    const std::int32_t odd[] = {0, -1, -2147483647 - 1, 2147483647, 1 << 30};
    // The value is computed in 64 bits, so the most negative ID maps to 2147483648 - 7 =
    // 2147483641 without overflow.
    for (const std::int32_t id : odd)
        ASSERT_TRUE(index.Insert(id, -static_cast<std::int64_t>(id) - 7));
    // Insert returns false for an ID already present. 42 keeps 420 and 1 << 30 keeps its first
    // value.
    EXPECT_FALSE(index.Insert(42, 1));
    EXPECT_FALSE(index.Insert(1 << 30, 1));
    for (std::int32_t id = 1; id <= 5000; ++id) ASSERT_EQ(index.Find(id), id * 10) << id;
    for (const std::int32_t id : odd) EXPECT_EQ(index.Find(id), -static_cast<std::int64_t>(id) - 7);
    EXPECT_EQ(index.Find(5001), std::nullopt);
    EXPECT_EQ(index.Find(-3), std::nullopt);
    // Assign replaces the value of an existing ID.
    index.Assign(42, -1);
    index.Assign(1 << 30, 9);
    EXPECT_EQ(index.Find(42), -1);
    EXPECT_EQ(index.Find(1 << 30), 9);
}

// A record's text holds what it is given, whatever its length (empty, inline up to 7 bytes, on
// the heap past that, with NUL bytes inside), through copies, moves and appends, and compares and
// converts as text does.
TEST(Dal, RecordTextHoldsTextOfAnyLength) {
    // The lengths 0, 1, 7 and 8 straddle the inline limit. The NUL case passes its length
    // explicitly so the text keeps the byte after the NUL.
    for (const std::string& text :
         {std::string(), std::string("a"), std::string("1234567"), std::string("12345678"),
          std::string("nul\0inside", 10), std::string(5000, 'x'), std::string("Ünïcødé ♪")}) {
        SCOPED_TRACE(text.size());
        TRecordText held(text);
        EXPECT_EQ(held.size(), text.size());
        EXPECT_EQ(held.empty(), text.empty());
        EXPECT_EQ(std::string(held), text);
        EXPECT_TRUE(held == std::string_view(text));
        TRecordText copy = held;
        EXPECT_EQ(copy.View(), text);
        TRecordText moved = std::move(copy);
        EXPECT_EQ(moved.View(), text);
        // Self-assignment must keep the text.
        moved = moved;  // NOLINT: assigning itself keeps the text
        EXPECT_EQ(moved.View(), text);
        // The assigned view points into the text's own storage.
        moved = moved.View().substr(moved.size() / 2);  // a part of itself
        EXPECT_EQ(moved.View(), std::string_view(text).substr(text.size() / 2));
        held += "+tail";
        EXPECT_EQ(held.View(), text + "+tail");
        held.clear();
        EXPECT_TRUE(held.empty());
    }
    const TRecordText name = "Song";
    EXPECT_EQ(name, "Song");
    EXPECT_EQ("Song", name);
    EXPECT_NE(name, std::string("song"));
    EXPECT_LT(name, "Tune");
    EXPECT_EQ("My " + name + "!", "My Song!");
    EXPECT_EQ(std::filesystem::path(TRecordText("/a/b.mp3")).filename(), "b.mp3");
    std::ostringstream out;
    out << name;
    EXPECT_EQ(out.str(), "Song");
    // The whole object is one pointer in size.
    EXPECT_EQ(sizeof(TRecordText), sizeof(void*));
}

// What a load gives, field by field of every kind, for comparing two loads.
std::vector<std::string> Contents(const TDal& dal) {
    // Contents writes one line per track and one per playlist, the latter followed by its member
    // IDs. Two loads that differ in any listed field or membership give differing lines.
    std::vector<std::string> lines;
    for (const TTrack* t : dal.GetTracks()) {
        std::ostringstream line;
        line << t->ID << '|' << t->Name_ << '|' << t->Index_ << '|' << t->Artist << '|' << t->Kind
             << '|' << t->Compilation << '|' << t->DateAdded << '|' << t->Location << '|'
             << t->Lyrics << '|' << t->Size64Low << '|' << t->URL << '|' << t->BackupLocation;
        lines.push_back(line.str());
    }
    for (const TPlaylist* p : dal.GetPlaylists()) {
        std::ostringstream line;
        line << "playlist " << p->ID << '|' << p->Name_ << '|' << p->Parent << '|' << p->Size_
             << '|' << p->Smart << ':';
        for (const std::int32_t id : dal.GetTrackIdsByPlaylist(p->ID)) line << ' ' << id;
        lines.push_back(line.str());
    }
    return lines;
}

// The check and the load in one reading give what the check alone says and what Load alone
// loads; a file the check refuses loads nothing, and one that only Load refuses raises what Load
// raises.
TEST_F(DalTest, ChecksAndLoadsInOneReading) {
    const std::vector<std::string> expected = Contents(*Loaded());
    // The 1000 track lines plus the playlist lines give more than 1000.
    ASSERT_GT(expected.size(), 1000u);
    {
        const auto dal = Open();
        const jet::TCheckReport report = dal->CheckAndLoad();
        EXPECT_TRUE(report.Ok()) << report.Problems.front();
        // The row count matches that of a separate CheckDatabase over a fresh connection.
        EXPECT_EQ(report.Rows, jet::CheckDatabase(Open()->Connection().Database()).Rows);
        EXPECT_EQ(Contents(*dal), expected);
    }
    const TJetEditor original = FEdit;
    {
        // A key byte of the first entry of Track's primary key: the rows themselves read well.
        const std::uint32_t root = FEdit.Def("Track").RealIndexes.at(0).RootPage;
        // Flipping one bit of this key byte on the index root page breaks the primary key index
        // and leaves the rows readable.
        FEdit.Bytes().at(root * jet::kPageSize + 0x1E0 + 4) ^= 0x40;
        const auto dal = Open();
        const jet::TCheckReport report = dal->CheckAndLoad();
        ASSERT_FALSE(report.Ok());
        EXPECT_NE(report.Problems.front().find("table \"Track\": index \"PrimaryKey\""),
                  std::string::npos)
            << report.Problems.front();
        // A refused check leaves nothing loaded, so queries are refused as before Load.
        EXPECT_THROW((void)dal->GetTracks(), EInvalidArgument);
    }
    {
        // A column renamed: sound to the check, not our table to Load.
        FEdit = original;
        EditColumn(FEdit, "Track", "Lyrics", "Lyricz", jet::TColumnType::Memo);
        // The check alone passes this file, while CheckAndLoad raises the same table error Load
        // does.
        EXPECT_TRUE(jet::CheckDatabase(Open()->Connection().Database()).Ok());
        try {
            (void)Open()->CheckAndLoad();
            ADD_FAILURE() << "loaded a Track table that is not ours";
        } catch (const EDatabaseError& error) {
            EXPECT_NE(std::string(error.what()).find("table Track"), std::string::npos)
                << error.what();
        }
    }
    {
        // A catalog passes the check but holds no tracks.
        WriteTemplate(TTemplate::Catalog, FDir / "Lyrasafe.mdb");
        // The catalog template passes the check, but CheckAndLoad refuses it for lacking the
        // tracks.
        TDal catalog(FDir / "Lyrasafe.mdb");
        EXPECT_THROW((void)catalog.CheckAndLoad(), EDatabaseError);
    }
}

TEST(Dal, ReadsTheEmptyTemplates) {
    lyra::test::TTempDir dir;
    WriteTemplate(TTemplate::Snapshot, dir / "iTunes.mdb");
    TDal snapshot(dir / "iTunes.mdb");
    snapshot.Load();  // the template's tables pass the schema check
    EXPECT_TRUE(snapshot.GetTracks().empty());
    EXPECT_TRUE(snapshot.GetPlaylistsByParent(0).empty());
    EXPECT_TRUE(snapshot.LoadBackups().empty());
    WriteTemplate(TTemplate::Catalog, dir / "Lyrasafe.mdb");
    TDal catalog(dir / "Lyrasafe.mdb");
    EXPECT_TRUE(catalog.LoadBackups().empty());
    EXPECT_THROW(catalog.Load(), EDatabaseError);  // a catalog holds no tracks
}

TEST(Dal, RefusesFilesThatCannotBeOpened) {
    lyra::test::TTempDir dir;
    // The constructor opens the file. A missing path raises EIoError, and 8192 bytes of text raise
    // ECorruptDatabase.
    EXPECT_THROW(TDal(dir / "missing.mdb"), EIoError);
    lyra::test::WriteFile(dir / "text.mdb", std::string(8192, 'x'));
    EXPECT_THROW(TDal(dir / "text.mdb"), ECorruptDatabase);
}

}  // namespace
}  // namespace lyra
