#include "jobs/Recovery.h"

#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "jobs/BackupLock.h"
#include "jobs/BackupRemoval.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/QvThread.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {

namespace fs = std::filesystem;
using jobs::TJournalEntry;
using jobs::TJournalJob;
using jobs::TJournalStep;

namespace {

std::string Text(std::string_view key, std::vector<std::string> args) {
    return TUtility::Format(TUtility::GetString(key), args);
}

// The backup's name as the user knows it: its folder's name.
std::string NameOf(const fs::path& folder) { return PathToUtf8(folder.filename()); }

bool IsEmptyFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(folder, error)) && fs::is_empty(folder, error) &&
           !error;
}

std::size_t CountFiles(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!fs::is_directory(it->symlink_status(error))) ++count;
    }
    return count;
}

// The record of the whole snapshot in `folder` (its first Backup row); nothing when there is no
// such snapshot or it cannot be read.
std::optional<TBackup> SnapshotRecord(const fs::path& folder) {
    const fs::path snapshot = folder / kSnapshotFileName;
    if (!jobs::Exists(snapshot)) return std::nullopt;
    try {
        std::vector<TBackup> records = TDal(snapshot).LoadBackups();
        if (records.empty()) return std::nullopt;
        return std::move(records.front());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The catalog's row of `folder`: the row `id` when it names the folder, else the first that does.
std::optional<TBackup> CatalogRowOf(TDal& catalog, const fs::path& folder, std::int32_t id) {
    std::optional<TBackup> first;
    for (TBackup& row : catalog.LoadBackups()) {
        if (jobs::BackupFolderPath(PathFromUtf8(row.Location)) != folder) continue;
        if (row.ID == id) return std::move(row);
        if (!first) first = std::move(row);
    }
    return first;
}

TDal& RequireCatalog(const TRecoverySources& sources) {
    if (sources.Catalog == nullptr) throw ELyraError("the catalog is not open");
    return *sources.Catalog;
}

TLibraryFilesSource LibraryOf(const TRecoverySources& sources) {
    return sources.Library ? sources.Library
                           : TLibraryFilesSource([] { return ReadLibraryFiles(); });
}

// The catalog step of a committed job: a new backup gets its row (unless one names its folder
// already); an update's row takes the snapshot's time and counts.
void CatalogTakesSnapshot(const TRecoverySources& sources, const fs::path& folder,
                          const TJournalEntry& entry) {
    std::optional<TBackup> record = SnapshotRecord(folder);
    if (!record) return;  // nothing whole to record
    TDal& catalog = RequireCatalog(sources);
    const std::optional<TBackup> row = CatalogRowOf(catalog, folder, entry.Id);
    if (entry.Job == TJournalJob::Backup) {
        if (row) return;
        record->Location = entry.Location;
        catalog.InsertBackup(*record);
        return;
    }
    if (!row) return;
    record->ID = row->ID;
    record->Location = row->Location;
    catalog.UpdateBackup(*record);
}

std::string Join(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// Undoes or finishes the job `entry` of `folder`. Throws when a step cannot be done; the journal
// then stays.
void Recover(const fs::path& folder, const TJournalEntry& entry, const TRecoverySources& sources,
             TRecoveryReport& report) {
    const fs::path aside = jobs::AsideOf(folder);
    std::error_code error;
    switch (entry.Job) {
        case TJournalJob::Backup:
            if (entry.Step == TJournalStep::Committed) {
                jobs::PublishSnapshot(folder);
                (void)jobs::RemoveEngineLeftovers(folder);
                CatalogTakesSnapshot(sources, folder, entry);
                report.Done.push_back(Text("RecoveryBackupFinished", {NameOf(folder)}));
            } else if (entry.Step == TJournalStep::Started) {
                // The folder is made right after this step: empty, it is the job's.
                if (IsEmptyFolder(folder)) fs::remove(folder, error);
            } else {
                // Everything in the folder was put there by the job.
                if (jobs::Exists(folder)) {
                    if (const std::string problem = jobs::RemoveTree(folder); !problem.empty()) {
                        throw ELyraError(problem);
                    }
                    report.Done.push_back(Text("RecoveryBackupUndone", {NameOf(folder)}));
                }
            }
            break;
        case TJournalJob::Update:
            if (entry.Step == TJournalStep::Committed) {
                if (jobs::Exists(folder)) {
                    jobs::PublishSnapshot(folder);
                    (void)jobs::RemoveEngineLeftovers(folder);
                }
                if (jobs::Exists(aside)) {
                    if (!jobs::Exists(folder / kSnapshotFileName)) {
                        throw ELyraError("the new backup is missing from " + PathToUtf8(folder) +
                                         "; the old one stays in " + PathToUtf8(aside));
                    }
                    const TRetireReport retired = RetireAside(aside, folder, LibraryOf(sources));
                    if (retired.Incomplete) throw ELyraError(Join(retired.Problems));
                    if (!retired.InUse.empty()) {
                        report.Done.push_back(
                            Text("RecoveryKeptInUse",
                                 {std::to_string(retired.InUse.size()), PathToUtf8(aside)}));
                    }
                }
                CatalogTakesSnapshot(sources, folder, entry);
                report.Done.push_back(Text("RecoveryUpdateFinished", {NameOf(folder)}));
            } else if (jobs::Exists(aside)) {
                // Before the commit: the new folder (all of it the job's) goes and the old backup
                // comes back. Without the "_bak" folder this was done already.
                if (entry.Step == TJournalStep::Writing && jobs::Exists(folder)) {
                    if (const std::string problem = jobs::RemoveTree(folder); !problem.empty()) {
                        throw ELyraError(problem);
                    }
                }
                if (!jobs::Exists(folder) || IsEmptyFolder(folder)) {
                    if (jobs::Exists(folder)) fs::remove(folder, error);
                    if (!jobs::RenameNoReplace(aside, folder, error)) {
                        throw EIoError("cannot move the old backup back", aside, error);
                    }
                    jobs::SyncFolder(folder.parent_path());
                    report.Done.push_back(Text("RecoveryUpdateUndone", {NameOf(folder)}));
                }
            }
            break;
        case TJournalJob::Delete: {
            const TRemovalReport removal =
                RemoveBackupFiles(folder, {LibraryOf(sources), fs::path(), std::nullopt});
            if (removal.Incomplete) throw ELyraError(Join(removal.Problems));
            TDal& catalog = RequireCatalog(sources);
            if (const auto row = CatalogRowOf(catalog, folder, entry.Id)) {
                catalog.DeleteBackup(row->ID);
            }
            if (!removal.InUse.empty()) {
                report.Done.push_back(
                    Text("RecoveryKeptInUse",
                         {std::to_string(removal.InUse.size()), PathToUtf8(folder)}));
            }
            report.Done.push_back(Text("RecoveryDeleteFinished", {NameOf(folder)}));
            break;
        }
    }
    jobs::RemoveJournal(folder);
}

TLeftoverAside Describe(const fs::path& folder, const fs::path& aside) {
    TLeftoverAside leftover;
    leftover.Folder = folder;
    leftover.Aside = aside;
    std::string holds;
    if (const std::optional<TBackup> record = SnapshotRecord(aside)) {
        holds = Text("RecoveryAsideHoldsBackup",
                     {FormatOleDate(record->BackupTime), std::to_string(record->TrackCount),
                      std::to_string(record->PlaylistCount)});
        leftover.CanPutBack = true;
    } else if (jobs::Exists(aside / jobs::kRemovingSnapshotName)) {
        holds = Text("RecoveryAsideHoldsRemoval", {std::to_string(CountFiles(aside))});
    } else {
        holds = Text("RecoveryAsideHoldsFiles", {std::to_string(CountFiles(aside))});
    }
    leftover.Description =
        Text("RecoveryAsideLeftover", {PathToUtf8(aside), NameOf(folder), holds});
    return leftover;
}

// Whether anything about `folder` needs the lock: a journal, a "_bak" folder, or an exchange of
// their names half done.
bool NeedsRecovery(const fs::path& folder) {
    return jobs::Exists(jobs::JournalPath(folder)) || jobs::Exists(jobs::AsideOf(folder)) ||
           jobs::Exists(jobs::SwapOf(folder));
}

// Exchanges the names of the backup at `folder` and of its "_bak" folder. Where the system has no
// exchange in one step (Windows renames no folder onto another), the backup goes to SwapOf(folder),
// the "_bak" folder takes its name, and it goes on to the "_bak" name; FinishSwap completes a
// stop half-way. Returns false and sets `error` when nothing was changed; throws when the backup
// could not leave its waiting place (FinishSwap puts it where it belongs).
bool SwapWithAside(const fs::path& folder, const fs::path& aside, std::error_code& error) {
    if (jobs::ExchangeNames(folder, aside, error)) return true;
    if (error != std::errc::not_supported) return false;
    const fs::path swap = jobs::SwapOf(folder);
    if (!jobs::RenameNoReplace(folder, swap, error)) return false;
    if (!jobs::RenameNoReplace(aside, folder, error)) {
        std::error_code ignored;
        if (!jobs::RenameNoReplace(swap, folder, ignored)) {
            throw EIoError("cannot move the backup back", swap, ignored);
        }
        return false;
    }
    if (!jobs::RenameNoReplace(swap, aside, error)) {
        throw EIoError("cannot move the backup aside", swap, error);
    }
    return true;
}

// Completes an exchange by SwapWithAside that stopped half-way: the old backup takes the name,
// the other one the "_bak" name. Throws when a step cannot be done, or when the three names are
// all taken (which no stop of SwapWithAside leaves).
void FinishSwap(const fs::path& folder) {
    const fs::path swap = jobs::SwapOf(folder);
    if (!jobs::Exists(swap)) return;
    const fs::path aside = jobs::AsideOf(folder);
    std::error_code error;
    if (!jobs::Exists(folder)) {
        // Stopped after the first step: the "_bak" folder takes the name; without one (it went
        // since), the backup goes back where it was.
        const fs::path next = jobs::Exists(aside) ? aside : swap;
        if (!jobs::RenameNoReplace(next, folder, error)) {
            throw EIoError("cannot move the backup back", next, error);
        }
    }
    if (jobs::Exists(swap)) {
        if (!jobs::RenameNoReplace(swap, aside, error)) {
            throw EIoError("cannot move the backup aside", swap, error);
        }
    }
    jobs::SyncFolder(folder.parent_path());
}

void RequireLock(const fs::path& folder, const jobs::TBackupLock& lock) {
    if (!lock.Holds() || lock.Mode() != jobs::TLockMode::Exclusive || lock.Folder() != folder) {
        throw EInvalidArgument("recovering a backup needs its folder's lock");
    }
}

}  // namespace

TRetireReport RetireAside(const fs::path& aside, const fs::path& folder,
                          const TLibraryFilesSource& library,
                          std::optional<std::set<fs::path>> copies) {
    TRetireReport report;
    const TRemovalReport removal = RemoveBackupFiles(aside, {library, folder, std::move(copies)});
    report.InUse = removal.InUse;
    report.CopiesRemoved = removal.CopiesRemoved;
    report.Problems = removal.Problems;
    report.Incomplete = removal.Incomplete;
    report.AsideGone = removal.FolderRemoved;
    if (report.AsideGone || report.Incomplete) return report;
    // What the old backup did not own goes back beside the new backup, where its name is free,
    // and so do the copies kept for a file the library looks for there; a file the library
    // refers to where it is stays.
    std::optional<TLibraryFiles> files;
    if (!report.InUse.empty()) files = library();
    report.AsideGone = jobs::MergeFolder(
        aside, folder, [&files](const fs::path& file) { return files && files->Names(file); });
    if (!report.AsideGone) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(aside, error), end; !error && it != end;
             it.increment(error)) {
            if (!fs::is_directory(it->symlink_status(error))) report.Kept.push_back(it->path());
        }
    }
    // The copies kept for the library were moved on with the rest, when their names were free.
    std::erase_if(report.InUse, [](const fs::path& copy) { return !jobs::Exists(copy); });
    return report;
}

