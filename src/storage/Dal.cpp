/*
 * Reads and writes the snapshot database, an Access-style file with the tables Track, Playlist,
 * PlaylistTrack, Backup and CopyChecksum. On the read side, Load or CheckAndLoad fills three ID
 * maps (tracks, playlists, memberships) that the Get/Find methods then serve. Both paths share
 * templated column readers, so a TRecordset row and a row decoded by the consistency check are
 * read by the same column positions. Each table's shape is first checked against its schema
 * design, once per TDal. On the write side, InsertTrack, InsertPlaylist, InsertChecksum and
 * InsertBackup run inside the caller's transaction (BeginTrans, Commit, Rollback). The ID maps
 * FTrackIdMap and FPlaylistIdMap link application IDs to new row IDs, so tracks must be written
 * before the playlists that list them, and a folder before what it holds.
 */
#include "storage/Dal.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "itunes/LibraryRules.h"
#include "storage/Schema.h"
#include "storage/jet/StoredValue.h"
#include "storage/jet/TableDef.h"
#include "storage/jet/TextCodec.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra {
namespace {

using jet::TRecordset;

// How much of a track's name an error message shows.
constexpr std::size_t kShownNameBytes = 256;

// Reserving for the rows a table claims saves copying records while loading; the cap keeps a file
// that lies about its row count from making us reserve much memory up front.
constexpr std::size_t kMaxReserve = 262'144;

// The values of one row that the consistency check decoded, read the way a recordset's current
// row is (the column readers below take either).
class TValueRow {
public:
    // Holds references only: the decoded row and the table definition must outlive it. Row()
    // builds one for each row, and it lives only for that call.
    TValueRow(const jet::TCheckedRow& values, const jet::TTableDef& def)
        : FValues(values), FDef(def) {}

    // Every accessor calls Require first, so a column past the width of the decoded row throws
    // EDatabaseError instead of reading out of range.
    [[nodiscard]] bool IsNull(std::size_t column) const {
        Require(column);
        return FValues.IsNull(column);
    }
    [[nodiscard]] const jet::TValue& Value(std::size_t column) const {
        Require(column);
        return FValues.Value(column);
    }
    // Appends exactly what Text returns for the column, so it shares Text's range check.
    void AppendText(std::size_t column, std::string& out) const { out += Text(column); }
    [[nodiscard]] std::string_view Text(std::size_t column) const {
        Require(column);
        return FValues.Text(column);
    }
    // Uses at(), so a column outside the definition throws std::out_of_range rather than naming
    // garbage. Only the error message of RequireInt32 asks for it.
    [[nodiscard]] const std::string& FieldName(std::size_t column) const {
        return FDef.Columns.at(column).Name;
    }

private:
    // The width tested is that of the decoded row (FValues.Size()), not that of the definition,
    // because it is the row's values that are read.
    void Require(std::size_t column) const {
        if (column >= FValues.Size()) [[unlikely]]
            Refuse(column);
    }
    // For example, asking for column 69 of a row that decoded 40 values throws "field 69 does not
    // exist (the rows have 40 fields)".
    [[noreturn]] void Refuse(std::size_t column) const {
        throw EDatabaseError("field " + std::to_string(column) + " does not exist (the rows have " +
                             std::to_string(FValues.Size()) + " fields)");
    }

