// The journal of a job that changes a backup on disk, and the names the job protocol gives to files
// and folders. doc/crash-safety.md has the protocol with its table of states.
//
// A backup, update or delete of the backup folder NAME writes, before each of its steps, which job
// it is and which step it has reached into ".NAME.lyrasafe-job" in the folder's parent (beside the
// lock, outside the folders that are renamed). Every write replaces the file in one durable step
// (a new file, flushed, renamed over the old one, the folder flushed), so after a crash the journal
// names the last step begun, and the next run of either front end finishes or undoes the job from
// there (jobs/Recovery.h). A job that ends removes its journal; a job that has committed leaves it
// for the front end, which removes it once the catalog knows the result (FinishJob).
//
// A snapshot that is being written is named "iTunes.mdb.partial" and is renamed to "iTunes.mdb"
// only once the journal says that it is committed; a snapshot that is being removed is first
// renamed to "iTunes.mdb.removing". So a folder holds an "iTunes.mdb" only while it is a whole
// backup, whatever instant a job was stopped at.
//
// Thread affinity: any thread. Ownership: values and paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lyra::jobs {

// The snapshot of a backup folder while it is written, and while it is removed.
inline constexpr const char* kPartialSnapshotName = "iTunes.mdb.partial";
inline constexpr const char* kRemovingSnapshotName = "iTunes.mdb.removing";

// One spelling of a backup folder: no "." parts and no trailing separator, so that "_bak" and the
// journal's and lock's names go after its name.
[[nodiscard]] std::filesystem::path BackupFolderPath(const std::filesystem::path& location);
// Where an update keeps the old backup while it writes the new one: the folder's name with "_bak".
[[nodiscard]] std::filesystem::path AsideOf(const std::filesystem::path& folder);
// Where the backup at `folder` waits while it and its "_bak" folder change names on a system that
// cannot exchange two names in one step: ".NAME.lyrasafe-swap" beside it.
[[nodiscard]] std::filesystem::path SwapOf(const std::filesystem::path& folder);

enum class TJournalJob { Backup, Update, Delete };

enum class TJournalStep {
    Started,    // the job is about to make its first change (a backup: create the folder; an
                // update: move the old backup aside)
    Writing,    // the new snapshot and copies are being written (a backup: the folder is the job's;
                // an update: the old backup is in NAME_bak, NAME is the job's)
    Committed,  // the new snapshot is whole (as "iTunes.mdb.partial" or "iTunes.mdb") and its
                // copies are on the disk; what is left: the snapshot's name, the old backup's
                // removal, the catalog
    Removing,   // a delete: the backup's files are being removed, then its catalog row
};

struct TJournalEntry {
    TJournalJob Job = TJournalJob::Backup;
    TJournalStep Step = TJournalStep::Started;
    // The backup folder as the catalog spells it (the job's record's Location).
    std::string Location;
    // The catalog row of an update or a delete; 0 for a new backup.
    std::int32_t Id = 0;
};

// The journal file of backup folder `folder`.
[[nodiscard]] std::filesystem::path JournalPath(const std::filesystem::path& folder);
// Whether `path` names a journal file, and the folder it belongs to.
[[nodiscard]] std::optional<std::filesystem::path> JournalFolder(const std::filesystem::path& path);

// The journal of `folder`: nothing when there is none. Throws EIoError when it cannot be read and
// ELyraError when it is not a journal this program wrote.
[[nodiscard]] std::optional<TJournalEntry> ReadJournal(const std::filesystem::path& folder);
// Replaces the journal of `folder` with `entry`, durably. Throws EIoError.
void WriteJournal(const std::filesystem::path& folder, const TJournalEntry& entry);
// Removes the journal of `folder`, durably; nothing when there is none. Throws EIoError.
void RemoveJournal(const std::filesystem::path& folder);

// The end of a job that committed, once the front end has recorded its result in the catalog:
// its journal goes. Never throws: a journal left behind is finished by the next recovery.
void FinishJob(const std::string& location) noexcept;

// A job's journal while the job runs: written at construction with the step Started, moved on by
// Step. When the object dies before the step Committed, the job has undone what it did (its
// guards died first) and the journal goes, unless `cleanedUp` says that something could not be
// put back: then it stays, and the next recovery tries again. From Committed on it stays for the
// front end (FinishJob) or the recovery.
class TJobJournal {
public:
    // Throws what WriteJournal throws; nothing has been changed then.
    TJobJournal(TJournalEntry entry, std::function<bool()> cleanedUp);
    ~TJobJournal();
    TJobJournal(const TJobJournal&) = delete;
    TJobJournal& operator=(const TJobJournal&) = delete;

    // Records that the job begins `step`, durably. Throws EIoError.
    void Step(TJournalStep step);

private:
    std::filesystem::path FFolder;
    TJournalEntry FEntry;
    std::function<bool()> FCleanedUp;
};

// Removes what the database engine leaves beside a database when its writer is killed: the copies
// of a transaction (".NAME.tx-PID-N") and a template being written (".NAME.new-PID") whose process
// is gone, for every database in `folder` whose name starts with `database` (a snapshot and its
// partial and removing names); with `locks`, also the write locks (".NAME.lock"), which only a
// holder of the backup's lock may do (no job writes there then; the catalog's lock is never
// removed this way, since another program may hold it). Returns how many files went.
std::size_t RemoveEngineLeftovers(const std::filesystem::path& folder,
                                  std::string_view database = "iTunes.mdb",
                                  bool locks = true) noexcept;
// Removes the journals' own temporary files (".NAME.lyrasafe-job.new", a kill while a journal was
// written) and the lock files (".NAME.lyrasafe-lock", a kill before a job let its lock go) in
// `parent` whose backup no job holds.
void RemoveJournalLeftovers(const std::filesystem::path& parent) noexcept;

// Renames `folder`/"iTunes.mdb.partial" to "iTunes.mdb" and makes that durable. Nothing when no
// partial snapshot is there. Throws EIoError (a whole snapshot of that name is never replaced).
void PublishSnapshot(const std::filesystem::path& folder);

// Makes the entries of `folder` (renames, new and removed files) durable. Throws EIoError.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace lyra::jobs
