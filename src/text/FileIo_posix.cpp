// FileIo.h on POSIX systems: fsync of the file and of its folder around rename(2).
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

// Reads errno at the moment of the call, so callers take it before any close or remove that could
// overwrite errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

// A bare file name has no parent path; "." lets open and create_directories work on the current
// folder instead of an empty path.
fs::path FolderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : ".";
}

// The file that `file` leads to through links at its end (a link to a link included), which a
// replace must write: renaming over the link would replace the link and leave its file behind.
// `file` itself when it is no link. A target that does not exist yet is fine.
fs::path FinalTarget(fs::path file) {
    constexpr int kMaxLinks = 40;  // as the system itself follows
    // Each hop resolves one link. A relative target counts from the link's own folder: "/a/x"
    // leading to "../b/y" becomes "/a/../b/y".
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code error;
        // A path that does not exist gives a status that is no link, so a missing target ends the
        // walk and is returned as it is.
        if (!fs::is_symlink(fs::symlink_status(file, error))) return file;
        const fs::path target = fs::read_symlink(file, error);
        if (error) throw EIoError("cannot read the link", file, error);
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    // Reached only after 40 hops, for example by two links that lead to each other.
    throw EIoError("cannot replace", file,
                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// Copies `from` into a new file beside `to`, makes it durable and links it in at `to` unless
// something is there already; then removes `from`. For a move across file systems.
bool CopyThenLink(const fs::path& from, const fs::path& to) {
    // The temporary sits in the folder of `to`, so the link below stays on one file system. For
    // example, "/m/song.mp3" with pid 1234 gives "/m/.song.mp3.moving-1234".
    const fs::path temporary = to.parent_path() / ("." + PathToUtf8(to.filename()) + ".moving-" +
                                                   std::to_string(::getpid()));
    std::error_code error;
    // A file already at the temporary name is replaced rather than making the copy fail.
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    if (error) throw EIoError("cannot copy the file to its new place", temporary, error);
    const int descriptor = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    // False when either open or fsync failed; LastError below then reports whichever call failed.
    const bool synced = descriptor >= 0 && ::fsync(descriptor) == 0;
    if (descriptor >= 0) ::close(descriptor);
    const auto dropTemporary = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    if (!synced) {
        const std::error_code code = LastError();
        dropTemporary();
        throw EIoError("cannot write the file at its new place", temporary, code);
    }
    // link fails with EEXIST when anything is at `to`, which gives the never-replace rule in one
    // step. The temporary is dropped on every path out.
    if (::link(temporary.c_str(), to.c_str()) != 0) {
        const std::error_code code = LastError();
        dropTemporary();
        if (code == std::errc::file_exists) return false;
        throw EIoError("cannot put the file at its new place", to, code);
    }
    // After the link the copy has two names; removing the temporary name leaves only `to`.
    dropTemporary();
    // The new entry is synced before `from` is unlinked, so the copy is recorded before the
    // original goes.
    SyncFolderEntries(to.parent_path());
    if (::unlink(from.c_str()) != 0) {
        // Both copies exist now; the new one is used from here on.
        throw EIoError("the file was copied to " + PathToUtf8(to) + " but cannot be removed", from,
                       LastError());
    }
    SyncFolderEntries(from.parent_path());
    return true;
}

}  // namespace

bool IsNoSpaceError(std::error_code code) noexcept {
    // An EDQUOT code may arrive in either category, so it is matched by value in both.
    return code == std::errc::no_space_on_device ||
           (code.category() == std::generic_category() && code.value() == EDQUOT) ||
           (code.category() == std::system_category() && code.value() == EDQUOT);
}

// The error is discarded, which keeps this best effort and noexcept.
void SyncFolderEntries(const fs::path& folder) noexcept { (void)FlushFolderEntries(folder); }

std::error_code FlushFolderEntries(const fs::path& folder) noexcept {
    // O_DIRECTORY makes open fail on anything but a folder; fsync on a folder's descriptor writes
    // its entries.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return LastError();
    std::error_code error;
    // close runs whether or not fsync failed; the fsync error is the one returned.
    if (::fsync(descriptor) != 0) error = LastError();
    ::close(descriptor);
    return error;
}

std::error_code WriteFlushedFile(const fs::path& file, std::string_view content) noexcept {
    // O_TRUNC empties an existing file. The mode 0644, reduced by the umask, applies only when the
    // file is created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return LastError();
    while (!content.empty()) {
        // write may take fewer bytes than asked; the loop drops what was written and retries.
        // EINTR retries without dropping anything.
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            const std::error_code error = LastError();
            ::close(fd);
            return error;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data is flushed before close, so success means it is on the disk; a failing close is
    // reported too.
    if (::fsync(fd) != 0) {
        const std::error_code error = LastError();
        ::close(fd);
        return error;
    }
    return ::close(fd) != 0 ? LastError() : std::error_code();
}

std::error_code OpenForReadingError(const fs::path& file) noexcept {
    // Only whether open succeeds matters; the descriptor is closed at once.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    ::close(fd);
    return {};
}

fs::path MakePrivateFolder(const fs::path& parent, std::string_view prefix) {
    // mkdtemp replaces the six trailing X characters in the buffer and creates the folder with
    // mode 0700, which gives the only-this-user rule.
    std::string pattern = PathToUtf8(parent / (std::string(prefix) + "XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw EIoError("cannot make a temporary folder", pattern, LastError());
    }
    return pattern;
}

void ReplaceDurably(const fs::path& from, const fs::path& to) {
    // rename replaces the target in one step within a file system. The fsync of the folder that
    // follows makes the new entry durable.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw EIoError("cannot replace the file with its new version", to, LastError());
    }
    const int directory = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) {
        // The error is taken before close so that close cannot change it.
        const std::error_code error = LastError();
        if (directory >= 0) ::close(directory);
        throw EIoError("cannot make the change of the file durable", to, error);
    }
    ::close(directory);
}

bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // Succeeds without error when the folder already exists.
    fs::create_directories(to.parent_path(), error);
    if (error) throw EIoError("cannot create the folder", to.parent_path(), error);
    // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing. Both folders are
    // synced because both of their entries changed.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolderEntries(to.parent_path());
        SyncFolderEntries(from.parent_path());
        return true;
    }
    std::error_code code = LastError();
    if (code == std::errc::file_exists) return false;
    // These codes come from file systems that lack the flag. A hard link also fails with EEXIST,
    // so it keeps the same rule.
    if (code == std::errc::invalid_argument || code == std::errc::function_not_supported) {
        // A file system without a rename that refuses to replace: a hard link does the same.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            SyncFolderEntries(to.parent_path());
            SyncFolderEntries(from.parent_path());
            return true;
        }
        code = LastError();
        if (code == std::errc::file_exists) return false;
    }
    // EXDEV, from renameat2 or from link, means the two paths are on different file systems, so
    // the file is copied.
    if (code == std::errc::cross_device_link) return CopyThenLink(from, to);
    throw EIoError("cannot move the file to " + PathToUtf8(to), from, code);
}

