// Dry runs: what a backup, an update or a restore would do, and what deleting a backup would
// remove, found by the rules the jobs follow but without changing anything. Nothing here writes
// to a backup folder, the catalog or the music library:
// - PlanBackup walks the library as WriteSnapshot does: which tracks would be stored, which media
//   files copied (and where), which tracks and playlists skipped and why. The rows go into a
//   scratch snapshot in a private temporary folder, in a transaction that is rolled back and a
//   folder that is removed, so that a text too long for its column is found as the job finds it.
// - PlanRestore is the restore's own pre-flight (RestorePreflight.h) without the question: the
//   snapshot's check, whether the library can be saved, and the forecast.
// - PlanRemoval lists what RemoveBackup would remove and what it would leave in the folder.
// The jobs do not call these: they decide as they go, on their own thread. A change to a job's
// rules belongs here too.
// Thread affinity: the caller's thread (the command line's main thread); each plan opens its own
// session with the music application and ends it. Ownership: plans are values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/JobSummary.h"
#include "jobs/LibraryFiles.h"
#include "jobs/QvThread.h"
#include "jobs/RestorePreflight.h"
#include "storage/Backup.h"

namespace lyra {

// A media file that a "DB and Files" backup would copy.
struct TPlannedCopy {
    std::filesystem::path Source;
    std::string BackupLocation;  // where in the backup folder ("Artist\Album\Song.mp3")
    std::int64_t Bytes = 0;
};

struct TBackupPlan {
    // The tracks and playlists that would be stored, the copies that would be made, every item
    // that would be skipped with its reason, and the notes the job would add.
    TJobSummary Summary;
    std::vector<TPlannedCopy> Copies;
    double Size = 0;  // bytes of the tracks that would be stored (the backup's TrackSize)
    // For a "DB and Files" backup: the room the job asks for (the library's size, less the old
    // copies an update may re-use) and what the drive has; the job stops before it writes
    // anything when it is not enough.
    double Needed = 0;
    double Free = 0;
    bool EnoughSpace = true;
};

// What a backup of the library into `backup` (its BackupType and Location) would store, copy and
// skip. For an `update`, `backup` is the catalog's record of the backup to make anew, and the
// copies of its snapshot that the update would re-use are counted in Summary.Reused rather than
// planned as copies. Opens a session as the job does (`options`: settle delay, session timing,
// free space). Throws what the music application and the scratch snapshot throw.
[[nodiscard]] TBackupPlan PlanBackup(const TBackup& backup, const TJobOptions& options,
                                     bool update = false);

// The restore's pre-flight for the snapshot file `snapshot`: throws ESnapshotDamaged for a
// snapshot the restore would refuse, ELyraError ("RestoreLibraryNotWritable") for a library that
// could not be saved, and what the session throws; else the forecast.
[[nodiscard]] TRestoreForecast PlanRestore(const std::filesystem::path& snapshot,
                                           const TJobOptions& options);

struct TRemovalPlan {
    // Another catalog row names the same folder: only the row would go, every file would stay.
    bool SharedFolder = false;
    // The files the backup owns that are there to remove (the snapshot, its media copies).
    std::vector<std::filesystem::path> Removed;
    std::int64_t RemovedBytes = 0;
    // Files in the folder that the backup does not own: they would stay, and so would the folder.
    std::vector<std::filesystem::path> Kept;
    // Media copies of the backup that the music library still uses: they would stay too.
    std::vector<std::filesystem::path> InUse;
    // Why nothing would be removed (a snapshot that cannot be read).
    std::vector<std::string> Problems;
};

// What deleting `backup` from a catalog holding `catalog` (every row, `backup` among them) would
// remove, by RemoveBackup's rules: the snapshot (or the one a stopped removal renamed), the copies
// it names but those that `library` says the music library uses (asked only when a copy is
// there; when it throws, nothing would be removed and Problems says why). Reads the snapshot and
// the folder; changes nothing.
[[nodiscard]] TRemovalPlan PlanRemoval(const std::vector<TBackup>& catalog, const TBackup& backup,
                                       const TLibraryFilesSource& library = {});

}  // namespace lyra
