/*
 * Keeps a small text journal beside each backup folder that records which job runs on it and how
 * far it got, so that a later recovery can finish or undo the job. The journal is rewritten whole
 * through a ".new" file that is durably renamed over it, and ReadJournal accepts only a file with
 * the exact header and the job, step and location keys. TJobJournal writes the Started step when
 * it is built, rewrites the journal on each Step, and removes it when it dies unless the job
 * committed or its cleanup reports failure. The recovery helpers remove journal temporaries,
 * engine transaction files and lock files whose writers are gone.
 */
#include "jobs/JobJournal.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "jobs/BackupLock.h"
#include "jobs/FileOps.h"
#include "jobs/QvThread.h"
#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Process.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {

// ReadJournal refuses any file whose first line is not exactly this.
constexpr std::string_view kJournalHeader = "lyrasafe job journal 1";
// For the folder "/b/data" the journal is "/b/.data.lyrasafe-job"; JournalFolder reverses this.
constexpr std::string_view kJournalSuffix = ".lyrasafe-job";

std::error_code LastError() { return {errno, std::generic_category()}; }

// A bare relative name such as "data" has no parent, so its siblings are looked for in the current
// folder.
fs::path ParentOf(const fs::path& folder) {
    return folder.has_parent_path() ? folder.parent_path() : fs::path(".");
}

// Maps each job to the word written after "job " in the journal; NameOf and ValueOf search it in
// order.
constexpr std::array<std::pair<TJournalJob, std::string_view>, 3> kJobs{{
    {TJournalJob::Backup, "backup"},
    {TJournalJob::Update, "update"},
    {TJournalJob::Delete, "delete"},
}};
constexpr std::array<std::pair<TJournalStep, std::string_view>, 4> kSteps{{
    {TJournalStep::Started, "started"},
    {TJournalStep::Writing, "writing"},
    {TJournalStep::Committed, "committed"},
    {TJournalStep::Removing, "removing"},
}};

template <typename TEnum, std::size_t N>
std::string_view NameOf(const std::array<std::pair<TEnum, std::string_view>, N>& names,
                        TEnum value) {
    for (const auto& [known, name] : names) {
        if (known == value) return name;
    }
    return {};
}

template <typename TEnum, std::size_t N>
std::optional<TEnum> ValueOf(const std::array<std::pair<TEnum, std::string_view>, N>& names,
                             std::string_view name) {
    for (const auto& [known, text] : names) {
        if (text == name) return known;
    }
    // An unknown word gives nullopt, which ReadJournal treats as a damaged journal.
    return std::nullopt;
}

