/*
 * Converts between UTC seconds since 1970, local wall-clock seconds, OLE dates and the fixed
 * "YYYY-MM-DDThh:mm:ssZ" text. The local offset comes from detail::LocalSecondsFromUtc, and
 * UtcFromLocalSeconds builds on LocalOffset. The OLE pair hands the calendar work to
 * OleDateFromTimePoint and TimePointFromOleDate. The ISO pair uses the detail day arithmetic
 * (DaysFromCivil, FloorDays, CivilFromDays), so parsing and formatting count days from the same
 * origin.
 */
#include "itunes/standin/Dates.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "text/OleDate.h"
#include "text/TimeZone.h"

namespace lyra::standin {

using detail::DaysFromCivil;

std::int64_t LocalOffset(std::int64_t utcSeconds) {
    // The local reading taken as UTC, less the moment itself.
    const std::optional<std::int64_t> local = detail::LocalSecondsFromUtc(utcSeconds);
    // When no local reading can be had, the offset is 0, so local time is then treated as UTC.
    return local ? *local - utcSeconds : 0;
}

std::int64_t UtcFromLocalSeconds(std::int64_t localSeconds) {
    // The offset at the local reading taken as UTC is right except near a change of offset; one
    // more step settles it.
    const std::int64_t guess = localSeconds - LocalOffset(localSeconds);
    // The first offset is taken at a reading that is not a true UTC instant. The second is taken
    // at the guess, which is one. For example, with a constant offset of +3600, guess = L − 3600
    // and the result is the same L − 3600.
    return localSeconds - LocalOffset(guess);
}

double OleDateFromUtc(std::int64_t utcSeconds) {
    return OleDateFromTimePoint(
        std::chrono::system_clock::from_time_t(static_cast<std::time_t>(utcSeconds)));
}

std::int64_t UtcFromOleDate(double oleDate) {
    // duration_cast truncates toward zero, so any fraction of a second in the OLE date is dropped.
    return std::chrono::duration_cast<std::chrono::seconds>(
               TimePointFromOleDate(oleDate).time_since_epoch())
        .count();
}

std::optional<std::int64_t> ParseIsoUtc(std::string_view text) {
    // Exactly "YYYY-MM-DDThh:mm:ssZ".
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    bool ok = true;
    // A non-digit only clears `ok`. The value it accumulates is meaningless, but it is never used,
    // because `ok` is checked before any field is read.
    auto number = [&](std::size_t at, std::size_t digits) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') ok = false;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // A second of 60 passes, so a leap second parses as the first second of the next minute.
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    // Example: "1970-01-02T00:00:01Z" gives 1 day × 86400 + 1 = 86401.
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatIsoUtc(std::int64_t utcSeconds) {
    // The second of the day is the remainder after whole days, so it stays in 0..86399 only
    // because the day count is floored. For example, −1 gives day −1 and 86399, which is 23:59:59.
    const std::int64_t days = detail::FloorDays(utcSeconds);
    const detail::TCivilDate date = detail::CivilFromDays(days);
    const std::int64_t ofDay = utcSeconds - days * 86400;
    // The digit writer below fills exactly four year digits. A negative year or one past 9999
    // would lose its sign or digits there, so such years go through snprintf.
    if (date.Year < 0 || date.Year > 9999) {
        char text[64];
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                      static_cast<long long>(date.Year), date.Month, date.Day,
                      static_cast<long long>(ofDay / 3600), static_cast<long long>(ofDay / 60 % 60),
                      static_cast<long long>(ofDay % 60));
        return text;
    }
    // The common case digit by digit: a library writes one of these per date of every track.
    std::string text = "0000-00-00T00:00:00Z";
    // The digits are written from the right, and any value with more digits than asked for keeps
    // only its low digits. The range check above keeps the year within four digits.
    const auto put = [&text](std::size_t at, std::int64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, date.Year, 4);
    put(5, date.Month, 2);
    put(8, date.Day, 2);
    put(11, ofDay / 3600, 2);
    put(14, ofDay / 60 % 60, 2);
    put(17, ofDay % 60, 2);
    return text;
}

}  // namespace lyra::standin
