// TDal: the data access object, one open connection to one database file (a backup's snapshot
// iTunes.mdb, or the catalog Lyrasafe.mdb), and the only code above the engine that knows SQL:
// - reading: loading a whole snapshot into TTrack and TPlaylist records and answering the questions
//   the restore and the viewer ask of it (all tracks, the playlists under a parent, the tracks of a
//   playlist), and loading the Backup table;
// - the snapshot writer: a transaction, then every track of the music library (InsertTrack) and
//   every user playlist but the built-in ones with its memberships (InsertPlaylist), read
//   property by property from the scripting interface, linked through two id maps;
// - the catalog operations on the Backup table: InsertBackup, DeleteBackup, UpdateBackup.
// Each operation prepares its own command with :Name parameters; after an insert, "select
// @@identity" on the same connection gives the new row's ID.
//
// Rows are taken by column position, so the column order of our tables is part of the file format:
// before a table is read its columns are checked against storage/Schema.h (names, order, types),
// and a file that does not match is refused with an EDatabaseError naming the table and the column.
// Rows come in the engine's order for "select *": the order they were inserted in, which for the
// files this program writes is ascending ID.
//
// Thread affinity: one thread per object (the viewer's and the catalog's on the main thread, a
// job's on its worker thread). Ownership: the TDal owns its connection, its maps and every record
// in them; the lists the queries return refer to those records without owning them and must not be
// used after the TDal is destroyed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "itunes/TrackReads.h"
#include "itunes/iTunesLib_TLB.h"
#include "storage/Backup.h"
#include "storage/Playlist.h"
#include "storage/Track.h"
#include "storage/jet/Check.h"
#include "storage/jet/Database.h"
#include "storage/jet/TableDesign.h"

namespace lyra {

// Asks for huge pages behind a large block that is about to be filled: loading 100,000 tracks
// fills a hundred megabytes of records at once, and faulting that in page by page costs more than
// decoding the file does. A hint only; nothing changes where the system does not offer it.
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

// Integer ids filed with an integer each. While the ids stay dense (row IDs and the music
// application's ids count up from 1) they index a vector, so that a lookup is one access to
// memory; other ids (a damaged or foreign file) go to a hash map, so that no id can make the vector
// large.
class TIdIndex {
public:
    void Reserve(std::size_t count) { FDense.reserve(count + 1); }
    // Files `value` under `id` unless something is filed there already; false then.
    bool Insert(std::int32_t id, std::int64_t value);
    // Files `value` (any but the smallest 64-bit value) under `id`, in place of what was there.
    void Assign(std::int32_t id, std::int64_t value);
    [[nodiscard]] std::optional<std::int64_t> Find(std::int32_t id) const;

private:
    // The value of an empty dense slot (no value is this small).
    static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> FDense;
    std::unordered_map<std::int32_t, std::int64_t> FSparse;
    std::size_t FCount = 0;
};

// Values kept in the order they were added and found by an integer id. The first value added under
// an id is the one Find gives; later ones under the same id stay in the order (as a hashed list of
// the rows read keeps them). Values live in chunks of a few megabytes that never move, so that
// the map grows without copying what it holds (and without holding it twice meanwhile), and a
// value's address stays valid for the map's life.
template <typename TItem>
class TIdMap {
public:
    TIdMap() = default;
    TIdMap(TIdMap&& other) noexcept
        : FChunks(std::move(other.FChunks)),
          FSize(other.FSize),
          FFirstChunk(other.FFirstChunk),
          FIndex(std::move(other.FIndex)) {
        other.FSize = 0;
    }
    TIdMap& operator=(TIdMap&& other) noexcept {
        if (this != &other) {
            Clear();
            FChunks = std::move(other.FChunks);
            FSize = std::exchange(other.FSize, 0);
            FFirstChunk = other.FFirstChunk;
            FIndex = std::move(other.FIndex);
        }
        return *this;
    }
    TIdMap(const TIdMap&) = delete;
    TIdMap& operator=(const TIdMap&) = delete;
    ~TIdMap() { Clear(); }

