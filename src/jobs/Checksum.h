// TChecksum: the checksum that a backup records for each media copy and that `check --read-data`
// compares the copy with: XXH3 in 64 bits (the xxHash library), fed with the bytes as they go by,
// so that a file is read once whether it is copied or checked. It guards against damage (a disk
// that returns other bytes, a copy changed by a program), not against someone who means to forge
// a copy. Its text form names the algorithm ("xxh3-64:" and 16 lower-case hexadecimal digits), so
// that a later version can record another one beside it.
// Thread affinity: one thread per object. Ownership: owns its hashing state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace lyra {

class TChecksum {
public:
    // The prefix of the text form of this algorithm's checksums.
    static constexpr std::string_view kPrefix = "xxh3-64:";

    TChecksum();
    ~TChecksum();
    TChecksum(const TChecksum&) = delete;
    TChecksum& operator=(const TChecksum&) = delete;

    // Adds `size` bytes at `data`.
    void Update(const void* data, std::size_t size) noexcept;
    // How many bytes were added.
    [[nodiscard]] std::uint64_t Bytes() const noexcept { return FBytes; }
    // The checksum of the bytes added so far, in its text form.
    [[nodiscard]] std::string Text() const;

    // Adds every byte that can be read from the descriptor `fd` from where it stands to its end.
    // Returns false and sets `error` when a read fails.
    [[nodiscard]] bool UpdateFromFile(int fd, std::error_code& error);
    // Adds every byte of the regular file `file`. Returns false and sets `error` when it cannot be
    // opened or read to its end.
    [[nodiscard]] bool UpdateFromPath(const std::filesystem::path& file, std::error_code& error);

private:
    struct TState;
    std::unique_ptr<TState> FState;
    std::uint64_t FBytes = 0;
};

}  // namespace lyra
