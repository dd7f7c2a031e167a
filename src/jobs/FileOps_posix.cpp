// FileOps.h on POSIX systems: a copy made inside the kernel where the file system can (an
// exclusive create for the target) whose writing to the disk starts as it is made,
// renameat2(RENAME_NOREPLACE) and RENAME_EXCHANGE, hard links, syncfs.
#include "jobs/FileOps.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/Checksum.h"
#include "text/Utility.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {

// How often a copy looks for another free name when the one it was given was taken in between.
constexpr int kNameAttempts = 100;
// The block size of the plain read/write copy, used where the kernel cannot copy by itself and
// where a checksum is taken on the way. A block that stays in the processor's cache while it is
// read, hashed and written costs about half the system time of a 1 MiB one.
constexpr std::size_t kCopyBlock = std::size_t{128} << 10;
// How much of a copy is written before the disk is asked to start writing it. A job makes its
// copies durable with one flush of the file system before it commits; left to itself the system
// keeps them in memory until then (a few GiB fit under its threshold), and the disk would only
// start on them at that flush. Started as they are made, the disk writes while the job copies.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

std::error_code LastError() { return {errno, std::generic_category()}; }

// A file descriptor closed when it goes.
class TFd {
public:
    explicit TFd(int fd) noexcept : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    [[nodiscard]] int Get() const noexcept { return FFd; }
    // Closes now and reports the error that closing found (a delayed write error).
    [[nodiscard]] bool Close(std::error_code& error) noexcept {
        const int fd = FFd;
        FFd = -1;
        if (fd >= 0 && ::close(fd) != 0) {
            error = LastError();
            return false;
        }
        return true;
    }

private:
    int FFd;
};

// Asks the system to start writing bytes [from, to) of `fd` to the disk without waiting for it.
// Only a head start: durability still comes from the flush that the job makes.
void StartWriteback(int fd, std::uint64_t from, std::uint64_t to) noexcept {
#if defined(__linux__)
    if (to > from) {
        (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)fd;
    (void)from;
    (void)to;
#endif
}

// Copies all bytes of `in` to `out`: by the kernel where it can, else by reading and writing.
// With a `checksum`, every byte passes through it on the way (read and written here, never read
// twice). The disk starts writing the copy every kWritebackStep and at its end.
bool CopyBytes(int in, int out, TChecksum* checksum, std::error_code& error) {
    std::uint64_t written = 0;
    std::uint64_t started = 0;  // where the writing to the disk was last started
    const auto wrote = [&](std::uint64_t bytes) {
        written += bytes;
        if (written - started >= kWritebackStep) {
            StartWriteback(out, started, written);
            started = written;
        }
    };
    const auto finished = [&] {
        StartWriteback(out, started, written);
        return true;
    };
    bool kernelCopy = checksum == nullptr;
    while (kernelCopy) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kWritebackStep, 0);
        if (copied > 0) {
            wrote(static_cast<std::uint64_t>(copied));
            continue;
        }
        if (copied == 0) return finished();
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            kernelCopy = false;
            break;
        }
        error = LastError();
        return false;
    }
    // One buffer per thread, kept: a job copies thousands of files, and a new one for each would
    // cost its page faults every time (the allocator hands memory of this size back at once).
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(kCopyBlock);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kCopyBlock);
        if (got == 0) return finished();
        if (got < 0) {
            if (errno == EINTR) continue;
            error = LastError();
            return false;
        }
        if (checksum != nullptr) checksum->Update(buffer.get(), static_cast<std::size_t>(got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                error = LastError();
                return false;
            }
            done += put;
        }
        wrote(static_cast<std::uint64_t>(got));
    }
}

}  // namespace

fs::path CopyNewFile(const fs::path& source, const fs::path& target, std::error_code& error,
                     TChecksum* checksum) {
    error.clear();
    TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) {
        error = LastError();
        return {};
    }
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0) {
        error = LastError();
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // Read once from start to end: the kernel may read ahead further.
    (void)::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The name asked for is tried first: the exclusive create itself says whether it is taken.
    fs::path copy = target;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        // Taken (or taken since the name was chosen): the first free one.
        copy = TUtility::CheckRepeateName(copy);
    }
    if (fd < 0) {
        error = LastError();
        return {};
    }
    TFd out(fd);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (!CopyBytes(in.Get(), out.Get(), checksum, error) || ::futimens(out.Get(), times) != 0 ||
        !out.Close(error)) {
        if (!error) error = LastError();
        ::unlink(copy.c_str());
        return {};
    }
    return copy;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) noexcept {
    error.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = LastError();
        return false;
    }
    // A file system that cannot refuse by itself: look first (a narrow race remains there).
    if (Exists(to)) {
        error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool ExchangeNames(const fs::path& a, const fs::path& b, std::error_code& error) noexcept {
    error.clear();
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    error = (errno == EINVAL || errno == ENOSYS) ? std::make_error_code(std::errc::not_supported)
                                                 : LastError();
    return false;
}

bool LinkOrCopy(const fs::path& source, const fs::path& target, std::error_code& error) {
    error.clear();
    if (::link(source.c_str(), target.c_str()) == 0) return true;
    if (errno == EEXIST) {
        error = LastError();
        return false;
    }
    const fs::path copy = CopyNewFile(source, target, error);
    if (copy.empty()) return false;
    if (copy != target) {
        // The name was taken in between: this copy is not the one asked for.
        ::unlink(copy.c_str());
        error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    return true;
}

fs::path LinkNewFile(const fs::path& source, const fs::path& target, std::error_code& error) {
    error.clear();
    // The name asked for is tried first: the link itself says whether it is taken.
    fs::path name = target;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (::link(source.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) break;
        // Taken (or taken since the name was chosen): the first free one.
        name = TUtility::CheckRepeateName(name);
    }
    error = LastError();
    return {};
}

bool IsLinkRefused(std::error_code error) noexcept {
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return false;
    }
    switch (error.value()) {
        case EXDEV:
        case EPERM:
        case EMLINK:
        case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
        case EOPNOTSUPP:
#endif
        case ENOSYS:
            return true;
        default:
            return false;
    }
}

bool SyncFileSystem(const fs::path& path, std::error_code& error) noexcept {
    error.clear();
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || ::syncfs(fd.Get()) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

}  // namespace lyra::jobs
