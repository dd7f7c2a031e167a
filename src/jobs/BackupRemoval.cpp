#include "jobs/BackupRemoval.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "itunes/iTunes.h"
#include "jobs/BackupLock.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/QvThread.h"
#include "storage/Dal.h"
#include "storage/jet/Store.h"
#include "text/PathText.h"
#include "text/SafePath.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// The media copies that the snapshot at `snapshot` names, relative to its folder: the paths that
// its tracks' BackupLocation values give, when they stay inside the folder by their text. Throws
// what reading throws.
std::set<fs::path> OwnedCopies(const fs::path& snapshot) {
    std::set<fs::path> copies;
    TDal dal(snapshot);
    dal.Load();
    for (const TTrack* track : dal.GetTracks()) {
        if (auto copy = TiTunes::BackupLocationPath(track->BackupLocation)) {
            copies.insert(std::move(*copy));
        }
    }
    return copies;
}

// Whether an old backup's copy at `relative` stays for the file of the same relative path in
// `newFolder`: the library refers to that file and it is not there.
bool KeptFor(const TLibraryFiles& library, const fs::path& relative, const fs::path& newFolder) {
    const fs::path counterpart = newFolder / relative;
    return library.Names(counterpart) && !jobs::Exists(counterpart);
}

class TRemoval {
public:
    explicit TRemoval(fs::path folder) : FFolder(std::move(folder)), FWalk(FFolder) {}

    // Removes one file the backup owns, `relative` to the folder, when it is there and reached
    // without passing a link (a link, at the file or on the way to it, is left as it is). `copy`:
    // the file is one of the backup's media copies (not its snapshot).
    void RemoveOwnedFile(const fs::path& relative, bool copy = false) {
        FOwned.insert(relative);
        std::error_code error;
        if (!FWalk.RemoveFile(relative, error)) {
            if (error == std::errc::permission_denied) {
                // The walk reached the file's folder, which its owner may not write.
                MakeWritable((FFolder / relative).parent_path());
                (void)FWalk.RemoveFile(relative, error);
            }
            if (error == std::errc::too_many_symbolic_link_levels) {
                // What is there is not the backup's copy: it is listed with what stays.
                FOwned.erase(relative);
                FReport.Problems.push_back(PathToUtf8(FFolder / relative) +
                                           " is a link or lies behind one: kept");
                return;
            }
            // Nothing there, or a folder of that name, which is not ours.
            if (error == std::errc::no_such_file_or_directory ||
                error == std::errc::is_a_directory || error == std::errc::not_a_directory) {
                return;
            }
            if (error) {
                FReport.Problems.push_back("could not remove " + PathToUtf8(FFolder / relative) +
                                           " (" + error.message() + ")");
                FReport.Incomplete = true;
                return;
            }
        }
        ++FReport.FilesRemoved;
        if (copy) FReport.CopiesRemoved.push_back(relative);
        FReport.Changed = true;
        if (relative.has_parent_path()) FEmptied.insert(relative.parent_path());
    }

    // A copy of the backup, `relative` to the folder, that stays (the library refers to it).
    void KeepOwnedFile(const fs::path& relative) {
        FOwned.insert(relative);
        FReport.InUse.push_back(FFolder / relative);
    }

    // Removes the folders that removals left empty, from the deepest up to the backup folder,
    // and the backup folder itself when it is empty; lists every file left in it.
    void RemoveEmptiedFolders() {
        // Deeper folders have longer paths, so the reverse order of the set visits them first.
        // The folders are relative to the backup folder and removed without following a link.
        std::set<fs::path> pending = FEmptied;
        while (!pending.empty()) {
            const fs::path folder = *pending.rbegin();
            pending.erase(std::prev(pending.end()));
            std::error_code error;
            if (FWalk.RemoveEmptyFolder(folder, error) && folder.has_parent_path()) {
                pending.insert(folder.parent_path());
            }
        }
        std::error_code error;
        if (!fs::exists(FFolder, error)) {
            FReport.FolderRemoved = !error;
            return;
        }
        for (fs::recursive_directory_iterator it(FFolder, error), end; !error && it != end;
             it.increment(error)) {
            if (fs::is_directory(it->symlink_status(error))) continue;
            // The backup's own files that had to stay are counted where they belong, not here.
            if (!FOwned.contains(it->path().lexically_relative(FFolder))) {
                FReport.Kept.push_back(it->path());
            }
        }
        if (FReport.Kept.empty() && FReport.InUse.empty() && !FReport.Incomplete) {
            // Only empty folders are left (or nothing): they go with the backup.
            const std::string problem = jobs::RemoveTree(FFolder);
            if (problem.empty()) {
                FReport.FolderRemoved = true;
            } else {
                FReport.Problems.push_back(problem);
            }
        }
    }

    TRemovalReport& Report() noexcept { return FReport; }

private:
    static void MakeWritable(const fs::path& folder) {
        std::error_code error;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    }

    fs::path FFolder;
    TFolderWalk FWalk;           // below FFolder
    std::set<fs::path> FEmptied;  // relative to FFolder
    std::set<fs::path> FOwned;    // the owned files met, removed or not, relative to FFolder
    TRemovalReport FReport;
};

}  // namespace

