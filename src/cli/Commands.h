// The commands of lyrasafe-cli. Each command lives in its own file, is listed once in the table of
// main.cpp and has its help in Help.cpp. A command gets its arguments (without the command word)
// and returns the exit code.
// Thread affinity: main thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lyra::cli {

// Exit codes of the program.
enum TExitCode : int {
    kExitOk = 0,         // done
    kExitError = 1,      // an error; the message went to standard error
    kExitUsage = 2,      // the command line was wrong
    kExitCancelled = 3,  // the user cancelled a job
    kExitSkipped = 4,    // a job finished but passed over something (its summary says what and why)
};

// Raised by a command for a wrong command line; main prints the message and where the command's
// help is.
struct EUsage {
    std::string Message;
};

using TArgs = std::span<const std::string>;

// texts [--language ID]: every key of the text table with its text, one "key<TAB>text" line each.
int RunTexts(TArgs args);
// `library show` and `library demo`: the music library that the stand-in application opens.
int RunLibrary(TArgs args);
// lyrasafe-cli mdb tables|schema|dump|check|create|load: Jet 4 files (MdbCommand.cpp).
int RunMdb(TArgs args);
// lyrasafe-cli catalog list: the backups of the catalog (CatalogCommand.cpp).
int RunCatalog(TArgs args);
// lyrasafe-cli config [get KEY | set KEY VALUE | unset KEY | path]: the settings
// (ConfigCommand.cpp).
int RunConfig(TArgs args);

// The commands on backups (JobCommands.cpp): list, backup, update, restore, delete, import, view,
// check.
int RunList(TArgs args);
int RunBackup(TArgs args);
int RunUpdate(TArgs args);
int RunRestore(TArgs args);
int RunDelete(TArgs args);
int RunImport(TArgs args);
int RunView(TArgs args);
// recover NAME [--put-back | --discard]: finish or undo what was interrupted on a backup, and put
// back or discard a "_bak" folder that nothing explains (JobCommands.cpp).
int RunRecover(TArgs args);
int RunCheck(TArgs args);

}  // namespace lyra::cli
