// TJobContext: what the catalog and job commands of lyrasafe-cli share. It reads the options every
// such command takes (--yes, --library FILE), the settings file the window program uses (language,
// backup folder, default type), opens the same catalog (created from its template at first use),
// finds a backup in it, asks the user's questions, and runs a job to its end with Ctrl-C passed on
// to it as a cancel request.
//
// Every command that opens the catalog first finishes or undoes the jobs that were killed
// (jobs/Recovery.h) and says so on standard error; a command on one backup takes that backup's
// lock (jobs/BackupLock.h) and recovers it again under the lock before it touches it.
// Thread affinity: main thread. Ownership: the context owns the catalog's TDal.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleReporter.h"
#include "jobs/BackupLock.h"
#include "jobs/LibraryFiles.h"
#include "jobs/QvThread.h"
#include "jobs/Recovery.h"
#include "storage/Backup.h"
#include "text/Settings.h"

namespace lyra {
class TDal;
}

namespace lyra::cli {

class TJobContext {
public:
    // Takes --yes, --library FILE and --settle-delay MS (default 0) out of `args` (anywhere) and
    // keeps the rest in order. Reads the settings and sets the language. Throws EUsage for an
    // option without its value, EIoError for a library file that does not exist.
    explicit TJobContext(TArgs args);
    ~TJobContext();
    TJobContext(const TJobContext&) = delete;
    TJobContext& operator=(const TJobContext&) = delete;

    // The arguments left after the common options.
    [[nodiscard]] const std::vector<std::string>& Args() const noexcept { return FArgs; }
    // Takes `--name VALUE` out of the arguments; nothing when absent. EUsage when the value is
    // missing.
    [[nodiscard]] std::optional<std::string> TakeOption(const std::string& name);
    // Takes `--name` out of the arguments; whether it was there.
    [[nodiscard]] bool TakeFlag(const std::string& name);
    // Takes --json out of the arguments (for the commands that take it): standard output is then
    // the JSON document alone, and questions, progress and messages go to standard error.
    [[nodiscard]] bool TakeJson();
    [[nodiscard]] bool Json() const noexcept { return FJson; }
    // Where text for people goes: standard output, or standard error under --json.
    [[nodiscard]] std::ostream& Human() const noexcept;
    // The one argument left, or EUsage naming `what` (for `command`), or the first extra one.
    [[nodiscard]] std::string OneArgument(const std::string& command, const std::string& what);

    [[nodiscard]] const TConfig& Config() const noexcept { return FConfig; }
    // Checks, before a job starts, that the music library it will open is there: the file that
    // --library or LYRASAFE_LIBRARY names must exist (nothing is created in its place). Throws
    // EIoError naming the file.
    void RequireLibrary() const;
    [[nodiscard]] bool AssumeYes() const noexcept { return FYes; }

    // The catalog, opened at the first call (and created from its template when missing, with this
    // program's version recorded in the settings), after which every interrupted job is finished
    // or undone.
    [[nodiscard]] TDal& Catalog();
    // The catalog's backup that `nameOrFolder` names: the one whose folder it is, else the one
    // of that name. Throws ELyraError when none or several match.
    [[nodiscard]] TBackup FindBackup(const std::string& nameOrFolder);

    // Asks a Yes/No question (a warning); --yes answers yes, no input answers no.
    [[nodiscard]] bool Ask(const std::string& question) const;

    // The snapshot of `backup` when its file exists. Otherwise says so on standard error, asks
    // whether to remove the backup's record ("FormMainMessageBackupFileNotExists"), removes it on
    // Yes, and returns nothing. `lock` holds the backup's folder (a shared one is given up for the
    // removal, which needs it exclusively).
    [[nodiscard]] std::optional<std::filesystem::path> SnapshotOrOfferRemoval(
        const TBackup& backup, jobs::TBackupLock& lock);
    // Removes `backup` from the catalog and what it owns from the disk (but for the files the
    // library still uses), and says what was kept. `lock` holds its folder exclusively. False
    // when the backup's own files could not all be removed (the row stays; the reason was said).
    bool Remove(const TBackup& backup, const jobs::TBackupLock& lock);

    // The lock of backup folder `folder` for a job that changes it, after which the folder is
    // recovered under it. Throws EBackupInUse.
    [[nodiscard]] jobs::TBackupLock LockToChange(const std::filesystem::path& folder);
    // The lock of `folder` for reading it, after recovering it when no other job holds it.
    // Throws EBackupInUse.
    [[nodiscard]] jobs::TBackupLock LockToRead(const std::filesystem::path& folder);
    // Whether a "_bak" folder that no journal explains stands beside `folder`; when so, it was
    // described on standard error with the way out.
    [[nodiscard]] bool HasLeftover(const std::filesystem::path& folder) const;
    // Puts the "_bak" folder of `folder` back, or discards it (`putBack` false), under `lock`.
    void ResolveLeftover(const std::filesystem::path& folder, const jobs::TBackupLock& lock,
                         bool putBack);
    // What recovery may use: the catalog and the library's files (read once, when needed).
    [[nodiscard]] TRecoverySources RecoverySources();

    // Options for the jobs the command starts.
    [[nodiscard]] TJobOptions JobOptions() const;
    // A reporter on the console.
    [[nodiscard]] std::unique_ptr<TConsoleReporter> MakeReporter() const;
    // Starts `job`, passes Ctrl-C on to it, waits for its end and returns the exit code of a job
    // that did not finish (cancelled 3, failed 1), or kExitOk when it finished (the caller then
    // does its catalog work and prints the finished text).
    int Run(TQvThread& job, TConsoleReporter& reporter);

private:
    // Prints what recovery did and found on standard error; keeps the leftovers.
    void Say(const TRecoveryReport& report);

    std::vector<std::string> FArgs;
    bool FYes = false;
    bool FJson = false;
    std::optional<std::chrono::milliseconds> FSettleDelay;
    TConfig FConfig;
    std::unique_ptr<TDal> FCatalog;
    TLibraryFilesSource FLibrary;
    std::vector<TLeftoverAside> FLeftovers;
};

// A folder as the user named it on the command line: absolute, without "." or ".." parts and
// without a trailing separator (so that it names a catalog row the same way every time).
[[nodiscard]] std::filesystem::path CommandLineFolder(const std::string& folder);

// One row of the backup list: name, time (ISO 8601), creator, type and "N / size", separated by
// tabs.
[[nodiscard]] std::string ListRow(const TBackup& backup);

}  // namespace lyra::cli
