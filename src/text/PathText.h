// Paths and UTF-8 text, both ways. The program's text is UTF-8 everywhere; on Windows a path is
// UTF-16, and the standard library converts a plain std::string, in either direction, through the
// system's narrow code page, which loses or garbles every name outside ASCII. So every path made
// from our text goes through PathFromUtf8 and every path turned into our text through PathToUtf8,
// on every system (never std::filesystem::path(std::string) nor path::string()).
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

// PathToUtf8 with '/' between the parts on every system.
[[nodiscard]] inline std::string GenericPathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace lyra
