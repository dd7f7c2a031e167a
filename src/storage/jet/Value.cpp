/*
 * Implements the checked conversions of TValue and the text forms of Currency, Numeric and
 * date/time values. Each As accessor switches on the variant's kind and converts where that kind
 * allows. Otherwise it calls Refuse, which throws EDatabaseError naming both kinds and never
 * returns, so those functions need no return after it. AsInt32 narrows the result of AsInt64. The
 * three Format functions build their text with integer arithmetic. FormatCurrency and
 * FormatNumeric share PlacePoint for the decimal point and the sign.
 */
#include "storage/jet/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "text/Error.h"

namespace lyra::jet {

// Any value outside the enumerators falls through to "unknown"; the function never throws.
std::string_view ValueKindName(TValueKind kind) noexcept {
    switch (kind) {
        case TValueKind::Null:
            return "null";
        case TValueKind::Bool:
            return "boolean";
        case TValueKind::Int:
            return "integer";
        case TValueKind::Single:
            return "single";
        case TValueKind::Double:
            return "double";
        case TValueKind::DateTime:
            return "date/time";
        case TValueKind::Decimal:
            return "decimal";
        case TValueKind::Guid:
            return "GUID";
        case TValueKind::Text:
            return "text";
        case TValueKind::Binary:
            return "binary";
    }
    return "unknown";
}

// The message names the kind held and the form asked for, for example "a text value cannot be read
// as an integer".
void TValue::Refuse(std::string_view wanted) const {
    throw EDatabaseError("a " + std::string(ValueKindName(Kind())) + " value cannot be read as " +
                         std::string(wanted));
}

std::int64_t TValue::AsInt64() const {
    // The bounds are the int64 range as doubles, -2^63 included and 2^63 excluded. Casting a value
    // outside it would be undefined behaviour. NaN, infinities and 2.5 are refused; 3.0 gives 3.
    const auto fromDouble = [this](double value) -> std::int64_t {
        // Only whole numbers inside the range convert: no silent rounding.
        if (std::isfinite(value) && value == std::trunc(value) && value >= -9.2233720368547758e18 &&
            value < 9.2233720368547758e18) {
            return static_cast<std::int64_t>(value);
        }
        Refuse("an integer (not a whole number in range)");
    };
    switch (Kind()) {
        case TValueKind::Int:
            return std::get<std::int64_t>(FData);
        case TValueKind::Bool:
            // Booleans read as 1 and 0, matching AsDouble and the AsBool of integers.
            return std::get<bool>(FData) ? 1 : 0;
        case TValueKind::Single:
            return fromDouble(std::get<float>(FData));
        case TValueKind::Double:
            return fromDouble(std::get<double>(FData));
        default:
            Refuse("an integer");
    }
}

std::int32_t TValue::AsInt32() const {
    // Booleans and whole floats pass through AsInt64 first, so 3.0 gives 3, while 3.5 throws there
    // before the range test.
    const std::int64_t value = AsInt64();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw EDatabaseError("the value " + std::to_string(value) + " does not fit in 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

double TValue::AsDouble() const {
    switch (Kind()) {
        case TValueKind::Int:
            return static_cast<double>(std::get<std::int64_t>(FData));
        case TValueKind::Bool:
            return std::get<bool>(FData) ? 1 : 0;
        case TValueKind::Single:
            return std::get<float>(FData);
        case TValueKind::Double:
            return std::get<double>(FData);
        case TValueKind::DateTime:
            // A date/time yields its raw OLE day count, time of day included as the fraction.
            return std::get<TDateTime>(FData).Days;
        case TValueKind::Decimal: {
            // from_chars ignores the C locale, which a window toolkit may have changed.
            const std::string& text = std::get<TDecimal>(FData).Text;
            double value = 0;
            // from_chars leaves value untouched when the text does not parse, so such text reads
            // as 0. "-12.3400" reads as -12.34.
            std::from_chars(text.data(), text.data() + text.size(), value);
            return value;
        }
        default:
            Refuse("a number");
    }
}

bool TValue::AsBool() const {
    switch (Kind()) {
        case TValueKind::Bool:
            return std::get<bool>(FData);
        case TValueKind::Int:
            return std::get<std::int64_t>(FData) != 0;
        case TValueKind::Single:
            // Any non-zero value is true, and NaN compares unequal to 0, so a NaN float reads as
            // true.
            return std::get<float>(FData) != 0;
        case TValueKind::Double:
            return std::get<double>(FData) != 0;
        default:
            Refuse("a Boolean");
    }
}

TDateTime TValue::AsDateTime() const {
    if (Kind() == TValueKind::DateTime) return std::get<TDateTime>(FData);
    // A double is taken as an OLE day count without any check of its range.
    if (Kind() == TValueKind::Double) return {std::get<double>(FData)};
    Refuse("a date/time");
}

const std::string& TValue::AsText() const {
    if (Kind() != TValueKind::Text) Refuse("text");
    return std::get<std::string>(FData);
}

std::string TValue::TakeText() {
    if (Kind() != TValueKind::Text) Refuse("text");
    // The value stays of kind Text after the move, so later reads of this value still succeed.
    return std::move(std::get<std::string>(FData));
}

const std::vector<std::uint8_t>& TValue::AsBytes() const {
    if (Kind() != TValueKind::Binary) Refuse("bytes");
    return std::get<std::vector<std::uint8_t>>(FData);
}

const TDecimal& TValue::AsDecimal() const {
    if (Kind() != TValueKind::Decimal) Refuse("a decimal");
    return std::get<TDecimal>(FData);
}

const TGuid& TValue::AsGuid() const {
    if (Kind() != TValueKind::Guid) Refuse("a GUID");
    return std::get<TGuid>(FData);
}

float TValue::AsSingle() const {
    if (Kind() != TValueKind::Single) Refuse("a single");
    return std::get<float>(FData);
}

namespace {

// Places a decimal point `scale` digits from the right of `digits` (a magnitude without leading
// zeros, "0" for zero) and prefixes the sign.
std::string PlacePoint(std::string digits, unsigned scale, bool negative) {
    if (scale > 0) {
        // Left zeros make sure at least one digit comes before the point: digits "5" with scale 4
        // become "00005" and then "0.0005".
        if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    // A value made only of zeros and the point gets no minus sign, so -0 with scale 4 prints
    // "0.0000".
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (negative && !zero) ? "-" + digits : digits;
}

}  // namespace

std::string FormatCurrency(std::int64_t units) {
    const bool negative = units < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    // Four decimals: -123456 units give "-12.3456", and 5 units give "0.0005".
    return PlacePoint(std::to_string(magnitude), 4, negative);
}

std::string FormatNumeric(bool negative, const std::array<std::uint32_t, 4>& words,
                          unsigned scale) {
    std::array<std::uint32_t, 4> rest = words;
    std::string digits;
    const auto isZero = [&rest] { return (rest[0] | rest[1] | rest[2] | rest[3]) == 0; };
    while (!isZero()) {
        std::uint64_t remainder = 0;
        for (std::uint32_t& word : rest) {  // long division by 10, most significant word first
            // The remainder is below 10, so shifting it up 32 bits and adding a word stays within
            // 64 bits.
            const std::uint64_t current = (remainder << 32U) | word;
            word = static_cast<std::uint32_t>(current / 10);
            remainder = current % 10;
        }
        // Each pass divides the 128-bit magnitude by 10 and puts the remainder in front. Words {0,
        // 0, 0, 123} give "3", then "23", then "123".
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
    }
    if (digits.empty()) digits = "0";
    // An all-zero magnitude prints "0". A scale above 38 is clamped: with 38, "0" becomes "0."
    // followed by 38 zeros.
    return PlacePoint(std::move(digits), std::min(scale, 38U), negative);
}

std::string FormatDateTime(double days) {
    // NaN and infinities yield empty text, as do dates outside the years 0001 to 9999 further on.
    if (!std::isfinite(days)) return {};
    // Before 1899-12-30 the whole part counts days back while the fraction still counts the time
    // forward: -1.25 is 1899-12-29 06:00. Turn that into a plain linear count first.
    double linear = days;
    if (days < 0) {
        const double whole = std::trunc(days);
        // With -1.25: whole is -1, and linear = -1 + 0.25 = -0.75, which is 1899-12-29 06:00 on a
        // plain line of days.
        linear = whole + (whole - days);
    }
    constexpr double kUnixEpochDays = 25569;  // 1970-01-01 as an OLE date
    // The day count becomes milliseconds since 1970-01-01, so the rest works on a single integer.
    const double exact = (linear - kUnixEpochDays) * 86400 * 1000;
    // Round half up, as ECMAScript's Math.round does, so that other readers' output compares.
    double rounded = std::floor(exact);
    // floor and then a test of the fraction rounds halves toward +infinity: -2.5 gives -2, and 2.5
    // gives 3.
    if (exact - rounded >= 0.5) rounded += 1;
    constexpr double kLimit = 253402300800000.0;  // 10000-01-01 in ms since 1970
    constexpr double kFirst = -62135596800000.0;  // 0001-01-01
    // The range is checked before the cast to int64, so the cast cannot overflow.
    if (rounded < kFirst || rounded >= kLimit) return {};
    const auto ms = static_cast<std::int64_t>(rounded);
    std::int64_t dayNumber = ms / 86'400'000;
    std::int64_t msOfDay = ms % 86'400'000;
    // Integer division truncates toward zero: ms -1 gives day 0 and ms -1, which becomes day -1 at
    // 23:59:59.999.
    if (msOfDay < 0) {
        msOfDay += 86'400'000;
        --dayNumber;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    const std::int64_t z = dayNumber + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // year.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(msOfDay / 3'600'000), static_cast<long long>(msOfDay / 60'000 % 60),
        static_cast<long long>(msOfDay / 1000 % 60), static_cast<long long>(msOfDay % 1000));
    // Years stay within 0001 to 9999 after the range check, so the text always has four year
    // digits and fits the buffer.
    return text;
}

}  // namespace lyra::jet
