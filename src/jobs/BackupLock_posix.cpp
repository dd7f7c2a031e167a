// The backup's lock on POSIX systems: flock(2) on the lock file.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/BackupLock.h"

namespace lyra::jobs::detail {

namespace fs = std::filesystem;

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Whether `fd` is still the file at `path` (a holder may have removed it since it was opened).
bool IsAt(int fd, const fs::path& path) {
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace

TLockAttempt AttemptLock(const fs::path& lockPath, TLockMode mode, std::intptr_t& file) {
    for (;;) {
        const int opened = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (opened < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOENT || (mode == TLockMode::Shared &&
                                    (errno == EROFS || errno == EACCES || errno == EPERM))) {
                return TLockAttempt::NoFile;
            }
            throw EIoError("cannot lock the backup", lockPath, LastError());
        }
        const int operation = (mode == TLockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
        if (::flock(opened, operation) != 0) {
            const int error = errno;
            ::close(opened);
            if (error == EWOULDBLOCK || error == EINTR) return TLockAttempt::Busy;
            throw EIoError("cannot lock the backup", lockPath, {error, std::generic_category()});
        }
        if (IsAt(opened, lockPath)) {
            file = opened;
            return TLockAttempt::Taken;
        }
        // The file we locked was removed by its last holder: lock the one at the path now.
        ::close(opened);
    }
}

void ReleaseLock(std::intptr_t file, const fs::path& lockPath) noexcept {
    const int fd = static_cast<int>(file);
    // The last holder removes the file: whoever can have it exclusively now is the last. A waiter
    // that opened it meanwhile sees that it has left the folder and opens the next one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && IsAt(fd, lockPath)) ::unlink(lockPath.c_str());
    ::close(fd);
}

}  // namespace lyra::jobs::detail
