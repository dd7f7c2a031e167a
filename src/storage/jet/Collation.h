// The "General" sort order of Jet 4 in its legacy version (sort order 0x0409, version 0): how a
// text value becomes the bytes of a text index key. Every character of a value has a class (simple,
// international, unprintable, modifier, international with a flag, ignored, surrogate) and codes;
// the key holds the inline codes of the characters, then the extra codes of accented characters,
// the flags of some Asian characters and the positions of unprintable ones. Case does not count:
// "abc" and "ABC" get the same key. The character table is generated from public collation data
// (see tools/gen-collation.py and THIRD-PARTY-NOTICES.md). Thread affinity: any thread; the table
// is constant data.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/jet/Coding.h"

namespace lyra::jet {

// The class of one UTF-16 code unit in the sort order.
enum class TCollationClass : std::uint8_t {
    Simple,             // inline codes only
    International,      // inline codes plus an extra code (accents)
    Unprintable,        // no inline code; its position and code go after the text
    Modifier,           // no inline code; adds to the extra code of the character before
    InternationalFlag,  // inline codes, an optional extra code and a two-bit flag
    Ignored,            // contributes nothing
    Surrogate,          // half of a surrogate pair; codes computed from the code unit
};

// The codes of one code unit.
struct TCollationCodes {
    TCollationClass Class = TCollationClass::Ignored;
    std::uint8_t InlineLength = 0;  // 0..4
    std::uint8_t ExtraLength = 0;   // 0..2
    std::uint8_t Inline[4] = {};
    std::uint8_t Extra[2] = {};
    std::uint8_t Special = 0;  // unprintable code, modifier, or flag (2 or 3)
};

// The codes of `unit` in the General legacy sort order.
[[nodiscard]] TCollationCodes CollationCodes(char16_t unit);

// The longest text (in UTF-16 code units) that an index key covers; longer values are cut.
inline constexpr std::size_t kMaxIndexTextLength = 255;

// Appends the key bytes of one non-NULL text value (without the entry's leading flag byte), in
// ascending or descending order. Follows the engine's rules: the value is cut to 255 code units,
// trailing spaces are dropped, then characters are coded as their class says; descending keys are
// the bit-inverted ascending bytes with the end markers the engine writes.
void AppendGeneralLegacyText(TBytes& out, std::u16string_view text, bool ascending);

}  // namespace lyra::jet
