// What a column of each type stores for a value: the conversions from a TValue (a bound parameter,
// a value given to the database builder) to the integer, amount, number, flag, text or bytes that a
// row or an index key holds. Each refuses what does not fit with an EValueRefused that names the
// column, so that nothing is ever cut or wrapped silently.
// Thread affinity: any thread; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/jet/Coding.h"
#include "storage/jet/TableDesign.h"
#include "storage/jet/Value.h"

namespace lyra::jet {

// `column` names the column in error messages ("Table.Column"). Each function requires a non-NULL
// value and raises EValueRefused when the value's kind does not suit the type or its value is out
// of the type's range.

// Byte, Integer and Long Integer columns: an integer (or a whole floating-point number) in the
// type's range.
[[nodiscard]] std::int64_t StoredInteger(const TValue& value, TColumnType type,
                                         std::string_view column);
// Currency: the amount in units of 1/10,000 (from an integer, floating-point or decimal amount).
[[nodiscard]] std::int64_t StoredCurrency(const TValue& value, std::string_view column);
// Single, Double and Date/Time: a floating-point number (integers and dates convert).
[[nodiscard]] double StoredReal(const TValue& value, std::string_view column);
// Yes/No: a Boolean (an integer counts as Yes when it is not 0).
[[nodiscard]] bool StoredBoolean(const TValue& value, std::string_view column);
// Text and Memo: the UTF-16 form of the text, written into `out` (whose storage is reused).
void StoredText(const TValue& value, std::string_view column, std::u16string& out);
// Binary, OLE, GUID: the bytes (a GUID must have exactly 16).
[[nodiscard]] TByteSpan StoredBytes(const TValue& value, TColumnType type, std::string_view column);

// The engine's name of a column type, for messages ("Long Integer", "Text"...).
[[nodiscard]] std::string_view ColumnTypeName(TColumnType type);

}  // namespace lyra::jet