bool SameFolder(const std::string& a, const std::string& b) {
    const fs::path left = PathFromUtf8(a).lexically_normal();
    const fs::path right = PathFromUtf8(b).lexically_normal();
    if (left == right || left / "" == right / "") return true;
    std::error_code error;
    return fs::equivalent(left, right, error) && !error;
}

TRemovalReport RemoveBackupFiles(const fs::path& location, const TRemovalOptions& options) {
    // One spelling of the folder: no "." parts, no trailing separator.
    const fs::path folder = jobs::BackupFolderPath(location);
    TRemoval removal(folder);
    std::error_code error;
    if (!fs::exists(folder, error)) {
        removal.Report().FolderRemoved = !error;
        return removal.Report();
    }
    // A removal that was stopped has renamed the snapshot already.
    fs::path snapshot = folder / kSnapshotFileName;
    const fs::path removing = folder / jobs::kRemovingSnapshotName;
    if (!jobs::Exists(snapshot) && jobs::Exists(removing)) snapshot = removing;
    if (jobs::Exists(snapshot)) {
        std::set<fs::path> copies;
        try {
            copies = options.Copies ? *options.Copies : OwnedCopies(snapshot);
        } catch (const std::exception& failure) {
            // Without the snapshot nothing says which files are the backup's: touch none.
            removal.Report().Problems.push_back("the snapshot " + PathToUtf8(snapshot) +
                                                " cannot be read (" + failure.what() +
                                                "); the folder was left as it is");
            return removal.Report();
        }
        // The copies the library still refers to, asked only when there is a copy to remove.
        std::optional<TLibraryFiles> library;
        if (options.Library && std::any_of(copies.begin(), copies.end(), [&](const fs::path& copy) {
                return jobs::Exists(folder / copy);
            })) {
            try {
                library = options.Library();
            } catch (const std::exception& failure) {
                removal.Report().Problems.push_back(
                    "the music library cannot be read to tell which media files it still uses (" +
                    std::string(failure.what()) + "); nothing was removed");
                removal.Report().Incomplete = true;
                return removal.Report();
            }
        }
        if (snapshot != removing) {
            // From here the folder no longer looks like a whole backup, whatever happens next.
            if (!jobs::RenameNoReplace(snapshot, removing, error)) {
                removal.Report().Problems.push_back("could not remove " + PathToUtf8(snapshot) +
                                                    " (" + error.message() + ")");
                removal.Report().Incomplete = true;
                return removal.Report();
            }
            removal.Report().Changed = true;
            try {
                jobs::SyncFolder(folder);
            } catch (const std::exception&) {
                // The rename stands; only its durability is unsure, and the journal covers that.
            }
        }
        for (const fs::path& copy : copies) {
            if (library &&
                (library->Names(folder / copy) ||
                 (!options.KeepFor.empty() && KeptFor(*library, copy, options.KeepFor)))) {
                if (jobs::Exists(folder / copy)) removal.KeepOwnedFile(copy);
                continue;
            }
            removal.RemoveOwnedFile(copy, true);
        }
        // A copy that could not be removed must still be known as the backup's at the next attempt.
        if (!removal.Report().Incomplete) removal.RemoveOwnedFile(jobs::kRemovingSnapshotName);
        // The engine's write lock, when a writer was stopped before it could remove it.
        removal.RemoveOwnedFile(jet::TDiskStore::LockPath(folder / kSnapshotFileName).filename());
        (void)jobs::RemoveEngineLeftovers(folder);
    }
    removal.RemoveEmptiedFolders();
    return removal.Report();
}

TRemovalReport RemoveBackup(TDal& catalog, const TBackup& backup,
                            const TLibraryFilesSource& library, const jobs::TBackupLock& lock) {
    const fs::path folder = jobs::BackupFolderPath(PathFromUtf8(backup.Location));
    if (!lock.Holds() || lock.Mode() != jobs::TLockMode::Exclusive || lock.Folder() != folder) {
        throw EInvalidArgument("removing a backup needs its folder's lock");
    }
    for (const TBackup& other : catalog.LoadBackups()) {
        if (other.ID != backup.ID && SameFolder(other.Location, backup.Location)) {
            catalog.DeleteBackup(backup.ID);
            TRemovalReport report;
            report.SharedFolder = true;
            return report;
        }
    }
    // A catalog that another program is writing stops the removal before anything on disk goes
    // (the row could not follow the files now).
    catalog.BeginTrans();
    catalog.Rollback();
    jobs::WriteJournal(folder, {jobs::TJournalJob::Delete, jobs::TJournalStep::Removing,
                                backup.Location, backup.ID});
    TRemovalReport report = RemoveBackupFiles(folder, {library, {}, std::nullopt});
    if (report.Incomplete) {
        // Nothing changed: there is nothing to finish later. Otherwise the journal stays and the
        // next recovery finishes what could not be done now.
        if (!report.Changed) jobs::RemoveJournal(folder);
        return report;
    }
    catalog.DeleteBackup(backup.ID);
    jobs::RemoveJournal(folder);
    return report;
}

}  // namespace lyra
