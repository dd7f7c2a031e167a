/*
 * Holds the state that catalog and job commands share. The constructor removes the common options
 * and loads the settings; each command then takes its own options and operands from what is left.
 * The catalog opens on first use, and opening it clears engine leftovers and recovers interrupted
 * jobs in the configured backup folder. LockToChange and LockToRead open the catalog before they
 * lock, so recovery always has its sources. Run starts a job thread, polls for Ctrl-C and turns
 * the reporter's end state into an exit code.
 */
#include "cli/JobContext.h"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "cli/Console.h"
#include "cli/Help.h"
#include "cli/TerminalText.h"
#include "cli/UserCatalog.h"
#include "itunes/standin/LibraryLocation.h"
#include "jobs/BackupRemoval.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::cli {

namespace fs = std::filesystem;

namespace {

// How often the main thread looks for Ctrl-C while a job runs.
constexpr std::chrono::milliseconds kInterruptPoll{50};
// The wait after opening the library unless --settle-delay says otherwise: the stand-in library
// is ready as soon as it is open (the window program keeps the described 3 s); the application
// reached through COM may still be starting, and its first calls can fail then.
constexpr std::chrono::milliseconds kSettleDelay{0};
// Chosen in JobOptions when standin::UsesApplication() is true and no --settle-delay was given.
constexpr std::chrono::milliseconds kApplicationSettleDelay{3000};

}  // namespace

TJobContext::TJobContext(TArgs args) {
    // The loop walks by index so that an option can consume the next element with ++i. An option
    // given as the last element throws EUsage before it is read.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--yes" || args[i] == "-y") {
            FYes = true;
        } else if (args[i] == "--library") {
            if (i + 1 >= args.size()) throw EUsage{MissingValue("--library")};
            const fs::path file = PathFromUtf8(args[++i]);
            standin::RequireLibraryFile(file, "no library file");
            // The absolute path is stored so that the override keeps naming the same file if the
            // working directory changes later.
            standin::SetLibraryOverride(fs::absolute(file));
        } else if (args[i] == "--settle-delay") {
            if (i + 1 >= args.size()) throw EUsage{MissingValue("--settle-delay")};
            const std::string& value = args[++i];
            // from_chars has to consume the whole value. "250ms" stops at 'm' and is rejected,
            // "-5" parses but fails the sign check, and a value too large for long long reports
            // result_out_of_range.
            long long milliseconds = -1;
            const auto [end, problem] =
                std::from_chars(value.data(), value.data() + value.size(), milliseconds);
            if (problem != std::errc() || end != value.data() + value.size() || milliseconds < 0) {
                throw EUsage{"--settle-delay needs milliseconds, not '" + value + "'"};
            }
            FSettleDelay = std::chrono::milliseconds(milliseconds);
        } else {
            FArgs.push_back(args[i]);
        }
    }
    // The settings are loaded after the options are parsed, and the language is set here so that
    // every later GetString call returns the chosen language.
    FConfig = TSettings(TSettings::DefaultFileName()).LoadConfig();
    TUtility::SetLanguageId(FConfig.LanguageId);
}

TJobContext::~TJobContext() = default;

// Only the first occurrence is taken, together with its value. For example, {"--to","X","a"} with
// "--to" returns "X" and leaves {"a"}. The value is copied before erase because erase invalidates
// the iterator.
std::optional<std::string> TJobContext::TakeOption(const std::string& name) {
    for (auto it = FArgs.begin(); it != FArgs.end(); ++it) {
        if (*it != name) continue;
        if (it + 1 == FArgs.end()) throw EUsage{MissingValue(name)};
        std::string value = *(it + 1);
        FArgs.erase(it, it + 2);
        return value;
    }
    return std::nullopt;
}

// Only the first occurrence is removed. A repeated flag leaves a copy behind, which OneArgument
// then rejects as an unknown option.
bool TJobContext::TakeFlag(const std::string& name) {
    const auto it = std::find(FArgs.begin(), FArgs.end(), name);
    if (it == FArgs.end()) return false;
    FArgs.erase(it);
    return true;
}

