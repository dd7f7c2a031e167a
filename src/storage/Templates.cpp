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

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
    throw EIoError(what, path, std::error_code(errno, std::system_category()));
}

// Closes a descriptor on every path out.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor() {
        if (FFd >= 0) ::close(FFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    [[nodiscard]] int Get() const noexcept { return FFd; }
    // Closes now, reporting the error a deferred write may surface only here.
    [[nodiscard]] bool Close() noexcept {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

}  // namespace

std::span<const std::uint8_t> TemplateBytes(TTemplate kind) {
    if (kind == TTemplate::Catalog) return {embedded::LyrasafeBlank, embedded::LyrasafeBlankSize};
    return {embedded::iTunesBlank, embedded::iTunesBlankSize};
}

const char* TemplateName(TTemplate kind) {
    return kind == TTemplate::Catalog ? "LyrasafeBlank" : "iTunesBlank";
}

void WriteTemplate(TTemplate kind, const std::filesystem::path& path) {
    const std::span<const std::uint8_t> bytes = TemplateBytes(kind);
    TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.Get() < 0) Fail("cannot create the database file", path);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write the database file", path);
        }
        written += static_cast<std::size_t>(result);
    }
    if (::fsync(file.Get()) != 0) Fail("cannot write the database file", path);
    if (!file.Close()) Fail("cannot write the database file", path);
}

}  // namespace lyra
