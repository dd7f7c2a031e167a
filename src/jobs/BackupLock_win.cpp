// The backup's lock on Windows: LockFileEx over the whole lock file, shared or exclusive. The
// file is opened with FILE_FLAG_DELETE_ON_CLOSE, so that it goes with the last handle to it, the
// handle of a killed process included; while it is being deleted an open is refused, which the
// waiter takes for a held lock and tries again.
#include "jobs/BackupLock.h"
#include "text/WinApi.h"

namespace lyra::jobs::detail {

namespace fs = std::filesystem;

TLockAttempt AttemptLock(const fs::path& lockPath, TLockMode mode, std::intptr_t& file) {
    HANDLE handle =
        CreateFileW(win::Win32Path(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_PATH_NOT_FOUND) return TLockAttempt::NoFile;
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            // Being deleted by its last holder, or a place where nobody may write.
            const DWORD attributes = GetFileAttributesW(win::Win32Path(lockPath).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_ACCESS_DENIED) {
                return TLockAttempt::Busy;
            }
            if (mode == TLockMode::Shared) return TLockAttempt::NoFile;
        }
        if (mode == TLockMode::Shared && code == ERROR_WRITE_PROTECT) return TLockAttempt::NoFile;
        throw EIoError("cannot lock the backup", lockPath, win::LastError(code));
    }
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                        (mode == TLockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
    if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return TLockAttempt::Busy;
        throw EIoError("cannot lock the backup", lockPath, win::LastError(code));
    }
    file = reinterpret_cast<std::intptr_t>(handle);
    return TLockAttempt::Taken;
}

void ReleaseLock(std::intptr_t file, const fs::path&) noexcept {
    // Closing lets the lock go; the last handle takes the file with it (FILE_FLAG_DELETE_ON_CLOSE).
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace lyra::jobs::detail