bool TJobContext::TakeJson() {
    // The result is stored because Human and MakeReporter route their output by it.
    FJson = TakeFlag("--json");
    return FJson;
}

std::ostream& TJobContext::Human() const noexcept { return FJson ? std::cerr : std::cout; }

std::string TJobContext::OneArgument(const std::string& command, const std::string& what) {
    for (const std::string& arg : FArgs) {
        // A lone "-" is not treated as an option. The option check runs before the count check, so
        // "x --foo" is reported as an unknown option rather than an extra argument.
        if (arg.size() > 1 && arg.front() == '-') {
            throw EUsage{command + ": unknown option '" + arg + "'"};
        }
    }
    if (FArgs.empty()) throw EUsage{command + ": give " + what};
    if (FArgs.size() > 1) {
        throw EUsage{command + ": unexpected argument '" + FArgs[1] + "' (give only " + what +
                     "; quote a name that holds spaces)"};
    }
    return FArgs.front();
}

// The returned path is discarded; the check is the exception that ChosenLibraryFile throws.
void TJobContext::RequireLibrary() const { (void)standin::ChosenLibraryFile(); }

TDal& TJobContext::Catalog() {
    // Runs once per context. Later calls return the open catalog without repeating cleanup or
    // recovery.
    if (!FCatalog) {
        FCatalog = std::make_unique<TDal>(EnsureUserCatalog());
        // A catalog writer killed half-way leaves its copy behind (never the lock: see there).
        (void)jobs::RemoveEngineLeftovers(
            TUtility::GetDataFolder(),
            PathToUtf8(CatalogPath(TUtility::GetDataFolder()).filename()), false);
        // The recovery report is printed, and the leftovers it finds are remembered for
        // HasLeftover.
        Say(RecoverAll(PathFromUtf8(FConfig.BackupFolder), RecoverySources()));
    }
    return *FCatalog;
}

TRecoverySources TJobContext::RecoverySources() {
    // The library files are read at most once. If this is called before Catalog(), the catalog
    // pointer in the result is null.
    if (!FLibrary) FLibrary = LibraryFilesOnce();
    return {FCatalog.get(), FLibrary};
}

void TJobContext::Say(const TRecoveryReport& report) {
    // Done and Problems are printed on every call. Leftovers are compared with the remembered ones
    // by their aside path, so a leftover that a later folder recovery finds again is described
    // only once.
    for (const std::string& done : report.Done) std::cerr << ShownMessage(done) << '\n';
    for (const std::string& problem : report.Problems) std::cerr << ShownMessage(problem) << '\n';
    for (const TLeftoverAside& leftover : report.Leftovers) {
        const bool known = std::any_of(FLeftovers.begin(), FLeftovers.end(), [&](const auto& seen) {
            return seen.Aside == leftover.Aside;
        });
        if (known) continue;
        std::cerr << ShownMessage(leftover.Description) << '\n'
                  << ShownMessage(TUtility::Format(
                         TUtility::GetString("RecoveryHowTo"),
                         {PathToUtf8(leftover.Folder), PathToUtf8(leftover.Folder)}))
                  << '\n';
        FLeftovers.push_back(leftover);
    }
}

jobs::TBackupLock TJobContext::LockToChange(const fs::path& folder) {
    (void)Catalog();
    // The lock comes first and the recovery runs under it, so no other job can change the folder
    // while it is being recovered.
    const fs::path normal = jobs::BackupFolderPath(folder);
    jobs::TBackupLock lock = jobs::TBackupLock::Take(normal, jobs::TLockMode::Exclusive);
    TRecoveryReport report;
    RecoverFolder(normal, lock, RecoverySources(), report);
    Say(report);
    return lock;
}

