// File operations that the jobs and the removal of a backup need beyond std::filesystem: a copy
// that never overwrites, a rename that never replaces, flushing a whole file system, and a guard
// that removes a folder the job created unless the job keeps it. None of them follows a symbolic
// link out of the folder it works in.
// Thread affinity: any thread. Ownership: paths only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace lyra {
class TChecksum;
}

namespace lyra::jobs {

// Copies the regular file `source` to a new file at `target`, or, when a file is there already,
// at the first free name that TUtility::CheckRepeateName gives for it. Never overwrites: the new
// file is created exclusively. The copy keeps the source's modification time. Returns the path
// of the copy; on failure returns an empty path, sets `error` and leaves no partial file behind.
// With a `checksum`, the bytes copied pass through it (the file is read once, by this process,
// rather than copied by the kernel); after a failure it holds part of them.
[[nodiscard]] std::filesystem::path CopyNewFile(const std::filesystem::path& source,
                                                const std::filesystem::path& target,
                                                std::error_code& error,
                                                TChecksum* checksum = nullptr);

// Renames `from` to `to` only when nothing is at `to` (a file, a folder, even an empty one).
// Returns false and sets `error` otherwise (std::errc::file_exists when `to` is taken).
[[nodiscard]] bool RenameNoReplace(const std::filesystem::path& from,
                                   const std::filesystem::path& to,
                                   std::error_code& error) noexcept;

// Swaps the names of `a` and `b` in one step (both must exist). Returns false and sets `error`
// when the file system cannot (std::errc::not_supported where it has no such operation).
[[nodiscard]] bool ExchangeNames(const std::filesystem::path& a, const std::filesystem::path& b,
                                 std::error_code& error) noexcept;

// Makes `target` (which must not exist) a second name of the regular file `source` where the file
// system can (no bytes are copied, and the file is the same whichever name goes first), else a
// copy of it. Returns false and sets `error` when neither works; nothing is left at `target` then.
[[nodiscard]] bool LinkOrCopy(const std::filesystem::path& source,
                              const std::filesystem::path& target, std::error_code& error);

// Makes a second name of the regular file `source` (no bytes are copied) at `target`, or, when
// something is there already, at the first free name that TUtility::CheckRepeateName gives for it.
// Never replaces anything, and a symbolic link at `source` is linked as the link, never followed
// (the caller makes sure it is a regular file). Returns the new name; on failure returns an empty
// path and sets `error` (IsLinkRefused tells a file system that makes no such names).
[[nodiscard]] std::filesystem::path LinkNewFile(const std::filesystem::path& source,
                                                const std::filesystem::path& target,
                                                std::error_code& error);

// Whether `error`, from a link, says that the file system (or this file) takes no further names:
// a folder on another file system, FAT and exFAT, many network shares, a file at its link limit.
[[nodiscard]] bool IsLinkRefused(std::error_code error) noexcept;

// Whether the regular files `a` and `b` hold the same bytes (two names of one file do).
[[nodiscard]] bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes every cached change of the file system that holds `path` to the disk. Returns false and
// sets `error` when the system refuses.
[[nodiscard]] bool SyncFileSystem(const std::filesystem::path& path,
                                  std::error_code& error) noexcept;

// Removes `folder` with everything in it (links are removed, never followed; a folder without
// write permission for its owner gets it). An item that cannot be removed is passed over and the
// rest still goes. Returns a message naming what could not be removed; empty when everything went.
[[nodiscard]] std::string RemoveTree(const std::filesystem::path& folder);

// Moves every entry of `from` that has no namesake in `to` into `to` (a folder that has one is
// merged entry by entry; a file whose namesake holds the same bytes is dropped, nothing being
// lost), then removes `from` when nothing is left in it. Returns true when `from` is gone; entries
// whose names were taken stay in `from`, and so does every file for which `stays` is true.
[[nodiscard]] bool MergeFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                               const std::function<bool(const std::filesystem::path&)>& stays = {});

// True when `path` names something (a dangling link counts).
[[nodiscard]] bool Exists(const std::filesystem::path& path) noexcept;

// A folder that the job created: removed with everything in it when the guard dies, unless Keep()
// ran. `onProblem` receives the message of a removal that failed.
class TFolderGuard {
public:
    using TProblemSink = std::function<void(std::string)>;

    // Creates `folder` (its missing parents too). Throws EIoError, without creating anything
    // that the guard would own, when `folder` exists already or cannot be created.
    explicit TFolderGuard(std::filesystem::path folder, TProblemSink onProblem = {});
    ~TFolderGuard();
    TFolderGuard(const TFolderGuard&) = delete;
    TFolderGuard& operator=(const TFolderGuard&) = delete;

    // The folder stays.
    void Keep() noexcept { FFolder.clear(); }
    // Removes the folder now (as the destructor would); returns the problem, empty when none.
    [[nodiscard]] std::string Remove() noexcept;

private:
    std::filesystem::path FFolder;
    TProblemSink FOnProblem;
};

// A folder moved aside (renamed) by the job: moved back to its own name when the guard dies,
// unless Keep() ran. Whatever is at its own name by then must have been removed first (the guard
// of the new folder, made after this one, does that as it dies first).
class TMovedAside {
public:
    using TProblemSink = TFolderGuard::TProblemSink;

    // `folder` has been renamed to `aside`.
    TMovedAside(std::filesystem::path folder, std::filesystem::path aside,
                TProblemSink onProblem = {});
    ~TMovedAside();
    TMovedAside(const TMovedAside&) = delete;
    TMovedAside& operator=(const TMovedAside&) = delete;

    void Keep() noexcept { FFolder.clear(); }
    // Moves the folder back now; returns the problem (which says where the folder is), empty when
    // none.
    [[nodiscard]] std::string PutBack() noexcept;

private:
    std::filesystem::path FFolder;
    std::filesystem::path FAside;
    TProblemSink FOnProblem;
};

}  // namespace lyra::jobs
