// `lyrasafe-cli catalog list [--catalog FILE]`: the backups the catalog knows, one tab-separated
// line each: ID, name, time (ISO 8601 with the offset from UTC), creator, type ("db" or
// "db+files"), track count, total size in bytes, playlist count, folder. The catalog is the user's
// (in the data folder, created empty when it is missing, as the window program does) unless
// --catalog names one.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/TerminalText.h"
#include "cli/UserCatalog.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::cli {
namespace {

std::string DateText(double oleDate) {
    std::string text = FormatOleDateIso(oleDate);
    return text.empty() ? std::to_string(oleDate) : text;
}

int List(TArgs args) {
    std::filesystem::path file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--catalog") {
            if (i + 1 == args.size()) throw EUsage{MissingValue("--catalog")};
            file = PathFromUtf8(args[++i]);
        } else {
            throw EUsage{"catalog list: unexpected argument '" + args[i] + "'"};
        }
    }
    if (file.empty()) file = EnsureUserCatalog();
    TDal dal(file);
    for (const TBackup& backup : dal.LoadBackups()) {
        char size[32];
        std::snprintf(size, sizeof size, "%.0f", backup.TrackSize);
        std::cout << backup.ID << '\t' << ShownName(backup.Name_) << '\t'
                  << DateText(backup.BackupTime) << '\t' << ShownName(backup.Creator) << '\t'
                  << (backup.BackupType == TBackupType::btDbAndFile ? "db+files" : "db") << '\t'
                  << backup.TrackCount << '\t' << size << '\t' << backup.PlaylistCount << '\t'
                  << ShownMessage(backup.Location) << '\n';
    }
    return kExitOk;
}

}  // namespace

int RunCatalog(TArgs args) {
    if (args.empty()) throw EUsage{"catalog: give an action: list"};
    if (args[0] == "list") return List(args.subspan(1));
    throw EUsage{"catalog: unknown action '" + args[0] + "'"};
}

}  // namespace lyra::cli