jobs::TBackupLock TJobContext::LockToRead(const fs::path& folder) {
    (void)Catalog();
    const fs::path normal = jobs::BackupFolderPath(folder);
    TRecoveryReport report;
    // Here recovery runs before the shared lock is taken, using the overload that takes no lock.
    RecoverFolder(normal, RecoverySources(), report);
    Say(report);
    return jobs::TBackupLock::Take(normal, jobs::TLockMode::Shared);
}

bool TJobContext::HasLeftover(const fs::path& folder) const {
    const fs::path normal = jobs::BackupFolderPath(folder);
    return std::any_of(FLeftovers.begin(), FLeftovers.end(), [&](const TLeftoverAside& leftover) {
        // Both conditions must hold: a remembered leftover for the normalized folder, and its
        // aside folder still on disk.
        return leftover.Folder == normal && jobs::Exists(leftover.Aside);
    });
}

void TJobContext::ResolveLeftover(const fs::path& folder, const jobs::TBackupLock& lock,
                                  bool putBack) {
    TRecoveryReport report;
    if (putBack) {
        PutBackAside(folder, lock, RecoverySources(), report);
    } else {
        DiscardAside(folder, lock, RecoverySources(), report);
    }
    // The remembered leftovers are cleared and then rebuilt from this report. Say receives empty
    // Done and Problems so those lines are not printed twice; here the done lines go to standard
    // output.
    FLeftovers.clear();
    for (const std::string& done : report.Done) std::cout << ShownMessage(done) << '\n';
    for (const std::string& problem : report.Problems) std::cerr << ShownMessage(problem) << '\n';
    Say(TRecoveryReport{{}, {}, report.Leftovers});
}

TBackup TJobContext::FindBackup(const std::string& nameOrFolder) {
    std::vector<TBackup> backups = Catalog().LoadBackups();
    // Both sides pass through CommandLineFolder, so "./b/" and the absolute path of b match the
    // same row. The folder match wins over any name match.
    const fs::path folder = CommandLineFolder(nameOrFolder);
    for (TBackup& backup : backups) {
        if (CommandLineFolder(backup.Location) == folder) return backup;
    }
    std::vector<TBackup> named;
    for (TBackup& backup : backups) {
        // Names are compared exactly as stored. The folder loop returns a copy, so moving elements
        // out of the vector here is harmless.
        if (backup.Name_ == nameOrFolder) named.push_back(std::move(backup));
    }
    if (named.size() == 1) return named.front();
    if (named.empty()) {
        throw ELyraError("no backup named \"" + ShownName(nameOrFolder) + "\" in the catalog");
    }
    std::string message = "several backups are named \"" + ShownName(nameOrFolder) +
                          "\"; name the one you mean by its folder:";
    for (const TBackup& backup : named) message += "\n  " + ShownName(backup.Location);
    throw ELyraError(message);
}

bool TJobContext::Ask(const std::string& question) const {
    if (FYes) {
        // Echoing the question and the assumed answer keeps the transcript complete when --yes is
        // given.
        Human() << question << " [y/N] y\n";
        return true;
    }
    return AskYesNo(Human(), question, false);
}

std::optional<fs::path> TJobContext::SnapshotOrOfferRemoval(const TBackup& backup,
                                                            jobs::TBackupLock& lock) {
    const fs::path snapshot = PathFromUtf8(backup.Location) / kSnapshotFileName;
    std::error_code error;
    // The error_code overload makes an unreadable path count as a missing file instead of
    // throwing.
    if (fs::is_regular_file(snapshot, error)) return snapshot;
    // The command cannot go on either way; say why on the error stream as well.
    PrintError(TUtility::GetString("FormMainNoBackup") + ' ' + ShownName(backup.Location));
    if (Ask(TUtility::GetString("FormMainMessageBackupFileNotExists"))) {
        if (lock.Mode() != jobs::TLockMode::Exclusive) {
            // The shared lock is released before LockToChange takes the folder exclusively, which
            // also recovers it again. The function returns nothing even after a removal.
            lock.Release();
            lock = LockToChange(PathFromUtf8(backup.Location));
        }
        (void)Remove(backup, lock);
    }
    return std::nullopt;
}

