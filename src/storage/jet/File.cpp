#include "storage/jet/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "text/Error.h"

namespace lyra::jet {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Offsets and sizes as the POSIX calls take them; a value past their range is refused, never
// wrapped.
off_t ToOffset(std::uint64_t offset, const std::filesystem::path& path) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        throw EIoError("offset " + std::to_string(offset) + " is out of range", path);
    }
    return static_cast<off_t>(offset);
}

}  // namespace

// --- TDiskFile ---------------------------------------------------------------------------------

TDiskFile::TDiskFile(const std::filesystem::path& path, TOpenMode mode)
    : FPath(path), FName(path.string()) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case TOpenMode::ReadOnly:
            flags |= O_RDONLY;
            break;
        case TOpenMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case TOpenMode::Create:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    do {
        FFd = ::open(path.c_str(), flags, 0666);
    } while (FFd < 0 && errno == EINTR);
    if (FFd < 0) throw EIoError("cannot open", path, LastError());
    struct stat info {};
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
        const ssize_t got =
            ::pread(FFd, bytes.data() + done, bytes.size() - done, ToOffset(offset + done, FPath));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EIoError("cannot read", FPath, LastError());
        }
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void TDiskFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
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
    if (::ftruncate(FFd, ToOffset(size, FPath)) != 0) {
        throw EIoError("cannot resize", FPath, LastError());
    }
}

void TDiskFile::Sync() {
    if (::fsync(FFd) != 0) throw EIoError("cannot flush", FPath, LastError());
}

void TDiskFile::StartWriteback() noexcept {
#if defined(__linux__)
    (void)::sync_file_range(FFd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool TDiskFile::IsAt(const std::filesystem::path& path) const noexcept {
    struct stat mine {};
    struct stat there {};
    if (::fstat(FFd, &mine) != 0 || ::stat(path.c_str(), &there) != 0) return false;
    return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// --- TMemFile ----------------------------------------------------------------------------------

TMemFile::TMemFile(std::vector<std::uint8_t> bytes, std::string name)
    : FBytes(std::move(bytes)), FName(std::move(name)) {}

std::size_t TMemFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    if (offset >= FBytes.size()) return 0;
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(bytes.size(), FBytes.size() - start);
    std::memcpy(bytes.data(), FBytes.data() + start, count);
    return count;
}

void TMemFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset > SIZE_MAX - bytes.size()) throw EIoError("offset out of range", FName);
    const std::size_t start = static_cast<std::size_t>(offset);
    if (start + bytes.size() > FBytes.size()) FBytes.resize(start + bytes.size());
    std::copy(bytes.begin(), bytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(start));
}

void TMemFile::Truncate(std::uint64_t size) {
    if (size > SIZE_MAX) throw EIoError("size out of range", FName);
    FBytes.resize(static_cast<std::size_t>(size));
}

// --- TFailingFile ------------------------------------------------------------------------------

TFailingFile::TFailingFile(std::unique_ptr<IFile> inner, std::uint64_t failOnCall,
                           std::uint64_t failAfterBytes)
    : FInner(std::move(inner)), FFailOnCall(failOnCall), FFailAfterBytes(failAfterBytes) {}

void TFailingFile::Count() {
    ++FCalls;
    if (FCalls >= FFailOnCall) throw EIoError("injected failure", FInner->Name());
}

std::size_t TFailingFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    Count();
    return FInner->ReadAt(offset, bytes);
}

void TFailingFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    Count();
    if (bytes.size() > FFailAfterBytes - std::min(FWritten, FFailAfterBytes)) {
        throw EIoError("injected failure", FInner->Name());
    }
    FInner->WriteAt(offset, bytes);
    FWritten += bytes.size();
}

std::uint64_t TFailingFile::Size() {
    Count();
    return FInner->Size();
}

void TFailingFile::Truncate(std::uint64_t size) {
    Count();
    FInner->Truncate(size);
}

void TFailingFile::Sync() {
    Count();
    FInner->Sync();
}

}  // namespace lyra::jet
