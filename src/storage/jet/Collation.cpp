#include "storage/jet/Collation.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace lyra::jet {
namespace {

// One run of the generated table: consecutive code units of one class. With step 1 the inline
// code (or, for unprintable characters, their code) grows by one per code unit.
struct TRun {
    std::uint16_t First;
    char Kind;
    std::uint8_t Step;
    std::uint8_t InlineLength;
    std::uint32_t Inline;
    std::uint8_t ExtraLength;
    std::uint16_t Extra;
    std::uint8_t Special;
};

constexpr TRun kRuns[] = {
#include "storage/jet/CollationTable.inc"
};

// Markers of the key layout.
constexpr std::uint8_t kEndText = 0x01;
constexpr std::uint8_t kEndExtraText = 0x00;
constexpr std::uint8_t kExtraPlaceholder = 0x02;  // extra code of a character without one
constexpr std::uint8_t kUnprintableMidfix = 0x06;
constexpr std::uint16_t kUnprintableFlag = 0x8000;
constexpr int kUnprintableStart = 7;
constexpr int kUnprintableStride = 4;
constexpr std::uint8_t kFlagByteStart = 0x80;
constexpr std::uint8_t kFlagIgnoredAtEnd = 0x03;
constexpr std::uint8_t kFlagsSuffix[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr std::uint8_t kFlagsBeforeUnprintable = 0xFF;

// Surrogate halves: their inline code is computed from the code unit; their extra code is fixed.
constexpr char16_t kFirstLowSurrogate = 0xDC00;
constexpr int kHighSurrogateOffset = 10238;
constexpr std::uint8_t kSurrogateExtra = 0x3F;

constexpr TCollationClass ClassOf(char kind) {
    switch (kind) {
        case 'S':
            return TCollationClass::Simple;
        case 'I':
            return TCollationClass::International;
        case 'U':
            return TCollationClass::Unprintable;
        case 'P':
            return TCollationClass::Modifier;
        case 'Z':
            return TCollationClass::InternationalFlag;
        case 'Q':
            return TCollationClass::Surrogate;
        default:
            return TCollationClass::Ignored;
    }
}

void PutBigEndian(std::uint8_t* out, std::uint32_t value, std::uint8_t length) {
    for (std::uint8_t i = 0; i < length; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8U * (length - 1U - i)));
    }
}

// The low surrogate's code depends on where it lies in its block of 1024.
int LowSurrogateOffset(char16_t unit) {
    const int position = (unit - kFirstLowSurrogate) % 1024;
    if (position < 8) return 9992;
    if (position < 8 + 254) return 9990;
    if (position < 8 + 2 * 254) return 9988;
    if (position < 8 + 3 * 254) return 9986;
    return 9984;
}

TCollationCodes Lookup(char16_t unit) {
    const auto* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), unit,
                                       [](char16_t u, const TRun& r) { return u < r.First; });
    --run;  // the table starts at U+0000, so a run always precedes
    TCollationCodes codes;
    codes.Class = ClassOf(run->Kind);
    const std::uint32_t delta = run->Step != 0 ? static_cast<std::uint32_t>(unit - run->First) : 0U;
    if (codes.Class == TCollationClass::Surrogate) {
        const int base =
            unit < kFirstLowSurrogate ? kHighSurrogateOffset : LowSurrogateOffset(unit);
        codes.InlineLength = 2;
        PutBigEndian(codes.Inline, static_cast<std::uint32_t>(unit - base) & 0xFFFFU, 2);
        codes.ExtraLength = 1;
        codes.Extra[0] = kSurrogateExtra;
        return codes;
    }
    codes.InlineLength = run->InlineLength;
    if (run->InlineLength != 0) PutBigEndian(codes.Inline, run->Inline + delta, run->InlineLength);
    codes.ExtraLength = run->ExtraLength;
    if (run->ExtraLength != 0) PutBigEndian(codes.Extra, run->Extra, run->ExtraLength);
    codes.Special = codes.Class == TCollationClass::Unprintable
                        ? static_cast<std::uint8_t>(run->Special + delta)
                        : run->Special;
    return codes;
}

// Latin-1 is by far the most frequent range: keep its codes at hand.
const std::array<TCollationCodes, 256>& Latin1Codes() {
    static const std::array<TCollationCodes, 256> table = [] {
        std::array<TCollationCodes, 256> codes{};
        for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = Lookup(static_cast<char16_t>(i));
        return codes;
    }();
    return table;
}

// A small stack buffer: a key never holds more than a few bytes per character of 255.
template <std::size_t N>
struct TScratch {
    std::array<std::uint8_t, N> Bytes{};
    std::size_t Length = 0;
    void Push(std::uint8_t byte) { Bytes[Length++] = byte; }
    [[nodiscard]] const std::uint8_t* begin() const { return Bytes.data(); }
    [[nodiscard]] const std::uint8_t* end() const { return Bytes.data() + Length; }
};