// --- TAtomicFile ---------------------------------------------------------------------------------

TAtomicFile::TAtomicFile(fs::path file) : FFile(FinalTarget(std::move(file))) {
    // FFile is already resolved through links, so the temporary is made in the real file's folder
    // and the rename replaces that file, not the link.
    std::error_code error;
    const fs::path folder = FolderOf(FFile);
    fs::create_directories(folder, error);
    if (error) throw EIoError("cannot create the folder", folder, error);
    std::random_device random;
    // With O_EXCL below, a name that already exists makes open fail rather than reuse a file this
    // object did not make.
    FTemporary = folder / ("." + PathToUtf8(FFile.filename()) + ".tmp" + std::to_string(random()));
    const int fd = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const std::error_code code = LastError();
        // FTemporary is emptied so that no file this object did not create is later removed.
        const fs::path temporary = std::exchange(FTemporary, {});
        throw EIoError("cannot create", temporary, code);
    }
    FHandle = fd;
    // The new file takes the place of the old one with its mode and, where the system lets us,
    // its owner and group (a user may give a file only to a group of their own).
    struct stat old {};
    // stat follows links. When the target does not exist yet, the temporary keeps 0644 less the
    // umask.
    if (::stat(FFile.c_str(), &old) == 0) {
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            throw EIoError("cannot set the mode of", FTemporary, LastError());
        }
        // Changing the owner fails for most users; the fallback passes -1 to keep the owner and
        // tries the group alone.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
    }
}

