// TDiskFile on POSIX systems: a descriptor, pread and pwrite, fsync; identity by device and inode.
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "storage/jet/File.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

// Has to run straight after the failing call, before anything else can change errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

// Offsets and sizes as the POSIX calls take them; a value past their range is refused, never
// wrapped.
off_t ToOffset(std::uint64_t offset, const std::filesystem::path& path) {
    // A value too large for off_t throws here rather than turning into a negative offset.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        throw EIoError("offset " + std::to_string(offset) + " is out of range", path);
    }
    return static_cast<off_t>(offset);
}

}  // namespace

// --- TDiskFile ---------------------------------------------------------------------------------

TDiskFile::TDiskFile(const std::filesystem::path& path, TOpenMode mode)
    : FPath(path), FName(PathToUtf8(path)) {
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    int flags = O_CLOEXEC;
    switch (mode) {
        case TOpenMode::ReadOnly:
            flags |= O_RDONLY;
            break;
        case TOpenMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case TOpenMode::Create:
            // Create empties an existing file down to zero length.
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    // Retried when a signal interrupts the open.
    do {
        FFd = ::open(path.c_str(), flags, 0666);
    } while (FFd < 0 && errno == EINTR);
    if (FFd < 0) throw EIoError("cannot open", path, LastError());
    struct stat info {};
    // If fstat fails, `info` stays zeroed, so S_ISDIR is false and the error comes from errno; a
    // directory gets is_a_directory.
    if (::fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const std::error_code code =
            S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory) : LastError();
        ::close(FFd);
        FFd = -1;
        throw EIoError("not a regular file", path, code);
    }
}

TDiskFile::~TDiskFile() {
    if (FFd >= 0) ::close(FFd);
}

std::size_t TDiskFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread may return fewer bytes than asked, so the loop goes on from offset + done until
        // everything is read.
        const ssize_t got =
            ::pread(FFd, bytes.data() + done, bytes.size() - done, ToOffset(offset + done, FPath));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EIoError("cannot read", FPath, LastError());
        }
        // Returns a count smaller than requested when the file ends first; the caller has to check
        // it.
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void TDiskFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may write only part of the bytes, and the loop continues from where it stopped.
        const ssize_t put =
            ::pwrite(FFd, bytes.data() + done, bytes.size() - done, ToOffset(offset + done, FPath));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw EIoError("cannot write", FPath, LastError());
        }
        done += static_cast<std::size_t>(put);
    }
}

std::uint64_t TDiskFile::Size() {
    struct stat info {};
    if (::fstat(FFd, &info) != 0) throw EIoError("cannot query the size of", FPath, LastError());
    return static_cast<std::uint64_t>(info.st_size);
}

void TDiskFile::Truncate(std::uint64_t size) {
    // ftruncate either grows the file or cuts it to `size`.
    if (::ftruncate(FFd, ToOffset(size, FPath)) != 0) {
        throw EIoError("cannot resize", FPath, LastError());
    }
}

void TDiskFile::Sync() {
    if (::fsync(FFd) != 0) throw EIoError("cannot flush", FPath, LastError());
}

// Linux only: starts writing dirty pages of the whole file without waiting, and ignores errors.
// Elsewhere it does nothing.
void TDiskFile::StartWriteback() noexcept {
#if defined(__linux__)
    (void)::sync_file_range(FFd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool TDiskFile::IsAt(const std::filesystem::path& path) const noexcept {
    struct stat mine {};
    struct stat there {};
    if (::fstat(FFd, &mine) != 0 || ::stat(path.c_str(), &there) != 0) return false;
    // Identity by device and inode, so two paths to the same file compare equal; a failed stat on
    // either side gives false.
    return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace lyra::jet
