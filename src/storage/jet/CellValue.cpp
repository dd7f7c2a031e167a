/*
 * Turns a TCellValue into what a column of a given type stores. Each function first checks the
 * value's kind against the column type, then checks its range. Anything that does not fit is
 * refused with an EDatabaseError whose text starts with the column name and a colon. KindName and
 * ColumnTypeName supply the words for those messages. Text becomes UTF-16 in a buffer the caller
 * passes in. Bytes come back as a view of the value's own span.
 */
#include "storage/jet/CellValue.h"

#include <cmath>
#include <limits>

#include "text/Error.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

// The last return is reached only for a value that matches none of the enumerators.
std::string_view KindName(TCellKind kind) {
    switch (kind) {
        case TCellKind::Null:
            return "NULL";
        case TCellKind::Boolean:
            return "Yes/No";
        case TCellKind::Integer:
            return "integer";
        case TCellKind::Real:
            return "floating-point";
        case TCellKind::Text:
            return "text";
        case TCellKind::Bytes:
            return "binary";
    }
    return "unknown";
}

// Builds messages such as "Track.ID: the value 300 is outside the range ...".
[[noreturn]] void Refuse(std::string_view column, const std::string& what) {
    throw EDatabaseError(std::string(column) + ": " + what);
}

// For example, a text value given for Track.ID reads "Track.ID: a text value cannot be stored in a
// Long Integer column".
[[noreturn]] void WrongKind(const TCellValue& value, TColumnType type, std::string_view column) {
    Refuse(column, "a " + std::string(KindName(value.Kind())) + " value cannot be stored in a " +
                       std::string(ColumnTypeName(type)) + " column");
}

}  // namespace

std::string_view ColumnTypeName(TColumnType type) {
    switch (type) {
        case TColumnType::Boolean:
            return "Yes/No";
        case TColumnType::Byte:
            return "Byte";
        case TColumnType::Integer:
            return "Integer";
        case TColumnType::Long:
            return "Long Integer";
        case TColumnType::Currency:
            return "Currency";
        case TColumnType::Single:
            return "Single";
        case TColumnType::Double:
            return "Double";
        case TColumnType::DateTime:
            return "Date/Time";
        case TColumnType::Binary:
            return "Binary";
        case TColumnType::Text:
            return "Text";
        case TColumnType::OLE:
            return "OLE Object";
        case TColumnType::Memo:
            return "Memo";
        case TColumnType::Guid:
            return "Replication ID";
        case TColumnType::Numeric:
            return "Decimal";
        case TColumnType::Complex:
            return "Complex";
    }
    return "unknown";
}

// The Long Integer range is the default, so any type other than Byte and Integer is checked
// against the 32-bit bounds. For example, 300 for a Byte column is refused with "(0 to 255)",
// while 300 for an Integer column passes.
std::int64_t StoredInteger(const TCellValue& value, TColumnType type, std::string_view column) {
    if (value.Kind() != TCellKind::Integer) WrongKind(value, type, column);
    std::int64_t low = std::numeric_limits<std::int32_t>::min();
    std::int64_t high = std::numeric_limits<std::int32_t>::max();
    if (type == TColumnType::Byte) {
        low = 0;
        high = 255;
    } else if (type == TColumnType::Integer) {
        low = std::numeric_limits<std::int16_t>::min();
        high = std::numeric_limits<std::int16_t>::max();
    }
    const std::int64_t number = value.AsInteger();
    if (number < low || number > high) {
        Refuse(column, "the value " + std::to_string(number) + " is outside the range of a " +
                           std::string(ColumnTypeName(type)) + " column (" + std::to_string(low) +
                           " to " + std::to_string(high) + ")");
    }
    return number;
}

// An integer amount is checked against the 64-bit limits divided by the scale before it is
// multiplied, so the product cannot overflow. For example, 12 becomes 120000.
std::int64_t StoredCurrency(const TCellValue& value, std::string_view column) {
    constexpr std::int64_t kScale = 10'000;
    if (value.Kind() == TCellKind::Integer) {
        const std::int64_t amount = value.AsInteger();
        if (amount > std::numeric_limits<std::int64_t>::max() / kScale ||
            amount < std::numeric_limits<std::int64_t>::min() / kScale) {
            Refuse(column, "the amount " + std::to_string(amount) + " is too large for Currency");
        }
        return amount * kScale;
    }
    if (value.Kind() != TCellKind::Real) WrongKind(value, TColumnType::Currency, column);
    // A floating-point amount is scaled and then rounded to the nearest unit: 1.23456 gives
    // 12345.6, which rounds to 12346.
    const double units = std::round(value.AsReal() * static_cast<double>(kScale));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(units > -9.2233720368547758e18 && units < 9.2233720368547758e18)) {
        Refuse(column, "the amount " + std::to_string(value.AsReal()) + " does not fit Currency");
    }
    return static_cast<std::int64_t>(units);
}

// An integer is converted to double, so one beyond 2^53 in magnitude may lose its lowest bits. A
// wrong kind is reported as a Double column even for Single and Date/Time.
double StoredReal(const TCellValue& value, std::string_view column) {
    if (value.Kind() == TCellKind::Real) return value.AsReal();
    if (value.Kind() == TCellKind::Integer) return static_cast<double>(value.AsInteger());
    WrongKind(value, TColumnType::Double, column);
}

// Boolean values keep 0 or 1 in the integer slot, so AsInteger serves both kinds. An integer 2 is
// stored as Yes.
bool StoredBoolean(const TCellValue& value, std::string_view column) {
    if (value.Kind() == TCellKind::Boolean || value.Kind() == TCellKind::Integer) {
        return value.AsInteger() != 0;
    }
    WrongKind(value, TColumnType::Boolean, column);
}

// Only the Text kind is accepted; the conversion writes into `out`, so a caller can reuse one
// buffer across rows.
void StoredText(const TCellValue& value, std::string_view column, std::u16string& out) {
    if (value.Kind() != TCellKind::Text) WrongKind(value, TColumnType::Text, column);
    Utf8ToUtf16(value.AsText(), out);
}

// For a Replication ID, a span of any length other than 16 is refused; 15 bytes gives "needs 16
// bytes, not 15". The returned span views the same bytes as the value, so their owner must outlive
// it.
TByteSpan StoredBytes(const TCellValue& value, TColumnType type, std::string_view column) {
    if (value.Kind() != TCellKind::Bytes) WrongKind(value, type, column);
    if (type == TColumnType::Guid && value.AsBytes().size() != 16) {
        Refuse(column,
               "a Replication ID needs 16 bytes, not " + std::to_string(value.AsBytes().size()));
    }
    return value.AsBytes();
}

}  // namespace lyra::jet
