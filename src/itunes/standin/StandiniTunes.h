// The stand-in music application: an in-process application object that implements the scripting
// interfaces (iTunesLib_TLB.h) over a library (Library.h) kept as a Library XML file. It behaves as
// the real application is known to: 1-based live collections, a TrackDatabaseID that is the same
// wherever a track is listed, a trackID per listing, AddFile as an operation that is in progress
// while the media file is being read (on a thread of its own, MediaReader.h), AddURL, Delete
// shifting later items, playlists and folders created at the top level or inside a folder,
// AddTrack, a setter for every property a script may set (values out of a property's range fail
// with E_INVALIDARG), built-in playlists that cannot be deleted and whose Music, Movies, TV Shows,
// Videos, Podcasts and Audiobooks lists follow the library's tracks, cloud tracks (kind 0, the
// plain track view only), Quit (after which every call fails with RPC_E_SERVER_UNAVAILABLE), the
// browser window's Minimized, and events raised through the connection point of _IiTunesEvents.
// A smart playlist keeps the tracks it lists (its rules are not run). Beyond the scripting
// interface it offers ILibraryStore (a checkpoint that a restore keeps or returns to, and whether
// the library file can be written). Test hooks: make
// chosen calls fail, count calls, fire any event on the calling thread or on a new thread, keep add
// operations in progress for a fixed number of polls. Thread affinity: the application and its
// objects are used by one thread at a time (as the platform's apartment would serialise them).
// Events may be fired from any thread; the hooks are locked. Ownership: reference counted;
// scripting objects keep the application alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "itunes/LibraryStore.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/Library.h"
#include "itunes/standin/MediaReader.h"

