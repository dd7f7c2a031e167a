/*
 * Converts a TValue into what a column of a given type stores, refusing with EValueRefused
 * whatever does not suit. Integer columns accept integers and whole floating-point numbers within
 * the type's range; Currency scales amounts to units of 1/10,000; real, flag, text and byte
 * columns check the value's kind and, for Replication IDs, its length. Every refusal goes through
 * Refuse, which prefixes the column name, and WrongKind builds its message from the value's kind
 * and the column type's name.
 */
#include "storage/jet/StoredValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "text/Error.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

[[noreturn]] void Refuse(std::string_view column, const std::string& what) {
    throw EValueRefused(std::string(column) + ": " + what);
}

[[noreturn]] void WrongKind(const TValue& value, TColumnType type, std::string_view column) {
    Refuse(column, "a " + std::string(ValueKindName(value.Kind())) +
                       " value cannot be stored in a " + std::string(ColumnTypeName(type)) +
                       " column");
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
    // Reached for a type code outside the enum, which a stored column may hold.
    return "unknown";
}

std::int64_t StoredInteger(const TValue& value, TColumnType type, std::string_view column) {
    std::int64_t number = 0;
    if (value.Kind() == TValueKind::Int) {
        number = value.AsInt64();
    } else if (value.Kind() == TValueKind::Double || value.Kind() == TValueKind::Single) {
        const double real = value.AsDouble();
        // The negated test also refuses NaN, which equals nothing; 3.0 passes as 3, while 3.5 and
        // 1e19 are refused before the cast, which would be undefined outside the int64 range.
        if (!(real == std::trunc(real) && real > -9.2233720368547758e18 &&
              real < 9.2233720368547758e18)) {
            Refuse(column, "the value " + std::to_string(real) + " is not a whole number");
        }
        number = static_cast<std::int64_t>(real);
    } else {
        WrongKind(value, type, column);
    }
    // Defaults to the Long Integer range; any other type passed here is checked against it too.
    std::int64_t low = std::numeric_limits<std::int32_t>::min();
    std::int64_t high = std::numeric_limits<std::int32_t>::max();
    if (type == TColumnType::Byte) {
        low = 0;
        high = 255;
    } else if (type == TColumnType::Integer) {
        low = std::numeric_limits<std::int16_t>::min();
        high = std::numeric_limits<std::int16_t>::max();
    }
    // Example: 300 for a Byte column is refused with the range 0 to 255.
    if (number < low || number > high) {
        Refuse(column, "the value " + std::to_string(number) + " is outside the range of a " +
                           std::string(ColumnTypeName(type)) + " column (" + std::to_string(low) +
                           " to " + std::to_string(high) + ")");
    }
    return number;
}

std::int64_t StoredCurrency(const TValue& value, std::string_view column) {
    constexpr std::int64_t kScale = 10'000;
    if (value.Kind() == TValueKind::Int) {
        const std::int64_t amount = value.AsInt64();
        // Checked before multiplying: 922,337,203,685,478 times 10,000 would overflow int64, so it
        // is refused.
        if (amount > std::numeric_limits<std::int64_t>::max() / kScale ||
            amount < std::numeric_limits<std::int64_t>::min() / kScale) {
            Refuse(column, "the amount " + std::to_string(amount) + " is too large for Currency");
        }
        return amount * kScale;
    }
    double amount = 0;
    if (value.Kind() == TValueKind::Decimal) {
        const std::string& text = value.AsDecimal().Text;
        // The whole decimal text must parse as a double; "12.5x" stops early and is refused.
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), amount);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
            Refuse(column, "\"" + text + "\" is not an amount");
        }
    } else if (value.Kind() == TValueKind::Double || value.Kind() == TValueKind::Single) {
        amount = value.AsDouble();
    } else {
        WrongKind(value, TColumnType::Currency, column);
    }
    // Rounds to the nearest unit: 12.34567 becomes 123456.7, stored as 123457.
    const double units = std::round(amount * static_cast<double>(kScale));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(units > -9.2233720368547758e18 && units < 9.2233720368547758e18)) {
        Refuse(column, "the amount " + std::to_string(amount) + " does not fit Currency");
    }
    return static_cast<std::int64_t>(units);
}

double StoredReal(const TValue& value, std::string_view column) {
    switch (value.Kind()) {
        case TValueKind::Double:
        case TValueKind::Single:
        case TValueKind::DateTime:
        case TValueKind::Int:
            return value.AsDouble();
        default:
            // WrongKind never returns, so no value is needed after the switch; the message names
            // Double even for a Single or Date/Time column.
            WrongKind(value, TColumnType::Double, column);
    }
}

bool StoredBoolean(const TValue& value, std::string_view column) {
    if (value.Kind() == TValueKind::Bool || value.Kind() == TValueKind::Int) return value.AsBool();
    WrongKind(value, TColumnType::Boolean, column);
}

void StoredText(const TValue& value, std::string_view column, std::u16string& out) {
    // Only Text values are converted; nothing else is coerced to text.
    if (value.Kind() != TValueKind::Text) WrongKind(value, TColumnType::Text, column);
    Utf8ToUtf16(value.AsText(), out);
}

TByteSpan StoredBytes(const TValue& value, TColumnType type, std::string_view column) {
    // A Guid value fits only Guid and Binary columns; its bytes are returned as they are.
    if (value.Kind() == TValueKind::Guid) {
        if (type != TColumnType::Guid && type != TColumnType::Binary)
            WrongKind(value, type, column);
        return value.AsGuid().Bytes;
    }
    if (value.Kind() != TValueKind::Binary) WrongKind(value, type, column);
    // A Binary value may go into any column that reaches here, but a Replication ID column needs
    // exactly 16 bytes.
    if (type == TColumnType::Guid && value.AsBytes().size() != 16) {
        Refuse(column,
               "a Replication ID needs 16 bytes, not " + std::to_string(value.AsBytes().size()));
    }
    return value.AsBytes();
}

}  // namespace lyra::jet
