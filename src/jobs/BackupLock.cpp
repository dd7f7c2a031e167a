#include "jobs/BackupLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "jobs/JobJournal.h"
#include "text/Utility.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRetry{10};

std::error_code LastError() { return {errno, std::generic_category()}; }

// Whether `fd` is still the file at `path` (a holder may have removed it since it was opened).
bool IsAt(int fd, const fs::path& path) {
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

enum class TAttempt { Taken, Busy, NoFile };

// One attempt at the lock: the descriptor in `fd` when taken.
TAttempt Attempt(const fs::path& lockPath, TLockMode mode, int& fd) {
    for (;;) {
        const int opened = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (opened < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOENT || (mode == TLockMode::Shared &&
                                    (errno == EROFS || errno == EACCES || errno == EPERM))) {
                return TAttempt::NoFile;
            }
            throw EIoError("cannot lock the backup", lockPath, LastError());
        }
        const int operation = (mode == TLockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
        if (::flock(opened, operation) != 0) {
            const int error = errno;
            ::close(opened);
            if (error == EWOULDBLOCK || error == EINTR) return TAttempt::Busy;
            throw EIoError("cannot lock the backup", lockPath, {error, std::generic_category()});
        }
        if (IsAt(opened, lockPath)) {
            fd = opened;
            return TAttempt::Taken;
        }
        // The file we locked was removed by its last holder: lock the one at the path now.
        ::close(opened);
    }
}

}  // namespace

EBackupInUse::EBackupInUse(const fs::path& folder)
    : ELyraError(TUtility::Format(TUtility::GetString("BackupInUse"), {folder.string()})) {}

TBackupLock::~TBackupLock() { Release(); }

TBackupLock::TBackupLock(TBackupLock&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)),
      FHeld(std::exchange(other.FHeld, false)),
      FMode(other.FMode),
      FFolder(std::move(other.FFolder)) {}

TBackupLock& TBackupLock::operator=(TBackupLock&& other) noexcept {
    if (this != &other) {
        Release();
        FFd = std::exchange(other.FFd, -1);
        FHeld = std::exchange(other.FHeld, false);
        FMode = other.FMode;
        FFolder = std::move(other.FFolder);
    }
    return *this;
}

fs::path TBackupLock::LockPath(const fs::path& folder) {
    const fs::path normal = BackupFolderPath(folder);
    const fs::path parent = normal.has_parent_path() ? normal.parent_path() : fs::path(".");
    return parent / ("." + normal.filename().string() + ".lyrasafe-lock");
}

TBackupLock TBackupLock::Take(const fs::path& folder, TLockMode mode,
                              std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto lock = TryTake(folder, mode)) return std::move(*lock);
        if (std::chrono::steady_clock::now() >= deadline)
            throw EBackupInUse(BackupFolderPath(folder));
        std::this_thread::sleep_for(kRetry);
    }
}

std::optional<TBackupLock> TBackupLock::TryTake(const fs::path& folder, TLockMode mode) {
    TBackupLock lock;
    lock.FFolder = BackupFolderPath(folder);
    lock.FMode = mode;
    switch (Attempt(LockPath(lock.FFolder), mode, lock.FFd)) {
        case TAttempt::Busy:
            return std::nullopt;
        case TAttempt::Taken:
        case TAttempt::NoFile:
            break;
    }
    lock.FHeld = true;
    return lock;
}

void TBackupLock::Release() noexcept {
    FHeld = false;
    if (FFd < 0) return;
    // The last holder removes the file: whoever can have it exclusively now is the last. A waiter
    // that opened it meanwhile sees that it has left the folder and opens the next one.
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) {
        const fs::path path = LockPath(FFolder);
        if (IsAt(FFd, path)) ::unlink(path.c_str());
    }
    ::close(FFd);
    FFd = -1;
}

}  // namespace lyra::jobs