void RecoverFolder(const fs::path& location, const jobs::TBackupLock& lock,
                   const TRecoverySources& sources, TRecoveryReport& report) {
    const fs::path folder = jobs::BackupFolderPath(location);
    RequireLock(folder, lock);
    std::optional<TJournalEntry> entry;
    try {
        FinishSwap(folder);
        entry = jobs::ReadJournal(folder);
        if (entry) {
            Recover(folder, *entry, sources, report);
            entry.reset();
        }
    } catch (const std::exception& failure) {
        report.Problems.push_back(Text("RecoveryNotFinished", {NameOf(folder), failure.what()}));
        return;
    }
    if (jobs::Exists(folder)) (void)jobs::RemoveEngineLeftovers(folder);

    const fs::path aside = jobs::AsideOf(folder);
    if (!jobs::Exists(aside)) return;
    // Nothing at the name of a backup that the catalog lists: putting the old backup back loses
    // nothing (for a folder that the catalog does not list, it would only take a free name).
    std::error_code error;
    bool listed = false;
    try {
        listed = sources.Catalog != nullptr && CatalogRowOf(*sources.Catalog, folder, 0);
    } catch (const std::exception&) {
        // A catalog that cannot be read says nothing: the folder is reported instead.
    }
    if (listed && SnapshotRecord(aside) && (!jobs::Exists(folder) || IsEmptyFolder(folder))) {
        if (jobs::Exists(folder)) fs::remove(folder, error);
        if (jobs::RenameNoReplace(aside, folder, error)) {
            report.Done.push_back(
                Text("RecoveryAsidePutBack", {PathToUtf8(aside), NameOf(folder)}));
            return;
        }
    }
    report.Leftovers.push_back(Describe(folder, aside));
}

