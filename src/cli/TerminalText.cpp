#include "cli/TerminalText.h"

#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra::cli {

namespace {

// Appends `prefix` ("\\x" or "\\u") and `value` in `digits` lower-case hexadecimal digits.
void AppendEscape(std::string& out, std::string_view prefix, unsigned value, int digits) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += prefix;
    // Writes the digits from the highest nibble down; for example, value 0x1B with 2 digits gives
    // "1b".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xFU];
}

}  // namespace

std::string EscapeControls(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = NextCodePoint(text, pos);
        if (c == 0xFFFD && pos - start == 1) {
            // A byte that begins no character (U+FFFD itself takes three).
            AppendEscape(out, "\\x", static_cast<unsigned char>(text[start]), 2);
        } else if ((c < 0x20 && !(c == '\n' && keepLineBreaks)) || c == 0x7F) {
            AppendEscape(out, "\\x", static_cast<unsigned>(c), 2);
        } else if (c >= 0x80 && c <= 0x9F) {
            AppendEscape(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
            // The input's own bytes are copied, so valid UTF-8 comes out unchanged.
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string ShownName(std::string_view name) {
    return EscapeControls(TUtility::Abbreviate(name, kShownNameBytes));
}

}  // namespace lyra::cli
