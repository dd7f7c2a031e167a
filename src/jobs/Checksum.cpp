#include "jobs/Checksum.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <xxhash.h>
#if defined(LYRA_XXH3_DISPATCH)
// The library's own choice, at run time, of the widest vector unit the processor has (AVX2 or
// AVX-512 rather than the SSE2 it is built for): the same checksums, three to four times faster,
// which a copy of thousands of files feels.
#include <xxh_x86dispatch.h>
#endif

#include "text/FileIo.h"

namespace lyra {

namespace {
// The block read at once when a file is checked.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
}  // namespace

struct TChecksum::TState {
    XXH3_state_t* State = XXH3_createState();
    TState() {
        if (State == nullptr) throw std::bad_alloc();
        XXH3_64bits_reset(State);
    }
    ~TState() { XXH3_freeState(State); }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
};

TChecksum::TChecksum() : FState(std::make_unique<TState>()) {}

TChecksum::~TChecksum() = default;

void TChecksum::Update(const void* data, std::size_t size) noexcept {
    XXH3_64bits_update(FState->State, data, size);
    FBytes += size;
}

std::string TChecksum::Text() const {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits_digest(FState->State)));
    return std::string(kPrefix) + digits;
}

bool TChecksum::UpdateFromFile(int fd, std::error_code& error) {
    // One buffer per file: a buffer kept per thread would need a destructor at thread exit, which
    // the Windows run-time library does not always run safely.
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kReadBlock);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = {errno, std::generic_category()};
            return false;
        }
        Update(buffer.get(), static_cast<std::size_t>(got));
    }
}

bool TChecksum::UpdateFromPath(const std::filesystem::path& file, std::error_code& error) {
    const TReadOnlyFile in(file);
    if (!in.IsOpen()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
    for (std::uint64_t offset = 0; offset < in.Size();) {
        const std::size_t got = in.ReadAt(offset, buffer.get(), kReadBlock);
        if (got == 0) {
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
        Update(buffer.get(), got);
        offset += got;
    }
    return true;
}

}  // namespace lyra
