// text/SafePath.h on POSIX systems: every part below the base opened with O_NOFOLLOW relative to
// the folder before it (openat, fstatat, unlinkat); a walk keeps the folders on its way open.
#include "text/SafePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lyra {

namespace fs = std::filesystem;

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// A descriptor closed when it goes.
class TDescriptor {
public:
    explicit TDescriptor(int fd) noexcept : FFd(fd) {}
    ~TDescriptor() {
        if (FFd >= 0) ::close(FFd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    void Reset(int fd) noexcept {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }
    [[nodiscard]] int Get() const noexcept { return FFd; }
    // Hands the descriptor over to the caller, who closes it.
    [[nodiscard]] int Release() noexcept { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// The folder `part` inside `folder`, opened without following a link; -1 with `error` set.
int OpenFolderIn(int folder, const fs::path& part, std::error_code& error) {
    const int next = ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
        // A link to a folder gives ENOTDIR here, as a file does: tell the two apart.
        struct stat info {};
        error = ::fstatat(folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(info.st_mode)
                    ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                    : LastError();
    }
    return next;
}

// The folder that holds the last part of `relative`, opened part by part from `base` without
// following a link; -1 with `error` set when the walk stops.
int OpenParentBelow(const fs::path& base, const fs::path& relative, std::error_code& error) {
    if (!IsPlainRelativePath(relative)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    TDescriptor folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        error = LastError();
        return -1;
    }
    const fs::path parent = relative.parent_path();
    for (const fs::path& part : parent) {
        const int next = OpenFolderIn(folder.Get(), part, error);
        if (next < 0) return -1;
        folder.Reset(next);
    }
    return folder.Release();
}

// What is at the last part of `relative` inside `folder`, not followed; false with `error` set when
// nothing is.
bool StatLast(int folder, const fs::path& relative, struct stat& info, std::error_code& error) {
    if (::fstatat(folder, relative.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    return true;
}

// Removes the regular file named by the last part of `relative` from `folder`, as
// RemoveFileBelow does.
bool RemoveFileIn(int folder, const fs::path& relative, std::error_code& error) {
    struct stat info {};
    if (!StatLast(folder, relative, info, error)) return false;
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument);
        return false;
    }
    // Whatever may have taken the file's place since is removed itself, never followed.
    if (::unlinkat(folder, relative.filename().c_str(), 0) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

// Removes the empty folder named by the last part of `relative` from `folder`, as
// RemoveEmptyFolderBelow does.
bool RemoveEmptyFolderIn(int folder, const fs::path& relative, std::error_code& error) {
    struct stat info {};
    if (!StatLast(folder, relative, info, error)) return false;
    if (!S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if (::unlinkat(folder, relative.filename().c_str(), AT_REMOVEDIR) != 0) {
        error = LastError();
        // Linux says EEXIST or ENOTEMPTY for a folder that is not empty: one answer for both.
        if (errno == EEXIST) error = std::make_error_code(std::errc::directory_not_empty);
        return false;
    }
    return true;
}

}  // namespace

bool IsRegularFileBelow(const fs::path& base, const fs::path& relative) {
    std::error_code error;
    TDescriptor folder(OpenParentBelow(base, relative, error));
    if (folder.Get() < 0) return false;
    struct stat info {};
    return StatLast(folder.Get(), relative, info, error) && S_ISREG(info.st_mode);
}

std::optional<std::uintmax_t> RegularFileSizeBelow(const fs::path& base, const fs::path& relative) {
    std::error_code error;
    TDescriptor folder(OpenParentBelow(base, relative, error));
    if (folder.Get() < 0) return std::nullopt;
    struct stat info {};
    if (!StatLast(folder.Get(), relative, info, error) || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(info.st_size);
}

int OpenFileBelow(const fs::path& base, const fs::path& relative, std::error_code& error) {
    error.clear();
    TDescriptor folder(OpenParentBelow(base, relative, error));
    if (folder.Get() < 0) return -1;
    TDescriptor file(::openat(folder.Get(), relative.filename().c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        error = errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                               : LastError();
        return -1;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        error = LastError();
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument);
        return -1;
    }
    return file.Release();
}

bool RemoveFileBelow(const fs::path& base, const fs::path& relative, std::error_code& error) {
    error.clear();
    TDescriptor folder(OpenParentBelow(base, relative, error));
    return folder.Get() >= 0 && RemoveFileIn(folder.Get(), relative, error);
}

bool RemoveEmptyFolderBelow(const fs::path& base, const fs::path& relative,
                            std::error_code& error) {
    error.clear();
    TDescriptor folder(OpenParentBelow(base, relative, error));
    return folder.Get() >= 0 && RemoveEmptyFolderIn(folder.Get(), relative, error);
}

TFolderWalk::TFolderWalk(fs::path base) : FBase(std::move(base)) {}

TFolderWalk::~TFolderWalk() {
    for (const int folder : FFolders) ::close(folder);
}

int TFolderWalk::ParentOf(const fs::path& relative, std::error_code& error) {
    if (!IsPlainRelativePath(relative)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    if (FFolders.empty()) {
        const int base = ::open(FBase.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base < 0) {
            error = LastError();
            return -1;
        }
        FFolders.push_back(base);
    }
    // The folders open so far that lead to this one stay; the others are closed.
    const fs::path parent = relative.parent_path();
    auto part = parent.begin();
    std::size_t kept = 0;
    for (; kept < FParts.size() && part != parent.end() && *part == FParts[kept]; ++part) ++kept;
    while (FParts.size() > kept) {
        ::close(FFolders.back());
        FFolders.pop_back();
        FParts.pop_back();
    }
    for (; part != parent.end(); ++part) {
        const int next = OpenFolderIn(FFolders.back(), *part, error);
        if (next < 0) return -1;
        FFolders.push_back(next);
        FParts.push_back(*part);
    }
    return FFolders.back();
}

std::optional<std::uintmax_t> TFolderWalk::RegularFileSize(const fs::path& relative) {
    std::error_code error;
    const int folder = ParentOf(relative, error);
    struct stat info {};
    if (folder < 0 || !StatLast(folder, relative, info, error) || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(info.st_size);
}

bool TFolderWalk::RemoveFile(const fs::path& relative, std::error_code& error) {
    error.clear();
    const int folder = ParentOf(relative, error);
    return folder >= 0 && RemoveFileIn(folder, relative, error);
}

bool TFolderWalk::RemoveEmptyFolder(const fs::path& relative, std::error_code& error) {
    error.clear();
    const int folder = ParentOf(relative, error);
    return folder >= 0 && RemoveEmptyFolderIn(folder, relative, error);
}

}  // namespace lyra
