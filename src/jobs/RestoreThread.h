// TRestoreThread: puts a backup back into the music application. It empties the library (the
// playlists the program manages, then every track), adds every track of the snapshot back (from
// its copy in the backup folder, or else from the file where the library had it; a URL track
// from its address), and recreates the plain playlists and folders with their nesting and their
// tracks. Smart playlists and special playlists other than folders are left out. The snapshot and
// the backup folder are only read; the catalog is not touched.
//
// The snapshot is loaded, and every playlist's tracks looked up, before anything in the library
// changes: a snapshot that cannot be read fails the job while the library is still whole.
// A confirmed cancel keeps what was done (an emptied library holds the tracks and playlists
// restored so far).
//
// Thread affinity and ownership: as TQvThread. The job keeps its own copy of the location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_set>

#include "jobs/QvThread.h"

namespace lyra {

class TRestoreThread final : public TQvThread {
public:
    // `location` is the full path of the snapshot file: a backup folder and "iTunes.mdb". Track
    // copies are looked for relative to its folder.
    TRestoreThread(IJobReporter& reporter, std::filesystem::path location,
                   TJobOptions options = {});

    [[nodiscard]] const std::filesystem::path& Location() const noexcept { return FLocation; }

protected:
    void Execute() override;

private:
    // Recreates `playlist` (when the program manages it) inside the playlist restored for
    // `parentId` (0: the top level), with its tracks, and then everything inside it.
    void RestorePlaylist(TiTunes& iTunes, const TDal& dal, const TPlaylist& playlist,
                         std::int32_t parentId);

    const std::filesystem::path FLocation;
    // Playlists already met while walking the tree: a damaged snapshot whose playlists name
    // each other as parents cannot send the walk round in circles.
    std::unordered_set<std::int32_t> FVisited;
};

}  // namespace lyra
