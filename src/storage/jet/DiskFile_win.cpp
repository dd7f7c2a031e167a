// TDiskFile on Windows: a handle opened with every sharing mode (readers never stop a writer from
// renaming a new version over the file), positioned reads and writes through OVERLAPPED offsets,
// FlushFileBuffers; identity by volume serial number and file index.
#include <algorithm>

#include "storage/jet/File.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/WinApi.h"

namespace lyra::jet {
namespace {

// Every sharing mode at once, so other handles may read, write, delete or rename the file while
// this one is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a DWORD count, so large spans go in pieces of at most 1 GiB; a 3 GiB
// read, for example, takes three calls.
constexpr std::size_t kMaxChunk = 1u << 30;

// Splits a 64-bit offset into the two 32-bit halves OVERLAPPED carries; 0x100000010 gives Offset
// 0x10 and OffsetHigh 1. The handle is not opened for overlapped I/O, so each call still completes
// before returning and this only sets the position.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// False when the query fails; callers treat that as "not a usable file" or "not the same file".
bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

// ReadOnly and ReadWrite need the file to exist; Create empties an existing file or makes a new
// one.
TDiskFile::TDiskFile(const std::filesystem::path& path, TOpenMode mode)
    : FPath(path), FName(PathToUtf8(path)) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case TOpenMode::ReadOnly:
            break;
        case TOpenMode::ReadWrite:
            access |= GENERIC_WRITE;
            break;
        case TOpenMode::Create:
            access |= GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is refused below with the
    // right reason rather than "access denied".
    HANDLE handle =
        CreateFileW(win::Win32Path(path).c_str(), access, kShareAll, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Both "not found" errors become the generic errc, so callers such as TDiskStore::OpenCurrent
    // can test for a missing database without knowing Windows codes.
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw EIoError("cannot open", path,
                       error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                           ? std::make_error_code(std::errc::no_such_file_or_directory)
                           : win::LastError(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // FFd is not yet set, so the destructor would not close this handle; it is closed here before
    // throwing.
    if (!Identity(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        throw EIoError("not a regular file", path, std::make_error_code(std::errc::is_a_directory));
    }
    FFd = handle;
}

TDiskFile::~TDiskFile() {
    if (FFd != nullptr) CloseHandle(FFd);
}

// Returns fewer bytes than asked only at end of file. A read at or past the end is reported either
// as ERROR_HANDLE_EOF or as success with zero bytes, and both stop the loop.
std::size_t TDiskFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at = At(offset + done);
        // Each pass asks for the rest of the span, capped at kMaxChunk, at the offset advanced by
        // what is already done.
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kMaxChunk));
        DWORD got = 0;
        if (!ReadFile(FFd, bytes.data() + done, chunk, &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            throw EIoError("cannot read", FPath, win::LastError(error));
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

// Loops until every byte is written; if a later chunk fails, the chunks before it stay written.
void TDiskFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at = At(offset + done);
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kMaxChunk));
        DWORD put = 0;
        if (!WriteFile(FFd, bytes.data() + done, chunk, &put, &at)) {
            throw EIoError("cannot write", FPath, win::LastError());
        }
        done += put;
    }
}

std::uint64_t TDiskFile::Size() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(FFd, &size)) {
        throw EIoError("cannot query the size of", FPath, win::LastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Sizes that do not fit a signed 64-bit LONGLONG are refused before the call; the || stops
// evaluation there.
void TDiskFile::Truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (size > static_cast<std::uint64_t>(INT64_MAX) ||
        !SetFileInformationByHandle(FFd, FileEndOfFileInfo, &end, sizeof end)) {
        throw EIoError("cannot resize", FPath, win::LastError());
    }
}

// Returns only once Windows has written this handle's buffered data to the device.
void TDiskFile::Sync() {
    if (!FlushFileBuffers(FFd)) throw EIoError("cannot flush", FPath, win::LastError());
}

// Windows has no call to start writeback early, so this does nothing and Sync does all the work.
void TDiskFile::StartWriteback() noexcept {}

// Opens the path with no access rights, only to read its identity, and compares volume serial and
// file index with this handle's. Any failure, a missing path included, yields false.
bool TDiskFile::IsAt(const std::filesystem::path& path) const noexcept {
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!Identity(FFd, mine)) return false;
    const win::THandle there(CreateFileW(win::Win32Path(path).c_str(), 0, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION theirs{};
    if (!there.Valid() || !Identity(there.Get(), theirs)) return false;
    return mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

}  // namespace lyra::jet