bool TJobContext::Remove(const TBackup& backup, const jobs::TBackupLock& lock) {
    const TRemovalReport report = RemoveBackup(Catalog(), backup, RecoverySources().Library, lock);
    if (report.SharedFolder) {
        Human() << "Another backup of the catalog uses " << ShownName(backup.Location)
                << "; its files were left in place.\n";
    }
    if (report.Incomplete) {
        std::string reasons;
        for (const std::string& problem : report.Problems) {
            // Joins the problems with "; ", so {"a","b"} becomes "a; b".
            reasons += (reasons.empty() ? "" : "; ") + problem;
        }
        PrintError(TUtility::Format(TUtility::GetString("DeleteNotFinished"), {reasons}));
        return false;
    }
    // When the removal completes, its remaining problems are printed one by one and the result is
    // still true.
    for (const std::string& problem : report.Problems) PrintError(problem);
    if (!report.InUse.empty()) {
        Human() << ShownMessage(
                       TUtility::Format(TUtility::GetString("RecoveryKeptInUse"),
                                        {std::to_string(report.InUse.size()), backup.Location}))
                << '\n';
    }
    if (!report.Kept.empty()) {
        Human() << report.Kept.size() << " file(s) that did not belong to the backup were left in "
                << ShownName(backup.Location) << ".\n";
    }
    return true;
}

TJobOptions TJobContext::JobOptions() const {
    TJobOptions options;
    options.SettleDelay =
        FSettleDelay.value_or(standin::UsesApplication() ? kApplicationSettleDelay : kSettleDelay);
    return options;
}

std::unique_ptr<TConsoleReporter> TJobContext::MakeReporter() const {
    // Under --json the job's texts and progress keep out of the document on standard output.
    if (FJson) {
        return std::make_unique<TConsoleReporter>(
            std::cerr, std::cerr, console::IsTerminal(console::TStream::Error), FYes);
    }
    return std::make_unique<TConsoleReporter>(std::cout, std::cerr,
                                              console::IsTerminal(console::TStream::Output),
                                              FYes);
}

int TJobContext::Run(TQvThread& job, TConsoleReporter& reporter) {
    // The baseline count is read after CatchInterrupts is installed. Each change in the count
    // sends another RequestStop, checked every 50 ms.
    CatchInterrupts();
    int seen = InterruptCount().load();
    job.Start();
    while (!reporter.WaitFinished(kInterruptPoll)) {
        const int now = InterruptCount().load();
        if (now != seen) {
            seen = now;
            job.RequestStop();
        }
    }
    // WaitFinished has returned true here; Join waits for the thread itself to exit.
    job.Join();
    switch (reporter.End()) {
        case TConsoleReporter::TEnd::Finished:
            return kExitOk;
        case TConsoleReporter::TEnd::Cancelled:
            return kExitCancelled;
        // Any end state other than Finished or Cancelled maps to kExitError.
        default:
            return kExitError;
    }
}

fs::path CommandLineFolder(const std::string& folder) {
    fs::path path = fs::absolute(PathFromUtf8(folder)).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename, so "/data/b/" becomes
    // "/data/b". The root "/" stays as it is because it equals root_path.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
        path = path.parent_path();
    }
    return path;
}

std::string ListRow(const TBackup& backup) {
    // The type column is BackupTypeName looked up through GetString, so it follows the configured
    // language.
    return ShownName(backup.Name_) + '\t' + FormatOleDateIso(backup.BackupTime) + '\t' +
           ShownName(backup.Creator) + '\t' +
           TUtility::GetString(BackupTypeName(backup.BackupType)) + '\t' +
           std::to_string(backup.TrackCount) + " / " + TUtility::GetSizeString(backup.TrackSize);
}

}  // namespace lyra::cli
