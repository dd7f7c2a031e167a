// TValue: one typed value as the engine reads it from a row or binds it to a statement parameter:
// NULL, a Boolean, an integer, a single or double float, a date/time (a type of its own, although
// it is stored as a double), an exact decimal (Currency, Numeric), a GUID, UTF-8 text or bytes.
// Conversions (AsInt32, AsDouble...) follow what a caller reading a column by position expects and
// raise EDatabaseError for a value that does not convert.
// Thread affinity: any thread; values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lyra::jet {

// An OLE Automation date: days since 1899-12-30; the fraction is the time of day (for days before
// that date the fraction still counts forward from midnight of the whole day).
struct TDateTime {
    double Days = 0;
    friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

// An exact decimal number as text ("-12.3400"): Currency and Numeric values.
struct TDecimal {
    std::string Text;
    friend bool operator==(const TDecimal&, const TDecimal&) = default;
};

// A GUID in its stored byte order (the first three groups little-endian).
struct TGuid {
    std::array<std::uint8_t, 16> Bytes{};
    friend bool operator==(const TGuid&, const TGuid&) = default;
};

enum class TValueKind {
    Null,
    Bool,
    Int,  // Byte, Integer, Long, Complex; also the integers bound as parameters
    Single,
    Double,
    DateTime,
    Decimal,
    Guid,
    Text,  // UTF-8
    Binary,
};

class TValue {
public:
    TValue() = default;                           // NULL
    TValue(bool value) : FData(value) {}          // NOLINT(google-explicit-constructor)
    TValue(std::int64_t value) : FData(value) {}  // NOLINT(google-explicit-constructor)
    TValue(std::int32_t value) : FData(std::int64_t{value}) {}  // NOLINT
    TValue(float value) : FData(value) {}                 // NOLINT(google-explicit-constructor)
    TValue(double value) : FData(value) {}                // NOLINT(google-explicit-constructor)
    TValue(TDateTime value) : FData(value) {}             // NOLINT(google-explicit-constructor)
    TValue(TDecimal value) : FData(std::move(value)) {}   // NOLINT(google-explicit-constructor)
    TValue(TGuid value) : FData(value) {}                 // NOLINT(google-explicit-constructor)
    TValue(std::string text) : FData(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    TValue(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}  // NOLINT

    // Named constructors, for values written in code.
    [[nodiscard]] static TValue Boolean(bool value) { return TValue(value); }
    [[nodiscard]] static TValue Integer(std::int64_t value) { return TValue(value); }
    [[nodiscard]] static TValue Real(double value) { return TValue(value); }
    [[nodiscard]] static TValue Text(std::string_view text) { return TValue(std::string(text)); }
    [[nodiscard]] static TValue Bytes(std::span<const std::uint8_t> bytes) {
        return TValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }

    [[nodiscard]] TValueKind Kind() const noexcept {
        return static_cast<TValueKind>(FData.index());
    }
    [[nodiscard]] bool IsNull() const noexcept { return Kind() == TValueKind::Null; }

    // Integers, Booleans (1 and 0) and floats with no fraction that fit; EDatabaseError otherwise,
    // and for NULL.
    [[nodiscard]] std::int64_t AsInt64() const;
    // As AsInt64, and the value must fit in 32 bits.
    [[nodiscard]] std::int32_t AsInt32() const;
    // Any number, a date/time's day count, a decimal's value.
    [[nodiscard]] double AsDouble() const;
    // Booleans, and numbers (non-zero = true).
    [[nodiscard]] bool AsBool() const;
    // A date/time, or a double read as one.
    [[nodiscard]] TDateTime AsDateTime() const;
    // Text only (no formatting of other kinds).
    [[nodiscard]] const std::string& AsText() const;
    // Binary only.
    [[nodiscard]] const std::vector<std::uint8_t>& AsBytes() const;
    // Moves the text out (the value keeps an empty string). Text only.
    [[nodiscard]] std::string TakeText();

    [[nodiscard]] const TDecimal& AsDecimal() const;
    [[nodiscard]] const TGuid& AsGuid() const;
    [[nodiscard]] float AsSingle() const;

    friend bool operator==(const TValue&, const TValue&) = default;

private:
    [[noreturn]] void Refuse(std::string_view wanted) const;

    std::variant<std::monostate, bool, std::int64_t, float, double, TDateTime, TDecimal, TGuid,
                 std::string, std::vector<std::uint8_t>>
        FData;
};

// The kind's name for messages ("null", "text"...).
[[nodiscard]] std::string_view ValueKindName(TValueKind kind) noexcept;

// Exact decimal text of a Currency value (int64 in units of 1/10,000): always four decimals.
[[nodiscard]] std::string FormatCurrency(std::int64_t units);
// Exact decimal text of a Numeric value: a sign and a 96..128-bit magnitude given as four 32-bit
// words, most significant first, scaled by 10^-scale (scale <= 38: more is clamped).
[[nodiscard]] std::string FormatNumeric(bool negative, const std::array<std::uint32_t, 4>& words,
                                        unsigned scale);
// "YYYY-MM-DDTHH:MM:SS.mmm": the calendar date and time of an OLE date, rounded to the millisecond,
// without time-zone conversion. Empty for values outside the years 0001 to 9999 and for NaN.
[[nodiscard]] std::string FormatDateTime(double days);

}  // namespace lyra::jet
