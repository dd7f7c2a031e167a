// Removing a backup: its catalog row, then only what the backup owns on disk. A backup folder may
// be any folder that holds an "iTunes.mdb" (an imported folder can be a whole music or home
// folder), so removal deletes the snapshot (with the database engine's lock file beside it), the
// media copies that the snapshot's BackupLocation values name, the folders that this leaves empty,
// and the backup folder itself once it is empty; every other file stays where it is. A
// BackupLocation that leads outside the folder (through "..", an absolute path or a drive) is
// never followed, and no link below the folder is (a copy or a folder replaced by a link stays
// as it is: see text/SafePath.h). The window program (Delete, and
// the removal offered when a backup's snapshot is missing) and the command line both use this.
// Thread affinity: the caller's thread; the catalog's TDal belongs to it. Ownership: values.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/Backup.h"

namespace lyra {

class TDal;

struct TRemovalReport {
    std::size_t FilesRemoved = 0;  // the snapshot and the media copies removed
    // Files left in place because the backup does not own them (or, without a readable snapshot,
    // because nothing says that it does).
    std::vector<std::filesystem::path> Kept;
    // What could not be removed or read, one message each.
    std::vector<std::string> Problems;
    bool FolderRemoved = false;  // the backup folder itself is gone (or was gone already)
    // True when another catalog row names the same folder, which was then left untouched.
    bool SharedFolder = false;
};

// Removes from `folder` what the backup kept there owns (see above). A snapshot that cannot be
// read leaves the folder untouched (with the reason in Problems); a missing snapshot removes only
// the folder, and only when it is empty. Never throws for the file system.
[[nodiscard]] TRemovalReport RemoveBackupFiles(const std::filesystem::path& folder);

// Removes the catalog row of `backup` (by its ID) through `catalog`, then its files as
// RemoveBackupFiles does, unless another row of the catalog names the same folder. Throws what
// the catalog throws (before anything on disk is touched).
[[nodiscard]] TRemovalReport RemoveBackup(TDal& catalog, const TBackup& backup);

}  // namespace lyra
