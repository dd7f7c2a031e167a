// RC4 keystream, as Jet 4 uses it: to mask 128 bytes of the file header (key C7 DA 39 6B) and to
// encrypt each page of an encrypted database (key = database key XOR page number).
// Thread affinity: any thread; each TRc4 is a value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lyra::jet {

class TRc4 {
public:
    explicit TRc4(std::span<const std::uint8_t> key);
    // XORs `data` with the next bytes of the keystream (encrypting and decrypting are the same).
    void Apply(std::span<std::uint8_t> data);

private:
    std::array<std::uint8_t, 256> FState{};
    std::uint8_t FI = 0;
    std::uint8_t FJ = 0;
};

// The key that masks the header region of page 0 (offsets 0x18 to 0x97).
inline constexpr std::array<std::uint8_t, 4> kHeaderMaskKey = {0xC7, 0xDA, 0x39, 0x6B};

}  // namespace lyra::jet
