// FileIo.h on Windows: FlushFileBuffers before MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH), which returns only once the rename is on the disk. NTFS journals its
// folder entries, so there is no folder to flush.
#include <algorithm>
#include <random>
#include <utility>

#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/WinApi.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

// Falls back to "." so that a bare name such as "notes.txt" is placed in the current folder rather
// than under an empty path.
fs::path FolderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : ".";
}

// The file a link at `file` leads to, which a replace must write; `file` itself otherwise.
fs::path FinalTarget(const fs::path& file) {
    // A failed symlink_status yields a status that is not a link, so an unreadable path is
    // returned unchanged.
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(file, error))) return file;
    // weakly_canonical follows the whole chain of links, so a replace renames onto the final file
    // and the link itself stays a link; if it fails, the link's own path is used.
    fs::path target = fs::weakly_canonical(file, error);
    return error ? file : target;
}

// FHandle holds a HANDLE as an integer, with -1 as the empty value; -1 converts back to
// INVALID_HANDLE_VALUE.
HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Also tests the two Win32 disk-full codes directly in the system category, so they count whether
// or not that category maps them onto no_space_on_device.
bool IsNoSpaceError(std::error_code code) noexcept {
    return code == std::errc::no_space_on_device ||
           (code.category() == std::system_category() &&
            (code.value() == ERROR_DISK_FULL || code.value() == ERROR_HANDLE_DISK_FULL));
}

// Does nothing here, so shared callers can call it on every platform.
void SyncFolderEntries(const fs::path&) noexcept {}

// Always reports success.
std::error_code FlushFolderEntries(const fs::path&) noexcept { return {}; }

std::error_code WriteFlushedFile(const fs::path& file, std::string_view content) noexcept {
    // CREATE_ALWAYS truncates an existing file; FILE_SHARE_READ lets readers open it meanwhile but
    // keeps other writers out.
    const win::THandle handle(CreateFileW(win::Win32Path(file).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid()) return win::LastError();
    while (!content.empty()) {
        // WriteFile takes a DWORD length, so at most 1 GiB goes per call; 3 GiB takes three calls,
        // and remove_prefix resumes after a short write.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle.Get(), content.data(), chunk, &written, nullptr)) {
            return win::LastError();
        }
        content.remove_prefix(written);
    }
    // Success is returned only after the data has reached the disk, not just the cache.
    if (!FlushFileBuffers(handle.Get())) return win::LastError();
    return {};
}

