// TDiskStore on Windows. The write lock is LockFileEx on the lock file, opened with
// FILE_FLAG_DELETE_ON_CLOSE so that it goes with its last holder: while it is being removed nobody
// can open it (the open is refused until the last handle closes), which a writer waits out like a
// held lock. The copy is written through our own handles; Publish flushes it (FlushFileBuffers) and
// renames it over the database with MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH), which returns once the rename is on the disk.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "storage/jet/Store.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/WinApi.h"

namespace lyra::jet {
namespace {

// How long a commit waits for others to close the database it replaces.
constexpr std::chrono::milliseconds kPublishWait{2000};

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The prefix of the copies a transaction makes of `path`.
std::wstring CopyPrefix(const std::filesystem::path& path) {
    return L"." + path.filename().wstring() + L".tx-";
}

HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

TDiskStore::TDiskStore(std::filesystem::path path) : FPath(std::move(path)), FName(PathToUtf8(FPath)) {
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
        HANDLE handle = CreateFileW(
            lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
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
            if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                           MAXDWORD, MAXDWORD, &whole)) {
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
    // Copies that a writer left when it died are of no use to anybody now.
    std::error_code ignored;
    const std::wstring prefix = CopyPrefix(FPath);
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(FPath), ignored)) {
        if (entry.path().filename().wstring().starts_with(prefix)) {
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
    // The database cannot be replaced while anybody has it open. A reader that only looks for a
    // moment (another connection asking whether the file changed) is waited out; one that keeps it
    // open (a recordset still being read, another program's connection) makes the commit fail with
    // the database unchanged.
    const auto deadline = std::chrono::steady_clock::now() + kPublishWait;
    while (!MoveFileExW(FCopy.c_str(), FPath.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() >= deadline) {
            throw EIoError("cannot replace the database with its new version", FPath,
                           win::LastError(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FCopy.clear();
}

void TDiskStore::Discard() noexcept {
    if (FCopy.empty()) return;
    DeleteFileW(FCopy.c_str());
    FCopy.clear();
}

void TDiskStore::Unlock() noexcept {
    if (FLock == -1) return;
    // Closing the last handle removes the lock file (FILE_FLAG_DELETE_ON_CLOSE).
    CloseHandle(ToHandle(FLock));
    FLock = -1;
}

}  // namespace lyra::jet
