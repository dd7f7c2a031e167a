// Files and folders below a folder, reached without following a symbolic link below it. A backup
// folder's content comes from outside (a folder copied from another computer, an imported folder):
// a copy or an artist folder that has been replaced by a link must not lead a restore to a file
// elsewhere, nor a removal to delete one. Every part below the base folder is opened with
// O_NOFOLLOW relative to the folder before it, so a link at any level stops the walk; the base
// folder itself may be a link (a backup folder kept on another drive).
// Thread affinity: any thread. Ownership: paths only; no descriptor outlives a call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace lyra {

// Whether `relative` is made of plain parts only: not empty, no root, no "." or ".." part.
[[nodiscard]] bool IsPlainRelativePath(const std::filesystem::path& relative);

// Whether base / relative is a regular file reached from `base` through real folders (no part
// below `base`, the file included, is a link). False for a path that is not plain.
[[nodiscard]] bool IsRegularFileBelow(const std::filesystem::path& base,
                                      const std::filesystem::path& relative);

// The size of the regular file base / relative, reached as above; nothing when there is no such
// file (or a link is met).
[[nodiscard]] std::optional<std::uintmax_t> RegularFileSizeBelow(
    const std::filesystem::path& base, const std::filesystem::path& relative);

// Opens the regular file base / relative, reached as above, for reading. Returns the descriptor,
// which the caller closes, or -1 with `error` set as RemoveFileBelow sets it.
[[nodiscard]] int OpenFileBelow(const std::filesystem::path& base,
                                const std::filesystem::path& relative, std::error_code& error);

// Removes the regular file base / relative reached as above. Returns false and sets `error` when
// nothing is there (no_such_file_or_directory), when a link is met on the way or at the end
// (too_many_symbolic_link_levels; the link is left in place), when it is not a regular file
// (is_a_directory or invalid_argument), or when the system refuses.
[[nodiscard]] bool RemoveFileBelow(const std::filesystem::path& base,
                                   const std::filesystem::path& relative, std::error_code& error);

// Removes the empty folder base / relative reached as above (never `base` itself). Returns false
// and sets `error` as RemoveFileBelow does (directory_not_empty when something is still in it).
[[nodiscard]] bool RemoveEmptyFolderBelow(const std::filesystem::path& base,
                                          const std::filesystem::path& relative,
                                          std::error_code& error);

// Many looks and removals below one base folder, each as RegularFileSizeBelow, RemoveFileBelow or
// RemoveEmptyFolderBelow does it: the base and the folders on the way to the last one stay open
// (on POSIX systems), so that a caller going through paths in their order pays no walk for each
// file of a folder, and one going from folder to folder no walk from the base.
// Thread affinity: one thread at a time. Ownership: the open folders, closed when it goes.
class TFolderWalk {
public:
    explicit TFolderWalk(std::filesystem::path base);
    ~TFolderWalk();
    TFolderWalk(const TFolderWalk&) = delete;
    TFolderWalk& operator=(const TFolderWalk&) = delete;

    [[nodiscard]] std::optional<std::uintmax_t> RegularFileSize(
        const std::filesystem::path& relative);
    [[nodiscard]] bool RemoveFile(const std::filesystem::path& relative, std::error_code& error);
    [[nodiscard]] bool RemoveEmptyFolder(const std::filesystem::path& relative,
                                         std::error_code& error);

private:
    // The folder that holds the last part of `relative`, open; -1 with `error` set when the walk
    // stops there.
    int ParentOf(const std::filesystem::path& relative, std::error_code& error);

    std::filesystem::path FBase;
    std::vector<std::filesystem::path> FParts;  // the folders open below the base, outermost first
    std::vector<int> FFolders;                  // the base's descriptor, then theirs
};

}  // namespace lyra
