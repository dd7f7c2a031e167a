#include "cli/JobContext.h"

#include <charconv>
#include <iostream>
#include <unistd.h>

#include "cli/TerminalText.h"
#include "itunes/standin/LibraryLocation.h"
#include "jobs/BackupRemoval.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/OleDate.h"
#include "text/Utility.h"

namespace lyra::cli {

namespace fs = std::filesystem;

namespace {

// How often the main thread looks for Ctrl-C while a job runs.
constexpr std::chrono::milliseconds kInterruptPoll{50};

}  // namespace

TJobContext::TJobContext(TArgs args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--yes" || args[i] == "-y") {
            FYes = true;
        } else if (args[i] == "--library") {
            if (i + 1 >= args.size()) throw EUsage{"--library needs a library file"};
            const fs::path file = args[++i];
            standin::RequireLibraryFile(file, "no library file");
            standin::SetLibraryOverride(fs::absolute(file));
        } else if (args[i] == "--settle-delay") {
            if (i + 1 >= args.size()) throw EUsage{"--settle-delay needs milliseconds"};
            const std::string& value = args[++i];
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
    FConfig = TSettings(TSettings::DefaultFileName()).LoadConfig();
    TUtility::SetLanguageId(FConfig.LanguageId);
}

TJobContext::~TJobContext() = default;

std::optional<std::string> TJobContext::TakeOption(const std::string& name) {
    for (auto it = FArgs.begin(); it != FArgs.end(); ++it) {
        if (*it != name) continue;
        if (it + 1 == FArgs.end()) throw EUsage{name + " needs a value"};
        std::string value = *(it + 1);
        FArgs.erase(it, it + 2);
        return value;
    }
    return std::nullopt;
}

bool TJobContext::TakeFlag(const std::string& name) {
    const auto it = std::find(FArgs.begin(), FArgs.end(), name);
    if (it == FArgs.end()) return false;
    FArgs.erase(it);
    return true;
}

std::string TJobContext::OneArgument(const std::string& command, const std::string& what) {
    for (const std::string& arg : FArgs) {
        if (arg.size() > 1 && arg.front() == '-') {
            throw EUsage{command + ": unknown option '" + arg + "'"};
        }
    }
    if (FArgs.size() != 1) throw EUsage{command + ": give " + what};
    return FArgs.front();
}

void TJobContext::RequireLibrary() const { (void)standin::ChosenLibraryFile(); }

TDal& TJobContext::Catalog() {
    if (!FCatalog) {
        const fs::path dataFolder = TUtility::GetDataFolder();
        fs::create_directories(dataFolder);
        const TCatalogFile catalog = EnsureCatalog(dataFolder);
        FCatalog = std::make_unique<TDal>(catalog.Path);
    }
    return *FCatalog;
}

TBackup TJobContext::FindBackup(const std::string& nameOrFolder) {
    std::vector<TBackup> backups = Catalog().LoadBackups();
    const fs::path folder = CommandLineFolder(nameOrFolder);
    for (TBackup& backup : backups) {
        if (CommandLineFolder(backup.Location) == folder) return backup;
    }
    std::vector<TBackup> named;
    for (TBackup& backup : backups) {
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
        std::cout << question << " [y/N] y\n";
        return true;
    }
    return AskYesNo(std::cout, question, false);
}

std::optional<fs::path> TJobContext::SnapshotOrOfferRemoval(const TBackup& backup) {
    const fs::path snapshot = fs::path(backup.Location) / kSnapshotFileName;
    std::error_code error;
    if (fs::is_regular_file(snapshot, error)) return snapshot;
    // The command cannot go on either way; say why on the error stream as well.
    std::cerr << TUtility::GetString("FormMainNoBackup") << ' ' << ShownName(backup.Location)
              << '\n';
    if (Ask(TUtility::GetString("FormMainMessageBackupFileNotExists"))) Remove(backup);
    return std::nullopt;
}

void TJobContext::Remove(const TBackup& backup) {
    const TRemovalReport report = RemoveBackup(Catalog(), backup);
    if (report.SharedFolder) {
        std::cout << "Another backup of the catalog uses " << ShownName(backup.Location)
                  << "; its files were left in place.\n";
    }
    for (const std::string& problem : report.Problems) std::cerr << ShownMessage(problem) << '\n';
    if (!report.Kept.empty()) {
        std::cout << report.Kept.size()
                  << " file(s) that did not belong to the backup were left in "
                  << ShownName(backup.Location) << ".\n";
    }
}

TJobOptions TJobContext::JobOptions() const {
    TJobOptions options;
    if (FSettleDelay) options.SettleDelay = *FSettleDelay;
    return options;
}

std::unique_ptr<TConsoleReporter> TJobContext::MakeReporter() const {
    return std::make_unique<TConsoleReporter>(std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1,
                                              FYes);
}

int TJobContext::Run(TQvThread& job, TConsoleReporter& reporter) {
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
    job.Join();
    switch (reporter.End()) {
        case TConsoleReporter::TEnd::Finished:
            return kExitOk;
        case TConsoleReporter::TEnd::Cancelled:
            return kExitCancelled;
        default:
            return kExitError;
    }
}

fs::path CommandLineFolder(const std::string& folder) {
    fs::path path = fs::absolute(fs::path(folder)).lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
        path = path.parent_path();
    }
    return path;
}

std::string ListRow(const TBackup& backup) {
    return ShownName(backup.Name_) + '\t' + FormatOleDate(backup.BackupTime) + '\t' +
           ShownName(backup.Creator) + '\t' +
           TUtility::GetString(BackupTypeName(backup.BackupType)) + '\t' +
           std::to_string(backup.TrackCount) + " / " + TUtility::GetSizeString(backup.TrackSize);
}

}  // namespace lyra::cli
