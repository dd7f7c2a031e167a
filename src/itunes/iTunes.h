// TiTunes: one session with the music application, held by one job from its start to its end. It
// obtains the application object, listens for the application refusing and again accepting
// scripting calls (and waits while it refuses), and offers what the jobs need: all tracks, all
// playlists, the library's size, emptying the library, adding tracks back from files or addresses,
// recreating playlists and folders, and filling them, and giving restored tracks and playlists
// the details of their snapshot records. While it restores, it remembers which new application
// object belongs to which snapshot record, and what Clear kept (folders holding smart or built-in
// playlists, tracks it could not add back). Ending the session asks the application to quit.
// Thread affinity: created, used and destroyed on one job thread; the two event handlers run on any
// thread and only write the atomic flag that Wait reads.
// Ownership: the session owns its event sink and the objects it restored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "itunes/LibraryStore.h"
#include "itunes/iTunesLibEvents.h"
#include "itunes/iTunesLib_TLB.h"
#include "storage/Playlist.h"
#include "storage/Track.h"

namespace lyra {

// The waits of a session; tests shorten or replace them.
struct TiTunesTiming {
    // How long Wait sleeps before it looks again.
    std::chrono::milliseconds PollInterval{500};
    // How long RestoreTrack sleeps between two looks at an add operation.
    std::chrono::milliseconds AddPollInterval{100};
    // How to sleep; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> Sleep;
};

class TiTunes {
public:
    // Opens the session: obtains the application (CoiTunesApp::Create), connects the event sink
    // with its two handlers, waits until the application accepts calls and minimises its window.
    // Throws what creating the application throws, and EiTunesError "Unable to connect .\r..." when
    // the sink cannot connect.
    explicit TiTunes(TiTunesTiming timing = {});
    // Ends the session if Destroy did not (errors are dropped here).
    ~TiTunes();
    TiTunes(const TiTunes&) = delete;
    TiTunes& operator=(const TiTunes&) = delete;

    // Ends the session: waits until the application accepts calls, releases every restored object,
    // disconnects the sink and asks the application to quit. Further calls are not allowed; a
    // second Destroy does nothing. Throws what Quit throws (the session is ended all the same).
    void Destroy();

    // Returns when the application accepts calls: while it refuses, sleeps PollInterval and looks
    // again, without a time limit.
    void Wait();
    // All tracks of the library (its library playlist's tracks).
    [[nodiscard]] TComPtr<IITTrackCollection> GetTracks();
    // All playlists of the library source, the library playlist among them.
    [[nodiscard]] TComPtr<IITPlaylistCollection> GetPlaylists();
    // The size in bytes of all tracks of the library, as the application reports it.
    [[nodiscard]] double GetTotalSize();

    // Whether the program deletes and recreates this playlist: a user playlist that is either a
    // plain playlist (no special kind, not smart) or a folder.
    [[nodiscard]] bool IsInControl(IITPlaylist& playlist);
    [[nodiscard]] static bool IsInControl(const TPlaylist& playlist);

    // Empties the library for a restore, from the last playlist to the first and then from the
    // last track to the first: deletes every playlist in control but a folder that holds
    // (at any depth) a smart or built-in playlist, which is kept with those and emptied of the
    // rest; then every track but those a restore could not add back (cloud tracks and tracks of
    // other kinds, itunes/LibraryRules.h). What it keeps is remembered for RestorePlaylist and
    // RelinkKeptTrack.
    void Clear();
    // Adds snapshot track `track` back: a file track from its copy in `backupDir` (its
    // BackupLocation, see FindBackupCopy) or, when it has none, from its Location; a URL track
    // from its URL. Returns false when the file was not found, when the stored backup location
    // leads outside `backupDir` (by its text or through a link), or when the application's add
    // operation ended without a track; nothing is added then. A track of any other kind, or a URL
    // track without an address, adds nothing and returns true. With `fileFound` the caller has
    // just found the file as this would (the copy as FindBackupCopy finds it, else a regular file
    // at Location), and it is not looked for again: it goes to the application as it is.
    [[nodiscard]] bool RestoreTrack(const TTrack& track, const std::filesystem::path& backupDir,
                                    bool fileFound = false);
    // Files under snapshot track `track`'s ID the track of the library that Clear kept (a cloud
    // track or one of another kind) and that `track` stands for
    // (the first one not yet filed with the same name, artist and album: snapshots hold no id
    // that outlives the application's run), so that RestorePlaylistTracks adds it to the restored
    // playlists. False when the library holds no such track.
    [[nodiscard]] bool RelinkKeptTrack(const TTrack& track);
    // Gives the track restored for `track` the details of the snapshot record that a script may
    // set and that differ from what the application has (name, artist, album, play and skip
    // counts and dates, rating, comment, enabled ...); what the application makes itself (date
    // added, ids, sizes, kind, podcast) stays as it is. A rating or album rating that the
    // application had computed is left to it, and so is a finish at the track's end; empty lyrics
    // are not written (they may be lyrics that could not be read). Returns the names of the
    // properties the application refused (a locked property, a value out of range); throws only
    // when the application is gone.
    std::vector<std::string> RestoreTrackDetails(const TTrack& track);
    // Creates `playlist` (a folder when its SpecialKind is 4) at the top level (`parentId` 0) or
    // inside the playlist restored for snapshot id `parentId`. A folder that Clear kept with the
    // same name in the same place is used instead of a new one (once). Throws EInvalidArgument
    // when the parent was not restored in this session.
    void RestorePlaylist(std::int32_t parentId, const TPlaylist& playlist);
    // Gives the playlist restored for `playlist` the snapshot's shuffle and repeat (where the
    // application lets a script set them) and shared settings. Returns the names of the settings
    // the application refused.
    std::vector<std::string> RestorePlaylistSettings(const TPlaylist& playlist);
    // Adds to the playlist restored for snapshot id `playlistId` the tracks restored for `tracks`,
    // in order; tracks that were not restored are passed over.
    void RestorePlaylistTracks(std::int32_t playlistId, std::span<const TTrack* const> tracks);

