// The music application's scripting interface: the interfaces, enumerations and identifiers of its
// type library, as abstract C++ classes over the COM-shaped layer (itunes/Com.h). Every interface
// is held through com::TComPtr. Collections count from 1. A failing call throws EiTunesError
// carrying the HRESULT. The derived views of an object (a track's IITFileOrCDTrack or IITURLTrack
// form, a playlist's IITUserPlaylist or IITLibraryPlaylist form) are obtained with
// com::Query<View>(object), which gives null when the object is not of that kind. Text is UTF-8;
// dates are OLE Automation dates (days since 1899-12-30, local time); Booleans are bool;
// enumerations are 32-bit unsigned values. Written from the published description of the interface;
// identifiers and enumeration values are facts of that interface. Thread affinity: an application
// object and everything obtained from it are used by one thread at a time; its events may arrive on
// any thread. Ownership: reference counted (TComPtr).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "itunes/Com.h"

namespace lyra {

using com::TComPtr;

// --- Enumerations
// --------------------------------------------------------------------------------- Values of the
// type library. Those marked so are stored in snapshot databases: do not renumber.

// Stored on disk (Track.Kind): do not renumber.
enum class ITTrackKind : std::uint32_t {
    ITTrackKindUnknown = 0,
    ITTrackKindFile = 1,
    ITTrackKindCD = 2,
    ITTrackKindURL = 3,
    ITTrackKindDevice = 4,
    ITTrackKindSharedLibrary = 5,
};

// Stored on disk (Playlist.Kind): do not renumber.
enum class ITPlaylistKind : std::uint32_t {
    ITPlaylistKindUnknown = 0,
    ITPlaylistKindLibrary = 1,
    ITPlaylistKindUser = 2,
    ITPlaylistKindCD = 3,
    ITPlaylistKindDevice = 4,
    ITPlaylistKindRadioTuner = 5,
};

// Stored on disk (Playlist.SpecialKind): do not renumber.
enum class ITUserPlaylistSpecialKind : std::uint32_t {
    ITUserPlaylistSpecialKindNone = 0,
    ITUserPlaylistSpecialKindPurchasedMusic = 1,
    ITUserPlaylistSpecialKindPartyShuffle = 2,
    ITUserPlaylistSpecialKindPodcasts = 3,
    ITUserPlaylistSpecialKindFolder = 4,
    ITUserPlaylistSpecialKindVideos = 5,
    ITUserPlaylistSpecialKindMusic = 6,
    ITUserPlaylistSpecialKindMovies = 7,
    ITUserPlaylistSpecialKindTVShows = 8,
    ITUserPlaylistSpecialKindAudiobooks = 9,
    ITUserPlaylistSpecialKindiTunesU = 10,
    ITUserPlaylistSpecialKindGenius = 11,
};

// Stored on disk (Track.VideoKind): do not renumber.
enum class ITVideoKind : std::uint32_t {
    ITVideoKindNone = 0,
    ITVideoKindMovie = 1,
    ITVideoKindMusicVideo = 2,
    ITVideoKindTVShow = 3,
};

// Stored on disk (Track.RatingKind, Track.AlbumRatingKind): do not renumber.
enum class ITRatingKind : std::uint32_t {
    ITRatingKindUser = 0,
    ITRatingKindComputed = 1,
};

// Stored on disk (Playlist.SongRepeat): do not renumber.
enum class ITPlaylistRepeatMode : std::uint32_t {
    ITPlaylistRepeatModeOff = 0,
    ITPlaylistRepeatModeOne = 1,
    ITPlaylistRepeatModeAll = 2,
};

enum class ITCOMDisabledReason : std::uint32_t {
    ITCOMDisabledReasonOther = 0,
    ITCOMDisabledReasonDialog = 1,
    ITCOMDisabledReasonQuitting = 2,
};

enum class ITSourceKind : std::uint32_t {
    ITSourceKindUnknown = 0,
    ITSourceKindLibrary = 1,
    ITSourceKindIPod = 2,
    ITSourceKindAudioCD = 3,
    ITSourceKindMP3CD = 4,
    ITSourceKindDevice = 5,
    ITSourceKindRadioTuner = 6,
    ITSourceKindSharedLibrary = 7,
};

// The DISPIDs of the events of _IiTunesEvents.
enum class ITEvent : com::DISPID {
    ITEventDatabaseChanged = 1,
    ITEventPlayerPlay = 2,
    ITEventPlayerStop = 3,
    ITEventPlayerPlayingTrackChanged = 4,
    ITEventUserInterfaceEnabled = 5,
    ITEventCOMCallsDisabled = 6,
    ITEventCOMCallsEnabled = 7,
    ITEventQuitting = 8,
    ITEventAboutToPromptUserToQuit = 9,
    ITEventSoundVolumeChanged = 10,
};

// Result codes of the application's own failures.
inline constexpr com::HRESULT ITUNES_E_USERCANCEL = com::MakeHResult(0xA0040201);
inline constexpr com::HRESULT ITUNES_E_OBJECTDELETED = com::MakeHResult(0xA0040202);
inline constexpr com::HRESULT ITUNES_E_OBJECTLOCKED = com::MakeHResult(0xA0040203);
inline constexpr com::HRESULT ITUNES_E_CONVERSIONINPROGRESS = com::MakeHResult(0xA0040204);
inline constexpr com::HRESULT ITUNES_E_MUSICSTOREDISABLED = com::MakeHResult(0xA0040205);
inline constexpr com::HRESULT ITUNES_E_OBJECTEXISTS = com::MakeHResult(0xA0040206);
inline constexpr com::HRESULT ITUNES_E_PODCASTSDISABLED = com::MakeHResult(0xA0040207);

// The event interface of the application, and its class.
inline constexpr com::TGuid DIID__IiTunesEvents =
    com::TGuid::Parse("{5846EB78-317E-4B6F-B0C3-11EE8C8FEEF2}");
inline constexpr com::TGuid CLASS_iTunesApp =
    com::TGuid::Parse("{DC0C2640-1415-4644-875C-6F4D769839BA}");

class IITObject;
class IITSource;
class IITPlaylist;
class IITLibraryPlaylist;
class IITUserPlaylist;
class IITTrack;
class IITFileOrCDTrack;
class IITURLTrack;
class IITTrackCollection;
class IITPlaylistCollection;
class IITOperationStatus;
class IITBrowserWindow;
class IiTunes;

// --- Interfaces
// -----------------------------------------------------------------------------------

// Base of sources, playlists and tracks: the name and the four run-time ids.
class IITObject : public com::IDispatch {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{9FAB0E27-70D7-4E3A-9965-B0C8B8869BB6}");
    virtual std::string Name() = 0;
    virtual void SetName(const std::string& name) = 0;
    // Position in the application's own order, from 1.
    virtual std::int32_t Index() = 0;
    // Never 0.
    virtual std::int32_t sourceID() = 0;
    // 0 for a source.
    virtual std::int32_t playlistID() = 0;
    // 0 for sources and playlists; unique only within the track's playlist.
    virtual std::int32_t trackID() = 0;
    // 0 for sources and playlists; the same for one track in every playlist that lists it.
    virtual std::int32_t TrackDatabaseID() = 0;
};

class IITSource : public IITObject {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{AEC1C4D3-AEF1-4255-B892-3E3D13ADFDF9}");
    virtual ITSourceKind Kind() = 0;
    // Every playlist of the source: for the library source the library playlist first, then the
    // special, smart and user playlists and folders, a folder always before what it holds.
    virtual TComPtr<IITPlaylistCollection> Playlists() = 0;
};

class IITTrackCollection : public com::IDispatch {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{755D76F1-6B85-4CE4-8F5F-F88D9743DCD8}");
    virtual std::int32_t Count() = 0;
    // Item 1 to Count; any other index fails with DISP_E_BADINDEX.
    virtual TComPtr<IITTrack> Item(std::int32_t index) = 0;
};

class IITPlaylistCollection : public com::IDispatch {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{FF194254-909D-4437-9C50-3AAC2AE6305C}");
    virtual std::int32_t Count() = 0;
    // Item 1 to Count; any other index fails with DISP_E_BADINDEX.
    virtual TComPtr<IITPlaylist> Item(std::int32_t index) = 0;
};

class IITPlaylist : public IITObject {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{3D5E072F-2A77-4B17-9E73-E03B77CCCCA9}");
    // Removes the playlist (a folder with everything inside it).
    virtual void Delete() = 0;
    virtual ITPlaylistKind Kind() = 0;
    virtual TComPtr<IITSource> Source() = 0;
    // Total length of its tracks, in seconds.
    virtual std::int32_t Duration() = 0;
    virtual bool Shuffle() = 0;
    // Writable only where IiTunes::CanSetShuffle says so.
    virtual void SetShuffle(bool shuffle) = 0;
    // Total size of its tracks, in bytes.
    virtual double Size() = 0;
    virtual ITPlaylistRepeatMode SongRepeat() = 0;
    // Writable only where IiTunes::CanSetSongRepeat says so.
    virtual void SetSongRepeat(ITPlaylistRepeatMode repeat) = 0;
    // Total length as text ("3:25", "1:02:03").
    virtual std::string Time() = 0;
    virtual bool Visible() = 0;
    virtual TComPtr<IITTrackCollection> Tracks() = 0;
};

class IITLibraryPlaylist : public IITPlaylist {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{53AE1704-491C-4289-94A0-958815675A3D}");
    // Starts adding the media file at `path`; the operation's Tracks hold the new track once it is
    // no longer in progress.
    virtual TComPtr<IITOperationStatus> AddFile(const std::string& path) = 0;
    // Adds a streaming address and returns its new track.
    virtual TComPtr<IITURLTrack> AddURL(const std::string& url) = 0;
    // `track` holds the dispatch interface of a track of this application.
    virtual TComPtr<IITTrack> AddTrack(const com::TVariant& track) = 0;
};

class IITUserPlaylist : public IITPlaylist {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{0A504DED-A0B5-465A-8A94-50E20D7DF692}");
    virtual TComPtr<IITOperationStatus> AddFile(const std::string& path) = 0;
    virtual TComPtr<IITURLTrack> AddURL(const std::string& url) = 0;
    // Adds the track held (as its dispatch interface) by `track` to the end of the playlist and
    // returns it as listed here.
    virtual TComPtr<IITTrack> AddTrack(const com::TVariant& track) = 0;
    virtual bool Shared() = 0;
    virtual void SetShared(bool shared) = 0;
    virtual bool Smart() = 0;
    virtual ITUserPlaylistSpecialKind SpecialKind() = 0;
    // The folder that holds the playlist; null at the top level.
    virtual TComPtr<IITUserPlaylist> Parent() = 0;
    // New playlist or folder inside this folder.
    virtual TComPtr<IITPlaylist> CreatePlaylist(const std::string& name) = 0;
    virtual TComPtr<IITPlaylist> CreateFolder(const std::string& name) = 0;
};

class IITOperationStatus : public com::IDispatch {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{206479C9-FE32-4F9B-A18A-475AC939B479}");
    virtual bool InProgress() = 0;
    // The tracks the operation produced; fails with E_PENDING while it is in progress.
    virtual TComPtr<IITTrackCollection> Tracks() = 0;
};

class IITTrack : public IITObject {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{4CB0915D-1E54-4727-BAF3-CE6CC9A225A1}");
    // From the library playlist: removes the track from the library and every playlist. From
    // another playlist: removes this entry from that playlist.
    virtual void Delete() = 0;
    virtual ITTrackKind Kind() = 0;
    // The playlist the track object was obtained from.
    virtual TComPtr<IITPlaylist> Playlist() = 0;
    virtual std::string Album() = 0;
    virtual std::string Artist() = 0;
    virtual std::int32_t BitRate() = 0;  // kbps
    virtual std::int32_t BPM() = 0;
    virtual std::string Comment() = 0;
    virtual bool Compilation() = 0;
    virtual std::string Composer() = 0;
    virtual double DateAdded() = 0;
    virtual std::int32_t DiscCount() = 0;
    virtual std::int32_t DiscNumber() = 0;
    virtual std::int32_t Duration() = 0;  // seconds
    virtual bool Enabled() = 0;
    virtual std::string EQ() = 0;
    virtual std::int32_t Finish() = 0;  // seconds
    virtual std::string Genre() = 0;
    virtual std::string Grouping() = 0;
    virtual std::string KindAsString() = 0;
    virtual double ModificationDate() = 0;
    virtual std::int32_t PlayedCount() = 0;
    virtual double PlayedDate() = 0;  // 0 when never played
    virtual std::int32_t PlayOrderIndex() = 0;
    virtual std::int32_t Rating() = 0;      // 0..100
    virtual std::int32_t SampleRate() = 0;  // Hz
    virtual std::int32_t Size() = 0;        // bytes, 32-bit (see IITFileOrCDTrack::Size64High/Low)
    virtual std::int32_t Start() = 0;       // seconds
    virtual std::string Time() = 0;
    virtual std::int32_t TrackCount() = 0;
    virtual std::int32_t TrackNumber() = 0;
    virtual std::int32_t VolumeAdjustment() = 0;  // -100..100 per cent
    virtual std::int32_t Year() = 0;

