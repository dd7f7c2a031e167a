// Paths and UTF-8 text, both ways. The program's text is UTF-8 everywhere; on Windows a path is
// UTF-16 and the standard library's conversion from a plain std::string takes the bytes as the
// C locale's, so every path made from our text goes through PathFromUtf8. PathToUtf8 is the way
// back (std::filesystem::path::string gives UTF-8 on both systems with the library we use, but the
// name says what is meant).
// Thread affinity: any thread; no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lyra {

[[nodiscard]] inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

[[nodiscard]] inline std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace lyra
