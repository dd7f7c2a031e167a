// Removing a backup: only what the backup owns on disk, then its catalog row. A backup folder may
// be any folder that holds an "iTunes.mdb" (an imported folder can be a whole music or home
// folder), so removal deletes the snapshot (with what the database engine leaves beside it), the
// media copies that the snapshot's BackupLocation values name, the folders that this leaves empty,
// and the backup folder itself once it is empty; every other file stays where it is. A
// BackupLocation that leads outside the folder (through "..", an absolute path or a drive) is
// never followed, and no link below the folder is (a copy or a folder replaced by a link stays
// as it is: see text/SafePath.h). A media copy that the music library still refers to (its
// tracks live in the backup folder after a restore that did not copy them into the library's
// media folder) is never removed.
//
// The snapshot is first renamed to "iTunes.mdb.removing", so that a folder whose removal was
// stopped half-way never looks like a whole backup, and the removal is journaled (JobJournal.h):
// the next run finishes it. The catalog row goes only once the backup's own files are gone. The
// window program (Delete, and the removal offered when a backup's snapshot is missing) and the
// command line both use this.
// Thread affinity: the caller's thread; the catalog's TDal belongs to it. Ownership: values.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/LibraryFiles.h"
#include "storage/Backup.h"

namespace lyra {

class TDal;
namespace jobs {
class TBackupLock;
}

struct TRemovalReport {
    std::size_t FilesRemoved = 0;  // the snapshot and the media copies removed
    // The media copies removed, relative to the folder.
    std::vector<std::filesystem::path> CopiesRemoved;
    // Files left in place because the backup does not own them (or, without a readable snapshot,
    // because nothing says that it does).
    std::vector<std::filesystem::path> Kept;
    // Media copies of the backup left in place because the music library still refers to them.
    std::vector<std::filesystem::path> InUse;
    // What could not be removed or read, one message each.
    std::vector<std::string> Problems;
    // Some file that the backup owns is still there (it could not be removed, or the library
    // could not be read to tell which copies it still uses): the removal is not finished.
    bool Incomplete = false;
    // Something was changed on disk (the snapshot renamed, a file removed).
    bool Changed = false;
    bool FolderRemoved = false;  // the backup folder itself is gone (or was gone already)
    // True when another catalog row names the same folder, which was then left untouched.
    bool SharedFolder = false;
};

// Which media copies must stay although the backup owns them.
struct TRemovalOptions {
    // The files the library refers to; asked once, and only when some media copy of the backup is
    // there to be removed. When it throws, nothing is removed (Incomplete, with the reason).
    TLibraryFilesSource Library;
    // Also keep a copy at RELATIVE inside the folder when the library refers to the file at
    // KeepFor / RELATIVE and no file is there (an update's old backup: the library's file moves
    // on to the new backup folder, or else stays where it is).
    std::filesystem::path KeepFor;
    // The media copies that the snapshot names (relative to the folder), when the caller has read
    // them from it already (an update, from its old snapshot); else they are read here.
    std::optional<std::set<std::filesystem::path>> Copies;
};

// Whether two catalog locations name the same folder: the same text without regard to a trailing
// separator, or the same folder on disk.
[[nodiscard]] bool SameFolder(const std::string& a, const std::string& b);

// Removes from `folder` what the backup kept there owns (see above). The snapshot is read from
// "iTunes.mdb" or, when a removal was stopped, from "iTunes.mdb.removing". A snapshot that cannot
// be read leaves the folder untouched (with the reason in Problems); a missing snapshot removes
// only the folder, and only when it is empty. Never throws for the file system.
[[nodiscard]] TRemovalReport RemoveBackupFiles(const std::filesystem::path& folder,
                                               const TRemovalOptions& options = {});

// Removes `backup`: its files as RemoveBackupFiles does (keeping what `library` refers to), under
// its journal, then its catalog row through `catalog`. When another row of the catalog names the
// same folder, only the row goes. When the backup's own files could not all be removed the row
// stays and the journal too (the next recovery finishes the removal); the report says why.
// `lock` must hold the backup's folder exclusively. Throws what the catalog throws (EFileInUse
// when another program writes it: nothing is touched then), and EIoError when the journal cannot
// be written (nothing is touched then either).
[[nodiscard]] TRemovalReport RemoveBackup(TDal& catalog, const TBackup& backup,
                                          const TLibraryFilesSource& library,
                                          const jobs::TBackupLock& lock);

}  // namespace lyra
