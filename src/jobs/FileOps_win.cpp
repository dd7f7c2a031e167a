// FileOps.h on Windows. A copy is written through our own handles into a file created with
// CREATE_NEW and flushed (FlushFileBuffers) before it counts: Windows cannot flush a whole drive
// without administrator rights, so every copy is made durable on its own and SyncFileSystem has
// nothing left to do. The rename that never replaces is MoveFileExW without
// MOVEFILE_REPLACE_EXISTING.
#include <vector>

#include "jobs/FileOps.h"
#include "text/Utility.h"
#include "text/WinApi.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {

// How often a copy looks for another free name when the one it was given was taken in between.
constexpr int kNameAttempts = 100;
constexpr DWORD kCopyBlock = DWORD{1} << 20;

bool CopyBytes(HANDLE in, HANDLE out, std::error_code& error) {
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), kCopyBlock, &got, nullptr)) {
            error = win::LastError();
            return false;
        }
        if (got == 0) return true;
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!WriteFile(out, buffer.data() + done, got - done, &put, nullptr)) {
                error = win::LastError();
                return false;
            }
            done += put;
        }
    }
}

}  // namespace

fs::path CopyNewFile(const fs::path& source, const fs::path& target, std::error_code& error) {
    error.clear();
    const win::THandle in(CreateFileW(source.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.Valid()) {
        const DWORD code = GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                    ? std::make_error_code(std::errc::no_such_file_or_directory)
                    : win::LastError(code);
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in.Get(), &info)) {
        error = win::LastError();
        return {};
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }

    fs::path copy = TUtility::CheckRepeateName(target);
    win::THandle out;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        out = win::THandle(CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (out.Valid()) break;
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
        // Taken since the name was chosen: look again.
        copy = TUtility::CheckRepeateName(copy);
    }
    if (!out.Valid()) {
        error = win::LastError();
        return {};
    }
    if (!CopyBytes(in.Get(), out.Get(), error) ||
        !SetFileTime(out.Get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime) ||
        !FlushFileBuffers(out.Get())) {
        if (!error) error = win::LastError();
        out.Reset();
        DeleteFileW(copy.c_str());
        return {};
    }
    out.Reset();
    return copy;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) noexcept {
    error.clear();
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                ? std::make_error_code(std::errc::file_exists)
                : win::LastError(code);
    return false;
}

bool SyncFileSystem(const fs::path& path, std::error_code& error) noexcept {
    error.clear();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = win::LastError();
        return false;
    }
    return true;
}

}  // namespace lyra::jobs
