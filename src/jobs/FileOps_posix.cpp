// FileOps.h on POSIX systems: a copy made inside the kernel where the file system can (an
// exclusive create for the target), renameat2(RENAME_NOREPLACE) and RENAME_EXCHANGE, hard links,
// syncfs.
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

// Copies all bytes of `in` to `out`: by the kernel where it can, else by reading and writing.
// With a `checksum`, every byte passes through it on the way (read and written here, never read
// twice).
bool CopyBytes(int in, int out, TChecksum* checksum, std::error_code& error) {
    bool kernelCopy = checksum == nullptr;
    while (kernelCopy) {
        const ssize_t copied =
            ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            kernelCopy = false;
            break;
        }
        error = LastError();
        return false;
    }
    // One buffer per thread, kept: a job copies thousands of files, and a new one for each would
    // cost its clearing and its page faults every time.
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kCopyBlock);
        if (got == 0) return true;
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

    fs::path copy = TUtility::CheckRepeateName(target);
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        // Taken since the name was chosen: look again.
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
