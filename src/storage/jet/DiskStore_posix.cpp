// TDiskStore on POSIX systems: flock(2) on the lock file, the copy made inside the kernel where
// the file system can, fsync of the copy, rename(2) over the database and fsync of its folder.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "storage/jet/Store.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The prefix of the copies a transaction makes of `path`.
std::string CopyPrefix(const std::filesystem::path& path) {
    return "." + PathToUtf8(path.filename()) + ".tx-";
}

// Copies all of `in` to `out` inside the kernel where the file system can (no bytes through us),
// by reading and writing where it cannot.
void CopyDescriptor(int in, int out, std::uint64_t size, const std::filesystem::path& path) {
    std::uint64_t done = 0;
    bool kernel = true;
    std::vector<char> buffer;
    while (done < size) {
        if (kernel) {
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr,
                                                     static_cast<std::size_t>(size - done), 0);
            if (copied > 0) {
                done += static_cast<std::uint64_t>(copied);
                continue;
            }
            if (copied == 0) break;  // the file shrank: copy what there is
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                throw EIoError("cannot copy the database for writing", path, LastError());
            }
            kernel = false;
            buffer.resize(1 << 20);
        }
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw EIoError("cannot read the database", path, LastError());
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote =
                ::pwrite(out, buffer.data() + put, static_cast<std::size_t>(got - put),
                         static_cast<off_t>(done) + put);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0)
                throw EIoError("cannot copy the database for writing", path, LastError());
            put += wrote;
        }
        done += static_cast<std::uint64_t>(got);
    }
}

void SyncFolder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) {
        const std::error_code error = LastError();
        if (directory >= 0) ::close(directory);
        throw EIoError("cannot make the change of the database durable", path, error);
    }
    ::close(directory);
}

}  // namespace

// --- TDiskStore ----------------------------------------------------------------------------------

TDiskStore::TDiskStore(std::filesystem::path path)
    : FPath(std::move(path)), FName(PathToUtf8(FPath)) {
    // A link to the database: the file it leads to is what a transaction replaces (renaming over
    // the link would replace the link itself and leave the file it names behind).
    std::error_code error;
    if (std::filesystem::is_symlink(FPath, error)) {
        const std::filesystem::path target = std::filesystem::canonical(FPath, error);
        if (!error) FPath = target;
    }
}

TDiskStore::~TDiskStore() {
    Discard();
    Unlock();
}

std::filesystem::path TDiskStore::LockPath(const std::filesystem::path& database) {
    return FolderOf(database) / ("." + PathToUtf8(database.filename()) + ".lock");
}

std::unique_ptr<IFile> TDiskStore::OpenCurrent() {
    return std::make_unique<TDiskFile>(FPath, TOpenMode::ReadOnly);
}

bool TDiskStore::IsReplaced(IFile& current) noexcept {
    const auto* disk = dynamic_cast<const TDiskFile*>(&current);
    return disk != nullptr && !disk->IsAt(FPath);
}

void TDiskStore::Lock(std::chrono::milliseconds wait) {
    if (FLock >= 0) return;
    const std::filesystem::path lockPath = LockPath(FPath);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EINTR) continue;
            throw EIoError("cannot lock the database for writing", FPath, LastError());
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder before us may have removed the lock file after we opened it: then our lock
            // is on a file nobody else sees, and we start again with the one at the path.
            struct stat mine {};
            struct stat there {};
            if (::fstat(fd, &mine) == 0 && ::stat(lockPath.c_str(), &there) == 0 &&
                mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
                FLock = fd;
                break;
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            throw EIoError("cannot lock the database for writing", FPath,
                           {error, std::generic_category()});
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw EFileInUse(FName +
                             ": the database is in use: another program is writing to it "
                             "(try again when it has finished)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Copies that a writer left when it died are of no use to anybody now.
    std::error_code ignored;
    const std::string prefix = CopyPrefix(FPath);
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(FPath), ignored)) {
        if (PathToUtf8(entry.path().filename()).starts_with(prefix)) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

std::unique_ptr<IFile> TDiskStore::CopyForWriting() {
    if (FLock < 0) throw EInvalidArgument("jet: a copy for writing needs the write lock");
    Discard();
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path copy =
        FolderOf(FPath) /
        (CopyPrefix(FPath) + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    const TDiskFile source(FPath, TOpenMode::ReadOnly);
    auto target = std::make_unique<TDiskFile>(copy, TOpenMode::Create);
    FCopy = copy;
    struct stat info {};
    if (::fstat(source.Descriptor(), &info) == 0) {
        ::fchmod(target->Descriptor(), info.st_mode & 07777);
    }
    CopyDescriptor(source.Descriptor(), target->Descriptor(),
                   static_cast<std::uint64_t>(info.st_size), FPath);
    return target;
}

void TDiskStore::Publish(IFile& copy) {
    if (FCopy.empty() || FLock < 0) throw EInvalidArgument("jet: nothing to publish");
    copy.Sync();
    if (::rename(FCopy.c_str(), FPath.c_str()) != 0) {
        throw EIoError("cannot replace the database with its new version", FPath, LastError());
    }
    FCopy.clear();
    SyncFolder(FolderOf(FPath), FPath);
}

void TDiskStore::Discard() noexcept {
    if (FCopy.empty()) return;
    ::unlink(FCopy.c_str());
    FCopy.clear();
}

void TDiskStore::Unlock() noexcept {
    if (FLock < 0) return;
    // Removed while we hold it, so the next writer makes a new one and nobody locks a file that
    // has left the folder (see Lock).
    ::unlink(LockPath(FPath).c_str());
    ::close(static_cast<int>(FLock));
    FLock = -1;
}

}  // namespace lyra::jet