    // The properties a script may set (the others are the application's own: DateAdded,
    // ModificationDate, the sizes, times and rates of the media, Kind, the ids...). A setter may
    // fail with ITUNES_E_OBJECTLOCKED for a property the application keeps locked.
    virtual void SetAlbum(const std::string& value) = 0;
    virtual void SetArtist(const std::string& value) = 0;
    virtual void SetBPM(std::int32_t value) = 0;
    virtual void SetComment(const std::string& value) = 0;
    virtual void SetCompilation(bool value) = 0;
    virtual void SetComposer(const std::string& value) = 0;
    virtual void SetDiscCount(std::int32_t value) = 0;
    virtual void SetDiscNumber(std::int32_t value) = 0;
    virtual void SetEnabled(bool value) = 0;
    virtual void SetEQ(const std::string& value) = 0;
    virtual void SetFinish(std::int32_t value) = 0;
    virtual void SetGenre(const std::string& value) = 0;
    virtual void SetGrouping(const std::string& value) = 0;
    virtual void SetPlayedCount(std::int32_t value) = 0;
    virtual void SetPlayedDate(double value) = 0;
    // Makes the rating the user's own (ratingKind becomes ITRatingKindUser).
    virtual void SetRating(std::int32_t value) = 0;
    virtual void SetStart(std::int32_t value) = 0;
    virtual void SetTrackCount(std::int32_t value) = 0;
    virtual void SetTrackNumber(std::int32_t value) = 0;
    virtual void SetVolumeAdjustment(std::int32_t value) = 0;
    virtual void SetYear(std::int32_t value) = 0;
};

class IITFileOrCDTrack : public IITTrack {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{00D7FE99-7868-4CC7-AD9E-ACFD70D09566}");
    // Full path of the media file; empty when there is none.
    virtual std::string Location() = 0;
    virtual bool Podcast() = 0;
    virtual bool RememberBookmark() = 0;
    virtual bool ExcludeFromShuffle() = 0;
    virtual std::string Lyrics() = 0;
    virtual std::string Category() = 0;
    virtual std::string Description() = 0;
    virtual std::string LongDescription() = 0;
    virtual std::int32_t BookmarkTime() = 0;
    virtual ITVideoKind VideoKind() = 0;
    virtual std::int32_t SkippedCount() = 0;
    virtual double SkippedDate() = 0;
    virtual bool PartOfGaplessAlbum() = 0;
    virtual std::string AlbumArtist() = 0;
    virtual std::string Show() = 0;
    virtual std::int32_t SeasonNumber() = 0;
    virtual std::string EpisodeID() = 0;
    virtual std::int32_t EpisodeNumber() = 0;
    virtual std::int32_t Size64High() = 0;
    virtual std::int32_t Size64Low() = 0;  // the low 32 bits, as a signed value
    virtual bool Unplayed() = 0;
    virtual std::string SortAlbum() = 0;
    virtual std::string SortAlbumArtist() = 0;
    virtual std::string SortArtist() = 0;
    virtual std::string SortComposer() = 0;
    virtual std::string SortName() = 0;
    virtual std::string SortShow() = 0;
    virtual std::int32_t AlbumRating() = 0;
    virtual ITRatingKind AlbumRatingKind() = 0;
    virtual ITRatingKind ratingKind() = 0;

