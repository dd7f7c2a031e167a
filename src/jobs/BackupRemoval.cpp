#include "jobs/BackupRemoval.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "itunes/iTunes.h"
#include "jobs/FileOps.h"
#include "jobs/QvThread.h"
#include "storage/Dal.h"
#include "storage/jet/Store.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies at or below `folder` (both canonical).
bool IsInside(const fs::path& path, const fs::path& folder) {
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The media copies that the snapshot at `snapshot` names inside `folder`: the paths that its
// tracks' BackupLocation values give, when they stay inside the folder. Throws what reading throws.
std::set<fs::path> OwnedCopies(const fs::path& folder, const fs::path& snapshot) {
    std::set<fs::path> copies;
    TDal dal(snapshot);
    dal.Load();
    for (const TTrack* track : dal.GetTracks()) {
        if (auto copy = TiTunes::ResolveBackupLocation(folder, track->BackupLocation)) {
            copies.insert(std::move(*copy));
        }
    }
    return copies;
}

class TRemoval {
public:
    explicit TRemoval(fs::path folder) : FFolder(std::move(folder)) {
        std::error_code error;
        FCanonical = fs::weakly_canonical(FFolder, error);
        if (error) FCanonical = FFolder.lexically_normal();
    }

    // Removes one file the backup owns, when it is there and truly inside the folder.
    void RemoveOwnedFile(const fs::path& file) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (status.type() == fs::file_type::not_found) return;
        if (fs::is_directory(status))
            return;  // a copy is a file; a folder of that name is not ours
        const fs::path parent = fs::weakly_canonical(file.parent_path(), error);
        if (error || !IsInside(parent, FCanonical)) {
            FReport.Problems.push_back(file.string() + " lies outside the backup folder: kept");
            return;
        }
        if (!fs::remove(file, error) && error) {
            MakeWritable(file.parent_path());
            if (!fs::remove(file, error) && error) {
                FReport.Problems.push_back("could not remove " + file.string() + " (" +
                                           error.message() + ")");
                return;
            }
        }
        ++FReport.FilesRemoved;
        FEmptied.insert(file.parent_path());
    }

    // Removes the folders that removals left empty, from the deepest up to the backup folder,
    // and the backup folder itself when it is empty; lists every file left in it.
    void RemoveEmptiedFolders() {
        // Deeper folders have longer paths, so the reverse order of the set visits them first.
        std::set<fs::path> pending = FEmptied;
        while (!pending.empty()) {
            const fs::path folder = *pending.rbegin();
            pending.erase(std::prev(pending.end()));
            if (folder == FFolder || !IsInside(folder, FFolder)) continue;
            std::error_code error;
            if (fs::is_empty(folder, error) && !error && fs::remove(folder, error)) {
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
            if (!fs::is_directory(it->symlink_status(error))) FReport.Kept.push_back(it->path());
        }
        if (FReport.Kept.empty()) {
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
    fs::path FCanonical;
    std::set<fs::path> FEmptied;
    TRemovalReport FReport;
};

// Whether two catalog locations name the same folder: the same text without regard to a trailing
// separator, or the same folder on disk.
bool SameFolder(const std::string& a, const std::string& b) {
    const fs::path left = fs::path(a).lexically_normal();
    const fs::path right = fs::path(b).lexically_normal();
    if (left == right || left / "" == right / "") return true;
    std::error_code error;
    return fs::equivalent(left, right, error) && !error;
}

}  // namespace

TRemovalReport RemoveBackupFiles(const fs::path& location) {
    // One spelling of the folder: no "." parts, no trailing separator.
    fs::path folder = location.lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    TRemoval removal(folder);
    std::error_code error;
    if (!fs::exists(folder, error)) {
        removal.Report().FolderRemoved = !error;
        return removal.Report();
    }
    const fs::path snapshot = folder / kSnapshotFileName;
    if (jobs::Exists(snapshot)) {
        std::set<fs::path> copies;
        try {
            copies = OwnedCopies(folder, snapshot);
        } catch (const std::exception& failure) {
            // Without the snapshot nothing says which files are the backup's: touch none.
            removal.Report().Problems.push_back("the snapshot " + snapshot.string() +
                                                " cannot be read (" + failure.what() +
                                                "); the folder was left as it is");
            return removal.Report();
        }
        for (const fs::path& copy : copies) removal.RemoveOwnedFile(copy);
        removal.RemoveOwnedFile(snapshot);
        // The engine's write lock, when a writer was stopped before it could remove it.
        removal.RemoveOwnedFile(jet::TDiskStore::LockPath(snapshot));
    }
    removal.RemoveEmptiedFolders();
    return removal.Report();
}

TRemovalReport RemoveBackup(TDal& catalog, const TBackup& backup) {
    catalog.DeleteBackup(backup.ID);
    for (const TBackup& other : catalog.LoadBackups()) {
        if (SameFolder(other.Location, backup.Location)) {
            TRemovalReport report;
            report.SharedFolder = true;
            return report;
        }
    }
    return RemoveBackupFiles(backup.Location);
}

}  // namespace lyra
