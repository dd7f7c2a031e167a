#include "storage/Templates.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "text/Error.h"

namespace lyra::embedded {
extern const unsigned char iTunesBlank[];
extern const std::size_t iTunesBlankSize;
extern const unsigned char LyrasafeBlank[];
extern const std::size_t LyrasafeBlankSize;
}  // namespace lyra::embedded

namespace lyra {
namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

// Removes a temporary file unless it was renamed into place.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::filesystem::path path) : FPath(std::move(path)) {}
    ~TTemporaryFile() {
        if (!FPath.empty()) ::unlink(FPath.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return FPath; }
    void Keep() noexcept { FPath.clear(); }

private:
    std::filesystem::path FPath;
};

// Writes all of `bytes` to a new file, flushes it to the disk and closes it; on failure returns
// the error and leaves the file for the caller to remove.
std::error_code WriteNewFile(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return LastError();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            const std::error_code error =
                result < 0 ? LastError() : std::make_error_code(std::errc::io_error);
            ::close(fd);
            return error;
        }
        written += static_cast<std::size_t>(result);
    }
    if (::fsync(fd) != 0) {
        const std::error_code error = LastError();
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0) return LastError();
    return {};
}

}  // namespace

std::span<const std::uint8_t> TemplateBytes(TTemplate kind) {
    if (kind == TTemplate::Catalog) return {embedded::LyrasafeBlank, embedded::LyrasafeBlankSize};
    return {embedded::iTunesBlank, embedded::iTunesBlankSize};
}

const char* TemplateName(TTemplate kind) {
    return kind == TTemplate::Catalog ? "LyrasafeBlank" : "iTunesBlank";
}

void WriteTemplate(TTemplate kind, const std::filesystem::path& path) {
    // The file is written beside the target under a temporary name and renamed over it once it is
    // complete and on the disk: whatever happens, the target is the old file or the whole template,
    // never a part of it (a catalog cut short would otherwise be used as it is at the next start).
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    TTemporaryFile temporary(
        folder / ("." + path.filename().string() + ".new-" + std::to_string(::getpid())));
    if (const std::error_code error = WriteNewFile(temporary.Path(), TemplateBytes(kind))) {
        throw EIoError("cannot write the database file", path, error);
    }
    if (::rename(temporary.Path().c_str(), path.c_str()) != 0) {
        throw EIoError("cannot create the database file", path, LastError());
    }
    temporary.Keep();
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) {
        const std::error_code error = LastError();
        if (directory >= 0) ::close(directory);
        throw EIoError("cannot make the new database file durable", path, error);
    }
    ::close(directory);
}

}  // namespace lyra