TAtomicFile::~TAtomicFile() {
    // After a successful Commit, FHandle is -1 and FTemporary is empty, so nothing is closed or
    // removed.
    if (FHandle >= 0) ::close(static_cast<int>(FHandle));
    if (!FTemporary.empty()) {
        std::error_code ignored;
        fs::remove(FTemporary, ignored);
    }
}

void TAtomicFile::Write(std::string_view data) {
    // write may take fewer bytes than asked; the loop continues from where it stopped.
    while (!data.empty()) {
        const ssize_t written = ::write(static_cast<int>(FHandle), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw EIoError("cannot write", FTemporary, LastError());
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TAtomicFile::Commit() {
    const int fd = static_cast<int>(FHandle);
    if (::fsync(fd) != 0) throw EIoError("cannot flush", FTemporary, LastError());
    // FHandle is cleared before close, so the destructor never closes this descriptor a second
    // time, even when close fails.
    FHandle = -1;
    if (::close(fd) != 0) throw EIoError("cannot close", FTemporary, LastError());
    ReplaceDurably(FTemporary, FFile);
    // FTemporary is cleared only after the rename, so when Commit throws earlier the destructor
    // removes the temporary.
    FTemporary.clear();
}

void WriteFileAtomically(const fs::path& file, std::string_view content) {
    // When Write or Commit throws, out's destructor removes the temporary and the target is left
    // as it was.
    TAtomicFile out(file);
    out.Write(content);
    out.Commit();
}

// --- TMappedFile ---------------------------------------------------------------------------------

TMappedFile::TMappedFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EIoError("cannot open", file, LastError());
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // If fstat failed, status stays zeroed and errno is used. For a folder, fstat succeeded
        // and errno says nothing, so is_a_directory is given instead.
        const std::error_code code =
            S_ISDIR(status.st_mode) ? std::make_error_code(std::errc::is_a_directory) : LastError();
        ::close(fd);
        throw EIoError("not a regular file", file, code);
    }
    FSize = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of 0, so an empty file keeps a null view and no mapping.
    if (FSize == 0) {
        ::close(fd);
        return;
    }
    // Mapped in one go: reading a large file this way costs no copy and no fault per page.
    void* data = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // errno is read before close, which could change it.
    const std::error_code code = LastError();
    ::close(fd);
    if (data == MAP_FAILED) {
        FSize = 0;
        throw EIoError("cannot read", file, code);
    }
    // FData is set only for a real mapping, so the destructor unmaps only then.
    FData = data;
}

TMappedFile::~TMappedFile() {
    if (FData != nullptr) ::munmap(const_cast<void*>(FData), FSize);
}

// --- TReadOnlyFile -------------------------------------------------------------------------------

TReadOnlyFile::TReadOnlyFile(const fs::path& file) noexcept {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; such a file is then refused
    // below.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    FHandle = fd;
    FSize = static_cast<std::uint64_t>(status.st_size);
    // Whole seconds only; the nanosecond part is dropped.
    FModified = static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

TReadOnlyFile::~TReadOnlyFile() {
    if (FHandle != -1) ::close(static_cast<int>(FHandle));
}

std::size_t TReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer,
                                  std::size_t length) const noexcept {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, and 0 at the end of the file. For example, size
    // 100, offset 90 and length 20 give 10. A closed object fails at once and returns 0.
    while (done < length) {
        const ssize_t got = ::pread(static_cast<int>(FHandle), static_cast<char*>(buffer) + done,
                                    length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace lyra
