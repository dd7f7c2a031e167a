#include "storage/jet/TextCodec.h"

#include <algorithm>
#include <cstring>

#include "text/Unicode.h"

namespace lyra::jet {
namespace {

constexpr std::uint8_t kCompressedMark0 = 0xFF;
constexpr std::uint8_t kCompressedMark1 = 0xFE;

bool IsCompressed(TByteSpan stored) {
    // A value of two bytes or fewer is plain text even when it starts with the mark.
    return stored.size() > 2 && stored[0] == kCompressedMark0 && stored[1] == kCompressedMark1;
}

// Walks a stored value and hands each UTF-16 unit to `sink`.
template <typename TSink>
void ForEachUnit(TByteSpan stored, TSink&& sink) {
    if (!IsCompressed(stored)) {
        for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
            sink(static_cast<char16_t>(stored[i] | (stored[i + 1] << 8U)));
        }
        return;
    }
    bool compressed = true;
    std::size_t i = 2;
    while (i < stored.size()) {
        const std::uint8_t byte = stored[i];
        if (byte == 0) {
            compressed = !compressed;
            ++i;
        } else if (compressed) {
            sink(static_cast<char16_t>(byte));
            ++i;
        } else if (i + 1 < stored.size()) {
            sink(static_cast<char16_t>(byte | (stored[i + 1] << 8U)));
            i += 2;
        } else {
            break;  // a lone trailing byte
        }
    }
}

// Appends the UTF-8 form of `count` UTF-16 units, unit i being `unitAt(i)`, reserving exactly what
// it needs; an unpaired surrogate becomes U+FFFD.
template <typename TUnitAt>
void AppendUnitsUtf8(std::size_t count, TUnitAt unitAt, std::string& out) {
    const auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = unitAt(i);
        if (u < 0x80) {
            length += 1;
        } else if (u < 0x800) {
            length += 2;
        } else if (isHigh(u) && i + 1 < count && isLow(unitAt(i + 1))) {
            length += 4;
            ++i;
        } else {
            length += 3;  // the rest of the plane, and U+FFFD for an unpaired surrogate
        }
    }
    std::size_t at = out.size();
    out.resize(at + length);
    char* put = out.data();
    const auto byte = [&put, &at](unsigned value) { put[at++] = static_cast<char>(value); };
    for (std::size_t i = 0; i < count; ++i) {
        char32_t code = unitAt(i);
        if (isHigh(static_cast<char16_t>(code)) && i + 1 < count && isLow(unitAt(i + 1))) {
            code = 0x10000 + ((code - 0xD800) << 10U) + (unitAt(i + 1) - 0xDC00U);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6U));
            byte(0x80 | (code & 0x3FU));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12U));
            byte(0x80 | ((code >> 6U) & 0x3FU));
            byte(0x80 | (code & 0x3FU));
        } else {
            byte(0xF0 | (code >> 18U));
            byte(0x80 | ((code >> 12U) & 0x3FU));
            byte(0x80 | ((code >> 6U) & 0x3FU));
            byte(0x80 | (code & 0x3FU));
        }
    }
}

// UTF-16LE bytes (an odd last byte is dropped) to UTF-8.
// Whether every UTF-16LE unit of `bytes` is below U+0080: its UTF-8 form is its low bytes.
bool IsAsciiUtf16Le(TByteSpan bytes) noexcept {
    constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80ULL;  // four units, little-endian
    const std::size_t whole = bytes.size() / 2 * 2;
    std::size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        if ((word & kNotAscii) != 0) return false;
    }
    for (; i < whole; i += 2) {
        if (bytes[i] >= 0x80 || bytes[i + 1] != 0) return false;
    }
    return true;
}

