// TDiskStore on Windows. The write lock is LockFileEx on the lock file, opened with
// FILE_FLAG_DELETE_ON_CLOSE so that it goes with its last holder: while it is being removed nobody
// can open it (the open is refused until the last handle closes), which a writer waits out like a
// held lock. The copy is written through our own handles and flushed (FlushFileBuffers).
//
// Windows refuses to rename a file over one that anybody has open, whatever the sharing modes, and
// readers (ours, other connections', other programs') keep the database open. It does let a file
// opened for sharing be renamed. So Publish moves the current version aside (".NAME.old-PID-N"),
// moves the copy to the database's name (MoveFileExW with MOVEFILE_WRITE_THROUGH, each) and
// deletes the old version, which goes when its last reader closes it. A crash between the two
// renames leaves the database missing and its last version aside: whoever next opens or locks the
// database, holding the lock, moves that version back. So a crash at any instant still leaves the
// old file or the new one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "storage/jet/Store.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/WinApi.h"

namespace lyra::jet {
namespace {

// How long an open waits for a commit that is between its two renames.
constexpr std::chrono::milliseconds kRecoveryWait{5000};

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The prefix of the copies a transaction makes of `path`.
std::wstring CopyPrefix(const std::filesystem::path& path) {
    return L"." + path.filename().wstring() + L".tx-";
}

// The prefix of the names under which commits move the versions they replace aside.
std::wstring AsidePrefix(const std::filesystem::path& path) {
    return L"." + path.filename().wstring() + L".old-";
}

// The versions of `database` moved aside, the newest first.
std::vector<std::filesystem::path> AsideVersions(const std::filesystem::path& database) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ignored;
    const std::wstring prefix = AsidePrefix(database);
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(database), ignored)) {
        if (entry.path().filename().wstring().starts_with(prefix)) {
            found.emplace_back(entry.last_write_time(ignored), entry.path());
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> versions;
    for (auto& [time, path] : found) versions.push_back(std::move(path));
    return versions;
}

// A commit died between moving the database aside and moving its new version in: the newest
// version aside becomes the database again. Requires the lock.
void PutBackAside(const std::filesystem::path& database) noexcept {
    std::error_code error;
    if (std::filesystem::exists(database, error) || error) return;
    for (const std::filesystem::path& version : AsideVersions(database)) {
        // One whose deletion is pending (readers still hold it) refuses to move: the next one.
        if (MoveFileExW(win::Win32Path(version).c_str(), win::Win32Path(database).c_str(),
                        MOVEFILE_WRITE_THROUGH))
            return;
    }
}

HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

TDiskStore::TDiskStore(std::filesystem::path path)
    : FPath(std::move(path)), FName(PathToUtf8(FPath)) {
    std::error_code error;
    if (std::filesystem::is_symlink(FPath, error)) {
        const std::filesystem::path target = std::filesystem::weakly_canonical(FPath, error);
        if (!error) FPath = target;
    }
}

TDiskStore::~TDiskStore() {
    Discard();
    Unlock();
}

std::filesystem::path TDiskStore::LockPath(const std::filesystem::path& database) {
    return FolderOf(database) / (L"." + database.filename().wstring() + L".lock");
}

std::unique_ptr<IFile> TDiskStore::OpenCurrent() {
    try {
        return std::make_unique<TDiskFile>(FPath, TOpenMode::ReadOnly);
    } catch (const EIoError& error) {
        if (error.Code() != std::errc::no_such_file_or_directory || AsideVersions(FPath).empty()) {
            throw;
        }
    }
    // Missing, with a version aside: a commit is between its renames, or died there.
    if (FLock != -1) {
        PutBackAside(FPath);
    } else {
        Lock(kRecoveryWait);  // puts it back
        Unlock();
    }
    return std::make_unique<TDiskFile>(FPath, TOpenMode::ReadOnly);
}

bool TDiskStore::IsReplaced(IFile& current) noexcept {
    const auto* disk = dynamic_cast<const TDiskFile*>(&current);
    return disk != nullptr && !disk->IsAt(FPath);
}

void TDiskStore::Lock(std::chrono::milliseconds wait) {
    if (FLock != -1) return;
    const std::filesystem::path lockPath = LockPath(FPath);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        HANDLE handle =
            CreateFileW(win::Win32Path(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        DWORD error = ERROR_SUCCESS;
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            // Being removed by the holder before us: as good as held.
            if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
                throw EIoError("cannot lock the database for writing", FPath,
                               win::LastError(error));
            }
        } else {
            OVERLAPPED whole{};
            if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole)) {
                FLock = reinterpret_cast<std::intptr_t>(handle);
                break;
            }
            error = GetLastError();
            CloseHandle(handle);
            if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
                throw EIoError("cannot lock the database for writing", FPath,
                               win::LastError(error));
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw EFileInUse(FName +
                             ": the database is in use: another program is writing to it "
                             "(try again when it has finished)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A version that a dying commit left aside is the database; copies that a writer left when it
    // died, and old versions whose deletion failed, are of no use to anybody now.
    PutBackAside(FPath);
    std::error_code ignored;
    const std::wstring prefix = CopyPrefix(FPath);
    const std::wstring aside = AsidePrefix(FPath);
    const bool whole = std::filesystem::exists(FPath, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(FPath), ignored)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.starts_with(prefix) || (whole && name.starts_with(aside))) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

std::unique_ptr<IFile> TDiskStore::CopyForWriting() {
    if (FLock == -1) throw EInvalidArgument("jet: a copy for writing needs the write lock");
    Discard();
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path copy =
        FolderOf(FPath) / (CopyPrefix(FPath) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++counter));
    TDiskFile source(FPath, TOpenMode::ReadOnly);
    auto target = std::make_unique<TDiskFile>(copy, TOpenMode::Create);
    FCopy = copy;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = source.ReadAt(offset, buffer);
        if (got == 0) break;
        target->WriteAt(offset, std::span<const std::uint8_t>(buffer.data(), got));
        offset += got;
    }
    return target;
}

void TDiskStore::Publish(IFile& copy) {
    if (FCopy.empty() || FLock == -1) throw EInvalidArgument("jet: nothing to publish");
    copy.Sync();
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path aside =
        FolderOf(FPath) / (AsidePrefix(FPath) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++counter));
    if (!MoveFileExW(win::Win32Path(FPath).c_str(), win::Win32Path(aside).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
        throw EIoError("cannot move the database aside for its new version", FPath,
                       win::LastError());
    }
    if (!MoveFileExW(win::Win32Path(FCopy).c_str(), win::Win32Path(FPath).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        MoveFileExW(win::Win32Path(aside).c_str(), win::Win32Path(FPath).c_str(),
                    MOVEFILE_WRITE_THROUGH);
        throw EIoError("cannot replace the database with its new version", FPath,
                       win::LastError(error));
    }
    FCopy.clear();
    // Gone at once, or when its last reader closes it; should that fail, the next writer's lock
    // removes it.
    DeleteFileW(win::Win32Path(aside).c_str());
}

void TDiskStore::Discard() noexcept {
    if (FCopy.empty()) return;
    DeleteFileW(win::Win32Path(FCopy).c_str());
    FCopy.clear();
}

void TDiskStore::Unlock() noexcept {
    if (FLock == -1) return;
    // Closing the last handle removes the lock file (FILE_FLAG_DELETE_ON_CLOSE).
    CloseHandle(ToHandle(FLock));
    FLock = -1;
}

}  // namespace lyra::jet
