// The few file operations whose durable or atomic form differs between systems, in one place:
// a file replaced atomically (TAtomicFile), a rename that replaces its target durably, a move that
// never replaces, a folder's entries made durable, and a whole file mapped for reading. On POSIX
// systems: fsync, rename(2), renameat2(RENAME_NOREPLACE) and mmap; on Windows:
// FlushFileBuffers, MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), MoveFileExW
// without replacing, and a file mapping. Paths are std::filesystem paths (wide on Windows); text in
// messages is UTF-8.
// Thread affinity: any thread. Ownership: each object owns its handle and, for TAtomicFile, its
// temporary file until Commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace lyra {

// A file replaced atomically: written to a temporary file in the same folder, flushed to disk, then
// renamed over the target by Commit (durably). Without Commit the temporary file is removed and
// the target is left as it was. A target that is a link is written through: the file it leads to
// is replaced and the link stays. On POSIX systems the new file keeps the old one's mode, and its
// owner and group as far as the system allows. Creates the folder. Throws EIoError.
class TAtomicFile {
public:
    explicit TAtomicFile(std::filesystem::path file);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(std::string_view data);
    void Commit();
    // The file that Commit replaces (the end of the links `file` names).
    [[nodiscard]] const std::filesystem::path& Target() const noexcept { return FFile; }

private:
    std::filesystem::path FFile;
    std::filesystem::path FTemporary;
    std::intptr_t FHandle = -1;  // a descriptor, or a Windows HANDLE
};

// Writes `content` to `file` atomically (see TAtomicFile). Throws EIoError.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view content);

// Renames `from` over `to` (which may exist) so that `to` is the old file or the new one after a
// crash at any instant, and the rename is on the disk when this returns. `from` must be flushed
// already. Both are in one folder. Throws EIoError naming `to`.
void ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file `from` to `to` unless something is at `to` (then returns false and leaves both);
// across drives or file systems by a durable copy. True when it moved. Throws EIoError.
bool MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `code` says that the drive (or the user's share of it) is full.
[[nodiscard]] bool IsNoSpaceError(std::error_code code) noexcept;

// Makes the entries of `folder` (names created, renamed or removed) durable, where the system
// needs that asked for. Best effort: never throws.
void SyncFolderEntries(const std::filesystem::path& folder) noexcept;
// The same, with the error the system gave (empty when done or when nothing needs asking for).
[[nodiscard]] std::error_code FlushFolderEntries(const std::filesystem::path& folder) noexcept;

// Writes `content` to `file` (made, or emptied first) and flushes it to the disk before it
// returns. The error the system gave, empty when done; the file may then hold part of `content`.
[[nodiscard]] std::error_code WriteFlushedFile(const std::filesystem::path& file,
                                               std::string_view content) noexcept;

// Why `file` cannot be opened for reading; empty when it can (it is opened and closed again).
[[nodiscard]] std::error_code OpenForReadingError(const std::filesystem::path& file) noexcept;

// Makes a new folder in `parent` that only this user can enter, named `prefix` and a random part,
// and returns it. Throws EIoError.
[[nodiscard]] std::filesystem::path MakePrivateFolder(const std::filesystem::path& parent,
                                                      std::string_view prefix);

// A regular file mapped into memory for reading, whole. Throws EIoError naming the file when it
// cannot be opened or is not a regular file. An empty file maps to an empty view.
class TMappedFile {
public:
    explicit TMappedFile(const std::filesystem::path& file);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    [[nodiscard]] std::string_view View() const noexcept {
        return {static_cast<const char*>(FData), FSize};
    }

private:
    const void* FData = nullptr;
    std::size_t FSize = 0;
};

// A regular file opened for reading at offsets (media files whose tags are read). Opening never
// blocks on a pipe or a device: anything but a regular file leaves the object closed.
class TReadOnlyFile {
public:
    explicit TReadOnlyFile(const std::filesystem::path& file) noexcept;
    ~TReadOnlyFile();
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    [[nodiscard]] bool IsOpen() const noexcept { return FHandle != -1; }
    [[nodiscard]] std::uint64_t Size() const noexcept { return FSize; }
    // When the file was last written, in UTC seconds since 1970.
    [[nodiscard]] std::int64_t Modified() const noexcept { return FModified; }
    // Reads up to `length` bytes at `offset`; the count read (0 at the end or on an error).
    [[nodiscard]] std::size_t ReadAt(std::uint64_t offset, void* buffer,
                                     std::size_t length) const noexcept;

private:
    std::intptr_t FHandle = -1;  // a descriptor, or a Windows HANDLE
    std::uint64_t FSize = 0;
    std::int64_t FModified = 0;
};

}  // namespace lyra
