// Entry point of lyrasafe-cli: the command-line front end over the same core, catalog and settings
// as the window program.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/TerminalText.h"
#include "text/Error.h"
#include "text/Utility.h"

namespace lyra::cli {
namespace {

// Every command of the program, in the order --help lists them.
const TCommand kCommands[] = {
    {"help", "help                      this text", nullptr},
    {"texts",
     "texts [--language ID]     every text of the table in one language (default: the\n"
     "                          configured one), one key<TAB>text line each",
     RunTexts},
    {"library",
     "library show [--library FILE]   counts of tracks and playlists, and the playlist tree\n"
     "library demo DIR                write the demo library (XML and media files) into DIR\n"
     "library snapshot OUT.mdb [--library FILE] [--timing]\n"
     "                                write a snapshot of the library into OUT.mdb",
     RunLibrary},
    {"mdb",
     "mdb tables FILE [--system]            list the tables of a Jet 4 file\n"
     "mdb schema FILE [TABLE] [--system]    columns and indexes of its tables\n"
     "mdb dump FILE [TABLE...] [--system] [--storage-order]\n"
     "                                      its rows as JSON lines\n"
     "mdb check FILE                        read everything and report problems\n"
     "mdb create snapshot|catalog FILE      write an empty database of that kind\n"
     "mdb load FILE TABLE                   insert JSON lines (as mdb dump writes them) from\n"
     "                                      standard input, in one transaction",
     RunMdb},
    {"catalog", "catalog list [--catalog FILE]   the backups of the catalog, one line each",
     RunCatalog},
    {"list", "list                      the backups of the catalog, as the window lists them",
     RunList},
    {"backup",
     "backup NAME [--creator TEXT] [--type db|files]\n"
     "                          make a new backup of the library (type: the configured default)",
     RunBackup},
    {"update", "update NAME               make a backup anew from the library", RunUpdate},
    {"restore",
     "restore NAME | --folder DIR [--files-only]\n"
     "                          empty the library and put a backup back into it, with the\n"
     "                          tracks' details (play counts, ratings ...) unless --files-only\n"
     "                          or the setting RestoreTrackDetails says otherwise",
     RunRestore},
    {"delete", "delete NAME               remove a backup: its catalog row and its files",
     RunDelete},
    {"import", "import DIR                add the backup in DIR to the catalog", RunImport},
    {"view",
     "view NAME | --folder DIR [--playlist NAME]\n"
     "                          a backup's playlists, or the tracks of one of them\n"
     "  The backup commands also take --library FILE (the library to use), --yes (answer yes to\n"
     "  every question), --settle-delay MS (the wait after opening the library, default 3000).\n"
     "  NAME is a backup's name or its folder. Exit codes: 0 done, 1 error, 2 usage, 3 cancelled,\n"
     "  4 done but something was skipped (the summary says what and why).",
     RunView},
};

void PrintUsage(std::ostream& out) {
    out << "Usage: lyrasafe-cli COMMAND [ARGS...]\n"
           "       lyrasafe-cli --help | --version\n\n"
           "Backs up a music library into Jet 4 database files and restores it.\n\nCommands:\n";
    for (const TCommand& command : kCommands) {
        std::string synopsis(command.Synopsis);
        std::size_t start = 0;
        while (start < synopsis.size()) {
            std::size_t end = synopsis.find('\n', start);
            if (end == std::string::npos) end = synopsis.size();
            out << "  " << synopsis.substr(start, end - start) << '\n';
            start = end + 1;
        }
    }
}

int Run(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(std::cout);
        return args.empty() ? kExitUsage : kExitOk;
    }
    if (args[0] == "--version") {
        const std::string& version = TUtility::GetProgramVersion();
        std::cout << TUtility::GetBriefProductName() << "-cli "
                  << (version.empty() ? "(no version recorded)" : version) << '\n';
        return kExitOk;
    }
    for (const TCommand& command : kCommands) {
        if (command.Name == args[0] && command.Run != nullptr) {
            return command.Run(TArgs(args).subspan(1));
        }
    }
    std::cerr << "lyrasafe-cli: unknown command '" << args[0] << "'\n";
    PrintUsage(std::cerr);
    return kExitUsage;
}

}  // namespace
}  // namespace lyra::cli

int main(int argc, char** argv) {
    using namespace lyra::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Run(args);
    } catch (const EUsage& usage) {
        std::cerr << "lyrasafe-cli: " << ShownMessage(usage.Message)
                  << "\n(see lyrasafe-cli --help)\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "lyrasafe-cli: " << ShownMessage(error.what()) << '\n';
        return kExitError;
    }
}
