#include "storage/FolderMigration.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "storage/Catalog.h"
#include "storage/jet/Store.h"
#include "text/Error.h"
#include "text/Settings.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

std::error_code LastError() { return {errno, std::generic_category()}; }

void SyncFolder(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// Copies `from` into a new file beside `to`, makes it durable and links it in at `to` unless
// something is there already; then removes `from`. For a move across file systems.
bool CopyThenLink(const fs::path& from, const fs::path& to) {
    const fs::path temporary =
        to.parent_path() / ("." + to.filename().string() + ".moving-" + std::to_string(::getpid()));
    std::error_code error;
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    if (error) throw EIoError("cannot copy the file to its new place", temporary, error);
    const int descriptor = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = descriptor >= 0 && ::fsync(descriptor) == 0;
    if (descriptor >= 0) ::close(descriptor);
    const auto dropTemporary = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    if (!synced) {
        const std::error_code code = LastError();
        dropTemporary();
        throw EIoError("cannot write the file at its new place", temporary, code);
    }
    if (::link(temporary.c_str(), to.c_str()) != 0) {
        const std::error_code code = LastError();
        dropTemporary();
        if (code == std::errc::file_exists) return false;
        throw EIoError("cannot put the file at its new place", to, code);
    }
    dropTemporary();
    SyncFolder(to.parent_path());
    if (::unlink(from.c_str()) != 0) {
        // Both copies exist now; the new one is used from here on.
        throw EIoError("the file was copied to " + to.string() + " but cannot be removed", from,
                       LastError());
    }
    SyncFolder(from.parent_path());
    return true;
}

// Moves `from` to `to` in one step unless something is at `to`. True when it moved.
bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error) throw EIoError("cannot create the folder", to.parent_path(), error);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolder(to.parent_path());
        SyncFolder(from.parent_path());
        return true;
    }
    std::error_code code = LastError();
    if (code == std::errc::file_exists) return false;
    if (code == std::errc::invalid_argument || code == std::errc::function_not_supported) {
        // A file system without a rename that refuses to replace: a hard link does the same.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            SyncFolder(to.parent_path());
            SyncFolder(from.parent_path());
            return true;
        }
        code = LastError();
        if (code == std::errc::file_exists) return false;
    }
    if (code == std::errc::cross_device_link) return CopyThenLink(from, to);
    throw EIoError("cannot move the file to " + to.string(), from, code);
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error)) ||
           fs::is_symlink(fs::symlink_status(path, error));
}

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
        moves += moved.From.string() + " \u2192 " + moved.To.string();
    }
    return TUtility::Format(TUtility::GetString("FilesOfEarlierVersionMoved"), {moves});
}

}  // namespace lyra