void RecoverFolder(const fs::path& location, const TRecoverySources& sources,
                   TRecoveryReport& report) {
    const fs::path folder = jobs::BackupFolderPath(location);
    if (!NeedsRecovery(folder)) return;
    try {
        const std::optional<jobs::TBackupLock> lock =
            jobs::TBackupLock::TryTake(folder, jobs::TLockMode::Exclusive);
        if (!lock) return;  // a live job works on it
        RecoverFolder(folder, *lock, sources, report);
    } catch (const std::exception& failure) {
        report.Problems.push_back(Text("RecoveryNotFinished", {NameOf(folder), failure.what()}));
    }
}

TRecoveryReport RecoverAll(const fs::path& backupFolder, const TRecoverySources& sources) {
    TRecoveryReport report;
    std::set<fs::path> folders;
    std::set<fs::path> parents;
    if (!backupFolder.empty()) parents.insert(jobs::BackupFolderPath(backupFolder));
    if (sources.Catalog != nullptr) {
        try {
            for (const TBackup& backup : sources.Catalog->LoadBackups()) {
                const fs::path folder = jobs::BackupFolderPath(PathFromUtf8(backup.Location));
                folders.insert(folder);
                if (folder.has_parent_path()) parents.insert(folder.parent_path());
            }
        } catch (const std::exception& failure) {
            report.Problems.push_back(failure.what());
        }
    }
    for (const fs::path& parent : parents) {
        jobs::RemoveJournalLeftovers(parent);
        std::error_code error;
        for (fs::directory_iterator it(parent, error), end; !error && it != end;
             it.increment(error)) {
            if (const auto folder = jobs::JournalFolder(it->path())) folders.insert(*folder);
        }
    }
    for (const fs::path& folder : folders) RecoverFolder(folder, sources, report);
    return report;
}