// Full sharing lets the probe succeed while others write or delete the file; only the error is
// kept, never the handle.
std::error_code OpenForReadingError(const fs::path& file) noexcept {
    const win::THandle handle(CreateFileW(win::Win32Path(file).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle.Valid() ? std::error_code() : win::LastError();
}

fs::path MakePrivateFolder(const fs::path& parent, std::string_view prefix) {
    // A folder under the user's own temporary folder is private to the user already.
    std::random_device random;
    // Up to 100 random names: a clash tries another name, any other failure throws at once for
    // that folder, and 100 clashes throw file_exists for the parent.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = parent / PathFromUtf8(std::string(prefix) + std::to_string(random()));
        if (CreateDirectoryW(win::Win32Path(folder).c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw EIoError("cannot make a temporary folder", folder, win::LastError());
        }
    }
    throw EIoError("cannot make a temporary folder", parent,
                   std::make_error_code(std::errc::file_exists));
}

// Without MOVEFILE_COPY_ALLOWED the rename fails across drives, so `from` must be on the same
// volume as `to`; TAtomicFile places its temporary file beside the target for this.
void ReplaceDurably(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(win::Win32Path(from).c_str(), win::Win32Path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw EIoError("cannot replace the file with its new version", to, win::LastError());
    }
}

bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // MoveFileExW creates no folders, so the destination's folders are made first.
    fs::create_directories(to.parent_path(), error);
    if (error) throw EIoError("cannot create the folder", to.parent_path(), error);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when something is at `to`; across drives it
    // copies, and with MOVEFILE_WRITE_THROUGH it returns once the copy is on the disk and the
    // source removed.
    if (MoveFileExW(win::Win32Path(from).c_str(), win::Win32Path(to).c_str(),
                    MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    // The code is read at once, before any other call can overwrite it; a clash returns false so
    // the caller can pick another name.
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    throw EIoError("cannot move the file to " + PathToUtf8(to), from, win::LastError(code));
}

// --- TAtomicFile ---------------------------------------------------------------------------------

TAtomicFile::TAtomicFile(fs::path file) : FFile(FinalTarget(file)) {
    // FFile has already been resolved through any link, so the temporary file sits in the real
    // file's folder and the later rename stays on one volume.
    std::error_code error;
    const fs::path folder = FolderOf(FFile);
    fs::create_directories(folder, error);
    if (error) throw EIoError("cannot create the folder", folder, error);
    std::random_device random;
    // For "notes.txt" the name is like ".notes.txt.tmp12345"; CREATE_NEW refuses an existing file,
    // and share mode 0 keeps others from opening it.
    FTemporary = folder / (L"." + FFile.filename().wstring() + L".tmp" + std::to_wstring(random()));
    HANDLE handle = CreateFileW(win::Win32Path(FTemporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::error_code code = win::LastError();
        // The name moves into the exception and FTemporary is left empty, since no file was
        // created.
        const fs::path temporary = std::exchange(FTemporary, {});
        throw EIoError("cannot create", temporary, code);
    }
    FHandle = reinterpret_cast<std::intptr_t>(handle);
}

// Without a Commit, this closes the handle and deletes the temporary file, so an abandoned write
// leaves the target untouched; after Commit, both members are already cleared.
TAtomicFile::~TAtomicFile() {
    if (FHandle != -1) CloseHandle(ToHandle(FHandle));
    if (!FTemporary.empty()) DeleteFileW(win::Win32Path(FTemporary).c_str());
}

// A failed write throws and leaves the temporary file for the destructor to delete.
void TAtomicFile::Write(std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(ToHandle(FHandle), data.data(), chunk, &written, nullptr)) {
            throw EIoError("cannot write", FTemporary, win::LastError());
        }
        data.remove_prefix(written);
    }
}

void TAtomicFile::Commit() {
    // FHandle is set to -1 first, so the destructor never closes this handle again, whichever step
    // below throws; FTemporary is kept until the rename succeeds so a failure still deletes it.
    HANDLE handle = ToHandle(std::exchange(FHandle, -1));
    if (!FlushFileBuffers(handle)) {
        const std::error_code code = win::LastError();
        CloseHandle(handle);
        throw EIoError("cannot flush", FTemporary, code);
    }
    if (!CloseHandle(handle)) throw EIoError("cannot close", FTemporary, win::LastError());
    ReplaceDurably(FTemporary, FFile);
    // The temporary name no longer exists after the rename; clearing it stops the destructor from
    // trying to delete it.
    FTemporary.clear();
}

// Any throw destroys `out`, which removes the temporary file and leaves `file` as it was.
void WriteFileAtomically(const fs::path& file, std::string_view content) {
    TAtomicFile out(file);
    out.Write(content);
    out.Commit();
}

// --- TMappedFile ---------------------------------------------------------------------------------

TMappedFile::TMappedFile(const fs::path& file) {
    win::THandle handle(CreateFileW(win::Win32Path(file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.Valid()) throw EIoError("cannot open", file, win::LastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Both a failed query and a folder are reported as is_a_directory.
        throw EIoError("not a regular file", file, std::make_error_code(std::errc::is_a_directory));
    }
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // An empty file is left unmapped, because CreateFileMappingW cannot map zero bytes.
    if (size == 0) return;
    // Matters on 32-bit builds, where one view cannot cover more than SIZE_MAX bytes.
    if (size > SIZE_MAX) throw EIoError("too large to read", file);
    win::THandle mapping(CreateFileMappingW(handle.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping.Get() == nullptr) throw EIoError("cannot read", file, win::LastError());
    // The view stays valid after the mapping and file handles are released at the end of the
    // constructor, until UnmapViewOfFile.
    const void* data = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    if (data == nullptr) throw EIoError("cannot read", file, win::LastError());
    FData = data;
    FSize = static_cast<std::size_t>(size);
}

TMappedFile::~TMappedFile() {
    if (FData != nullptr) UnmapViewOfFile(FData);
}

// --- TReadOnlyFile -------------------------------------------------------------------------------

TReadOnlyFile::TReadOnlyFile(const fs::path& file) noexcept {
    // Being noexcept, every failure just leaves the object without a handle, so callers must check
    // it before reading.
    HANDLE handle = CreateFileW(win::Win32Path(file).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes, consoles and folders are turned away as well as failed queries.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return;
    }
    FHandle = reinterpret_cast<std::intptr_t>(handle);
    FSize = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // FILETIME counts 100 ns from 1601-01-01; 11,644,473,600 s lie between that and 1970.
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    // Division drops fractions of a second; ticks of 116,444,736,000,000,000 give 0.
    FModified = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600LL;
}

TReadOnlyFile::~TReadOnlyFile() {
    if (FHandle != -1) CloseHandle(ToHandle(FHandle));
}

// Each read names its offset in an OVERLAPPED, so calls do not depend on each other's position;
// the result falls short of `length` at end of file or on any error, with no way to tell which.
std::size_t TReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer,
                                  std::size_t length) const noexcept {
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED at{};
        // The offset is split into 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        if (!ReadFile(ToHandle(FHandle), static_cast<char*>(buffer) + done, chunk, &got, &at) ||
            got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

}  // namespace lyra
