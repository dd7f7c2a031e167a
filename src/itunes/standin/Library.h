// The stand-in application's library: every track and playlist with the properties that the music
// application keeps, in the units of its Library XML file (times in milliseconds, dates as UTC
// seconds, volume adjustment -255..255), so that a file loads and saves without loss. The scripting
// objects (StandiniTunes.h) convert to the interface's units when read. LibraryXml.h loads and
// saves it; doc/library-xml.md maps every key.
// Thread affinity: one thread at a time. Ownership: the library owns its tracks and playlists
// (shared, so that scripting objects can keep a deleted one and report it as deleted).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "itunes/iTunesLib_TLB.h"

namespace lyra::standin {

// A key of the XML that the library does not interpret, kept as the XML of its value so that it is
// written back unchanged.
struct TExtraKey {
    std::string Key;
    std::string ValueXml;
};

struct TLibTrack {
    std::int32_t DatabaseID = 0;     // "Track ID"; the scripting interface's TrackDatabaseID
    std::uint64_t PersistentID = 0;  // "Persistent ID"
    ITTrackKind Kind = ITTrackKind::ITTrackKindFile;
    std::string TrackType;  // "Track Type" as read ("File", "URL", "Remote"); empty when absent

    std::string Name, Artist, AlbumArtist, Composer, Album, Grouping, Genre;
    std::string KindAsString;  // "Kind"
    std::string Comment;       // "Comments"
    std::string EQ;            // "Equalizer"
    std::string SortName, SortArtist, SortAlbumArtist, SortAlbum, SortComposer, SortShow;
    std::string Show;       // "Series"
    std::string EpisodeID;  // "Episode"
    std::string Location;   // file tracks: the media file's full path; empty when there is none
    std::string URL;        // URL tracks: the stream's address
    // Not in the XML: kept while the application runs.
    std::string Category, Description, LongDescription;
    bool ExcludeFromShuffle = false;
    // The lyrics live in the media file's tags: read on first use, then kept. Not in the XML.
    std::optional<std::string> Lyrics;

    std::int64_t Size = 0;
    std::int32_t TotalTimeMs = 0;
    std::int32_t StartTimeMs = 0;
    std::int32_t StopTimeMs = 0;  // 0: plays to the end
    std::int32_t BookmarkMs = 0;
    std::int32_t DiscNumber = 0, DiscCount = 0, TrackNumber = 0, TrackCount = 0;
    std::int32_t Year = 0, BPM = 0, BitRate = 0, SampleRate = 0;
    std::int32_t PlayCount = 0, SkipCount = 0;
    std::int32_t Rating = 0, AlbumRating = 0;  // 0..100
    std::int32_t VolumeAdjustment = 0;         // -255..255
    std::int32_t Season = 0, EpisodeOrder = 0;

    bool Compilation = false, Podcast = false, Disabled = false, Unplayed = false;
    bool Bookmarkable = false, PartOfGaplessAlbum = false;
    bool RatingComputed = false, AlbumRatingComputed = false;
    ITVideoKind VideoKind = ITVideoKind::ITVideoKindNone;

    // UTC seconds since 1970-01-01; empty when not set.
    std::optional<std::int64_t> DateAdded, DateModified, PlayDate, SkipDate, ReleaseDate;

    std::vector<TExtraKey> Extras;
    bool Deleted = false;
};

// One listing of a track in a playlist. TrackID is the run-time id of this listing, unique in the
// application.
struct TEntry {
    std::shared_ptr<TLibTrack> Track;
    std::int32_t TrackID = 0;
};

// What a playlist's tracks add up to.
struct TPlaylistTotals {
    std::int64_t TimeMs = 0;
    double Bytes = 0;
};

struct TLibPlaylist {
    std::int32_t PlaylistID = 0;     // "Playlist ID"
    std::uint64_t PersistentID = 0;  // "Playlist Persistent ID"
    std::string Name;
    bool Master = false;  // the library playlist
    bool Visible = true;
    bool Folder = false;
    bool Smart = false;  // carries smart rules ("Smart Info"); never true for a folder
    std::int32_t DistinguishedKind = 0;
    ITUserPlaylistSpecialKind SpecialKind =
        ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone;
    // Not in the XML: kept while the application runs.
    bool Shuffle = false;
    bool Shared = false;
    ITPlaylistRepeatMode SongRepeat = ITPlaylistRepeatMode::ITPlaylistRepeatModeOff;
    std::shared_ptr<TLibPlaylist> Parent;  // the folder that holds it; null at the top level

    std::vector<TEntry> Items;  // in order; derived for some (HasDerivedItems, TLibrary::ItemsOf)
    std::vector<TExtraKey> Extras;
    bool Deleted = false;

    // Bookkeeping of TLibrary.
    std::uint64_t SeenDeletions = 0;
    std::uint64_t DerivedVersion = ~std::uint64_t{0};
    std::uint64_t TotalsVersion = ~std::uint64_t{0};  // the version Totals were summed at
    TPlaylistTotals Totals;
};

// A built-in playlist whose "Distinguished Kind" has no special kind in the scripting interface's
// enumeration (Voice Memos 17, the Downloaded lists 65 to 67 ...) is handed out with the special
// kind kOtherBuiltInBase + its distinguished kind: never None, never a value of the enumeration.
inline constexpr std::uint32_t kOtherBuiltInBase = 1000;

// Maps a "Distinguished Kind" of the XML to the special kind of the scripting interface (None for
// 0, kOtherBuiltInBase + kind for kinds without one of their own), and back (0 for None and
// Folder).
[[nodiscard]] ITUserPlaylistSpecialKind SpecialKindOfDistinguished(std::int32_t kind);
[[nodiscard]] std::int32_t DistinguishedOfSpecialKind(ITUserPlaylistSpecialKind kind);

// Whether the application keeps `playlist`'s tracks itself, by a rule over the library: a folder
// (what the playlists inside it hold) and the built-in Music, Movies, TV Shows, Videos, Podcasts
// and Audiobooks lists (the library's tracks of that kind).
[[nodiscard]] bool HasDerivedItems(const TLibPlaylist& playlist);
// Whether `track` belongs in the built-in list of special kind `kind` (one that HasDerivedItems
// accepts).
[[nodiscard]] bool BelongsToBuiltIn(const TLibTrack& track, ITUserPlaylistSpecialKind kind);

class TLibrary {
public:
    TLibrary();

