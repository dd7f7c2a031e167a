// Conversions between UTF-8 (the program's text everywhere outside the database engine and the
// window toolkit) and UTF-16 (what Jet 4 stores). Invalid input never throws: an ill-formed UTF-8
// sequence or an unpaired surrogate becomes U+FFFD.
// Thread affinity: any thread; no state.
#pragma once

#include <string>
#include <string_view>

namespace lyra {

[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view text);
// The same into `out`, replacing its content and reusing its storage (for hot loops).
void Utf8ToUtf16(std::string_view text, std::u16string& out);
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view text);
// Appends the UTF-8 form of one code point (U+FFFD for a surrogate or a value past U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);
// Decodes the code point that starts at byte `pos` of `text` and moves `pos` past it; an ill-formed
// sequence yields U+FFFD and one byte, so a loop always makes progress. `pos` must be in range.
[[nodiscard]] char32_t NextCodePoint(std::string_view text, std::size_t& pos);
// True when `text` is well-formed UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view text);

}  // namespace lyra
