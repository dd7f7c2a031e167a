/*
 * Decodes UTF-8 one code point at a time and encodes code points back. NextCodePoint drives the
 * UTF-8 to UTF-16 conversion and the validity check, and Utf16ToUtf8 builds its bytes through
 * AppendUtf8. Ill-formed input becomes U+FFFD instead of failing, and no state is kept between
 * calls.
 */
#include "text/Unicode.h"

#include <cstdint>

namespace lyra {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    // Reading text[pos] relies on the caller keeping pos below text.size().
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte's high bits fix the sequence length and which of its bits carry value.
    // `minimum` is the smallest value that length may encode, so overlong forms fail later: C0 80
    // decodes to 0, which is below 0x80.
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        value = lead & 0x1FU;
        minimum = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        value = lead & 0x0FU;
        minimum = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        value = lead & 0x07U;
        minimum = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or a byte F8 to FF cannot start a sequence.
        ++pos;
        return kReplacement;
    }
    // A sequence cut short by the end of the text consumes only its lead byte.
    if (text.size() - pos < length) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[pos + i]);
        // Only the lead byte is skipped, so this byte is decoded again as the start of the next
        // character.
        if ((next & 0xC0U) != 0x80U) {
            ++pos;
            return kReplacement;
        }
        value = (value << 6U) | (next & 0x3FU);
    }
    // F4 90 80 80 decodes to 0x110000 and fails here, as do surrogates, which UTF-8 may not carry.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return value;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        codePoint = kReplacement;
    }
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0U | (codePoint >> 6U)));
        out.push_back(static_cast<char>(0x80U | (codePoint & 0x3FU)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0U | (codePoint >> 12U)));
        out.push_back(static_cast<char>(0x80U | ((codePoint >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (codePoint & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0U | (codePoint >> 18U)));
        out.push_back(static_cast<char>(0x80U | ((codePoint >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | ((codePoint >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (codePoint & 0x3FU)));
    }
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    Utf8ToUtf16(text, out);
    return out;
}

void Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    // Each UTF-8 byte yields at most one UTF-16 unit, since four bytes give two units.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = NextCodePoint(text, pos);
        // For U+1F600, v is 0xF600, giving D800+0x3D = D83D followed by DC00+0x200 = DE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800U + (v >> 10U)));
            out.push_back(static_cast<char16_t>(0xDC00U + (v & 0x3FFU)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                   text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800U) << 10U) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00U);
            AppendUtf8(out, cp);
            ++i;
        } else {
            AppendUtf8(out, unit);  // an unpaired surrogate becomes U+FFFD there
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t before = pos;
        const char32_t cp = NextCodePoint(text, pos);
        // An error replacement always advances one byte, so a three-byte step returning U+FFFD is
        // the well-formed encoding EF BF BD itself.
        if (cp == kReplacement &&
            !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD")) {
            return false;
        }
    }
    return true;
}

}  // namespace lyra