    // Library-wide values of the XML.
    std::string ApplicationVersion = "12.13.0.9";
    std::string MusicFolder;  // a file URL, as the XML holds it
    std::uint64_t LibraryPersistentID = 0;
    std::int64_t Features = 5;
    bool ShowContentRatings = true;
    std::vector<TExtraKey> Extras;

    // The library playlist: every track, in the library's order.
    [[nodiscard]] const std::shared_ptr<TLibPlaylist>& Master() const noexcept { return FMaster; }
    // Every other playlist, in the source's order: a folder always comes before what it holds.
    [[nodiscard]] const std::vector<std::shared_ptr<TLibPlaylist>>& Playlists() const noexcept {
        return FPlaylists;
    }
    // The tracks of `playlist` in order, without deleted tracks; for a folder, the tracks of the
    // playlists inside it (each once, in the order first met); for the built-in lists of
    // HasDerivedItems, the library's tracks of their kind, in library order.
    [[nodiscard]] const std::vector<TEntry>& ItemsOf(TLibPlaylist& playlist);
    [[nodiscard]] std::size_t TrackCount() { return ItemsOf(*FMaster).size(); }
    // The total time and size of what ItemsOf gives, summed once for each version of the library
    // (a playlist's Duration, Size and Time are asked one after the other).
    [[nodiscard]] const TPlaylistTotals& TotalsOf(TLibPlaylist& playlist);

    // Adds `track` at the end of the library, giving it a database id and a persistent id when it
    // has none. Throws EInvalidArgument when its database id is taken.
    TEntry AddTrack(std::shared_ptr<TLibTrack> track);
    // The track of database id `id`, or null.
    [[nodiscard]] std::shared_ptr<TLibTrack> FindTrack(std::int32_t id) const;
    // The file track whose media file is at `location`, or null.
    [[nodiscard]] std::shared_ptr<TLibTrack> FindFileTrack(const std::string& location) const;
    // Removes `track` from the library and every playlist; it is marked deleted.
    void DeleteTrack(const std::shared_ptr<TLibTrack>& track);
    // Points file track `track` at the media file at `location`.
    void Relocate(const std::shared_ptr<TLibTrack>& track, const std::string& location);

    // A new playlist (or folder) at the end of the list, inside `parent` (a folder) or at the top
    // level. Ids are given when `playlist` has none; `playlist` may be prepared by the caller.
    std::shared_ptr<TLibPlaylist> AddPlaylist(std::shared_ptr<TLibPlaylist> playlist);
    // Removes `playlist` and, for a folder, everything inside it; they are marked deleted.
    void DeletePlaylist(const std::shared_ptr<TLibPlaylist>& playlist);
    // Appends `track` to a playlist that holds its items itself (not a folder).
    TEntry AppendToPlaylist(TLibPlaylist& playlist, const std::shared_ptr<TLibTrack>& track);
    // Removes the listing `trackId` from `playlist`; false when it is not there.
    bool RemoveFromPlaylist(TLibPlaylist& playlist, std::int32_t trackId);
    // The playlist of id `id` (the master included), or null.
    [[nodiscard]] std::shared_ptr<TLibPlaylist> FindPlaylist(std::int32_t id) const;

    // A copy that shares no track or playlist with this library: every track and playlist copied,
    // with the folder tree, the listings (and their ids), the id counters and the version kept.
    // Deleted tracks are left out of the listings.
    [[nodiscard]] TLibrary Clone() const;

    // Puts the playlists in an order the application keeps: every folder before what it holds.
    // A parent that is not a folder of this library, or that would make a cycle, makes the
    // playlist top-level.
    void NormalizeTree();

    // A fresh id for a track or playlist, a listing, and a persistent id.
    [[nodiscard]] std::int32_t NewDatabaseId() { return ++FLastId; }
    // Records that `id` is in use, so that NewDatabaseId never gives it.
    void NoteId(std::int32_t id) noexcept {
        if (id > FLastId) FLastId = id;
    }
    [[nodiscard]] std::int32_t NewEntryId() { return ++FLastEntryId; }
    [[nodiscard]] std::uint64_t NewPersistentId();
    // Counts every change; a save records the value it saved.
    [[nodiscard]] std::uint64_t Version() const noexcept { return FVersion; }
    void Touch() noexcept { ++FVersion; }

private:
    std::shared_ptr<TLibPlaylist> FMaster;
    std::vector<std::shared_ptr<TLibPlaylist>> FPlaylists;
    std::unordered_map<std::int32_t, std::shared_ptr<TLibTrack>> FTrackById;
    // Keys view the tracks' own Location, which does not change once a track is in the library.
    std::unordered_map<std::string_view, std::shared_ptr<TLibTrack>> FFileTrackByLocation;
    std::int32_t FLastId = 0;
    std::int32_t FLastEntryId = 0;
    std::uint64_t FDeletions = 0;
    std::uint64_t FVersion = 0;
    std::uint64_t FRandomState;
};

}  // namespace lyra::standin