    // Sizes the first chunk for about `count` values (a hint: the map grows past it).
    void Reserve(std::size_t count) {
        if (FChunks.empty()) FFirstChunk = std::clamp<std::size_t>(count, 1, kChunkItems);
        FIndex.Reserve(count);
    }
    TItem& Add(std::int32_t id, TItem item) {
        TItem& added = Append(std::move(item));
        Index(id);
        return added;
    }
    // Adds an empty item to be filled in place; Index() then files it under its id.
    TItem& Append() { return Append(TItem{}); }
    void Index(std::int32_t id) { (void)FIndex.Insert(id, static_cast<std::int64_t>(FSize - 1)); }
    [[nodiscard]] TItem* Find(std::int32_t id) {
        const auto found = FIndex.Find(id);
        return found ? &At(static_cast<std::size_t>(*found)) : nullptr;
    }
    [[nodiscard]] const TItem* Find(std::int32_t id) const {
        const auto found = FIndex.Find(id);
        return found ? &At(static_cast<std::size_t>(*found)) : nullptr;
    }
    // The value added `position`-th (from 0).
    [[nodiscard]] TItem& At(std::size_t position) {
        if (position < FFirstChunk) return FChunks.front()->Items[position];
        const std::size_t rest = position - FFirstChunk;
        return FChunks[1 + rest / kChunkItems]->Items[rest % kChunkItems];
    }
    [[nodiscard]] const TItem& At(std::size_t position) const {
        return const_cast<TIdMap*>(this)->At(position);
    }
    [[nodiscard]] std::size_t Size() const noexcept { return FSize; }

private:
    // Values per chunk: a few megabytes (but one value at least).
    static constexpr std::size_t kChunkItems = std::max<std::size_t>(1, (4u << 20) / sizeof(TItem));

    // Raw storage for a chunk's values, built in place as they are added.
    struct TChunk {
        TItem* Items = nullptr;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
    };
    struct TChunkDeleter {
        void operator()(TChunk* chunk) const noexcept {
            for (std::size_t i = 0; i < chunk->Used; ++i) chunk->Items[i].~TItem();
            ::operator delete (chunk->Items, std::align_val_t{alignof(TItem)});
            delete chunk;
        }
    };
    using TChunkPtr = std::unique_ptr<TChunk, TChunkDeleter>;

    TItem& Append(TItem&& item) {
        if (FChunks.empty() || FChunks.back()->Used == FChunks.back()->Capacity) {
            const std::size_t capacity = FChunks.empty() ? FFirstChunk : kChunkItems;
            TChunkPtr chunk(new TChunk);
            chunk->Items = static_cast<TItem*>(
                ::operator new (capacity * sizeof(TItem), std::align_val_t{alignof(TItem)}));
            chunk->Capacity = capacity;
            AdviseHugePages(chunk->Items, capacity * sizeof(TItem));
            FChunks.push_back(std::move(chunk));
        }
        TChunk& chunk = *FChunks.back();
        TItem* added = new (chunk.Items + chunk.Used) TItem(std::move(item));
        ++chunk.Used;
        ++FSize;
        return *added;
    }
    void Clear() noexcept {
        FChunks.clear();
        FSize = 0;
    }

    std::vector<TChunkPtr> FChunks;
    std::size_t FSize = 0;
    std::size_t FFirstChunk = kChunkItems;
    TIdIndex FIndex;
};

// What a backup recorded of one media copy as it made it (table CopyChecksum).
struct TCopyChecksum {
    double Bytes = 0;      // the copy's size in bytes
    std::string Checksum;  // "xxh3-64:" and 16 hexadecimal digits (see jobs/Checksum.h)
};

// What an update compares of an old snapshot's track that has a media copy (table Track): the
// track as it was when the copy was made, and where the copy lies.
struct TCopyRecord {
    std::int32_t ID = 0;          // Track.ID (the CopyChecksum rows name it)
    std::string Location;         // the track's file when it was backed up
    double ModificationDate = 0;  // as the application gave it then
    std::uint64_t Size64 = 0;     // Size64High and Size64Low as one 64-bit size
    std::string BackupLocation;   // the copy, relative to the backup folder, '\' separated
};

// A playlist's memberships: the TrackID values of its PlaylistTrack rows, in row order.
using TTrackIdList = std::vector<std::int32_t>;

// What InsertTrack wrote. Tests as true when a row was written.
struct TTrackInsert {
    bool Written = false;
    // The track's Location did not fit its column and was stored as NULL: the track has a copy in
    // the backup, which a restore takes instead.
    bool LocationLeftOut = false;
    // The new row's ID.
    std::int32_t ID = 0;
    explicit operator bool() const noexcept { return Written; }
};

class TDal {
public:
    // Opens the database file at `filePath` through the connection string
    // "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + filePath. Throws the engine's error
    // (EIoError, EDatabaseError, ECorruptDatabase, ENotSupported) and leaves nothing open.
    explicit TDal(const std::filesystem::path& filePath);
    // Releases the records and maps and closes the connection.
    virtual ~TDal();
    TDal(const TDal&) = delete;
    TDal& operator=(const TDal&) = delete;