    // The library as a whole, through the application's ILibraryStore (LibraryStore.h) when it
    // offers one. Why the library could not be saved now; empty when it can, or when the
    // application cannot tell.
    [[nodiscard]] std::string LibrarySaveProblem();
    // Marks the library as it is now as the state RollBackLibrary returns to. False, marking
    // nothing, when the application cannot return to an earlier state.
    [[nodiscard]] bool CheckpointLibrary();
    // Keeps the changes since the checkpoint and saves the library now; throws when it cannot be
    // saved. Nothing when the application has no checkpoints (it saves as it always does).
    void CommitLibrary();
    // Returns the library to the checkpoint: content and file as they were. Nothing when the
    // application has no checkpoints.
    void RollBackLibrary();

    // The sink's handlers: the application refuses calls, and accepts them again.
    void OnCOMCallsDisabled(TiTunesLibIiTunesEvents& sender, std::uint32_t reason);
    void OnCOMCallsEnabled(TiTunesLibIiTunesEvents& sender);

    // The snapshot's BackupLocation as a path relative to the backup folder (parts separated by
    // '\' or '/'; empty and "." parts dropped). Empty when the location is empty or would lead
    // outside the folder by its text: a root or network name, a ".." part, or a first part that
    // names a drive ("C:..."). A ':' anywhere else is a character of a name, as copies made
    // before names were cleaned for Windows hold it.
    [[nodiscard]] static std::optional<std::filesystem::path> BackupLocationPath(
        std::string_view backupLocation);
    // `backupDir` followed by BackupLocationPath(backupLocation); empty when that is.
    [[nodiscard]] static std::optional<std::filesystem::path> ResolveBackupLocation(
        const std::filesystem::path& backupDir, std::string_view backupLocation);
    // The copy a snapshot's BackupLocation names, when it is a regular file reached from
    // `backupDir` without passing a symbolic link below it (see text/SafePath.h); empty otherwise
    // (no copy, a location that leads outside, a copy or a folder replaced by a link).
    [[nodiscard]] static std::optional<std::filesystem::path> FindBackupCopy(
        const std::filesystem::path& backupDir, std::string_view backupLocation);

    // The application object of the session.
    [[nodiscard]] const TComPtr<IiTunes>& App() const noexcept { return FApp; }
    [[nodiscard]] bool Suspended() const noexcept { return FSuspend.load(); }

private:
    // The application's tracks restored in this session, by snapshot track ID; the first track
    // filed under an ID stays. Snapshot IDs count up from 1, so IDs up to about twice the number
    // filed live in a vector indexed by ID (a playlist's tracks are looked up in no order, and a
    // hash map's scattered nodes cost a cache miss each); any other ID (a damaged or foreign
    // snapshot) goes to a hash map, so that no ID can make the vector large.
    class TTrackMap {
    public:
        void Add(std::int32_t id, TComPtr<IITTrack> track);
        // The track filed under `id`, or null.
        [[nodiscard]] IITTrack* Find(std::int32_t id) const;
        void Clear() noexcept;

    private:
        std::vector<TComPtr<IITTrack>> FDense;
        std::unordered_map<std::int32_t, TComPtr<IITTrack>> FSparse;
        std::size_t FCount = 0;
    };

    void Sleep(std::chrono::milliseconds duration);
    // The application's ILibraryStore, or null when it offers none.
    [[nodiscard]] TComPtr<ILibraryStore> Store();

    // A folder that Clear kept, waiting for the snapshot folder of its name and place.
    struct TKeptFolder {
        std::string Name;
        std::int32_t ParentId;  // the playlistID of the folder that holds it; 0 at the top level
        TComPtr<IITPlaylist> Playlist;
    };
    // Name, artist and album of a kept track, as RelinkKeptTrack matches them.
    using TTrackKey = std::tuple<std::string, std::string, std::string>;
    // Remembers the tracks of the library that a restore cannot add back, for RelinkKeptTrack.
    void IndexKeptTracks();
    void NoteKeptTrack(TComPtr<IITTrack> track);

    TiTunesTiming FTiming;
    std::atomic<bool> FSuspend{false};
    TComPtr<IiTunes> FApp;
    std::unique_ptr<TiTunesLibIiTunesEvents> FEvents;
    TTrackMap FTrackMap;
    std::unordered_map<std::int32_t, TComPtr<IITPlaylist>> FPlaylistMap;
    std::vector<TKeptFolder> FKeptFolders;
    // The library's tracks that Clear kept and that are not filed yet, in library order per key;
    // empty until indexed.
    std::optional<std::map<TTrackKey, std::deque<TComPtr<IITTrack>>>> FKeptTracks;
    bool FDestroyed = false;
};

}  // namespace lyra