void AppendUtf16LeUtf8(TByteSpan bytes, std::string& out) {
    // Long texts (lyrics, descriptions) are stored uncompressed and are mostly ASCII.
    if (IsAsciiUtf16Le(bytes)) {
        const std::size_t count = bytes.size() / 2;
        const std::size_t at = out.size();
        out.resize(at + count);
        for (std::size_t i = 0; i < count; ++i) out[at + i] = static_cast<char>(bytes[2 * i]);
        return;
    }
    AppendUnitsUtf8(
        bytes.size() / 2,
        [bytes](std::size_t i) {
            return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8U));
        },
        out);
}

}  // namespace

void DecodeStoredText(TByteSpan stored, std::u16string& out) {
    out.reserve(out.size() + stored.size());
    ForEachUnit(stored, [&out](char16_t unit) { out.push_back(unit); });
}

void DecodeStoredTextUtf8(TByteSpan stored, std::string& out) {
    const auto ascii = [](std::uint8_t byte) { return byte != 0 && byte < 0x80; };
    if (IsCompressed(stored)) {
        // Compressed text is mostly one byte per character all the way (no 00 switch to two-byte
        // units): ASCII copies as it is, U+0080..U+00FF takes two UTF-8 bytes.
        const TByteSpan body = stored.subspan(2);
        if (std::all_of(body.begin(), body.end(), ascii)) {
            out.append(reinterpret_cast<const char*>(body.data()), body.size());
            return;
        }
        if (std::find(body.begin(), body.end(), 0) == body.end()) {
            const auto high = static_cast<std::size_t>(
                std::count_if(body.begin(), body.end(), [](std::uint8_t b) { return b >= 0x80; }));
            std::size_t at = out.size();
            out.resize(at + body.size() + high);
            for (const std::uint8_t b : body) {
                if (b < 0x80) {
                    out[at++] = static_cast<char>(b);
                } else {
                    out[at++] = static_cast<char>(0xC0 | (b >> 6U));
                    out[at++] = static_cast<char>(0x80 | (b & 0x3FU));
                }
            }
            return;
        }
    } else {
        AppendUtf16LeUtf8(stored, out);
        return;
    }
    // Compressed text that switches to two-byte units part way.
    std::u16string units;
    DecodeStoredText(stored, units);
    AppendUnitsUtf8(
        units.size(), [&units](std::size_t i) { return units[i]; }, out);
}

std::string Utf16LeToUtf8(TByteSpan bytes) {
    std::string out;
    AppendUtf16LeUtf8(bytes, out);
    return out;
}

char16_t FoldCase(char16_t unit) noexcept {
    const auto plus = [unit](int delta) { return static_cast<char16_t>(unit + delta); };
    if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? plus(32) : unit;
    if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return plus(32);
    if (unit >= 0x100 && unit <= 0x17F) {
        // Latin Extended-A pairs upper and lower case in neighbouring code points; the upper one is
        // even in 0100-0137 and 014A-0177, odd in 0139-0148 and 0179-017E.
        const bool evenUpper = (unit <= 0x137) || (unit >= 0x14A && unit <= 0x177);
        const bool oddUpper = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
        if (unit == 0x130) return u'i';
        if (evenUpper && unit % 2 == 0) return plus(1);
        if (oddUpper && unit % 2 == 1) return plus(1);
        if (unit == 0x178) return 0xFF;
        return unit;
    }
    if (unit >= 0x391 && unit <= 0x3A9 && unit != 0x3A2) return plus(32);  // Greek
    if (unit >= 0x410 && unit <= 0x42F) return plus(32);                   // Cyrillic
    if (unit >= 0x400 && unit <= 0x40F) return plus(80);
    return unit;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() == b.size() && a == b) return true;
    const auto ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) {
        // The common case, names in ASCII: no conversion needed.
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto fold = [](char c) {
                return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            };
            if (fold(a[i]) != fold(b[i])) return false;
        }
        return true;
    }
    const std::u16string left = Utf8ToUtf16(a);
    const std::u16string right = Utf8ToUtf16(b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (FoldCase(left[i]) != FoldCase(right[i])) return false;
    }
    return true;
}

}  // namespace lyra::jet
