#include "storage/jet/TextCodec.h"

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

// UTF-16 units to UTF-8, pairing surrogates; an unpaired one becomes U+FFFD.
class TUtf8Sink {
public:
    explicit TUtf8Sink(std::string& out) : FOut(out) {}
    ~TUtf8Sink() {
        if (FHigh != 0) AppendUtf8(FOut, 0xFFFD);
    }
    TUtf8Sink(const TUtf8Sink&) = delete;
    TUtf8Sink& operator=(const TUtf8Sink&) = delete;

    void operator()(char16_t unit) {
        if (unit < 0x80 && FHigh == 0) {
            FOut.push_back(static_cast<char>(unit));
            return;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (FHigh != 0) AppendUtf8(FOut, 0xFFFD);
            FHigh = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (FHigh != 0) {
                AppendUtf8(FOut, 0x10000 + ((static_cast<char32_t>(FHigh) - 0xD800) << 10U) +
                                     (static_cast<char32_t>(unit) - 0xDC00));
                FHigh = 0;
            } else {
                AppendUtf8(FOut, 0xFFFD);
            }
            return;
        }
        if (FHigh != 0) {
            AppendUtf8(FOut, 0xFFFD);
            FHigh = 0;
        }
        AppendUtf8(FOut, unit);
    }

private:
    std::string& FOut;
    char16_t FHigh = 0;
};

}  // namespace

void AppendStoredText(TByteSpan stored, std::u16string& out) {
    out.reserve(out.size() + stored.size());
    ForEachUnit(stored, [&out](char16_t unit) { out.push_back(unit); });
}

void AppendStoredTextUtf8(TByteSpan stored, std::string& out) {
    out.reserve(out.size() + stored.size());
    TUtf8Sink sink(out);
    ForEachUnit(stored, [&sink](char16_t unit) { sink(unit); });
}

std::string Utf16LeToUtf8(TByteSpan bytes) {
    std::string out;
    TUtf8Sink sink(out);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sink(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8U)));
    }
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
    const std::u16string left = Utf8ToUtf16(a);
    const std::u16string right = Utf8ToUtf16(b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (FoldCase(left[i]) != FoldCase(right[i])) return false;
    }
    return true;
}

}  // namespace lyra::jet
