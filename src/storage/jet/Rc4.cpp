/*
 * Holds one RC4 state. The constructor runs the key schedule over a 256-byte permutation, and
 * Apply runs the output generator; FI and FJ persist between calls, so successive Apply calls
 * continue one keystream.
 */
#include "storage/jet/Rc4.h"

#include <utility>

namespace lyra::jet {

TRc4::TRc4(std::span<const std::uint8_t> key) {
    for (std::size_t i = 0; i < FState.size(); ++i) FState[i] = static_cast<std::uint8_t>(i);
    // An empty key leaves the identity permutation, and the return skips the modulo by zero below.
    if (key.empty()) return;
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < FState.size(); ++i) {
        j = static_cast<std::uint8_t>(j + FState[i] + key[i % key.size()]);
        std::swap(FState[i], FState[j]);
    }
}

void TRc4::Apply(std::span<std::uint8_t> data) {
    for (std::uint8_t& byte : data) {
        FI = static_cast<std::uint8_t>(FI + 1);
        FJ = static_cast<std::uint8_t>(FJ + FState[FI]);
        std::swap(FState[FI], FState[FJ]);
        byte ^= FState[static_cast<std::uint8_t>(FState[FI] + FState[FJ])];
    }
}

}  // namespace lyra::jet
