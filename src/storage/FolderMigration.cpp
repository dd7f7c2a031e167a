/*
 * Moves an earlier version's settings file and catalog out of the old data folder, then reports
 * what moved. MoveEarlierFiles checks each old file and its new place, and records each move that
 * succeeds, settings first. It moves the catalog only while holding that file's store lock, then
 * tries to remove the old folder. DescribeMigration turns the record into one message for the
 * user.
 */
#include "storage/FolderMigration.h"

#include <chrono>
#include <system_error>

#include "storage/Catalog.h"
#include "storage/jet/Store.h"
#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Settings.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

// Counts a symbolic link as a file without following it, so a link moves as a link; a status error
// reads as no file.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error)) ||
           fs::is_symlink(fs::symlink_status(path, error));
}

// A place is free only when its status is not_found: a dangling link there, or an error such as
// denied access, counts as taken, so nothing is written over it.
bool IsFree(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

}  // namespace

TFolderMigration MoveEarlierFiles(const fs::path& oldFolder, const fs::path& settingsFile,
                                  const fs::path& catalogFile,
                                  std::chrono::milliseconds catalogLockWait) {
    TFolderMigration migration{oldFolder, {}};
    std::error_code error;
    // A missing or unreadable old folder leaves Moved empty, which DescribeMigration turns into
    // the empty text.
    if (!fs::is_directory(oldFolder, error)) return migration;

    const fs::path oldSettings = oldFolder / settingsFile.filename();
    if (IsFile(oldSettings) && IsFree(settingsFile) &&
        MoveWithoutReplacing(oldSettings, settingsFile)) {
        migration.Moved.push_back({oldSettings, settingsFile});
    }
    const fs::path oldCatalog = oldFolder / catalogFile.filename();
    if (IsFile(oldCatalog) && IsFree(catalogFile)) {
        // Under the old catalog's write lock: a writer of an earlier version either finished
        // before (and its commit is in the file that moves) or fails after, at the old path.
        jet::TDiskStore store(oldCatalog);
        store.Lock(catalogLockWait);
        if (MoveWithoutReplacing(oldCatalog, catalogFile)) {
            migration.Moved.push_back({oldCatalog, catalogFile});
        }
        store.Unlock();
    }
    // Only an empty folder goes; whatever else it holds stays with it.
    fs::remove(oldFolder, error);
    return migration;
}

TFolderMigration MoveEarlierFiles() {
    return MoveEarlierFiles(TUtility::GetEarlierDataFolder(), TSettings::DefaultFileName(),
                            CatalogPath(TUtility::GetDataFolder()));
}

std::string DescribeMigration(const TFolderMigration& migration) {
    if (migration.Moved.empty()) return {};
    std::string moves;
    for (const TMovedFile& moved : migration.Moved) {
        if (!moves.empty()) moves += "; ";
        // Two moves read as "old/a → new/a; old/b → new/b", and that joined text is passed as the
        // message's single argument.
        moves += PathToUtf8(moved.From) + " \u2192 " + PathToUtf8(moved.To);
    }
    return TUtility::Format(TUtility::GetString("FilesOfEarlierVersionMoved"), {moves});
}

}  // namespace lyra
