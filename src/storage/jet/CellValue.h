// One value to store in a row or an index key: NULL, a Yes/No, an integer, a floating-point
// number (also dates, as OLE Automation dates), UTF-8 text or bytes. A TCellValue only views text
// and bytes: whatever it points at must outlive it. The conversions below turn a value into what a
// column of a given type stores, and refuse what does not fit with an EDatabaseError that names the
// column, so that nothing is ever cut or wrapped silently.
// Thread affinity: any thread; plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/jet/Coding.h"
#include "storage/jet/TableSpec.h"

namespace lyra::jet {

enum class TCellKind : std::uint8_t { Null, Boolean, Integer, Real, Text, Bytes };

class TCellValue {
public:
    constexpr TCellValue() = default;  // NULL

    [[nodiscard]] static constexpr TCellValue Boolean(bool value) {
        TCellValue cell(TCellKind::Boolean);
        cell.FInteger = value ? 1 : 0;
        return cell;
    }
    [[nodiscard]] static constexpr TCellValue Integer(std::int64_t value) {
        TCellValue cell(TCellKind::Integer);
        cell.FInteger = value;
        return cell;
    }
    // Double, Single, Currency (an amount) and Date/Time (days since 1899-12-30) values.
    [[nodiscard]] static constexpr TCellValue Real(double value) {
        TCellValue cell(TCellKind::Real);
        cell.FReal = value;
        return cell;
    }
    // UTF-8 text; ill-formed sequences are stored as U+FFFD.
    [[nodiscard]] static constexpr TCellValue Text(std::string_view value) {
        TCellValue cell(TCellKind::Text);
        cell.FText = value;
        return cell;
    }
    // Binary, OLE and GUID values (a GUID as its 16 stored bytes).
    [[nodiscard]] static constexpr TCellValue Bytes(TByteSpan value) {
        TCellValue cell(TCellKind::Bytes);
        cell.FBytes = value;
        return cell;
    }

    [[nodiscard]] constexpr TCellKind Kind() const noexcept { return FKind; }
    [[nodiscard]] constexpr bool IsNull() const noexcept { return FKind == TCellKind::Null; }
    [[nodiscard]] constexpr bool AsBoolean() const noexcept { return FInteger != 0; }
    [[nodiscard]] constexpr std::int64_t AsInteger() const noexcept { return FInteger; }
    [[nodiscard]] constexpr double AsReal() const noexcept { return FReal; }
    [[nodiscard]] constexpr std::string_view AsText() const noexcept { return FText; }
    [[nodiscard]] constexpr TByteSpan AsBytes() const noexcept { return FBytes; }

private:
    constexpr explicit TCellValue(TCellKind kind) : FKind(kind) {}

    TCellKind FKind = TCellKind::Null;
    std::int64_t FInteger = 0;
    double FReal = 0;
    std::string_view FText;
    TByteSpan FBytes;
};

// --- What a column of each type stores --------------------------------------------------------
// `column` names the column in error messages ("Table.Column"). Each function requires a non-NULL
// value and raises EDatabaseError when the value's kind does not suit the type or its value is out
// of the type's range.

// Byte, Integer and Long Integer columns: an integer in the type's range.
[[nodiscard]] std::int64_t StoredInteger(const TCellValue& value, TColumnType type,
                                         std::string_view column);
// Currency: the amount in units of 1/10,000 (from an integer amount or a floating-point amount).
[[nodiscard]] std::int64_t StoredCurrency(const TCellValue& value, std::string_view column);
// Single, Double and Date/Time: a finite or infinite floating-point number (integers convert).
[[nodiscard]] double StoredReal(const TCellValue& value, std::string_view column);
// Yes/No: a Boolean (an integer counts as Yes when it is not 0).
[[nodiscard]] bool StoredBoolean(const TCellValue& value, std::string_view column);
// Text and Memo: the UTF-16 form of the text, written into `out` (whose storage is reused).
void StoredText(const TCellValue& value, std::string_view column, std::u16string& out);
// Binary, OLE, GUID: the bytes (a GUID must have exactly 16).
[[nodiscard]] TByteSpan StoredBytes(const TCellValue& value, TColumnType type,
                                    std::string_view column);

// The engine's name of a column type, for messages ("Long Integer", "Text"...).
[[nodiscard]] std::string_view ColumnTypeName(TColumnType type);

}  // namespace lyra::jet