    const jet::TCheckedRow& FValues;
    const jet::TTableDef& FDef;
};

// Column readers, for a TRecordset or a TValueRow: a NULL leaves the field as it is (empty, zero
// or false).
template <typename TRows>
void ReadText(const TRows& rows, std::size_t column, std::string& field) {
    rows.AppendText(column, field);  // appends nothing for NULL
}
template <typename TRows>
void ReadText(const TRows& rows, std::size_t column, TRecordText& field) {
    // Assigns only non-empty text, so a NULL and an empty string both leave the field's earlier
    // value in place.
    const std::string_view text = rows.Text(column);
    if (!text.empty()) field = text;
}
template <typename TRows>
void ReadInt32(const TRows& rows, std::size_t column, std::int32_t& field) {
    // Like every reader here except RequireInt32, it leaves the field untouched on NULL. The
    // defaults of TTrack or TPlaylist therefore stand for missing values.
    if (!rows.IsNull(column)) field = rows.Value(column).AsInt32();
}
// Enumeration values: the low 32 bits of the value read as a 64-bit integer.
template <typename TRows>
void ReadUInt32(const TRows& rows, std::size_t column, std::uint32_t& field) {
    // Conversion to the unsigned 32-bit type is modular. A stored -1 becomes 4294967295, and a
    // value above 32 bits loses its high part.
    if (!rows.IsNull(column)) field = static_cast<std::uint32_t>(rows.Value(column).AsInt64());
}
template <typename TRows>
void ReadBool(const TRows& rows, std::size_t column, bool& field) {
    if (!rows.IsNull(column)) field = rows.Value(column).AsBool();
}
template <typename TRows>
void ReadDouble(const TRows& rows, std::size_t column, double& field) {
    if (!rows.IsNull(column)) field = rows.Value(column).AsDouble();
}
template <typename TRows>
void ReadDate(const TRows& rows, std::size_t column, double& field) {
    // Keeps only the Days part of the date-time value, which is the double that the record's date
    // fields hold.
    if (!rows.IsNull(column)) field = rows.Value(column).AsDateTime().Days;
}
// A column that may not be NULL (IDs, memberships).
template <typename TRows>
std::int32_t RequireInt32(const TRows& rows, std::size_t column, const char* table) {
    // A NULL here is a damaged row, not a missing detail. The message names the table and the
    // column, as in "table PlaylistTrack: column <name> is NULL in a row".
    if (rows.IsNull(column)) {
        throw EDatabaseError(std::string("table ") + table + ": column " + rows.FieldName(column) +
                             " is NULL in a row");
    }
    return rows.Value(column).AsInt32();
}

// Runs one fixed statement with no parameters and hands back its recordset for a forward walk
// (Eof/Next).
TRecordset Query(jet::TConnection& connection, const char* text) {
    jet::TCommand command(connection);
    command.SetCommandText(text);
    return command.Query();
}

// Copies the type's name into a std::string so that it can be joined into CheckTable's messages.
std::string TypeName(jet::TColumnType type) { return std::string(jet::ColumnTypeName(type)); }

// One row of Track (all its columns, by position) into `t`.
template <typename TRows>
void ReadTrackRow(const TRows& rows, TTrack& t) {
    // Positions 0 to 69 follow the Track table's column order, which CheckTable enforces by
    // position. A schema change must change these positions, and also those that ReadCopyRecords
    // uses (0, 25, 38, 56, 57, 69). Only the ID (column 0) must not be NULL.
    t.ID = RequireInt32(rows, 0, "Track");
    ReadText(rows, 1, t.Name_);
    // Index_ is stored as an integer but kept as text in the record. For example, a stored 12
    // becomes "12", and a NULL leaves the text as it was.
    if (!rows.IsNull(2)) t.Index_ = std::to_string(rows.Value(2).AsInt32());
    ReadInt32(rows, 3, t.SourceID);
    ReadInt32(rows, 4, t.PlaylistID);
    ReadInt32(rows, 5, t.TrackID);
    ReadInt32(rows, 6, t.TrackDatabaseID);
    ReadUInt32(rows, 7, t.Kind);
    ReadText(rows, 8, t.Album);
    ReadText(rows, 9, t.Artist);
    ReadInt32(rows, 10, t.BitRate);
    ReadInt32(rows, 11, t.BPM);
    ReadText(rows, 12, t.Comment);
    ReadBool(rows, 13, t.Compilation);
    ReadText(rows, 14, t.Composer);
    ReadDate(rows, 15, t.DateAdded);
    ReadInt32(rows, 16, t.DiscCount);
    ReadInt32(rows, 17, t.DiscNumber);
    ReadInt32(rows, 18, t.Duration);
    ReadBool(rows, 19, t.Enabled);
    ReadText(rows, 20, t.EQ);
    ReadInt32(rows, 21, t.Finish);
    ReadText(rows, 22, t.Genre);
    ReadText(rows, 23, t.Grouping);
    ReadText(rows, 24, t.KindAsString);
    ReadDate(rows, 25, t.ModificationDate);
    ReadInt32(rows, 26, t.PlayedCount);
    ReadDate(rows, 27, t.PlayedDate);
    ReadInt32(rows, 28, t.PlayOrderIndex);
    ReadInt32(rows, 29, t.Rating);
    ReadInt32(rows, 30, t.SampleRate);
    ReadInt32(rows, 31, t.Size_);
    ReadInt32(rows, 32, t.Start);
    ReadText(rows, 33, t.Time_);
    ReadInt32(rows, 34, t.TrackCount);
    ReadInt32(rows, 35, t.TrackNumber);
    ReadInt32(rows, 36, t.VolumeAdjustment);
    ReadInt32(rows, 37, t.Year_);
    ReadText(rows, 38, t.Location);
    ReadBool(rows, 39, t.Podcast);
    ReadBool(rows, 40, t.RememberBookmark);
    ReadBool(rows, 41, t.ExcludeFromShuffle);
    ReadText(rows, 42, t.Lyrics);
    ReadText(rows, 43, t.Category);
    ReadText(rows, 44, t.Description);
    ReadText(rows, 45, t.LongDescription);
    ReadInt32(rows, 46, t.BookmarkTime);
    ReadUInt32(rows, 47, t.VideoKind);
    ReadInt32(rows, 48, t.SkippedCount);
    ReadDate(rows, 49, t.SkippedDate);
    ReadBool(rows, 50, t.PartOfGaplessAlbum);
    ReadText(rows, 51, t.AlbumArtist);
    ReadText(rows, 52, t.Show);
    ReadInt32(rows, 53, t.SeasonNumber);
    ReadText(rows, 54, t.EpisodeID);
    ReadInt32(rows, 55, t.EpisodeNumber);
    // The 64-bit size is stored as two signed 32-bit halves. ReadCopyRecords shows how the halves
    // are joined.
    ReadInt32(rows, 56, t.Size64High);
    ReadInt32(rows, 57, t.Size64Low);
    ReadBool(rows, 58, t.Unplayed);
    ReadText(rows, 59, t.SortAlbum);
    ReadText(rows, 60, t.SortAlbumArtist);
    ReadText(rows, 61, t.SortArtist);
    ReadText(rows, 62, t.SortComposer);
    ReadText(rows, 63, t.SortName);
    ReadText(rows, 64, t.SortShow);
    ReadInt32(rows, 65, t.AlbumRating);
    ReadUInt32(rows, 66, t.AlbumRatingKind);
    ReadUInt32(rows, 67, t.RatingKind);
    ReadText(rows, 68, t.URL);
    ReadText(rows, 69, t.BackupLocation);
}

// One row of Playlist (all its columns, by position) into `p`.
template <typename TRows>
void ReadPlaylistRow(const TRows& rows, TPlaylist& p) {
    // Positions 0 to 24 follow the Playlist table's column order. Columns 18 to 24 (Artist to
    // Year_) are read even though kPlaylistInsert never writes them, so for rows written here they
    // stay NULL and leave the defaults.
    p.ID = RequireInt32(rows, 0, "Playlist");
    ReadText(rows, 1, p.Name_);
    ReadInt32(rows, 2, p.Index_);
    ReadInt32(rows, 3, p.SourceID);
    ReadInt32(rows, 4, p.PlaylistID);
    ReadInt32(rows, 5, p.TrackID);
    ReadInt32(rows, 6, p.TrackDatabaseID);
    ReadUInt32(rows, 7, p.Kind);
    ReadInt32(rows, 8, p.Duration);
    ReadBool(rows, 9, p.Shuffle);
    ReadDouble(rows, 10, p.Size_);
    ReadUInt32(rows, 11, p.SongRepeat);
    ReadText(rows, 12, p.Time_);
    ReadBool(rows, 13, p.Visible);
    ReadBool(rows, 14, p.Shared);
    ReadBool(rows, 15, p.Smart);
    ReadUInt32(rows, 16, p.SpecialKind);
    ReadInt32(rows, 17, p.Parent);
    ReadText(rows, 18, p.Artist);
    ReadBool(rows, 19, p.Compilation);
    ReadText(rows, 20, p.Composer);
    ReadInt32(rows, 21, p.DiscCount);
    ReadInt32(rows, 22, p.DiscNumber);
    ReadText(rows, 23, p.Genre);
    ReadInt32(rows, 24, p.Year_);
}

// One row of PlaylistTrack into `map`: the track's ID added to its playlist's list.
template <typename TRows>
void ReadMembershipRow(const TRows& rows, TIdMap<TTrackIdList>& map) {
    // Column 0, the membership row's own ID, is not read. Rows are appended in the order they
    // arrive, and nothing removes duplicates: a track listed twice stays twice in its playlist's
    // list.
    const std::int32_t playlistId = RequireInt32(rows, 1, "PlaylistTrack");
    const std::int32_t trackId = RequireInt32(rows, 2, "PlaylistTrack");
    // The first row for a playlist creates its list, and later rows append to it. A playlist with
    // no rows gets no entry at all.
    if (TTrackIdList* tracks = map.Find(playlistId)) {
        tracks->push_back(trackId);
    } else {
        map.Add(playlistId, TTrackIdList{trackId});
    }
}

}  // namespace

// Asks Linux for transparent huge pages on the whole 2 MiB pages inside the block. The start is
// rounded up and the end rounded down. For example, a block at 0x1234000 of 0x500000 bytes gives
// first 0x1400000 and last 0x1600000, so one page of 2 MiB is advised. A block holding no whole
// aligned page gets no call. Elsewhere the function does nothing.
void AdviseHugePages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // 2 << 20 is 2 MiB, a power of two, so ~(kHuge - 1) masks an address down to a page boundary.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20U;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Refuses a duplicate: an ID already present keeps its value and the call returns false. Assign
// overwrites instead.
bool TIdIndex::Insert(std::int32_t id, std::int64_t value) {
    if (Find(id)) return false;
    Assign(id, value);
    return true;
}

// A non-negative ID goes into the dense vector when it falls inside it, or below 2 * FCount +
// 1024, where the vector grows at least twofold. Any other ID, negative ones included, goes to the
// hash map. For example, in an empty index, ID 500 makes the vector 501 slots long, while ID 5000
// with one entry (5000 >= 1026) goes to the map.
void TIdIndex::Assign(std::int32_t id, std::int64_t value) {
    const auto slot = static_cast<std::size_t>(id);
    // The id >= 0 test comes first, because the cast turns a negative ID into a huge slot number.
    if (id >= 0 && (slot < FDense.size() || slot < 2 * FCount + 1024)) {
        if (slot >= FDense.size()) FDense.resize(std::max(slot + 1, 2 * FDense.size()), kEmpty);
        // FCount rises only when an empty slot is filled, so overwriting a dense ID does not count
        // it again.
        if (FDense[slot] == kEmpty) ++FCount;
        FDense[slot] = value;
        return;
    }
    // insert_or_assign reports true only for a new key, so FCount rises only then.
    if (FSparse.insert_or_assign(id, value).second) ++FCount;
}