void PutBackAside(const fs::path& location, const jobs::TBackupLock& lock,
                  const TRecoverySources& sources, TRecoveryReport& report) {
    const fs::path folder = jobs::BackupFolderPath(location);
    RequireLock(folder, lock);
    const fs::path aside = jobs::AsideOf(folder);
    if (!SnapshotRecord(aside))
        throw ELyraError(Text("RecoveryAsideNotWhole", {PathToUtf8(aside)}));
    std::error_code error;
    if (!jobs::Exists(folder) || IsEmptyFolder(folder)) {
        if (jobs::Exists(folder)) fs::remove(folder, error);
        if (!jobs::RenameNoReplace(aside, folder, error)) {
            throw ELyraError(Text("RecoveryAsideSwapFailed", {PathToUtf8(aside), error.message()}));
        }
    } else {
        // The old backup takes the name; what was there is then the one set aside.
        if (!SwapWithAside(folder, aside, error)) {
            throw ELyraError(Text("RecoveryAsideSwapFailed", {PathToUtf8(aside), error.message()}));
        }
        jobs::SyncFolder(folder.parent_path());
        DiscardAside(folder, lock, sources, report);
        return;
    }
    jobs::SyncFolder(folder.parent_path());
    if (sources.Catalog != nullptr) {
        TJournalEntry entry{TJournalJob::Update, TJournalStep::Committed, PathToUtf8(folder), 0};
        CatalogTakesSnapshot(sources, folder, entry);
    }
    report.Done.push_back(Text("RecoveryAsidePutBack", {PathToUtf8(aside), NameOf(folder)}));
}

void DiscardAside(const fs::path& location, const jobs::TBackupLock& lock,
                  const TRecoverySources& sources, TRecoveryReport& report) {
    const fs::path folder = jobs::BackupFolderPath(location);
    RequireLock(folder, lock);
    // Journaled as the last step of an update, so that a stop half-way is finished the same way.
    TJournalEntry entry{TJournalJob::Update, TJournalStep::Committed, PathToUtf8(folder), 0};
    if (sources.Catalog != nullptr) {
        if (const auto row = CatalogRowOf(*sources.Catalog, folder, 0)) {
            entry.Location = row->Location;
            entry.Id = row->ID;
        }
    }
    jobs::WriteJournal(folder, entry);
    const std::size_t before = report.Problems.size();
    RecoverFolder(folder, lock, sources, report);
    // The update's own words do not fit what the user asked for.
    if (report.Problems.size() == before && !report.Done.empty()) {
        report.Done.back() = Text("RecoveryAsideDiscarded", {PathToUtf8(jobs::AsideOf(folder))});
    }
}

}  // namespace lyra
