// Text as Jet 4 stores it: UTF-16LE code units, optionally "compressed" (a value that starts with
// FF FE holds one byte per character, with a 00 byte switching between one-byte and two-byte
// units). Decodes to UTF-16 or straight to UTF-8, and compares names the way Jet does, without
// regard to case. Thread affinity: any thread; no state.
#pragma once

#include <string>
#include <string_view>

#include "storage/jet/Coding.h"

namespace lyra::jet {

// Appends the UTF-16 code units of a stored text value (compressed or not) to `out`. A trailing odd
// byte of an uncompressed run is dropped, as other readers do.
void DecodeStoredText(TByteSpan stored, std::u16string& out);
// Appends the UTF-8 form of a stored text value to `out`; unpaired surrogates become U+FFFD.
void DecodeStoredTextUtf8(TByteSpan stored, std::string& out);
// Plain UTF-16LE bytes (names in table definitions) to UTF-8.
[[nodiscard]] std::string Utf16LeToUtf8(TByteSpan bytes);

// One UTF-16 unit folded to lower case (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
[[nodiscard]] char16_t FoldCase(char16_t unit) noexcept;
// True when two UTF-8 names are equal without regard to case, as Jet compares table and column
// names.
[[nodiscard]] bool SameName(std::string_view a, std::string_view b);

}  // namespace lyra::jet