// Looks in the dense vector first and falls back to the map. An empty map answers at once, without
// hashing.
std::optional<std::int64_t> TIdIndex::Find(std::int32_t id) const {
    const auto slot = static_cast<std::size_t>(id);
    if (id >= 0 && slot < FDense.size() && FDense[slot] != kEmpty) return FDense[slot];
    if (FSparse.empty()) return std::nullopt;
    const auto found = FSparse.find(id);
    if (found == FSparse.end()) return std::nullopt;
    return found->second;
}

// The connection string is the driver prefix followed by the UTF-8 path. Whatever Open throws
// leaves no TDal behind.
TDal::TDal(const std::filesystem::path& filePath) {
    FConn.Open(std::string(jet::kConnectionStringPrefix) + PathToUtf8(filePath));
}

// Closes the connection the constructor opened. Any transaction still open is the caller's to
// settle first, as TTransaction does.
TDal::~TDal() { FConn.Close(); }

// A table that passes is remembered by name in FCheckedTables, so each table is checked once for
// each TDal. The check requires the table to exist, to have exactly the design's number of
// columns, and to have at every position a column whose name (by SameName) and type match the
// design's.
void TDal::CheckTable(const jet::TTableDesign& design) {
    if (std::find(FCheckedTables.begin(), FCheckedTables.end(), design.Name) !=
        FCheckedTables.end()) {
        return;
    }
    jet::TDatabaseFile& database = FConn.Database();
    const jet::TCatalogEntry* table = database.FindTable(design.Name);
    if (table == nullptr) {
        throw EDatabaseError(database.FileName() +
                             ": not a database of this program: it has no table " + design.Name);
    }
    const auto def = database.TableDef(*table);
    const auto refuse = [&](const std::string& what) {
        throw EDatabaseError(database.FileName() + ": not a database of this program: table " +
                             design.Name + " " + what);
    };
    // Extra columns count as a mismatch too, because every reader addresses columns by position.
    // For example, "table Track has 71 columns where 70 are expected".
    if (def->Columns.size() != design.Columns.size()) {
        refuse("has " + std::to_string(def->Columns.size()) + " columns where " +
               std::to_string(design.Columns.size()) + " are expected");
    }
    for (std::size_t i = 0; i < design.Columns.size(); ++i) {
        const jet::TColumnDesign& want = design.Columns[i];
        const jet::TColumnDef& have = def->Columns[i];
        // Names are compared with jet::SameName rather than ==, and types must match exactly.
        if (!jet::SameName(have.Name, want.Name) || have.Type != want.Type) {
            refuse("has column " + std::to_string(i) + " " + have.Name + " (" +
                   TypeName(have.Type) + ") where " + want.Name + " (" + TypeName(want.Type) +
                   ") is expected");
        }
    }
    // Recorded only after every test passed, so a table that failed is checked again on the next
    // call and fails again.
    FCheckedTables.push_back(design.Name);
}

// Reads in the order tracks, playlists, memberships. If one read throws, the maps already read
// stay assigned and the later ones keep their old state. Memberships are not matched against
// tracks here; GetTracksByPlaylist does that.
void TDal::Load() {
    FTrackMap = ReadTracks();
    FPlaylistMap = ReadPlaylists();
    FPlaylistTrackMap = ReadPlaylistTrack();
}

// Fills only the playlist map. That is enough for GetPlaylistsByParent, while the methods that
// call RequireLoaded still throw.
void TDal::LoadPlaylists() { FPlaylistMap = ReadPlaylists(); }

// Fills the three maps from the rows the consistency check hands over. A failure that Load would
// raise (a table that is not ours, a NULL ID) is kept until the check has its say: a file the
// check refuses is refused for what the check found.
class TDal::TCheckedLoad final : public jet::TCheckRowReader {
public:
    explicit TCheckedLoad(TDal& dal) : FDal(dal) {}

    // Called once per table by the consistency check. A table is recognised when its catalog
    // entry's definition page equals def.Page. Returning false keeps the rows of tables other than
    // the three read here from being handed over, and after a failure it keeps any more rows from
    // being read at all.
    bool WantsRows(const jet::TTableDef& def) override {
        FTable = TTable::None;
        // FDef is set even for a table that is refused, and Row reads it only while FTable names a
        // table.
        FDef = &def;
        if (FFailure) return false;
        try {
            const jet::TDatabaseFile& database = FDal.FConn.Database();
            const auto is = [&](const jet::TTableDesign& design) {
                const jet::TCatalogEntry* entry = database.FindTable(design.Name);
                return entry != nullptr && entry->TableDefPage() == def.Page;
            };
            if (is(TrackTableDesign())) {
                FDal.CheckTable(TrackTableDesign());
                // emplace starts a fresh map. The reservation is capped, so a definition claiming
                // ten million rows reserves only 262144.
                FTracks.emplace().Reserve(std::min<std::size_t>(def.RowCount, kMaxReserve));
                FTable = TTable::Track;
            } else if (is(PlaylistTableDesign())) {
                FDal.CheckTable(PlaylistTableDesign());
                FPlaylists.emplace().Reserve(std::min<std::size_t>(def.RowCount, kMaxReserve));
                FTable = TTable::Playlist;
            } else if (is(PlaylistTrackTableDesign())) {
                FDal.CheckTable(PlaylistTrackTableDesign());
                FMemberships.emplace();
                FTable = TTable::PlaylistTrack;
            }
        } catch (...) {
            // CheckTable's error is stored, not thrown, so that the check can still finish its
            // report. Finish raises the error only if the report passes.
            FFailure = std::current_exception();
        }
        return FTable != TTable::None;
    }

    // noexcept, so every exception is caught and stored. Once one row has failed, the rest of the
    // rows are ignored.
    void Row(const jet::TCheckedRow& values) noexcept override {
        if (FFailure) return;
        try {
            const TValueRow row(values, *FDef);
            switch (FTable) {
                case TTable::Track: {
                    TTrack& t = FTracks->Append();
                    ReadTrackRow(row, t);
                    // The record is indexed only after it is read, because its ID comes from
                    // column 0 of the row.
                    FTracks->Index(t.ID);
                    break;
                }
                case TTable::Playlist: {
                    TPlaylist& p = FPlaylists->Append();
                    ReadPlaylistRow(row, p);
                    FPlaylists->Index(p.ID);
                    break;
                }
                case TTable::PlaylistTrack:
                    ReadMembershipRow(row, *FMemberships);
                    break;
                case TTable::None:
                    break;
            }
        } catch (...) {
            FFailure = std::current_exception();
        }
    }

    // After a check that passed: the maps into the TDal, or the failure Load would raise. A table
    // the check did not hand over (none such in a file that passes) is read as Load reads it.
    void Finish() {
        // A failure that was stored wins over the maps. Otherwise, each map that the check never
        // handed over is read through SQL, as Load would read it.
        if (FFailure) std::rethrow_exception(FFailure);
        FDal.FTrackMap = FTracks ? std::move(*FTracks) : FDal.ReadTracks();
        FDal.FPlaylistMap = FPlaylists ? std::move(*FPlaylists) : FDal.ReadPlaylists();
        FDal.FPlaylistTrackMap = FMemberships ? std::move(*FMemberships) : FDal.ReadPlaylistTrack();
    }

private:
    enum class TTable { None, Track, Playlist, PlaylistTrack };

    TDal& FDal;
    TTable FTable = TTable::None;
    const jet::TTableDef* FDef = nullptr;
    std::optional<TIdMap<TTrack>> FTracks;
    std::optional<TIdMap<TPlaylist>> FPlaylists;
    std::optional<TIdMap<TTrackIdList>> FMemberships;
    std::exception_ptr FFailure;
};