// Packs the two-bit flags three to a byte, then the fixed suffix.
void AppendFlags(TBytes& out, TScratch<kMaxIndexTextLength + 1>& flags) {
    // Flags of value 3 at the end carry no information.
    while (flags.Length > 0 && flags.Bytes[flags.Length - 1] == kFlagIgnoredAtEnd) --flags.Length;
    std::uint8_t current = kFlagByteStart;
    unsigned filled = 0;
    for (const std::uint8_t flag : flags) {
        current = static_cast<std::uint8_t>(current | (flag << ((2U - filled) * 2U)));
        if (++filled == 3) {
            out.push_back(current);
            current = kFlagByteStart;
            filled = 0;
        }
    }
    if (filled > 0) out.push_back(current);
    out.insert(out.end(), std::begin(kFlagsSuffix), std::end(kFlagsSuffix));
}

}  // namespace

TCollationCodes CollationCodes(char16_t unit) {
    return unit < 256 ? Latin1Codes()[unit] : Lookup(unit);
}

void AppendGeneralLegacyText(TBytes& out, std::u16string_view text, bool ascending) {
    if (text.size() > kMaxIndexTextLength) text = text.substr(0, kMaxIndexTextLength);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);

    const std::size_t start = out.size();
    // Extra codes: one per character that has inline codes, placeholders for those without one.
    TScratch<3 * (kMaxIndexTextLength + 1)> extra;
    bool extraStarted = false;
    std::size_t extraCharacters = 0;  // characters the extra codes account for so far
    std::size_t modifierPrefix = 0;   // a modifier that came before any extra code
    TScratch<4 * (kMaxIndexTextLength + 1)> unprintable;
    TScratch<kMaxIndexTextLength + 1> flags;

    std::size_t characters = 0;  // characters with inline codes so far
    for (const char16_t unit : text) {
        const TCollationCodes codes = CollationCodes(unit);
        const std::size_t position = characters;
        if (codes.InlineLength != 0) {
            out.insert(out.end(), codes.Inline, codes.Inline + codes.InlineLength);
            ++characters;
        }
        if (codes.Class == TCollationClass::Simple) continue;

        const std::uint8_t modifier = codes.Class == TCollationClass::Modifier ? codes.Special : 0;
        if (codes.ExtraLength != 0 || modifier != 0) {
            extraStarted = true;
            for (; extraCharacters < position; ++extraCharacters) extra.Push(kExtraPlaceholder);
            if (codes.ExtraLength != 0) {
                for (std::uint8_t i = 0; i < codes.ExtraLength; ++i) extra.Push(codes.Extra[i]);
                ++extraCharacters;
            } else if (extra.Length > 0) {
                std::uint8_t& last = extra.Bytes[extra.Length - 1];
                last = static_cast<std::uint8_t>(last + modifier);
            } else {
                extra.Push(modifier);
                modifierPrefix = 1;
            }
        }
        if (codes.Class == TCollationClass::Unprintable) {
            // The position counts the bytes of the extra codes, as the engine computes it.
            long long where = static_cast<long long>(position);
            if (extraStarted) {
                where =
                    static_cast<long long>(extra.Length) +
                    (static_cast<long long>(position) - static_cast<long long>(extraCharacters)) -
                    static_cast<long long>(modifierPrefix);
            }
            const auto offset = static_cast<std::uint16_t>(
                (kUnprintableStart + kUnprintableStride * where) | kUnprintableFlag);
            unprintable.Push(static_cast<std::uint8_t>(offset >> 8U));
            unprintable.Push(static_cast<std::uint8_t>(offset));
            unprintable.Push(kUnprintableMidfix);
            unprintable.Push(codes.Special);
        }
        if (codes.Class == TCollationClass::InternationalFlag) flags.Push(codes.Special);
    }

    out.push_back(kEndText);
    // Trailing placeholders (and zero codes) say nothing.
    while (extra.Length > 0 && extra.Bytes[extra.Length - 1] <= kExtraPlaceholder) --extra.Length;
    const bool hasExtra = extra.Length > 0;
    const bool hasUnprintable = unprintable.Length > 0;
    const bool hasFlags = flags.Length > 0;
    if (hasExtra) out.insert(out.end(), extra.begin(), extra.end());
    if (hasFlags || hasUnprintable) {
        out.push_back(kEndText);
        out.push_back(kEndText);
        if (hasFlags) {
            AppendFlags(out, flags);
            if (hasUnprintable) out.push_back(kFlagsBeforeUnprintable);
        }
        if (hasUnprintable) {
            out.push_back(kEndText);
            out.insert(out.end(), unprintable.begin(), unprintable.end());
        }
    }
    if (!ascending) {
        out.push_back(kEndExtraText);
        for (std::size_t i = start; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(~out[i]);
    }
    out.push_back(kEndExtraText);
}

}  // namespace lyra::jet
