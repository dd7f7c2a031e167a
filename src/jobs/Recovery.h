// Recovery: what every front end runs at start-up and before each job on a backup, so that a job
// that was killed at any instant (power cut, logout, out of memory, kill -9) is finished or undone
// before anything else touches its backup. The journal of the backup folder (JobJournal.h) says
// which job it was and which step it had begun; doc/crash-safety.md has the table of states and of
// what is done from each.
//
// - a backup stopped before its snapshot was committed: its folder (all of it the job's) goes;
//   after: the snapshot gets its name and the backup goes into the catalog;
// - an update stopped before the commit: the new folder goes and the old backup comes back under
//   its name; after: the new snapshot gets its name, the old backup's files go from the "_bak"
//   folder (but for those the library still refers to) and the catalog row takes the new record;
// - a delete: it is finished, then the catalog row goes;
// - what the database engine leaves beside a snapshot when its writer dies goes.
//
// A "_bak" folder that no journal explains (left by an earlier version, or by hand) is never
// removed on a guess: when nothing is at the backup's own name it is simply put back (nothing is
// lost that way); otherwise it is reported with what it holds, for the user to choose between
// PutBackAside and DiscardAside.
//
// A folder whose lock another job holds is left alone: that job is alive and will end by itself.
//
// Thread affinity: the front end's main thread (the catalog's TDal belongs to it; the library is
// read through a session of its own). Ownership: values.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/LibraryFiles.h"

namespace lyra {

class TDal;
namespace jobs {
class TBackupLock;
}

// A "_bak" folder that no journal explains.
struct TLeftoverAside {
    std::filesystem::path Folder;  // the backup folder
    std::filesystem::path Aside;   // its "_bak" folder
    // The user's message: which folder, of which backup, holding what (current language).
    std::string Description;
    // The "_bak" folder holds a whole backup, which can take the backup's place.
    bool CanPutBack = false;
};

struct TRecoveryReport {
    // What was finished or undone, one sentence each (current language).
    std::vector<std::string> Done;
    // What could not be finished yet: its journal stays and the next run tries again.
    std::vector<std::string> Problems;
    std::vector<TLeftoverAside> Leftovers;
    [[nodiscard]] bool Empty() const noexcept {
        return Done.empty() && Problems.empty() && Leftovers.empty();
    }
};

// What recovery may use: the catalog (for the catalog step of a job; without it that step waits
// for a run that has it) and the files the library refers to (asked only when a media copy is to
// be removed).
struct TRecoverySources {
    TDal* Catalog = nullptr;
    TLibraryFilesSource Library;
};

// Finishes or undoes the job of `folder`'s journal and reports a "_bak" folder that no journal
// explains. `lock` must hold `folder` exclusively. Adds to `report`; never throws for the disk.
void RecoverFolder(const std::filesystem::path& folder, const jobs::TBackupLock& lock,
                   const TRecoverySources& sources, TRecoveryReport& report);
// The same, taking the lock for the time of it when there is anything to do; a folder whose lock
// another job holds is left alone.
void RecoverFolder(const std::filesystem::path& folder, const TRecoverySources& sources,
                   TRecoveryReport& report);
// Start-up: the journals in `backupFolder` (backups that never reached the catalog) and beside
// every backup of the catalog, and the "_bak" folder of every backup of the catalog.
[[nodiscard]] TRecoveryReport RecoverAll(const std::filesystem::path& backupFolder,
                                         const TRecoverySources& sources);

// The old backup in `folder`'s "_bak" folder takes the backup's place; the backup that was there
// is then removed as an update removes an old backup (keeping the files the library refers to),
// and the catalog row takes the old backup's record. Throws ELyraError, with the user's message,
// when the "_bak" folder holds no whole backup or the two cannot be swapped. `lock` must hold
// `folder` exclusively.
void PutBackAside(const std::filesystem::path& folder, const jobs::TBackupLock& lock,
                  const TRecoverySources& sources, TRecoveryReport& report);
// The "_bak" folder of `folder` is removed as an update removes an old backup: what its snapshot
// owns goes (but for the files the library refers to), any other file moves into `folder`.
// `lock` must hold `folder` exclusively.
void DiscardAside(const std::filesystem::path& folder, const jobs::TBackupLock& lock,
                  const TRecoverySources& sources, TRecoveryReport& report);

// An update's old backup after the new one was committed: removes what the snapshot in `aside`
// owns (`copies`, when the caller has read them from it already), but for the files the library
// refers to (in `aside`, or at the same place in `folder` where nothing is now), then moves every
// other file into `folder` (dropping those whose namesake there holds the same bytes). `aside` is
// gone when AsideGone.
struct TRetireReport {
    std::vector<std::filesystem::path> InUse;  // copies kept for the library
    std::vector<std::filesystem::path> Kept;   // other files that stayed in `aside`
    // The old backup's media copies removed, relative to `aside`.
    std::vector<std::filesystem::path> CopiesRemoved;
    std::vector<std::string> Problems;
    bool Incomplete = false;  // some file the old backup owns could not be removed
    bool AsideGone = false;
};
[[nodiscard]] TRetireReport RetireAside(
    const std::filesystem::path& aside, const std::filesystem::path& folder,
    const TLibraryFilesSource& library,
    std::optional<std::set<std::filesystem::path>> copies = std::nullopt);

}  // namespace lyra