    // The properties a script may set; as for IITTrack.
    virtual void SetLocation(const std::string& value) = 0;
    virtual void SetRememberBookmark(bool value) = 0;
    virtual void SetExcludeFromShuffle(bool value) = 0;
    virtual void SetLyrics(const std::string& value) = 0;
    virtual void SetCategory(const std::string& value) = 0;
    virtual void SetDescription(const std::string& value) = 0;
    virtual void SetLongDescription(const std::string& value) = 0;
    virtual void SetBookmarkTime(std::int32_t value) = 0;
    virtual void SetVideoKind(ITVideoKind value) = 0;
    virtual void SetSkippedCount(std::int32_t value) = 0;
    virtual void SetSkippedDate(double value) = 0;
    virtual void SetPartOfGaplessAlbum(bool value) = 0;
    virtual void SetAlbumArtist(const std::string& value) = 0;
    virtual void SetShow(const std::string& value) = 0;
    virtual void SetSeasonNumber(std::int32_t value) = 0;
    virtual void SetEpisodeID(const std::string& value) = 0;
    virtual void SetEpisodeNumber(std::int32_t value) = 0;
    virtual void SetUnplayed(bool value) = 0;
    virtual void SetSortAlbum(const std::string& value) = 0;
    virtual void SetSortAlbumArtist(const std::string& value) = 0;
    virtual void SetSortArtist(const std::string& value) = 0;
    virtual void SetSortComposer(const std::string& value) = 0;
    virtual void SetSortName(const std::string& value) = 0;
    virtual void SetSortShow(const std::string& value) = 0;
    // Makes the album rating the user's own (AlbumRatingKind becomes ITRatingKindUser).
    virtual void SetAlbumRating(std::int32_t value) = 0;
};

class IITURLTrack : public IITTrack {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{1116E3B5-29FD-4393-A7BD-454E5E327900}");
    virtual std::string URL() = 0;
    virtual bool Podcast() = 0;
    virtual std::string Category() = 0;
    virtual std::string Description() = 0;
    virtual std::string LongDescription() = 0;
    virtual std::int32_t AlbumRating() = 0;
    virtual ITRatingKind AlbumRatingKind() = 0;
    virtual ITRatingKind ratingKind() = 0;

