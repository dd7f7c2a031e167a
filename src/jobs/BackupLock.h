// One job at a time per backup, across processes. A backup folder's lock is a flock(2) on a lock
// file in the folder's parent, ".NAME.lyrasafe-lock" for the folder NAME: outside the folders
// that an update renames (NAME and NAME_bak), beside the journal of the same job, and seen by
// every program that reaches the folder, whichever user runs it or data folder it uses.
//
// A job that changes a backup (backup, update, delete, and the recovery that finishes or undoes
// one) holds the lock exclusively from its first step to its last (the catalog included); a
// restore or a view holds it shared for as long as it reads. A second job meets "in use" and
// changes nothing. The kernel drops the lock of a killed process at once, so a lock that can be
// taken always means that no live job is working on the backup.
//
// The lock file goes when the last holder that can take it exclusively lets it go; a waiter that
// opened a file removed that way sees so and opens the new one (as the database engine does).
// On Windows the lock is LockFileEx on the same file, opened to be deleted when its last handle
// closes; while it is being deleted nobody can open it, which a waiter sees as a held lock
// (BackupLock_posix.cpp and BackupLock_win.cpp).
//
// Thread affinity: any thread; one object per holder. Ownership: the object owns its descriptor
// (a handle on Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "text/Error.h"

namespace lyra::jobs {

// Another job is working on the backup (in this process or another one). The message, in the
// current language, names the folder.
class EBackupInUse : public ELyraError {
public:
    explicit EBackupInUse(const std::filesystem::path& folder);
};

enum class TLockMode {
    Shared,     // reading: restore, view
    Exclusive,  // changing: backup, update, delete, recovery
};

// How long a command waits for a lock before it says "in use": long enough for a view that is
// closing, short enough that nobody waits on a job.
inline constexpr std::chrono::milliseconds kLockWait{500};

class TBackupLock {
public:
    // Holds nothing.
    TBackupLock() = default;
    ~TBackupLock();
    TBackupLock(TBackupLock&& other) noexcept;
    TBackupLock& operator=(TBackupLock&& other) noexcept;
    TBackupLock(const TBackupLock&) = delete;
    TBackupLock& operator=(const TBackupLock&) = delete;

    // Takes the lock of backup folder `folder` in `mode`, waiting up to `wait` for other holders.
    // Throws EBackupInUse when they still hold it then, and EIoError when the lock file cannot be
    // made. Where there is nothing to guard the lock is held without a file: the folder's parent
    // does not exist (nor can the folder), or, for a shared lock, no file can be made there (a
    // read-only medium, where nobody can change the backup either).
    [[nodiscard]] static TBackupLock Take(const std::filesystem::path& folder, TLockMode mode,
                                          std::chrono::milliseconds wait = kLockWait);
    // The same without waiting; nothing when another holds it.
    [[nodiscard]] static std::optional<TBackupLock> TryTake(const std::filesystem::path& folder,
                                                            TLockMode mode);

    // Whether the lock is held (until it is released).
    [[nodiscard]] bool Holds() const noexcept { return FHeld; }
    [[nodiscard]] TLockMode Mode() const noexcept { return FMode; }
    // The backup folder the lock guards.
    [[nodiscard]] const std::filesystem::path& Folder() const noexcept { return FFolder; }
    // Lets the lock go now.
    void Release() noexcept;

    // The lock file of backup folder `folder`.
    [[nodiscard]] static std::filesystem::path LockPath(const std::filesystem::path& folder);

private:
    std::intptr_t FFile = -1;  // the lock file, when there is one (a descriptor or a HANDLE)
    bool FHeld = false;
    TLockMode FMode = TLockMode::Shared;
    std::filesystem::path FFolder;
};

namespace detail {

enum class TLockAttempt { Taken, Busy, NoFile };

// One attempt at the lock file `lockPath` in `mode`, never waiting: its descriptor or handle in
// `file` when taken. NoFile where the file cannot be made and nothing needs guarding (see
// TBackupLock::Take). Throws EIoError.
[[nodiscard]] TLockAttempt AttemptLock(const std::filesystem::path& lockPath, TLockMode mode,
                                       std::intptr_t& file);
// Lets the lock on `file` go and closes it; the last holder takes the lock file with it.
void ReleaseLock(std::intptr_t file, const std::filesystem::path& lockPath) noexcept;

}  // namespace detail

}  // namespace lyra::jobs