// The report is returned whether or not it passed. The maps are replaced only when it passed, and
// Finish can still throw after a report that passed. A report that fails leaves the maps as they
// were.
jet::TCheckReport TDal::CheckAndLoad() {
    TCheckedLoad load(*this);
    jet::TCheckReport report = jet::CheckDatabase(FConn.Database(), &load);
    if (report.Ok()) load.Finish();
    return report;
}

// RowCountHint is only a hint from the file, so the reservation is capped at kMaxReserve, as in
// TCheckedLoad.
TIdMap<TTrack> TDal::ReadTracks() {
    CheckTable(TrackTableDesign());
    TIdMap<TTrack> map;
    TRecordset rows = Query(FConn, "select * from Track");
    map.Reserve(std::min(rows.RowCountHint(), kMaxReserve));
    for (; !rows.Eof(); rows.Next()) {
        TTrack& t = map.Append();
        ReadTrackRow(rows, t);
        map.Index(t.ID);
    }
    return map;
}

TIdMap<TPlaylist> TDal::ReadPlaylists() {
    CheckTable(PlaylistTableDesign());
    TIdMap<TPlaylist> map;
    TRecordset rows = Query(FConn, "select * from Playlist");
    map.Reserve(std::min(rows.RowCountHint(), kMaxReserve));
    for (; !rows.Eof(); rows.Next()) {
        TPlaylist& p = map.Append();
        ReadPlaylistRow(rows, p);
        map.Index(p.ID);
    }
    return map;
}

TIdMap<TTrackIdList> TDal::ReadPlaylistTrack() {
    CheckTable(PlaylistTrackTableDesign());
    TIdMap<TTrackIdList> map;
    for (TRecordset rows = Query(FConn, "select * from PlaylistTrack"); !rows.Eof(); rows.Next()) {
        ReadMembershipRow(rows, map);
    }
    return map;
}

// All three maps must be present. This holds after Load or after a CheckAndLoad that passed, but
// not after LoadPlaylists alone.
void TDal::RequireLoaded() const {
    if (!FTrackMap || !FPlaylistMap || !FPlaylistTrackMap) {
        throw EInvalidArgument("TDal: the snapshot is not loaded (call Load first)");
    }
}

// Needs only the track map. The pointers point into FTrackMap, so they belong to the map that the
// next Load or CheckAndLoad replaces.
std::vector<const TTrack*> TDal::GetTracks() const {
    if (!FTrackMap) throw EInvalidArgument("TDal: the snapshot is not loaded (call Load first)");
    std::vector<const TTrack*> tracks;
    tracks.reserve(FTrackMap->Size());
    for (std::size_t i = 0; i < FTrackMap->Size(); ++i) tracks.push_back(&FTrackMap->At(i));
    return tracks;
}

std::vector<const TPlaylist*> TDal::GetPlaylists() const {
    RequireLoaded();
    std::vector<const TPlaylist*> playlists;
    playlists.reserve(FPlaylistMap->Size());
    for (std::size_t i = 0; i < FPlaylistMap->Size(); ++i)
        playlists.push_back(&FPlaylistMap->At(i));
    return playlists;
}

const TTrack* TDal::FindTrack(std::int32_t id) const {
    RequireLoaded();
    return FTrackMap->Find(id);
}

const TPlaylist* TDal::FindPlaylist(std::int32_t id) const {
    RequireLoaded();
    return FPlaylistMap->Find(id);
}

// The span views the playlist's list inside the map. A playlist without membership rows gives an
// empty span.
std::span<const std::int32_t> TDal::GetTrackIdsByPlaylist(std::int32_t playlistId) const {
    RequireLoaded();
    const TTrackIdList* ids = FPlaylistTrackMap->Find(playlistId);
    if (ids == nullptr) return {};
    return *ids;
}

// Needs only the playlist map, so it works after LoadPlaylists. It is a linear scan that keeps the
// map's order; parentId 0 picks the playlists whose Parent is 0.
std::vector<const TPlaylist*> TDal::GetPlaylistsByParent(std::int32_t parentId) const {
    if (!FPlaylistMap) {
        throw EInvalidArgument("TDal: the playlists are not loaded (call Load or LoadPlaylists)");
    }
    std::vector<const TPlaylist*> playlists;
    for (std::size_t i = 0; i < FPlaylistMap->Size(); ++i) {
        const TPlaylist& playlist = FPlaylistMap->At(i);
        if (playlist.Parent == parentId) playlists.push_back(&playlist);
    }
    return playlists;
}

// A membership naming a track the snapshot lacks throws EDatabaseError rather than being skipped.
// A track listed twice yields the same pointer twice.
std::vector<const TTrack*> TDal::GetTracksByPlaylist(std::int32_t playlistId) const {
    RequireLoaded();
    std::vector<const TTrack*> tracks;
    const TTrackIdList* ids = FPlaylistTrackMap->Find(playlistId);
    if (ids == nullptr) return tracks;
    tracks.reserve(ids->size());
    for (const std::int32_t id : *ids) {
        const TTrack* track = FTrackMap->Find(id);
        if (track == nullptr) {
            throw EDatabaseError("playlist " + std::to_string(playlistId) + " lists track " +
                                 std::to_string(id) + ", which the snapshot does not hold");
        }
        tracks.push_back(track);
    }
    return tracks;
}

// Reads one playlist's tracks straight from the file, without Load. The membership rows are
// collected first, and the first command is closed before the track queries run. For example, IDs
// 7, 3, 7 query tracks 7 and 3, and the third entry is a copy of the first.
std::vector<TTrack> TDal::ReadTracksOfPlaylist(std::int32_t playlistId) {
    CheckTable(PlaylistTrackTableDesign());
    CheckTable(TrackTableDesign());
    std::vector<std::int32_t> ids;
    {
        jet::TCommand command(FConn);
        command.SetCommandText("select * from PlaylistTrack where PlaylistID = :PlaylistID");
        command.Parameter("PlaylistID").SetInt32(playlistId);
        for (TRecordset rows = command.Query(); !rows.Eof(); rows.Next()) {
            ids.push_back(RequireInt32(rows, 2, "PlaylistTrack"));
        }
    }
    std::vector<TTrack> tracks;
    tracks.reserve(ids.size());
    // A track listed more than once is read once.
    std::unordered_map<std::int32_t, std::size_t> read;
    jet::TCommand command(FConn);
    command.SetCommandText("select * from Track where ID = :ID");
    for (const std::int32_t id : ids) {
        if (const auto found = read.find(id); found != read.end()) {
            tracks.push_back(tracks[found->second]);
            continue;
        }
        command.Parameter("ID").SetInt32(id);
        TRecordset rows = command.Query();
        if (rows.Eof()) {
            throw EDatabaseError("playlist " + std::to_string(playlistId) + " lists track " +
                                 std::to_string(id) + ", which the snapshot does not hold");
        }
        // The row's index is recorded only after it has been read, so the read map serves only the
        // repeats of IDs that were found.
        ReadTrackRow(rows, tracks.emplace_back());
        read.emplace(id, tracks.size() - 1);
    }
    return tracks;
}

// Reads the Backup rows in the order of its columns: ID, name, time, creator, type, location and
// the three counts. A NULL type leaves btDbOnly.
std::vector<TBackup> TDal::LoadBackups() {
    CheckTable(BackupTableDesign());
    std::vector<TBackup> backups;
    for (TRecordset rows = Query(FConn, "select * from Backup"); !rows.Eof(); rows.Next()) {
        TBackup b;
        b.ID = RequireInt32(rows, 0, "Backup");
        ReadText(rows, 1, b.Name_);
        ReadDate(rows, 2, b.BackupTime);
        ReadText(rows, 3, b.Creator);
        if (!rows.IsNull(4)) {
            // The type is narrowed to 8 bits before the cast, the width in which InsertBackup
            // writes it.
            b.BackupType =
                static_cast<TBackupType>(static_cast<std::uint8_t>(rows.Value(4).AsInt64()));
        }
        ReadText(rows, 5, b.Location);
        ReadInt32(rows, 6, b.TrackCount);
        ReadDouble(rows, 7, b.TrackSize);
        ReadInt32(rows, 8, b.PlaylistCount);
        backups.push_back(std::move(b));
    }
    return backups;
}

