/*
 * Implements the platform-independent part of the backup lock: the lock file's path, the wait
 * loop, moving and releasing. The file work itself is done by detail::AttemptLock and
 * detail::ReleaseLock. An object holds at most one lock, and FFile stays -1 whenever no file backs
 * it.
 */
#include "jobs/BackupLock.h"

#include <thread>
#include <utility>

#include "jobs/JobJournal.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {
// The pause between attempts while Take waits.
constexpr std::chrono::milliseconds kRetry{10};
}  // namespace

EBackupInUse::EBackupInUse(const fs::path& folder)
    : ELyraError(TUtility::Format(TUtility::GetString("BackupInUse"), {PathToUtf8(folder)})) {}

TBackupLock::~TBackupLock() { Release(); }

// The moved-from object is left holding nothing, so its destructor releases nothing.
TBackupLock::TBackupLock(TBackupLock&& other) noexcept
    : FFile(std::exchange(other.FFile, -1)),
      FHeld(std::exchange(other.FHeld, false)),
      FMode(other.FMode),
      FFolder(std::move(other.FFolder)) {}

TBackupLock& TBackupLock::operator=(TBackupLock&& other) noexcept {
    if (this != &other) {
        // Lets go of any lock this object holds before taking over the other's.
        Release();
        FFile = std::exchange(other.FFile, -1);
        FHeld = std::exchange(other.FHeld, false);
        FMode = other.FMode;
        FFolder = std::move(other.FFolder);
    }
    return *this;
}

fs::path TBackupLock::LockPath(const fs::path& folder) {
    const fs::path normal = BackupFolderPath(folder);
    // With no parent the lock file goes in ".". A folder "/b/Lib" gives "/b/.Lib.lyrasafe-lock".
    const fs::path parent = normal.has_parent_path() ? normal.parent_path() : fs::path(".");
    return parent / PathFromUtf8("." + PathToUtf8(normal.filename()) + ".lyrasafe-lock");
}

TBackupLock TBackupLock::Take(const fs::path& folder, TLockMode mode,
                              std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // At least one attempt is made, even with a zero wait.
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
    switch (detail::AttemptLock(LockPath(lock.FFolder), mode, lock.FFile)) {
        case detail::TLockAttempt::Busy:
            return std::nullopt;
        case detail::TLockAttempt::Taken:
        // NoFile counts as held, with FFile left at -1.
        case detail::TLockAttempt::NoFile:
            break;
    }
    lock.FHeld = true;
    return lock;
}

void TBackupLock::Release() noexcept {
    FHeld = false;
    // FHeld is cleared even without a file. The exchange makes a second Release do nothing.
    if (FFile == -1) return;
    detail::ReleaseLock(std::exchange(FFile, -1), LockPath(FFolder));
}

}  // namespace lyra::jobs
