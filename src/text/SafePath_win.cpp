// text/SafePath.h on Windows: every part below the base is looked at without being followed
// (GetFileAttributesW); a reparse point (a symbolic link or a junction) at any level stops the
// walk. The file or folder is then removed by its own name (DeleteFileW and RemoveDirectoryW act
// on a link itself, never on what it names).
#include <fcntl.h>
#include <io.h>
#include <utility>

#include "text/SafePath.h"
#include "text/WinApi.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// What is at base / relative when every part below `base` is a real folder and the last part is
// no reparse point; INVALID_FILE_ATTRIBUTES with `error` set otherwise.
DWORD AttributesBelow(const fs::path& base, const fs::path& relative, std::error_code& error) {
    if (!IsPlainRelativePath(relative)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return INVALID_FILE_ATTRIBUTES;
    }
    fs::path current = base;
    for (const fs::path& part : relative) {
        current /= part;
        const DWORD attributes = GetFileAttributesW(win::Win32Path(current).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                        ? std::make_error_code(std::errc::no_such_file_or_directory)
                        : win::LastError(code);
            return INVALID_FILE_ATTRIBUTES;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return INVALID_FILE_ATTRIBUTES;
        }
        const bool last = current == base / relative;
        if (!last && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = std::make_error_code(std::errc::not_a_directory);
            return INVALID_FILE_ATTRIBUTES;
        }
        if (last) return attributes;
    }
    error = std::make_error_code(std::errc::invalid_argument);
    return INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool IsRegularFileBelow(const fs::path& base, const fs::path& relative) {
    std::error_code error;
    const DWORD attributes = AttributesBelow(base, relative, error);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

std::optional<std::uintmax_t> RegularFileSizeBelow(const fs::path& base, const fs::path& relative) {
    if (!IsRegularFileBelow(base, relative)) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(base / relative, error);
    if (error) return std::nullopt;
    return size;
}

int OpenFileBelow(const fs::path& base, const fs::path& relative, std::error_code& error) {
    error.clear();
    const DWORD attributes = AttributesBelow(base, relative, error);
    if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        error = std::make_error_code((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                         ? std::errc::is_a_directory
                                         : std::errc::invalid_argument);
        return -1;
    }
    // A link that took the file's place since is opened itself, never followed, and refused.
    win::THandle file(CreateFileW(win::Win32Path(base / relative).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        error = win::LastError();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
        error = win::LastError();
        return -1;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return -1;
    }
    // A descriptor of the C library, which owns the handle from here on.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = std::make_error_code(std::errc::too_many_files_open);
        return -1;
    }
    (void)file.Release();
    return fd;
}

bool RemoveFileBelow(const fs::path& base, const fs::path& relative, std::error_code& error) {
    error.clear();
    const DWORD attributes = AttributesBelow(base, relative, error);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    const fs::path target = base / relative;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(win::Win32Path(target).c_str(),
                           attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (!DeleteFileW(win::Win32Path(target).c_str())) {
        error = win::LastError();
        return false;
    }
    return true;
}

bool RemoveEmptyFolderBelow(const fs::path& base, const fs::path& relative,
                            std::error_code& error) {
    error.clear();
    const DWORD attributes = AttributesBelow(base, relative, error);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if (!RemoveDirectoryW(win::Win32Path(base / relative).c_str())) {
        const DWORD code = GetLastError();
        error = code == ERROR_DIR_NOT_EMPTY ? std::make_error_code(std::errc::directory_not_empty)
                                            : win::LastError(code);
        return false;
    }
    return true;
}

// Nothing stays open here: every removal looks at each part on its way again.
TFolderWalk::TFolderWalk(fs::path base) : FBase(std::move(base)) {}

TFolderWalk::~TFolderWalk() = default;

std::optional<std::uintmax_t> TFolderWalk::RegularFileSize(const fs::path& relative) {
    return RegularFileSizeBelow(FBase, relative);
}

bool TFolderWalk::RemoveFile(const fs::path& relative, std::error_code& error) {
    return RemoveFileBelow(FBase, relative, error);
}

bool TFolderWalk::RemoveEmptyFolder(const fs::path& relative, std::error_code& error) {
    return RemoveEmptyFolderBelow(FBase, relative, error);
}

}  // namespace lyra