    // The open connection (jobs close it when the user cancels them).
    [[nodiscard]] jet::TConnection& Connection() noexcept { return FConn; }

    // Reads the whole snapshot: tracks, playlists, memberships (three whole-table passes). Call
    // once, right after construction, on a snapshot. Throws EDatabaseError for a file whose tables
    // are not ours or a NULL where none may be, and the engine's errors; the object must then be
    // destroyed rather than queried.
    void Load();
    // The engine's consistency check of the whole file (jet::CheckDatabase) and Load in one
    // reading of it: the rows the check decodes are the rows loaded. Returns the check's report.
    // When it names problems nothing is loaded (the object must then be destroyed rather than
    // queried); when it passes, the snapshot is loaded as Load loads it, and a file that Load
    // refuses raises what Load raises. Call once, right after construction, on a snapshot.
    [[nodiscard]] jet::TCheckReport CheckAndLoad();
    // Reads the playlists alone (what a view of the playlist tree needs): GetPlaylistsByParent
    // answers, and ReadTracksOfPlaylist gives each playlist's tracks when it is shown. Errors as
    // Load.
    void LoadPlaylists();

    // Every loaded track, in row order. Throws EInvalidArgument before Load.
    [[nodiscard]] std::vector<const TTrack*> GetTracks() const;
    // Every loaded playlist, in row order.
    [[nodiscard]] std::vector<const TPlaylist*> GetPlaylists() const;
    // The loaded track and playlist of ID `id` (the first row of that ID), or null.
    [[nodiscard]] const TTrack* FindTrack(std::int32_t id) const;
    [[nodiscard]] const TPlaylist* FindPlaylist(std::int32_t id) const;
    // The track IDs that playlist `playlistId`'s memberships name, in row order, whether the
    // snapshot holds those tracks or not; empty for a playlist without memberships.
    [[nodiscard]] std::span<const std::int32_t> GetTrackIdsByPlaylist(
        std::int32_t playlistId) const;
    // Every loaded playlist whose Parent is `parentId` (0: the top level), in row order. Throws
    // EInvalidArgument before Load or LoadPlaylists.
    [[nodiscard]] std::vector<const TPlaylist*> GetPlaylistsByParent(std::int32_t parentId) const;
    // The tracks of playlist `playlistId` in membership order (a track listed twice comes twice);
    // empty for a playlist without memberships or an id that is no playlist. Throws EDatabaseError
    // when a membership names a track the snapshot does not hold.
    [[nodiscard]] std::vector<const TTrack*> GetTracksByPlaylist(std::int32_t playlistId) const;
    // The same read from the file, without Load: the playlist's memberships and then each of its
    // tracks through the indexes of PlaylistTrack.PlaylistID and Track.ID (a file without them is
    // read through), as records the caller owns. Errors as GetTracksByPlaylist and the engine's.
    [[nodiscard]] std::vector<TTrack> ReadTracksOfPlaylist(std::int32_t playlistId);

    // Every row of the Backup table (catalog or snapshot), in row order, as records the caller
    // owns.
    [[nodiscard]] std::vector<TBackup> LoadBackups();
    // The rows of the CopyChecksum table by TrackID (the first row of a track counts); nothing
    // when the snapshot has no such table (one made by an earlier version). Throws EDatabaseError
    // for a table of that name that is not ours.
    [[nodiscard]] std::optional<std::unordered_map<std::int32_t, TCopyChecksum>> LoadChecksums();
    // The tracks of a snapshot that have a media copy (a BackupLocation), in row order, with only
    // what an update compares and removes (no Load needed, and no other text held). Location is
    // empty for a track whose path was not stored. Errors as Load.
    [[nodiscard]] std::vector<TCopyRecord> ReadCopyRecords();