namespace lyra::standin {

// How long InProgress waits for the read of an add operation's media file before it answers that
// the operation is still in progress (the call's own latency, as a cross-process call has).
inline constexpr std::chrono::milliseconds kAddFilePatience{20};

struct TStandinOptions {
    // How an add operation reports progress. Unset: in progress while its media file is being read
    // (InProgress waits up to kAddFilePatience for the read before it answers). A number (tests of
    // the waiting path): InProgress answers true exactly that many times, then false once the read
    // is done.
    std::optional<int> AddFilePolls;
    // Save the library to its file when the application quits (when it changed) and when a job
    // keeps its changes (ILibraryStore::Commit). False: only an explicit Save writes the file.
    bool SaveOnQuit = true;
    // The application's "copy files to the media folder when adding to the library" setting:
    // AddFile copies a media file from outside the library's media folder into it (under
    // "Music", then artist and album folders, as the application organises it) and the new track
    // refers to the copy. Nothing is copied while the library has no media folder (a library in
    // memory without a Music Folder and without a file).
    bool CopyFilesOnAdd = true;
};

// The copy-on-add setting of the stand-in that the front ends open: on, unless the environment
// variable LYRASAFE_COPY_ON_ADD is "0", "off", "no" or "false".
[[nodiscard]] bool CopyFilesOnAddSetting();

class TStandiniTunes final : public com::TEarlyBound<IiTunes>,
                             public com::IConnectionPointContainer,
                             public ILibraryStore {
public:
    // Opens the library file `libraryFile`: loads it when it exists, else starts empty (the file is
    // written on Save or Quit). Throws what loading throws.
    [[nodiscard]] static TComPtr<TStandiniTunes> Open(const std::filesystem::path& libraryFile,
                                                      TStandinOptions options = {});
    // An application over `library` in memory; with an empty `libraryFile` nothing is ever saved.
    [[nodiscard]] static TComPtr<TStandiniTunes> Create(std::shared_ptr<TLibrary> library,
                                                        std::filesystem::path libraryFile = {},
                                                        TStandinOptions options = {});
    ~TStandiniTunes() override;

    // IUnknown: IUnknown, IDispatch, IiTunes, IConnectionPointContainer, ILibraryStore.
    com::HRESULT QueryInterface(const com::TGuid& iid, void** object) override;
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override;
    // IDispatch: reached through its interfaces only (TEarlyBound).
    // IConnectionPointContainer: the point of DIID__IiTunesEvents.
    com::HRESULT FindConnectionPoint(const com::TGuid& iid, com::IConnectionPoint** point) override;

    // IiTunes
    TComPtr<IITSource> LibrarySource() override;
    TComPtr<IITLibraryPlaylist> LibraryPlaylist() override;
    TComPtr<IITBrowserWindow> BrowserWindow() override;
    TComPtr<IITPlaylist> CreatePlaylist(const std::string& name) override;
    TComPtr<IITPlaylist> CreateFolder(const std::string& name) override;
    // Raises OnQuittingEvent, saves the library when it changed (TStandinOptions::SaveOnQuit), and
    // ends the application.
    void Quit() override;
    std::string Version() override;
    // Every playlist of the application may be shuffled and repeated.
    bool CanSetShuffle(const com::TVariant& playlist) override;
    bool CanSetSongRepeat(const com::TVariant& playlist) override;

    // ILibraryStore. A library without a file has nothing to save: no problem, and Commit does
    // nothing. Between Checkpoint and Commit or Rollback the library is not saved when the
    // application quits or is released: a job that ends without either leaves the file as it was.
    // SaveProblem writes and removes a small file beside the library file to find out. Rollback
    // reads the library file again (a library without a file gets back a copy made in memory at
    // the checkpoint); what the file does not hold (lyrics read so far, Shuffle...) is not kept.
    std::string SaveProblem() override;
    void Checkpoint() override;
    void Commit() override;
    void Rollback() override;

    // --- Stand-in only --------------------------------------------------------------------------
    [[nodiscard]] TLibrary& Library() noexcept { return *FLibrary; }
    [[nodiscard]] const std::filesystem::path& LibraryFile() const noexcept { return FLibraryFile; }
    // The folder that AddFile copies media files into (TStandinOptions::CopyFilesOnAdd): the
    // library's Music Folder, else the folder of its file; empty when there is neither.
    [[nodiscard]] std::filesystem::path MediaFolder() const;
    // Whether the media file at `location` (absolute, in its lexically normal form) lies inside
    // the media folder; false when there is none. The folder's form is kept between calls.
    [[nodiscard]] bool InMediaFolder(const std::filesystem::path& location) const;
    // Writes the library to its file atomically; nothing when there is no file.
    void Save();
    [[nodiscard]] bool HasQuit() const noexcept { return FQuit.load(); }
    [[nodiscard]] bool Minimized() const noexcept { return FMinimized; }
    void SetAddFilePolls(std::optional<int> polls) noexcept { FOptions.AddFilePolls = polls; }

    // The next `times` calls of `member` ("Interface.Member", e.g. "IITFileOrCDTrack.Lyrics",
    // "IITLibraryPlaylist.AddFile") throw EiTunesError with `hr`; `times` < 0 means every call.
    void FailCall(std::string member, com::HRESULT hr, int times = 1);
    // Counting of calls per member, off until switched on.
    void CountCalls(bool on);
    [[nodiscard]] std::int64_t CallCount(std::string_view member) const;
    // Delivers event `event` with `args` (in the event's own order) to every connected sink, on
    // the calling thread.
    void FireEvent(ITEvent event, std::vector<com::TVariant> args = {});
    // The same on a new thread; the caller joins the returned thread (or lets it join itself).
    [[nodiscard]] std::jthread FireEventOnThread(ITEvent event,
                                                 std::vector<com::TVariant> args = {});

    // Called at the start of every scripting call by the application's objects: fails when the
    // application has quit, applies FailCall and counts.
    void Enter(const char* member);

private:
    TStandiniTunes(std::shared_ptr<TLibrary> library, std::filesystem::path libraryFile,
                   TStandinOptions options);
    // Fails unless `value` holds a live playlist of the application.
    void RequirePlaylist(const com::TVariant& value);

    std::atomic<std::uint32_t> FRefCount{0};
    std::shared_ptr<TLibrary> FLibrary;
    std::filesystem::path FLibraryFile;
    // InMediaFolder's media folder (normal, ending in a separator) and the Music Folder it is of.
    mutable std::optional<std::string> FMediaFolderOf;
    mutable std::filesystem::path FMediaFolderNormal;
    TStandinOptions FOptions;
    std::uint64_t FSavedVersion = 0;
    // Where Rollback finds the library as it was at the checkpoint, from Checkpoint to Commit or
    // Rollback: in its file (saved at the checkpoint; read again only when a rollback needs it,
    // so that a restore that succeeds costs no copy), or in a copy in memory for a library
    // without a file.
    enum class TCheckpoint { None, File, Memory };
    TCheckpoint FCheckpoint = TCheckpoint::None;
    std::optional<TLibrary> FCheckpointCopy;
    std::atomic<bool> FQuit{false};
    bool FMinimized = false;
    TComPtr<com::TConnectionPoint> FEvents;
    TMediaReader FMediaReader;

    struct TFailure {
        com::HRESULT Code;
        int Times;
    };
    std::atomic<bool> FHooksActive{false};
    mutable std::mutex FHookMutex;
    bool FCounting = false;
    std::map<std::string, TFailure, std::less<>> FFailures;
    std::map<std::string, std::int64_t, std::less<>> FCounts;

    friend class TAddOperation;
};

// Where a file track's properties come from when the application adds a media file: its tags and
// audio properties (MediaTags.h), else the file name. Fills `track`; false when the file cannot be
// read as audio. Defined in MediaFile.cpp.
bool ReadMediaFile(const std::filesystem::path& path, TLibTrack& track);
// The lyrics held in the tags of the media file at `path`; empty when there are none or the file
// cannot be read.
[[nodiscard]] std::string ReadLyrics(const std::filesystem::path& path);

}  // namespace lyra::standin