// Keeps only the rows of tracks that have a copy, meaning a BackupLocation that is neither NULL
// nor empty, together with what is needed to compare the copy with the library's file.
std::vector<TCopyRecord> TDal::ReadCopyRecords() {
    CheckTable(TrackTableDesign());
    std::vector<TCopyRecord> records;
    TRecordset rows = Query(FConn, "select * from Track");
    for (; !rows.Eof(); rows.Next()) {
        // The columns by position, as ReadTrackRow reads them.
        if (rows.IsNull(69)) continue;
        TCopyRecord& record = records.emplace_back();
        record.ID = RequireInt32(rows, 0, "Track");
        ReadText(rows, 38, record.Location);
        ReadText(rows, 69, record.BackupLocation);
        ReadDate(rows, 25, record.ModificationDate);
        std::int32_t high = 0;
        std::int32_t low = 0;
        ReadInt32(rows, 56, high);
        ReadInt32(rows, 57, low);
        // Each half is made unsigned before shifting, so a negative low half does not spread sign
        // bits. For example, high 1 and low -1 give (1 << 32) | 0xFFFFFFFF = 8589934591.
        record.Size64 = (std::uint64_t{static_cast<std::uint32_t>(high)} << 32U) |
                        static_cast<std::uint32_t>(low);
        // An empty BackupLocation means the track has no copy, so the record made for it is
        // dropped again.
        if (record.BackupLocation.empty()) records.pop_back();
    }
    return records;
}

// A file without the CopyChecksum table gives nullopt, which callers can tell apart from a table
// with no rows (an empty map). For a TrackID listed twice, emplace keeps the first row.
std::optional<std::unordered_map<std::int32_t, TCopyChecksum>> TDal::LoadChecksums() {
    if (FConn.Database().FindTable(CopyChecksumTableDesign().Name) == nullptr) return std::nullopt;
    CheckTable(CopyChecksumTableDesign());
    std::unordered_map<std::int32_t, TCopyChecksum> checksums;
    for (TRecordset rows = Query(FConn, "select * from CopyChecksum"); !rows.Eof(); rows.Next()) {
        TCopyChecksum row;
        const std::int32_t trackId = RequireInt32(rows, 1, "CopyChecksum");
        ReadDouble(rows, 2, row.Bytes);
        ReadText(rows, 3, row.Checksum);
        checksums.emplace(trackId, std::move(row));
    }
    return checksums;
}

}  // namespace lyra

// --- The snapshot writer
// --------------------------------------------------------------------------