    // --- The snapshot writer ---------------------------------------------------------------------
    // Starts, commits and rolls back the transaction around the writing of a snapshot (see
    // jet::TConnection: BeginTrans raises EFileInUse when another program writes the file).
    void BeginTrans();
    void Commit();
    void Rollback() noexcept;

    // Writes one Track row for `track` and files its ID under the track's TrackDatabaseID: a file
    // track with its Location and `backupLocation` in BackupLocation; a URL track with its URL; a
    // cloud track or a track of another kind (itunes/LibraryRules.h) with its kind as the
    // application gives it, the common columns and those of the view the application offers for
    // it, and Location, URL and BackupLocation NULL, so that a reader knowing only file and URL
    // tracks restores nothing of it. A failure to read or bind the lyrics stores NULL. A file track
    // with a copy (a `backupLocation`) whose Location is longer than its column is written with
    // Location NULL (LocationLeftOut): the copy restores it. Any other value its column cannot hold
    // (a Location longer than 255 characters without a copy, a long title...) raises EValueRefused
    // naming the track and the reason, and nothing of the track is written: the caller may skip it
    // and go on. Other errors of the scripting interface and the database pass on.
    TTrackInsert InsertTrack(IITTrack& track, const std::string& backupLocation);
    // The same, binding what `track` has read already without asking the application again.
    TTrackInsert InsertTrack(TTrackReads& track, const std::string& backupLocation);
    // Writes one Playlist row for a user playlist (plain, smart or folder) and one PlaylistTrack
    // row per track of it that InsertTrack wrote, in the playlist's order; Parent is the row ID of
    // its folder, NULL at the top level. Returns false, writing nothing, for any other kind of
    // playlist and for the application's built-in playlists (itunes/LibraryRules.h). Raises
    // EDatabaseError, before writing anything, when its folder was not written before it.
    bool InsertPlaylist(IITPlaylist& playlist);
    // Records the size and checksum of the media copy of the Track row `trackId`.
    void InsertChecksum(std::int32_t trackId, std::uint64_t bytes, const std::string& checksum);

    // --- The catalog operations on table Backup
    // ---------------------------------------------------- Inserts a row with the record's values
    // and sets backup.ID to the new row's ID.
    void InsertBackup(TBackup& backup);
    // Deletes the row whose ID is `id` (nothing when there is none).
    void DeleteBackup(std::int32_t id);
    // Overwrites BackupTime, TrackCount, TrackSize and PlaylistCount of the row whose ID is
    // backup.ID (nothing when there is none).
    void UpdateBackup(const TBackup& backup);

private:
    class TCheckedLoad;

    [[nodiscard]] TIdMap<TTrack> ReadTracks();
    [[nodiscard]] TIdMap<TPlaylist> ReadPlaylists();
    [[nodiscard]] TIdMap<TTrackIdList> ReadPlaylistTrack();
    // Refuses a table whose columns differ from `design` in number, name, order or type; each
    // table is looked at once.
    void CheckTable(const jet::TTableDesign& design);
    void RequireLoaded() const;
    // Runs "select @@identity" on `command` and returns the ID.
    static std::int32_t NewRowId(jet::TCommand& command);

    jet::TConnection FConn;
    TIdIndex FTrackIdMap;     // TrackDatabaseID -> Track.ID
    TIdIndex FPlaylistIdMap;  // playlistID -> Playlist.ID
    std::optional<TIdMap<TTrack>> FTrackMap;
    std::optional<TIdMap<TPlaylist>> FPlaylistMap;
    std::optional<TIdMap<TTrackIdList>> FPlaylistTrackMap;
    std::vector<std::string> FCheckedTables;
    // The inserts a snapshot runs once per track or membership, prepared once: each run sets
    // every parameter again.
    std::unique_ptr<jet::TCommand> FFileTrackInsert;
    std::unique_ptr<jet::TCommand> FMembershipInsert;
};

}  // namespace lyra
