// Entry point of lyrasafe-cli: the command-line front end over the same core, catalog and settings
// as the window program. Finds the command, answers --help for it, moves the files of an earlier
// version into this version's folders before a command uses them, and turns errors into messages
// that start with the program's name and into the exit codes of Commands.h.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Help.h"
#include "storage/FolderMigration.h"
#include "text/Error.h"
#include "text/Heap.h"
#include "text/Settings.h"
#include "text/TimeZone.h"
#include "text/Utility.h"

namespace lyra::cli {
namespace {

struct TRunner {
    std::string_view Name;
    int (*Run)(TArgs args);
    bool UsesFolders;  // reads the settings or the data folder
};

// Every command but help, with what runs it; the help table lists them all.
constexpr TRunner kRunners[] = {
    {"texts", RunTexts, true},     {"library", RunLibrary, true}, {"mdb", RunMdb, false},
    {"catalog", RunCatalog, true}, {"list", RunList, true},       {"backup", RunBackup, true},
    {"update", RunUpdate, true},   {"restore", RunRestore, true}, {"delete", RunDelete, true},
    {"import", RunImport, true},   {"view", RunView, true},       {"check", RunCheck, true},
    {"config", RunConfig, true},   {"recover", RunRecover, true},
};

bool AsksForHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// help [COMMAND] | help --man | help --bash-completion
int RunHelp(TArgs args) {
    if (args.empty()) {
        PrintOverview(std::cout);
        return kExitOk;
    }
    if (args.size() > 1) throw EUsage{"help: unexpected argument '" + args[1] + "'"};
    if (args[0] == "--man") {
        PrintManPage(std::cout);
    } else if (args[0] == "--bash-completion") {
        PrintBashCompletion(std::cout);
    } else if (const TCommandHelp* help = FindCommandHelp(args[0])) {
        PrintCommandHelp(std::cout, *help);
    } else {
        throw EUsage{"help: no command '" + args[0] + "'"};
    }
    return kExitOk;
}

// Moves the settings and the catalog of an earlier version into this version's folders, once, and
// says so in one line.
void MoveEarlierFilesOnce() {
    const TFolderMigration moved = MoveEarlierFiles();
    if (moved.Moved.empty()) return;
    // Said in the language of the settings that may just have moved.
    try {
        TUtility::SetLanguageId(TSettings(TSettings::DefaultFileName()).LoadConfig().LanguageId);
    } catch (const ELyraError&) {
        // A settings file that cannot be read is the command's to report.
    }
    std::cerr << kProgramName << ": " << DescribeMigration(moved) << '\n';
}

int UnknownCommand(const std::string& typed) {
    std::string message = "unknown command '" + typed + "'";
    if (const std::string nearest = NearestCommand(typed); !nearest.empty()) {
        message += "; did you mean '" + nearest + "'?";
    }
    PrintError(message);
    std::cerr << "See '" << kProgramName << " --help' for the list of commands.\n";
    return kExitUsage;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        PrintOverview(std::cerr);
        return kExitUsage;
    }
    const std::string& name = args[0];
    if (AsksForHelp(name)) {
        PrintOverview(std::cout);
        return kExitOk;
    }
    if (name == "--version") {
        const std::string& version = TUtility::GetProgramVersion();
        std::cout << kProgramName << ' ' << (version.empty() ? "(no version recorded)" : version)
                  << '\n';
        return kExitOk;
    }
    const TCommandHelp* help = FindCommandHelp(name);
    if (help == nullptr) return UnknownCommand(name);
    const TArgs rest = TArgs(args).subspan(1);
    try {
        for (const std::string& arg : rest) {
            if (AsksForHelp(arg)) {
                PrintCommandHelp(std::cout, *help);
                return kExitOk;
            }
        }
        if (name == "help") return RunHelp(rest);
        for (const TRunner& runner : kRunners) {
            if (runner.Name != name) continue;
            if (runner.UsesFolders) MoveEarlierFilesOnce();
            return runner.Run(rest);
        }
        throw ELyraError("the command '" + name + "' has no implementation");
    } catch (const EUsage& usage) {
        PrintError(usage.Message);
        std::cerr << "See '" << kProgramName << ' ' << name << " --help'.\n";
        return kExitUsage;
    }
}

}  // namespace
}  // namespace lyra::cli

int main(int argc, char** argv) {
    using namespace lyra::cli;
    // One job per process: its heap and its time zone are prepared before any thread starts.
    lyra::PrepareHeapForLargeJob();
    lyra::KeepSystemZoneForProcess();
    std::vector<std::string> args = console::Arguments(argc, argv);
    try {
        return Run(args);
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitError;
    }
}