// A path on one line: '%', CR and LF written as %25, %0D, %0A.
std::string Escape(std::string_view text) {
    // "a%b" followed by a line feed becomes "a%25b%0A", so the path fits on its "location" line.
    std::string out;
    for (const char c : text) {
        if (c == '%') {
            out += "%25";
        } else if (c == '\n') {
            out += "%0A";
        } else if (c == '\r') {
            out += "%0D";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the three codes Escape writes are decoded; "%41" or a "%" too close to the end is
        // kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view code = text.substr(i + 1, 2);
            if (code == "25" || code == "0A" || code == "0D") {
                out += code == "25" ? '%' : code == "0A" ? '\n' : '\r';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Writes `content` to `file` through a new file beside it, flushed and renamed over it, and the
// folder flushed.
void WriteJournalFile(const fs::path& file, const std::string& content) {
    // The ".new" name is what RemoveJournalLeftovers looks for when a writer died midway.
    fs::path temporary = file;
    temporary += ".new";
    std::error_code ignored;
    // A partly written temporary is removed so that it does not pass for a journal.
    if (const std::error_code error = WriteFlushedFile(temporary, content)) {
        fs::remove(temporary, ignored);
        throw EIoError("cannot write the job's journal", temporary, error);
    }
    try {
        // The error is reported against the journal's own name, with the temporary removed.
        ReplaceDurably(temporary, file);
    } catch (const EIoError& error) {
        fs::remove(temporary, ignored);
        throw EIoError("cannot write the job's journal", file, error.Code());
    }
}

// Whether process `pid` is alive (or cannot be told apart from one that is).
bool ProcessAlive(std::string_view pidText) {
    int pid = 0;
    const auto [end, problem] =
        std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    // A pid that does not parse or is not positive counts as dead, so its leftover is removed.
    if (problem != std::errc() || pid <= 0) return false;
    return ProcessMayBeAlive(pid);
}

}  // namespace

fs::path BackupFolderPath(const fs::path& location) {
    fs::path folder = location.lexically_normal();
    // "/b/data/" normalizes to a path with an empty file name; taking its parent gives "/b/data",
    // while a root such as "/" stays as it is.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

fs::path AsideOf(const fs::path& folder) {
    // "/b/data" gives "/b/data_bak".
    return PathFromUtf8(PathToUtf8(BackupFolderPath(folder)) + "_bak");
}

fs::path SwapOf(const fs::path& folder) {
    const fs::path normal = BackupFolderPath(folder);
    // "/b/data" gives "/b/.data.lyrasafe-swap", hidden beside the folder.
    return ParentOf(normal) / PathFromUtf8("." + PathToUtf8(normal.filename()) + ".lyrasafe-swap");
}

fs::path JournalPath(const fs::path& folder) {
    const fs::path normal = BackupFolderPath(folder);
    return ParentOf(normal) /
           PathFromUtf8("." + PathToUtf8(normal.filename()) + std::string(kJournalSuffix));
}

std::optional<fs::path> JournalFolder(const fs::path& path) {
    const std::string name = PathToUtf8(path.filename());
    // The name needs the leading dot, the suffix and at least one character between them:
    // ".data.lyrasafe-job" gives "data", ".lyrasafe-job" is refused.
    if (name.size() <= 1 + kJournalSuffix.size() || name.front() != '.' ||
        !name.ends_with(kJournalSuffix)) {
        return std::nullopt;
    }
    return ParentOf(path) / PathFromUtf8(name.substr(1, name.size() - 1 - kJournalSuffix.size()));
}

std::optional<TJournalEntry> ReadJournal(const fs::path& folder) {
    const fs::path path = JournalPath(folder);
    std::ifstream in(path, std::ios::binary);
    // No journal means no unfinished job; a journal that exists but cannot be opened is an I/O
    // error instead.
    if (!in) {
        if (!Exists(path)) return std::nullopt;
        throw EIoError("cannot read the job's journal", path, LastError());
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto damaged = [&path] {
        return ELyraError(PathToUtf8(path) + " is not a job journal that this program can read");
    };
    std::string line;
    if (!std::getline(text, line) || line != kJournalHeader) throw damaged();
    TJournalEntry entry;
    bool job = false;
    bool step = false;
    bool location = false;
    while (std::getline(text, line)) {
        const std::size_t space = line.find(' ');
        // Lines without a space and unknown keys are skipped; a repeated key overrides the earlier
        // one.
        if (space == std::string::npos) continue;
        const std::string_view key = std::string_view(line).substr(0, space);
        const std::string_view value = std::string_view(line).substr(space + 1);
        if (key == "job") {
            const auto found = ValueOf(kJobs, value);
            if (!found) throw damaged();
            entry.Job = *found;
            job = true;
        } else if (key == "step") {
            const auto found = ValueOf(kSteps, value);
            if (!found) throw damaged();
            entry.Step = *found;
            step = true;
        } else if (key == "id") {
            // The id is optional: without it the entry keeps its default id.
            const auto [end, problem] =
                std::from_chars(value.data(), value.data() + value.size(), entry.Id);
            if (problem != std::errc()) throw damaged();
        } else if (key == "location") {
            entry.Location = Unescape(value);
            location = true;
        }
    }
    // The three keys are required: without any of them the journal is refused as damaged.
    if (!job || !step || !location) throw damaged();
    return entry;
}

void WriteJournal(const fs::path& folder, const TJournalEntry& entry) {
    std::string content(kJournalHeader);
    content += "\njob ";
    content += NameOf(kJobs, entry.Job);
    content += "\nstep ";
    content += NameOf(kSteps, entry.Step);
    content += "\nid " + std::to_string(entry.Id);
    content += "\nlocation " + Escape(entry.Location) + "\n";
    WriteJournalFile(JournalPath(folder), content);
}

void RemoveJournal(const fs::path& folder) {
    const fs::path path = JournalPath(folder);
    std::error_code error;
    // Without an error, a false result means nothing was there, so no folder flush is needed.
    if (!fs::remove(path, error)) {
        if (!error) return;
        throw EIoError("cannot remove the job's journal", path, error);
    }
    // Flushing the parent makes the removal survive a crash.
    SyncFolder(ParentOf(path));
}

void FinishJob(const std::string& location) noexcept {
    try {
        RemoveJournal(BackupFolderPath(PathFromUtf8(location)));
    } catch (...) {
        // The next recovery finds the committed journal and finishes it (it changes nothing then).
    }
}

TJobJournal::TJobJournal(TJournalEntry entry, std::function<bool()> cleanedUp)
    : FFolder(BackupFolderPath(PathFromUtf8(entry.Location))),
      FEntry(std::move(entry)),
      FCleanedUp(std::move(cleanedUp)) {
    // Whatever step the caller passed, the journal starts at Started; if it cannot be written the
    // constructor throws and no guard exists.
    FEntry.Step = TJournalStep::Started;
    WriteJournal(FFolder, FEntry);
}

TJobJournal::~TJobJournal() {
    // A committed journal stays until FinishJob removes it, so a crash in between is finished by
    // recovery.
    if (FEntry.Step == TJournalStep::Committed) return;
    // When the cleanup reports that something is left, the journal stays so that recovery finds
    // the job undone.
    if (FCleanedUp && !FCleanedUp()) return;
    try {
        RemoveJournal(FFolder);
    } catch (...) {
        // Left behind: the next recovery finds the job undone and removes it.
    }
}

void TJobJournal::Step(TJournalStep step) {
    // FEntry changes only after the write succeeded, so after a throw the destructor acts on the
    // step that is on the disk.
    TJournalEntry next = FEntry;
    next.Step = step;
    WriteJournal(FFolder, next);
    FEntry = next;
}

// Removes files in `folder` whose names start with "." plus `database`: ".lock" files only when
// `locks` is set, and ".tx-" or ".new-" files whose writer's process is gone. Returns how many
// went.
std::size_t RemoveEngineLeftovers(const fs::path& folder, std::string_view database,
                                  bool locks) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code error;
        std::vector<fs::path> leftovers;
        const std::string prefix = "." + std::string(database);
        // An error while listing ends the scan quietly; what was found so far is still removed.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = PathToUtf8(it->path().filename());
            if (!name.starts_with(prefix)) continue;
            if (name.ends_with(".lock")) {
                if (locks) leftovers.push_back(it->path());
                continue;
            }
            // ".NAME.tx-PID-N" and ".NAME.new-PID": the writer's process must be gone.
            for (const std::string_view marker :
                 {std::string_view(".tx-"), std::string_view(".new-")}) {
                const std::size_t at = name.find(marker);
                if (at == std::string::npos) continue;
                std::string_view pid = std::string_view(name).substr(at + marker.size());
                // ".db.tx-4242-3" gives "4242"; ".db.new-4242" has no further dash and gives
                // "4242" too.
                pid = pid.substr(0, pid.find('-'));
                if (!ProcessAlive(pid)) leftovers.push_back(it->path());
                break;
            }
        }
        // Removal happens after the listing so the iterator never sees its folder change; failed
        // removals are not counted.
        for (const fs::path& leftover : leftovers) {
            if (fs::remove(leftover, error)) ++removed;
        }
    } catch (...) {
        // Out of memory: what is left stays for the next recovery.
    }
    return removed;
}

void RemoveJournalLeftovers(const fs::path& parent) noexcept {
    try {
        constexpr std::string_view kLockSuffix = ".lyrasafe-lock";
        std::error_code error;
        // (the leftover, the backup folder whose lock says whether its writer is alive)
        std::vector<std::pair<fs::path, fs::path>> leftovers;
        for (fs::directory_iterator it(parent, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path& path = it->path();
            const std::string name = PathToUtf8(path.filename());
            if (path.extension() == ".new") {
                // "/b/.data.lyrasafe-job.new" has the stem ".data.lyrasafe-job", which names the
                // folder "/b/data".
                if (const auto folder = JournalFolder(path.parent_path() / path.stem())) {
                    leftovers.emplace_back(path, *folder);
                }
            } else if (name.size() > 1 + kLockSuffix.size() && name.front() == '.' &&
                       name.ends_with(kLockSuffix)) {
                leftovers.emplace_back(
                    fs::path(),
                    parent / PathFromUtf8(name.substr(1, name.size() - 1 - kLockSuffix.size())));
            }
        }
        for (const auto& [leftover, folder] : leftovers) {
            // A live writer holds the backup's lock. A lock file that nobody holds goes when
            // the lock taken here is let go.
            if (const auto lock = TBackupLock::TryTake(folder, TLockMode::Exclusive)) {
                if (!leftover.empty()) fs::remove(leftover, error);
            }
        }
    } catch (...) {
        // What is left stays for the next recovery.
    }
}

void PublishSnapshot(const fs::path& folder) {
    const fs::path partial = folder / kPartialSnapshotName;
    // Without a partial snapshot there is nothing to publish.
    if (!Exists(partial)) return;
    std::error_code error;
    // RenameNoReplace refuses when a snapshot already has that name, so it is never overwritten.
    if (!RenameNoReplace(partial, folder / kSnapshotFileName, error)) {
        throw EIoError("cannot give the new snapshot its name", partial, error);
    }
    SyncFolder(folder);
}

void SyncFolder(const fs::path& folder) {
    // Throws so that callers cannot go on as if the folder's changes were durable.
    if (const std::error_code error = FlushFolderEntries(folder)) {
        throw EIoError("cannot make the changes of the folder durable", folder, error);
    }
}

}  // namespace lyra::jobs