namespace lyra {
namespace {

using jet::TCommand;

// Every Track column but ID and URL. A file track binds all of these on each call, so the prepared
// command in FFileTrackInsert never carries a value over from the previous track.
constexpr const char* kFileTrackInsert =
    "insert into Track(Name_, Index_, SourceID, PlaylistID, TrackID, TrackDatabaseID, Kind, Album, "
    "Artist, BitRate, BPM, Comment, Compilation, Composer, DateAdded, DiscCount, DiscNumber, "
    "Duration, Enabled, EQ,"
    " Finish, Genre, Grouping, KindAsString, ModificationDate, PlayedCount, PlayedDate, "
    "PlayOrderIndex, Rating, SampleRate, Size_, Start, Time_, TrackCount, TrackNumber, "
    "VolumeAdjustment, Year_,"
    " Location, Podcast, RememberBookmark, ExcludeFromShuffle, Lyrics, Category, Description, "
    "LongDescription, BookmarkTime, VideoKind, SkippedCount, SkippedDate, PartOfGaplessAlbum,"
    " AlbumArtist, Show, SeasonNumber, EpisodeID, EpisodeNumber, Size64High, Size64Low, Unplayed, "
    "SortAlbum, SortAlbumArtist, SortArtist, SortComposer, SortName, SortShow, AlbumRating, "
    "AlbumRatingKind, RatingKind, BackupLocation)"
    " values(:Name_, :Index_, :SourceID, :PlaylistID, :TrackID, :TrackDatabaseID, :Kind, :Album, "
    ":Artist, :BitRate, :BPM, :Comment, :Compilation, :Composer, :DateAdded, :DiscCount, "
    ":DiscNumber, :Duration, :Enabled, :EQ,"
    " :Finish, :Genre, :Grouping, :KindAsString, :ModificationDate, :PlayedCount, :PlayedDate, "
    ":PlayOrderIndex, :Rating, :SampleRate, :Size_, :Start, :Time_, :TrackCount, :TrackNumber, "
    ":VolumeAdjustment, :Year_,"
    " :Location, :Podcast, :RememberBookmark, :ExcludeFromShuffle, :Lyrics, :Category, "
    ":Description, :LongDescription, :BookmarkTime, :VideoKind, :SkippedCount, :SkippedDate, "
    ":PartOfGaplessAlbum,"
    " :AlbumArtist, :Show, :SeasonNumber, :EpisodeID, :EpisodeNumber, :Size64High, :Size64Low, "
    ":Unplayed, :SortAlbum, :SortAlbumArtist, :SortArtist, :SortComposer, :SortName, :SortShow, "
    ":AlbumRating, :AlbumRatingKind, :RatingKind, :BackupLocation)";

// For a URL track with an address: the common columns, URL and the seven columns of the URL view.
// Location and BackupLocation stay NULL.
constexpr const char* kUrlTrackInsert =
    "insert into Track(Name_, Index_, SourceID, PlaylistID, TrackID, TrackDatabaseID, Kind, Album, "
    "Artist, BitRate, BPM, Comment, Compilation, Composer, DateAdded, DiscCount, DiscNumber, "
    "Duration, Enabled, EQ,"
    " Finish, Genre, Grouping, KindAsString, ModificationDate, PlayedCount, PlayedDate, "
    "PlayOrderIndex, Rating, SampleRate, Size_, Start, Time_, TrackCount, TrackNumber, "
    "VolumeAdjustment, Year_,"
    " URL, Podcast, Category, Description, LongDescription, AlbumRating, AlbumRatingKind, "
    "RatingKind)"
    " values(:Name_, :Index_, :SourceID, :PlaylistID, :TrackID, :TrackDatabaseID, :Kind, :Album, "
    ":Artist, :BitRate, :BPM, :Comment, :Compilation, :Composer, :DateAdded, :DiscCount, "
    ":DiscNumber, :Duration, :Enabled, :EQ,"
    " :Finish, :Genre, :Grouping, :KindAsString, :ModificationDate, :PlayedCount, :PlayedDate, "
    ":PlayOrderIndex, :Rating, :SampleRate, :Size_, :Start, :Time_, :TrackCount, :TrackNumber, "
    ":VolumeAdjustment, :Year_,"
    " :URL, :Podcast, :Category, :Description, :LongDescription, :AlbumRating, :AlbumRatingKind, "
    ":RatingKind)";

// Writes the 17 columns that a playlist's interfaces give. Artist, Compilation, Composer,
// DiscCount, DiscNumber, Genre and Year_ stay NULL, and so does Parent for a top-level playlist.
constexpr const char* kPlaylistInsert =
    "insert into Playlist(Name_, Index_, SourceID, PlaylistID, TrackID, TrackDatabaseID, Kind, "
    "Duration, Shuffle, Size_, SongRepeat, Time_, Visible, Shared, Smart, SpecialKind, Parent)"
    " values(:Name_, :Index_, :SourceID, :PlaylistID, :TrackID, :TrackDatabaseID, :Kind, "
    ":Duration, :Shuffle, :Size_, :SongRepeat, :Time_, :Visible, :Shared, :Smart, :SpecialKind, "
    ":Parent)";

constexpr const char* kMembershipInsert =
    "insert into PlaylistTrack(PlaylistID, TrackID) values(:PlaylistID, :TrackID)";

// ID is left out, so the row gets a new identity, which InsertBackup reads back.
constexpr const char* kBackupInsert =
    "insert into Backup(Name_, BackupTime, Creator, BackupType, Location, TrackCount, TrackSize, "
    "PlaylistCount)"
    " values(:Name_, :BackupTime, :Creator, :BackupType, :Location, :TrackCount, :TrackSize, "
    ":PlaylistCount)";

constexpr const char* kChecksumInsert =
    "insert into CopyChecksum(TrackID, Bytes, Checksum) values(:TrackID, :Bytes, :Checksum)";

constexpr const char* kBackupDelete = "delete from Backup where ID = :ID";

// Changes only the time and the three counts. Name, creator, type and location of the row stay as
// they are.
constexpr const char* kBackupUpdate =
    "update Backup set BackupTime = :BackupTime, TrackCount = :TrackCount, TrackSize = "
    ":TrackSize, PlaylistCount = :PlaylistCount where ID = :ID";

// The columns of a track of another kind (a cloud track): the 37 common ones and the columns of
// the view the application offers for it, without Location, URL and BackupLocation, which stay
// NULL.
constexpr const char* kCommonColumns[] = {"Name_",
                                          "Index_",
                                          "SourceID",
                                          "PlaylistID",
                                          "TrackID",
                                          "TrackDatabaseID",
                                          "Kind",
                                          "Album",
                                          "Artist",
                                          "BitRate",
                                          "BPM",
                                          "Comment",
                                          "Compilation",
                                          "Composer",
                                          "DateAdded",
                                          "DiscCount",
                                          "DiscNumber",
                                          "Duration",
                                          "Enabled",
                                          "EQ",
                                          "Finish",
                                          "Genre",
                                          "Grouping",
                                          "KindAsString",
                                          "ModificationDate",
                                          "PlayedCount",
                                          "PlayedDate",
                                          "PlayOrderIndex",
                                          "Rating",
                                          "SampleRate",
                                          "Size_",
                                          "Start",
                                          "Time_",
                                          "TrackCount",
                                          "TrackNumber",
                                          "VolumeAdjustment",
                                          "Year_"};
// The 29 columns of the file view that BindFileColumns binds, apart from Location and
// BackupLocation.
constexpr const char* kFileViewColumns[] = {
    "Podcast",     "RememberBookmark",   "ExcludeFromShuffle", "Lyrics",       "Category",
    "Description", "LongDescription",    "BookmarkTime",       "VideoKind",    "SkippedCount",
    "SkippedDate", "PartOfGaplessAlbum", "AlbumArtist",        "Show",         "SeasonNumber",
    "EpisodeID",   "EpisodeNumber",      "Size64High",         "Size64Low",    "Unplayed",
    "SortAlbum",   "SortAlbumArtist",    "SortArtist",         "SortComposer", "SortName",
    "SortShow",    "AlbumRating",        "AlbumRatingKind",    "RatingKind"};
// The 7 columns of the URL view that BindUrlColumns binds, without URL.
constexpr const char* kUrlViewColumns[] = {"Podcast",         "Category",    "Description",
                                           "LongDescription", "AlbumRating", "AlbumRatingKind",
                                           "RatingKind"};

// The values index the texts array in OtherTrackInsertText, so their order must stay None, File,
// Url.
enum class TView { None, File, Url };

// Builds the column list and the matching :parameter list. For example, TView::Url gives "insert
// into Track(Name_, ..., Year_, Podcast, ..., RatingKind) values(:Name_, ..., :RatingKind)", which
// has 44 columns.
std::string OtherTrackInsert(TView view) {
    std::vector<const char*> columns(std::begin(kCommonColumns), std::end(kCommonColumns));
    if (view == TView::File)
        columns.insert(columns.end(), std::begin(kFileViewColumns), std::end(kFileViewColumns));
    if (view == TView::Url)
        columns.insert(columns.end(), std::begin(kUrlViewColumns), std::end(kUrlViewColumns));
    std::string names;
    std::string values;
    for (const char* column : columns) {
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += column;
        values += std::string(":") + column;
    }
    return "insert into Track(" + names + ") values(" + values + ")";
}

// The three texts are built once, on the first call, as a function-local static. C++ makes that
// first initialisation thread-safe.
const std::string& OtherTrackInsertText(TView view) {
    static const std::string texts[] = {
        OtherTrackInsert(TView::None), OtherTrackInsert(TView::File), OtherTrackInsert(TView::Url)};
    return texts[static_cast<int>(view)];
}

template <typename TEnum>
std::uint32_t Ordinal(TEnum value) {
    return static_cast<std::uint32_t>(value);
}

// The 37 columns every stored track has, read through the plain track interface.
void BindCommonColumns(TCommand& command, TTrackReads& reads) {
    // Reads that other code also needs (name, kind, database ID, modification date, size) go
    // through the TTrackReads cache. The rest are asked of the track interface directly.
    IITTrack& track = reads.Track();
    command.Parameter("Name_").SetText(reads.Name());
    command.Parameter("Index_").SetInt32(track.Index());
    command.Parameter("SourceID").SetInt32(track.sourceID());
    command.Parameter("PlaylistID").SetInt32(track.playlistID());
    command.Parameter("TrackID").SetInt32(track.trackID());
    command.Parameter("TrackDatabaseID").SetInt32(reads.TrackDatabaseID());
    command.Parameter("Kind").SetUInt32(Ordinal(reads.Kind()));
    command.Parameter("Album").SetText(reads.Album());
    command.Parameter("Artist").SetText(reads.Artist());
    command.Parameter("BitRate").SetInt32(track.BitRate());
    command.Parameter("BPM").SetInt32(track.BPM());
    command.Parameter("Comment").SetText(track.Comment());
    command.Parameter("Compilation").SetBool(track.Compilation());
    command.Parameter("Composer").SetText(track.Composer());
    command.Parameter("DateAdded").SetDateTime(track.DateAdded());
    command.Parameter("DiscCount").SetInt32(track.DiscCount());
    command.Parameter("DiscNumber").SetInt32(track.DiscNumber());
    command.Parameter("Duration").SetInt32(track.Duration());
    command.Parameter("Enabled").SetBool(track.Enabled());
    command.Parameter("EQ").SetText(track.EQ());
    command.Parameter("Finish").SetInt32(track.Finish());
    command.Parameter("Genre").SetText(track.Genre());
    command.Parameter("Grouping").SetText(track.Grouping());
    command.Parameter("KindAsString").SetText(track.KindAsString());
    command.Parameter("ModificationDate").SetDateTime(reads.ModificationDate());
    command.Parameter("PlayedCount").SetInt32(track.PlayedCount());
    command.Parameter("PlayedDate").SetDateTime(track.PlayedDate());
    command.Parameter("PlayOrderIndex").SetInt32(track.PlayOrderIndex());
    command.Parameter("Rating").SetInt32(track.Rating());
    command.Parameter("SampleRate").SetInt32(track.SampleRate());
    command.Parameter("Size_").SetInt32(reads.Size());
    command.Parameter("Start").SetInt32(track.Start());
    command.Parameter("Time_").SetText(track.Time());
    command.Parameter("TrackCount").SetInt32(track.TrackCount());
    command.Parameter("TrackNumber").SetInt32(track.TrackNumber());
    command.Parameter("VolumeAdjustment").SetInt32(track.VolumeAdjustment());
    command.Parameter("Year_").SetInt32(track.Year());
}

// The UTF-16 code units that the Track table's Location column holds.
std::size_t LocationColumnUnits() {
    // Column.Length counts bytes and a UTF-16 unit is two bytes, so a Length of 510 holds 255
    // units. The value is computed once. If the design lacks the column, the throw leaves the
    // static uninitialised, so the next call tries again.
    static const std::size_t units = [] {
        for (const jet::TColumnDesign& column : TrackTableDesign().Columns) {
            if (column.Name == "Location") return std::size_t{column.Length} / 2;
        }
        throw EDatabaseError("the Track table has no Location column");
    }();
    return units;
}

// Binds the file-only columns; returns whether the Location was left out (NULL) because it does
// not fit and the track has a copy that a restore takes instead. Without `backupLocation` (a track
// of another kind seen through this view) Location and BackupLocation are left out: it has no
// file here.
bool BindFileColumns(TCommand& command, TTrackReads& reads, const std::string* backupLocation) {
    // The caller guarantees the file view. Location is left NULL only when the track has a
    // non-empty copy path and the location is longer than the column. A long location without a
    // copy is bound in full, and the insert may then be refused with EValueRefused.
    IITFileOrCDTrack& track = *reads.File();
    bool leaveOut = false;
    if (backupLocation != nullptr) {
        const std::string& location = reads.Location();
        // The length is measured in UTF-16 units, the column's own measure, not in UTF-8 bytes.
        // For example, a path of 300 ASCII characters is 300 units.
        leaveOut = !backupLocation->empty() && Utf8ToUtf16(location).size() > LocationColumnUnits();
        if (leaveOut) {
            command.Parameter("Location").SetNull();
        } else {
            command.Parameter("Location").SetText(location);
        }
    }
    command.Parameter("Podcast").SetBool(track.Podcast());
    command.Parameter("RememberBookmark").SetBool(track.RememberBookmark());
    command.Parameter("ExcludeFromShuffle").SetBool(track.ExcludeFromShuffle());
    // The lyrics are optional: when they cannot be had, the row is written without them (NULL).
    try {
        command.Parameter("Lyrics").SetText(track.Lyrics());
    } catch (const std::exception&) {
        command.Parameter("Lyrics").SetNull();
    }
    command.Parameter("Category").SetText(track.Category());
    command.Parameter("Description").SetText(track.Description());
    command.Parameter("LongDescription").SetText(track.LongDescription());
    command.Parameter("BookmarkTime").SetInt32(track.BookmarkTime());
    command.Parameter("VideoKind").SetUInt32(Ordinal(track.VideoKind()));
    command.Parameter("SkippedCount").SetInt32(track.SkippedCount());
    command.Parameter("SkippedDate").SetDateTime(track.SkippedDate());
    command.Parameter("PartOfGaplessAlbum").SetBool(track.PartOfGaplessAlbum());
    command.Parameter("AlbumArtist").SetText(track.AlbumArtist());
    command.Parameter("Show").SetText(track.Show());
    command.Parameter("SeasonNumber").SetInt32(track.SeasonNumber());
    command.Parameter("EpisodeID").SetText(track.EpisodeID());
    command.Parameter("EpisodeNumber").SetInt32(track.EpisodeNumber());
    command.Parameter("Size64High").SetInt32(reads.Size64High());
    command.Parameter("Size64Low").SetInt32(reads.Size64Low());
    command.Parameter("Unplayed").SetBool(track.Unplayed());
    command.Parameter("SortAlbum").SetText(track.SortAlbum());
    command.Parameter("SortAlbumArtist").SetText(track.SortAlbumArtist());
    command.Parameter("SortArtist").SetText(track.SortArtist());
    command.Parameter("SortComposer").SetText(track.SortComposer());
    command.Parameter("SortName").SetText(track.SortName());
    command.Parameter("SortShow").SetText(track.SortShow());
    command.Parameter("AlbumRating").SetInt32(track.AlbumRating());
    command.Parameter("AlbumRatingKind").SetUInt32(Ordinal(track.AlbumRatingKind()));
    command.Parameter("RatingKind").SetUInt32(Ordinal(track.ratingKind()));
    // Without a copy path the parameter is not bound at all, which matches the other-kind insert
    // texts that have no BackupLocation column.
    if (backupLocation != nullptr) command.Parameter("BackupLocation").SetText(*backupLocation);
    return leaveOut;
}

// The columns of a URL track's own view; without `withUrl` (a track without an address) URL is
// left out.
void BindUrlColumns(TCommand& command, TTrackReads& reads, bool withUrl) {
    // The caller guarantees the URL view. With withUrl false the insert text has no URL column, so
    // it must not be bound.
    IITURLTrack& track = *reads.Url();
    if (withUrl) command.Parameter("URL").SetText(reads.URL());
    command.Parameter("Podcast").SetBool(track.Podcast());
    command.Parameter("Category").SetText(track.Category());
    command.Parameter("Description").SetText(track.Description());
    command.Parameter("LongDescription").SetText(track.LongDescription());
    command.Parameter("AlbumRating").SetInt32(track.AlbumRating());
    command.Parameter("AlbumRatingKind").SetUInt32(Ordinal(track.AlbumRatingKind()));
    command.Parameter("RatingKind").SetUInt32(Ordinal(track.ratingKind()));
}

}  // namespace

// Replaces the command's text, so it is only for one-off commands. The cached file-track insert
// reads its ID through FConn.LastIdentity() instead, so that its prepared text survives.
std::int32_t TDal::NewRowId(jet::TCommand& command) {
    command.SetCommandText("select @@identity");
    const jet::TRecordset rows = command.Query();
    return rows.Value(0).AsInt32();
}

void TDal::BeginTrans() { FConn.BeginTrans(); }

void TDal::Commit() { FConn.CommitTrans(); }

void TDal::Rollback() noexcept { FConn.RollbackTrans(); }

// Wraps the track in a TTrackReads cache for the call only.
TTrackInsert TDal::InsertTrack(IITTrack& track, const std::string& backupLocation) {
    TTrackReads reads(track);
    return InsertTrack(reads, backupLocation);
}

// There are three cases. A file track uses the prepared file insert. A URL track with a non-empty
// address uses the URL insert. Any other track (a cloud track, or a URL track without an address)
// is recorded through its available view with no location, address or copy. The row ID is then
// mapped from the track's database ID for InsertPlaylist's memberships.
TTrackInsert TDal::InsertTrack(TTrackReads& track, const std::string& backupLocation) {
    TCommand other(FConn);
    TTrackInsert result;
    const ITTrackKind kind = track.Kind();
    const bool fileKind = kind == ITTrackKind::ITTrackKindFile;
    IITURLTrack* const url = fileKind ? nullptr : track.Url();
    if (fileKind && !FFileTrackInsert) {
        FFileTrackInsert = std::make_unique<TCommand>(FConn);
        FFileTrackInsert->SetCommandText(kFileTrackInsert);
    }
    // A file track sets every parameter of its insert; the others prepare their own.
    TCommand& command = fileKind ? *FFileTrackInsert : other;
    if (fileKind) {
        if (track.File() == nullptr) {
            // A track that claims to be a file but has no file view is an error here, not a track
            // of another kind.
            throw EiTunesError("a file track without its file view", com::E_NOINTERFACE);
        }
        BindCommonColumns(command, track);
        result.LocationLeftOut = BindFileColumns(command, track, &backupLocation);
    } else if (kind == ITTrackKind::ITTrackKindURL && url != nullptr && !track.URL().empty()) {
        command.SetCommandText(kUrlTrackInsert);
        BindCommonColumns(command, track);
        BindUrlColumns(command, track, true);
    } else {
        // A cloud track (or another kind): recorded with what the application tells of it, and
        // without a location, an address or a copy.
        const bool file = url == nullptr && track.File() != nullptr;
        const TView view = file ? TView::File : url != nullptr ? TView::Url : TView::None;
        command.SetCommandText(OtherTrackInsertText(view));
        BindCommonColumns(command, track);
        if (file) (void)BindFileColumns(command, track, nullptr);
        if (url != nullptr) BindUrlColumns(command, track, false);
    }
    // Only a refused value is rethrown, now naming the track and its database ID. Every other
    // exception passes through unchanged.
    try {
        command.Execute();
    } catch (const EValueRefused& refused) {
        // Say which track, so that a caller that skips it can tell the user (a name of any length
        // is shortened: it is only there to be recognised).
        throw EValueRefused("track \"" + TUtility::Abbreviate(track.Name(), kShownNameBytes) +
                            "\" (database ID " + std::to_string(track.TrackDatabaseID()) +
                            ") was not written: " + refused.what());
    }
    const std::int32_t id = fileKind ? FConn.LastIdentity() : NewRowId(command);
    // Assign, not Insert: a second track with the same database ID takes the mapping over, so
    // later memberships point at its row.
    FTrackIdMap.Assign(track.TrackDatabaseID(), id);
    result.Written = true;
    result.ID = id;
    return result;
}

// Returns false, writing nothing, for a playlist that is not a user playlist or is built in. It
// returns true once the row and its memberships are written.
bool TDal::InsertPlaylist(IITPlaylist& playlist) {
    TCommand command(FConn);
    if (playlist.Kind() != ITPlaylistKind::ITPlaylistKindUser) return false;
    const TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(&playlist);
    if (!user) throw EiTunesError("a user playlist without its user view", com::E_NOINTERFACE);
    // The application keeps its built-in playlists itself.
    const ITUserPlaylistSpecialKind specialKind = user->SpecialKind();
    if (IsBuiltInPlaylist(specialKind)) return false;
    command.SetCommandText(kPlaylistInsert);
    command.Parameter("Name_").SetText(playlist.Name());
    command.Parameter("Index_").SetInt32(playlist.Index());
    command.Parameter("SourceID").SetInt32(playlist.sourceID());
    command.Parameter("PlaylistID").SetInt32(playlist.playlistID());
    command.Parameter("TrackID").SetInt32(playlist.trackID());
    command.Parameter("TrackDatabaseID").SetInt32(playlist.TrackDatabaseID());
    command.Parameter("Kind").SetUInt32(Ordinal(playlist.Kind()));
    command.Parameter("Duration").SetInt32(playlist.Duration());
    command.Parameter("Shuffle").SetBool(playlist.Shuffle());
    command.Parameter("Size_").SetDouble(playlist.Size());
    command.Parameter("SongRepeat").SetUInt32(Ordinal(playlist.SongRepeat()));
    command.Parameter("Time_").SetText(playlist.Time());
    command.Parameter("Visible").SetBool(playlist.Visible());
    command.Parameter("Shared").SetBool(user->Shared());
    command.Parameter("Smart").SetBool(user->Smart());
    command.Parameter("SpecialKind").SetUInt32(Ordinal(specialKind));
    // A playlist with a folder needs the folder's row already written. Otherwise it throws, so the
    // order of the playlists passed in must put each folder before its contents.
    if (const TComPtr<IITUserPlaylist> parent = user->Parent()) {
        const auto found = FPlaylistIdMap.Find(parent->playlistID());
        if (!found) {
            throw EDatabaseError("playlist \"" + playlist.Name() + "\" comes before its folder \"" +
                                 parent->Name() + "\", which has not been written");
        }
        command.Parameter("Parent").SetInt32(static_cast<std::int32_t>(*found));
    }
    command.Execute();
    // NewRowId may replace this command's text, because the command is not used again.
    const std::int32_t id = NewRowId(command);
    FPlaylistIdMap.Assign(playlist.playlistID(), id);

    // Membership rows are written in the playlist's order. Tracks that were never stored (missing
    // from FTrackIdMap) are skipped, and the prepared insert is cached for every playlist after
    // the first.
    const TComPtr<IITTrackCollection> tracks = playlist.Tracks();
    const std::int32_t count = tracks->Count();
    if (!FMembershipInsert) {
        FMembershipInsert = std::make_unique<TCommand>(FConn);
        FMembershipInsert->SetCommandText(kMembershipInsert);
    }
    TCommand& membership = *FMembershipInsert;
    for (std::int32_t i = 1; i <= count; ++i) {
        const auto found = FTrackIdMap.Find(tracks->Item(i)->TrackDatabaseID());
        if (!found) continue;  // a track that was not stored
        membership.Parameter("PlaylistID").SetInt32(id);
        membership.Parameter("TrackID").SetInt32(static_cast<std::int32_t>(*found));
        membership.Execute();
    }
    return true;
}

// The byte count is stored as a double, which is exact up to 2^53 bytes.
void TDal::InsertChecksum(std::int32_t trackId, std::uint64_t bytes, const std::string& checksum) {
    TCommand command(FConn);
    command.SetCommandText(kChecksumInsert);
    command.Parameter("TrackID").SetInt32(trackId);
    command.Parameter("Bytes").SetDouble(static_cast<double>(bytes));
    command.Parameter("Checksum").SetText(checksum);
    command.Execute();
}

// --- The catalog operations
// -------------------------------------------------------------------------

void TDal::InsertBackup(TBackup& backup) {
    // Writes a new row and sets backup.ID to that row's ID. A caller that must keep the record's
    // earlier ID has to save it before the call.
    TCommand command(FConn);
    command.SetCommandText(kBackupInsert);
    command.Parameter("Name_").SetText(backup.Name_);
    command.Parameter("BackupTime").SetDateTime(backup.BackupTime);
    command.Parameter("Creator").SetText(backup.Creator);
    command.Parameter("BackupType").SetUInt8(static_cast<std::uint8_t>(backup.BackupType));
    command.Parameter("Location").SetText(backup.Location);
    command.Parameter("TrackCount").SetInt32(backup.TrackCount);
    command.Parameter("TrackSize").SetDouble(backup.TrackSize);
    command.Parameter("PlaylistCount").SetInt32(backup.PlaylistCount);
    command.Execute();
    backup.ID = NewRowId(command);
}

// Deletes the row with that ID; an ID that matches no row deletes nothing.
void TDal::DeleteBackup(std::int32_t id) {
    TCommand command(FConn);
    command.SetCommandText(kBackupDelete);
    command.Parameter("ID").SetInt32(id);
    command.Execute();
}

// The row is chosen by backup.ID, and only the fields of kBackupUpdate are written from the
// record.
void TDal::UpdateBackup(const TBackup& backup) {
    TCommand command(FConn);
    command.SetCommandText(kBackupUpdate);
    command.Parameter("BackupTime").SetDateTime(backup.BackupTime);
    command.Parameter("TrackCount").SetInt32(backup.TrackCount);
    command.Parameter("TrackSize").SetDouble(backup.TrackSize);
    command.Parameter("PlaylistCount").SetInt32(backup.PlaylistCount);
    command.Parameter("ID").SetInt32(backup.ID);
    command.Execute();
}

}  // namespace lyra
