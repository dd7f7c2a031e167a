// FileOps.h on Windows. A copy is written through our own handles into a file created with
// CREATE_NEW and flushed (FlushFileBuffers) before it counts: Windows cannot flush a whole drive
// without administrator rights, so every copy is made durable on its own and SyncFileSystem has
// nothing left to do. The rename that never replaces is MoveFileExW without
// MOVEFILE_REPLACE_EXISTING; a second name is CreateHardLinkW; there is no swap of two names.
#include <memory>

#include "jobs/Checksum.h"
#include "jobs/FileOps.h"
#include "text/Utility.h"
#include "text/WinApi.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {

// How often a copy looks for another free name when the one it was given was taken in between.
constexpr int kNameAttempts = 100;
// A block that stays in the processor's cache while it is read, hashed and written.
constexpr DWORD kCopyBlock = DWORD{128} << 10;

// Copies all bytes of `in` to `out`, through `checksum` when there is one.
bool CopyBytes(HANDLE in, HANDLE out, TChecksum* checksum, std::error_code& error) {
    // One buffer per file: a buffer kept per thread would need a destructor at thread exit, which
    // the Windows run-time library does not always run safely.
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.get(), kCopyBlock, &got, nullptr)) {
            error = win::LastError();
            return false;
        }
        if (got == 0) return true;
        if (checksum != nullptr) checksum->Update(buffer.get(), got);
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!WriteFile(out, buffer.get() + done, got - done, &put, nullptr)) {
                error = win::LastError();
                return false;
            }
            done += put;
        }
    }
}

// `path` opened for reading by anyone's rules (others may read, write and delete meanwhile).
win::THandle OpenForReading(const fs::path& path, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return win::THandle(CreateFileW(win::Win32Path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
}

std::error_code OpenError(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? std::make_error_code(std::errc::no_such_file_or_directory)
               : win::LastError(code);
}

}  // namespace

fs::path CopyNewFile(const fs::path& source, const fs::path& target, std::error_code& error,
                     TChecksum* checksum) {
    error.clear();
    const win::THandle in = OpenForReading(source, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!in.Valid()) {
        error = OpenError(GetLastError());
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
        out = win::THandle(CreateFileW(win::Win32Path(copy).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    if (!CopyBytes(in.Get(), out.Get(), checksum, error) ||
        !SetFileTime(out.Get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime) ||
        !FlushFileBuffers(out.Get())) {
        if (!error) error = win::LastError();
        out.Reset();
        DeleteFileW(win::Win32Path(copy).c_str());
        return {};
    }
    out.Reset();
    return copy;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) noexcept {
    error.clear();
    if (MoveFileExW(win::Win32Path(from).c_str(), win::Win32Path(to).c_str(),
                    MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD code = GetLastError();
    error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                ? std::make_error_code(std::errc::file_exists)
                : win::LastError(code);
    return false;
}

bool ExchangeNames(const fs::path&, const fs::path&, std::error_code& error) noexcept {
    error = std::make_error_code(std::errc::not_supported);
    return false;
}

bool LinkOrCopy(const fs::path& source, const fs::path& target, std::error_code& error) {
    error.clear();
    if (CreateHardLinkW(win::Win32Path(target).c_str(), win::Win32Path(source).c_str(), nullptr))
        return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    const fs::path copy = CopyNewFile(source, target, error);
    if (copy.empty()) return false;
    if (copy != target) {
        // The name was taken in between: this copy is not the one asked for.
        DeleteFileW(win::Win32Path(copy).c_str());
        error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    return true;
}

fs::path LinkNewFile(const fs::path& source, const fs::path& target, std::error_code& error) {
    error.clear();
    fs::path name = TUtility::CheckRepeateName(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (CreateHardLinkW(win::Win32Path(name).c_str(), win::Win32Path(source).c_str(), nullptr))
            return name;
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
            error = win::LastError(code);
            return {};
        }
        // Taken since the name was chosen: look again.
        name = TUtility::CheckRepeateName(name);
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

bool IsLinkRefused(std::error_code error) noexcept {
    if (error.category() != std::system_category()) return false;
    switch (error.value()) {
        case ERROR_NOT_SAME_DEVICE:   // another drive
        case ERROR_INVALID_FUNCTION:  // FAT and exFAT
        case ERROR_NOT_SUPPORTED:     // network shares that make no second names
        case ERROR_TOO_MANY_LINKS:
        case ERROR_ACCESS_DENIED:
            return true;
        default:
            return false;
    }
}

bool SyncFileSystem(const fs::path& path, std::error_code& error) noexcept {
    error.clear();
    if (GetFileAttributesW(win::Win32Path(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = win::LastError();
        return false;
    }
    return true;
}

}  // namespace lyra::jobs
