// TRestoreThread: puts a backup back into the music application. It empties the library (the
// playlists the program manages, then every track that it can add back: TiTunes::Clear), adds
// every track of the snapshot back (from its copy in the backup folder, or else from the file
// where the library had it; a URL track from its address) and, unless told not to, gives it the
// details of its snapshot record that a script may set; it recreates the plain playlists and
// folders with their nesting, their tracks and their settings. Smart and built-in playlists are
// left to the application: they are neither deleted nor recreated, and a folder that holds one is
// kept and filled again. Cloud tracks cannot be added back: the job finds them in the library for
// their playlists where it still holds them, and names them at the end. The snapshot and the
// backup folder are only read; the catalog is not touched.
//
// Before anything in the library changes, the job checks the snapshot (RestorePreflight.h: the
// file's consistency, the playlist tree, the memberships) and that the library can be saved, and
// refuses a backup that fails either; it counts what can come back against what the library holds
// and asks the front end (ConfirmRestore) with those numbers when anything would be lost, else with
// the plain question. Then it marks a checkpoint in the application: a failure after the library
// was emptied returns it to that checkpoint (the library and its file as they were), and a library
// that cannot be saved at the end is a failure too. A confirmed cancel keeps what was done (an
// emptied library holds the tracks and playlists restored so far) and saves it.
//
// Thread affinity and ownership: as TQvThread. The job keeps its own copy of the location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "jobs/QvThread.h"
#include "jobs/RestorePreflight.h"

namespace lyra {

// What a restore brings back besides the files and addresses.
struct TRestoreOptions {
    // The details of every restored track (play counts, ratings, dates, names ...) and the
    // settings of every restored playlist. Off: only the file or address, as the application
    // reads it (the settings' "RestoreTrackDetails", the command line's --files-only).
    bool TrackDetails = true;
};

class TRestoreThread final : public TQvThread {
public:
    // `location` is the full path of the snapshot file: a backup folder and "iTunes.mdb". Track
    // copies are looked for relative to its folder.
    TRestoreThread(IJobReporter& reporter, std::filesystem::path location, TJobOptions options = {},
                   TRestoreOptions restoreOptions = {});

    [[nodiscard]] const std::filesystem::path& Location() const noexcept { return FLocation; }

protected:
    void Execute() override;

private:
    // Empties the library of `iTunes` and puts the tracks and playlists of the loaded snapshot
    // `dal` into it, with a check point before each; every track skipped goes into the summary.
    // Neither pointer is null. The files that `forecast` found are not looked for again. Throws
    // what the session throws, and EJobCancelled.
    void RestoreLibrary(TiTunes* iTunes, const TDal* dal, const std::filesystem::path& dir,
                        const TRestoreForecast& forecast);
    // Returns the library to the checkpoint made before it was emptied (when `checkpoint`: the
    // application keeps checkpoints) and says, in the current language, how the library was left.
    [[nodiscard]] static std::string RollBack(TiTunes& iTunes, bool checkpoint) noexcept;

    // Recreates `playlist` (when the program manages it) inside the playlist restored for
    // `parentId` (0: the top level), with its tracks, and then everything inside it.
    void RestorePlaylist(TiTunes& iTunes, const TDal& dal, const TPlaylist& playlist,
                         std::int32_t parentId);

    const std::filesystem::path FLocation;
    const TRestoreOptions FRestoreOptions;
    // The tracks and playlists whose details the application refused in part, by name.
    std::vector<std::string> FRefused;
    // Playlists already met while walking the tree: a damaged snapshot whose playlists name
    // each other as parents cannot send the walk round in circles.
    std::unordered_set<std::int32_t> FVisited;
};

}  // namespace lyra
