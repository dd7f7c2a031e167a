#include "jobs/Checksum.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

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
    std::vector<char> buffer(kReadBlock);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = {errno, std::generic_category()};
            return false;
        }
        Update(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace lyra