    // The properties a script may set; as for IITTrack.
    virtual void SetURL(const std::string& value) = 0;
    virtual void SetCategory(const std::string& value) = 0;
    virtual void SetDescription(const std::string& value) = 0;
    virtual void SetLongDescription(const std::string& value) = 0;
    virtual void SetAlbumRating(std::int32_t value) = 0;
};

class IITBrowserWindow : public com::IDispatch {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{C999F455-C4D5-4AA4-8277-F99753699974}");
    virtual bool Minimized() = 0;
    virtual void SetMinimized(bool minimized) = 0;
};

// The application. Also answers IConnectionPointContainer for its events (DIID__IiTunesEvents).
class IiTunes : public com::IDispatch {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{9DD6680B-3EDC-40DB-A771-E6FE4832E34A}");
    virtual TComPtr<IITSource> LibrarySource() = 0;
    virtual TComPtr<IITLibraryPlaylist> LibraryPlaylist() = 0;
    virtual TComPtr<IITBrowserWindow> BrowserWindow() = 0;
    // New top-level user playlist or folder.
    virtual TComPtr<IITPlaylist> CreatePlaylist(const std::string& name) = 0;
    virtual TComPtr<IITPlaylist> CreateFolder(const std::string& name) = 0;
    // Whether a script may set the Shuffle, and the SongRepeat, of the playlist that `playlist`
    // holds (as its dispatch interface).
    virtual bool CanSetShuffle(const com::TVariant& playlist) = 0;
    virtual bool CanSetSongRepeat(const com::TVariant& playlist) = 0;
    // Asks the application to quit; every object obtained from it is dead afterwards.
    virtual void Quit() = 0;
    virtual std::string Version() = 0;
};

// Where the application object comes from: the stand-in for creating the application's class.
// Create() asks the current factory; the default one opens the stand-in application on the library
// chosen by itunes/standin/LibraryLocation.h. Tests replace the factory.
// Thread affinity: any thread; the factory itself is not locked against concurrent replacement.
class CoiTunesApp {
public:
    using TFactory = std::function<TComPtr<IiTunes>()>;

    CoiTunesApp() = delete;
    // A new application object; throws EiTunesError (or what the factory throws) when none can be
    // had.
    [[nodiscard]] static TComPtr<IiTunes> Create();
    // Installs `factory` (null restores the default) and returns the one it replaces.
    static TFactory SetFactory(TFactory factory);
};

}  // namespace lyra
