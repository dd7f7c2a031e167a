// The dispatch identifiers (DISPIDs) of the members of the application's scripting interface that
// this program calls, and its class's ProgID: facts of the published interface, shared by the COM
// backend (which calls them) and the test server (which answers them). The property lists are
// tables for X-macros: each row names a property, its C++ type and its DISPID, so that the caller
// and the server are written from one list. Platform-neutral constants only; no state.
#pragma once

#include <cstdint>

namespace lyra::comwin {

using TDispId = std::int32_t;

// The class of the application; ProgID of the registry.
inline constexpr const wchar_t* kApplicationProgId = L"iTunes.Application";

// The default member of a collection (its indexed Item).
inline constexpr TDispId kDispIdValue = 0;

namespace dispid {
// IITObject
inline constexpr TDispId ObjectName = 0x60020001;
inline constexpr TDispId ObjectIndex = 0x60020003;
inline constexpr TDispId ObjectSourceID = 0x60020004;
inline constexpr TDispId ObjectPlaylistID = 0x60020005;
inline constexpr TDispId ObjectTrackID = 0x60020006;
inline constexpr TDispId ObjectTrackDatabaseID = 0x60020007;

// IiTunes
inline constexpr TDispId AppCreatePlaylist = 0x60020011;
inline constexpr TDispId AppQuit = 0x60020016;
inline constexpr TDispId AppBrowserWindow = 0x60020033;
inline constexpr TDispId AppLibrarySource = 0x60020035;
inline constexpr TDispId AppLibraryPlaylist = 0x60020036;
inline constexpr TDispId AppVersion = 0x6002003A;
inline constexpr TDispId AppCreateFolder = 0x6002004D;
// CanSetShuffle and CanSetSongRepeat are found by name (GetIDsOfNames): their DISPIDs are not
// among the facts we have.
inline constexpr const wchar_t* AppCanSetShuffleName = L"CanSetShuffle";
inline constexpr const wchar_t* AppCanSetSongRepeatName = L"CanSetSongRepeat";

// IITBrowserWindow
inline constexpr TDispId WindowMinimized = 0x60020005;

// IITSource
inline constexpr TDispId SourceKind = 0x60030000;
inline constexpr TDispId SourcePlaylists = 0x60030003;

// IITTrackCollection, IITPlaylistCollection
inline constexpr TDispId CollectionCount = 0x60020000;
inline constexpr TDispId CollectionItem = kDispIdValue;

// IITOperationStatus
inline constexpr TDispId StatusInProgress = 0x60020000;
inline constexpr TDispId StatusTracks = 0x60020001;

// IITPlaylist
inline constexpr TDispId PlaylistDelete = 0x60030000;
inline constexpr TDispId PlaylistKind = 0x60030004;
inline constexpr TDispId PlaylistSource = 0x60030005;
inline constexpr TDispId PlaylistDuration = 0x60030006;
inline constexpr TDispId PlaylistShuffle = 0x60030007;
inline constexpr TDispId PlaylistSize = 0x60030009;
inline constexpr TDispId PlaylistSongRepeat = 0x6003000A;
inline constexpr TDispId PlaylistTime = 0x6003000C;
inline constexpr TDispId PlaylistVisible = 0x6003000D;
inline constexpr TDispId PlaylistTracks = 0x6003000E;

// IITLibraryPlaylist and IITUserPlaylist
inline constexpr TDispId PlaylistAddFile = 0x60040000;
inline constexpr TDispId PlaylistAddURL = 0x60040002;
inline constexpr TDispId PlaylistAddTrack = 0x60040003;
// IITUserPlaylist
inline constexpr TDispId UserPlaylistShared = 0x60040004;
inline constexpr TDispId UserPlaylistSmart = 0x60040006;
inline constexpr TDispId UserPlaylistSpecialKind = 0x60040007;
inline constexpr TDispId UserPlaylistParent = 0x60040008;
inline constexpr TDispId UserPlaylistCreatePlaylist = 0x60040009;
inline constexpr TDispId UserPlaylistCreateFolder = 0x6004000A;

// IITTrack
inline constexpr TDispId TrackDelete = 0x60030000;
inline constexpr TDispId TrackKind = 0x60030003;
inline constexpr TDispId TrackPlaylist = 0x60030004;
}  // namespace dispid

// The value properties of the track interfaces: RO(Name, Type, DispId) for a read-only one,
// RW(Name, Type, DispId) for one with a setter Set<Name>.
#define LYRA_IITTRACK_PROPERTIES(RO, RW)           \
    RW(Name, std::string, 0x60020001)              \
    RO(Index, std::int32_t, 0x60020003)            \
    RO(sourceID, std::int32_t, 0x60020004)         \
    RO(playlistID, std::int32_t, 0x60020005)       \
    RO(trackID, std::int32_t, 0x60020006)          \
    RO(TrackDatabaseID, std::int32_t, 0x60020007)  \
    RW(Album, std::string, 0x60030005)             \
    RW(Artist, std::string, 0x60030007)            \
    RO(BitRate, std::int32_t, 0x60030009)          \
    RW(BPM, std::int32_t, 0x6003000A)              \
    RW(Comment, std::string, 0x6003000C)           \
    RW(Compilation, bool, 0x6003000E)              \
    RW(Composer, std::string, 0x60030010)          \
    RO(DateAdded, double, 0x60030012)              \
    RW(DiscCount, std::int32_t, 0x60030013)        \
    RW(DiscNumber, std::int32_t, 0x60030015)       \
    RO(Duration, std::int32_t, 0x60030017)         \
    RW(Enabled, bool, 0x60030018)                  \
    RW(EQ, std::string, 0x6003001A)                \
    RW(Finish, std::int32_t, 0x6003001C)           \
    RW(Genre, std::string, 0x6003001E)             \
    RW(Grouping, std::string, 0x60030020)          \
    RO(KindAsString, std::string, 0x60030022)      \
    RO(ModificationDate, double, 0x60030023)       \
    RW(PlayedCount, std::int32_t, 0x60030024)      \
    RW(PlayedDate, double, 0x60030026)             \
    RO(PlayOrderIndex, std::int32_t, 0x60030028)   \
    RW(Rating, std::int32_t, 0x60030029)           \
    RO(SampleRate, std::int32_t, 0x6003002B)       \
    RO(Size, std::int32_t, 0x6003002C)             \
    RW(Start, std::int32_t, 0x6003002D)            \
    RO(Time, std::string, 0x6003002F)              \
    RW(TrackCount, std::int32_t, 0x60030030)       \
    RW(TrackNumber, std::int32_t, 0x60030032)      \
    RW(VolumeAdjustment, std::int32_t, 0x60030034) \
    RW(Year, std::int32_t, 0x60030036)

#define LYRA_IITFILEORCDTRACK_PROPERTIES(RO, RW)  \
    RW(Location, std::string, 0x60040000)         \
    RO(Podcast, bool, 0x60040002)                 \
    RW(RememberBookmark, bool, 0x60040004)        \
    RW(ExcludeFromShuffle, bool, 0x60040006)      \
    RW(Lyrics, std::string, 0x60040008)           \
    RW(Category, std::string, 0x6004000A)         \
    RW(Description, std::string, 0x6004000C)      \
    RW(LongDescription, std::string, 0x6004000E)  \
    RW(BookmarkTime, std::int32_t, 0x60040010)    \
    RW(VideoKind, ITVideoKind, 0x60040012)        \
    RW(SkippedCount, std::int32_t, 0x60040014)    \
    RW(SkippedDate, double, 0x60040016)           \
    RW(PartOfGaplessAlbum, bool, 0x60040018)      \
    RW(AlbumArtist, std::string, 0x6004001A)      \
    RW(Show, std::string, 0x6004001C)             \
    RW(SeasonNumber, std::int32_t, 0x6004001E)    \
    RW(EpisodeID, std::string, 0x60040020)        \
    RW(EpisodeNumber, std::int32_t, 0x60040022)   \
    RO(Size64High, std::int32_t, 0x60040024)      \
    RO(Size64Low, std::int32_t, 0x60040025)       \
    RW(Unplayed, bool, 0x60040026)                \
    RW(SortAlbum, std::string, 0x60040028)        \
    RW(SortAlbumArtist, std::string, 0x6004002A)  \
    RW(SortArtist, std::string, 0x6004002C)       \
    RW(SortComposer, std::string, 0x6004002E)     \
    RW(SortName, std::string, 0x60040030)         \
    RW(SortShow, std::string, 0x60040032)         \
    RW(AlbumRating, std::int32_t, 0x60040035)     \
    RO(AlbumRatingKind, ITRatingKind, 0x60040037) \
    RO(ratingKind, ITRatingKind, 0x60040038)

#define LYRA_IITURLTRACK_PROPERTIES(RO, RW)       \
    RW(URL, std::string, 0x60040000)              \
    RO(Podcast, bool, 0x60040002)                 \
    RW(Category, std::string, 0x60040005)         \
    RW(Description, std::string, 0x60040007)      \
    RW(LongDescription, std::string, 0x60040009)  \
    RW(AlbumRating, std::int32_t, 0x6004000C)     \
    RO(AlbumRatingKind, ITRatingKind, 0x6004000E) \
    RO(ratingKind, ITRatingKind, 0x6004000F)

// The value properties of playlists (IITObject's and IITPlaylist's, and IITUserPlaylist's own).
#define LYRA_IITPLAYLIST_PROPERTIES(RO, RW)          \
    RW(Name, std::string, 0x60020001)                \
    RO(Index, std::int32_t, 0x60020003)              \
    RO(sourceID, std::int32_t, 0x60020004)           \
    RO(playlistID, std::int32_t, 0x60020005)         \
    RO(trackID, std::int32_t, 0x60020006)            \
    RO(TrackDatabaseID, std::int32_t, 0x60020007)    \
    RO(Duration, std::int32_t, 0x60030006)           \
    RW(Shuffle, bool, 0x60030007)                    \
    RO(Size, double, 0x60030009)                     \
    RW(SongRepeat, ITPlaylistRepeatMode, 0x6003000A) \
    RO(Time, std::string, 0x6003000C)                \
    RO(Visible, bool, 0x6003000D)

#define LYRA_IITUSERPLAYLIST_PROPERTIES(RO, RW) \
    RW(Shared, bool, 0x60040004)                \
    RO(Smart, bool, 0x60040006)                 \
    RO(SpecialKind, ITUserPlaylistSpecialKind, 0x60040007)

// The value properties of the library source (IITObject's).
#define LYRA_IITSOURCE_PROPERTIES(RO, RW)         \
    RW(Name, std::string, 0x60020001)             \
    RO(Index, std::int32_t, 0x60020003)           \
    RO(sourceID, std::int32_t, 0x60020004)        \
    RO(playlistID, std::int32_t, 0x60020005)      \
    RO(trackID, std::int32_t, 0x60020006)         \
    RO(TrackDatabaseID, std::int32_t, 0x60020007) \
    RO(Kind, ITSourceKind, 0x60030000)

}  // namespace lyra::comwin
