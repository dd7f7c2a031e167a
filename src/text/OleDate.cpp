/*
 * Converts between OLE dates and calendar fields, system-clock moments and text. An OLE date is a
 * double holding days since 1899-12-30, with the fraction giving the time of day. EncodeOleDate
 * and DecodeOleDate do the calendar arithmetic through DaysFromCivil and CivilFromDays and throw
 * EInvalidArgument outside the years 100..9999. The time-point conversions pass through local
 * seconds since 1970, shifted to or from UTC by detail::LocalSecondsFromUtc and
 * UtcFromLocalSeconds. The formatting functions return empty text for an out-of-range value
 * instead of throwing.
 */
#include "text/OleDate.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "text/Error.h"
#include "text/Locale.h"
#include "text/TimeZone.h"

namespace lyra {
namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// Days from 1970-01-01 to 1899-12-30, the OLE epoch.
constexpr std::int64_t kOleEpochDays = -25'569;

using detail::CivilFromDays;
using detail::DaysFromCivil;
using detail::TCivilDate;

// These checks tie the epoch constant to the calendar functions at compile time, so a mismatch
// stops the build instead of shifting every date.
static_assert(DaysFromCivil(1899, 12, 30) == kOleEpochDays);
static_assert(CivilFromDays(kOleEpochDays).Year == 1899);

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    // Indexed by month - 1, so `month` must already lie in 1..12; EncodeOleDate checks the month
    // before it checks the day.
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void Require(bool condition, const char* what) {
    if (!condition) throw EInvalidArgument(what);
}

std::tm ToTm(const TLocalDateTime& value) {
    std::tm tm{};
    tm.tm_year = value.Year - 1900;
    tm.tm_mon = value.Month - 1;
    tm.tm_mday = value.Day;
    tm.tm_hour = value.Hour;
    tm.tm_min = value.Minute;
    tm.tm_sec = value.Second;
    // strftime reads tm_wday and tm_yday for conversions such as %a, %A and %j, so they are
    // computed below and not left at zero.
    tm.tm_isdst = -1;
    const std::int64_t days = DaysFromCivil(value.Year, static_cast<unsigned>(value.Month),
                                            static_cast<unsigned>(value.Day));
    // days % 7 is negative before 1970; adding 11 keeps it positive: day 0 gives 4 (Thursday), day
    // -6 (1969-12-26) gives 5 (Friday).
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Counts from zero: January 1 gives 0.
    tm.tm_yday = static_cast<int>(days - DaysFromCivil(value.Year, 1, 1));
    return tm;
}

// The local reading of `value` as seconds since 1970-01-01 00:00, its milliseconds left out.
std::int64_t LocalSeconds(const TLocalDateTime& value) {
    // Computed in 64 bits from the day count, so years far from 1970 do not overflow.
    return DaysFromCivil(value.Year, static_cast<unsigned>(value.Month),
                         static_cast<unsigned>(value.Day)) *
               86'400 +
           (value.Hour * 60 + value.Minute) * 60 + value.Second;
}

// The calendar fields of a reading in seconds since 1970-01-01 00:00.
TLocalDateTime FromSeconds(std::int64_t seconds) {
    const std::int64_t days = detail::FloorDays(seconds);
    const TCivilDate date = CivilFromDays(days);
    // The seconds left after the whole days give the clock time: 3661 gives 01:01:01.
    const std::int64_t ofDay = seconds - days * 86'400;
    TLocalDateTime value;
    value.Year = static_cast<int>(date.Year);
    value.Month = static_cast<int>(date.Month);
    value.Day = static_cast<int>(date.Day);
    value.Hour = static_cast<int>(ofDay / 3600);
    value.Minute = static_cast<int>(ofDay / 60 % 60);
    value.Second = static_cast<int>(ofDay % 60);
    return value;
}

}  // namespace

double EncodeOleDate(const TLocalDateTime& value) {
    Require(value.Year >= 100 && value.Year <= 9999, "OLE date: year outside 100..9999");
    Require(value.Month >= 1 && value.Month <= 12, "OLE date: month outside 1..12");
    Require(value.Day >= 1 && value.Day <= DaysInMonth(value.Year, value.Month),
            "OLE date: day outside the month");
    Require(value.Hour >= 0 && value.Hour < 24 && value.Minute >= 0 && value.Minute < 60 &&
                value.Second >= 0 && value.Second < 60 && value.Millisecond >= 0 &&
                value.Millisecond < 1000,
            "OLE date: time of day out of range");
    // Days from the OLE epoch: 1899-12-30 gives 0 and 1900-01-01 gives 2.
    const std::int64_t days = DaysFromCivil(value.Year, static_cast<unsigned>(value.Month),
                                            static_cast<unsigned>(value.Day)) -
                              kOleEpochDays;
    const std::int64_t milliseconds =
        ((value.Hour * 60 + value.Minute) * 60 + value.Second) * 1000 + value.Millisecond;
    const double fraction = static_cast<double>(milliseconds) / kMillisecondsPerDay;
    // The fraction always adds time to its day, so it takes the sign of the day number: 1899-12-29
    // 06:00 gives days -1 and fraction 0.25, so -1.25.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

TLocalDateTime DecodeOleDate(double oleDate) {
    Require(std::isfinite(oleDate) && oleDate >= kMinOleDate && oleDate <= kMaxOleDate,
            "OLE date outside 0100-01-01..9999-12-31");
    // Truncating toward zero undoes the encoding: -1.25 gives day -1, and |-0.25| gives 21,600,000
    // ms, which is 06:00.
    const double whole = std::trunc(oleDate);
    auto days = static_cast<std::int64_t>(whole);
    auto milliseconds = static_cast<std::int64_t>(
        std::llround(std::fabs(oleDate - whole) * static_cast<double>(kMillisecondsPerDay)));
    // For example, 2.9999999999 rounds to 86,400,000 ms and becomes day 3 at 00:00:00.000.
    if (milliseconds >= kMillisecondsPerDay) {
        // Rounded up to the next midnight: the next calendar day, whichever way days count.
        milliseconds = 0;
        days += 1;
    }
    // Adding the epoch back gives days since 1970 for CivilFromDays.
    const TCivilDate date = CivilFromDays(days + kOleEpochDays);
    TLocalDateTime result;
    result.Year = static_cast<int>(date.Year);
    result.Month = static_cast<int>(date.Month);
    result.Day = static_cast<int>(date.Day);
    result.Hour = static_cast<int>(milliseconds / 3'600'000);
    result.Minute = static_cast<int>(milliseconds / 60'000 % 60);
    result.Second = static_cast<int>(milliseconds / 1000 % 60);
    result.Millisecond = static_cast<int>(milliseconds % 1000);
    return result;
}

double OleDateFromTimePoint(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Floor and not truncation, so a moment 0.3 s before 1970 gives second -1 and 700 ms, keeping
    // the milliseconds within 0..999.
    const auto seconds = floor<std::chrono::seconds>(moment);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(moment - seconds).count();
    const std::optional<std::int64_t> local =
        detail::LocalSecondsFromUtc(seconds.time_since_epoch().count());
    if (!local) throw EInvalidArgument("OLE date: a moment the local calendar cannot express");
    TLocalDateTime value = FromSeconds(*local);
    value.Millisecond = static_cast<int>(milliseconds);
    // This still throws for a local year outside 100..9999.
    return EncodeOleDate(value);
}

std::chrono::system_clock::time_point TimePointFromOleDate(double oleDate) {
    const TLocalDateTime value = DecodeOleDate(oleDate);
    // Only whole seconds go through the UTC conversion; the milliseconds are added back
    // afterwards.
    const std::optional<std::int64_t> time = detail::UtcFromLocalSeconds(LocalSeconds(value));
    if (!time) throw EInvalidArgument("OLE date: a local time the system clock cannot express");
    return std::chrono::system_clock::time_point(std::chrono::seconds(*time)) +
           std::chrono::milliseconds(value.Millisecond);
}

double OleDateNow() { return OleDateFromTimePoint(std::chrono::system_clock::now()); }

std::string FormatOleDate(double oleDate, const TDateFormat& format) {
    // NaN or an out-of-range value gives empty text instead of the exception DecodeOleDate would
    // throw.
    if (!std::isfinite(oleDate) || oleDate < kMinOleDate || oleDate > kMaxOleDate) return {};
    const std::tm tm = ToTm(DecodeOleDate(oleDate));
    // One space joins the parts; an empty pattern gives an empty part but the space remains.
    return detail::FormatTmInUserLocale(format.ShortDate, tm) + " " +
           detail::FormatTmInUserLocale(format.ShortTime, tm);
}

std::string FormatOleDate(double oleDate) {
    return FormatOleDate(oleDate, TDateFormat::FromUserLocale());
}

}  // namespace lyra

namespace lyra {

// The stored local time as ISO 8601 text, with the UTC offset in force at that moment.
std::string FormatOleDateIso(double oleDate) {
    if (!std::isfinite(oleDate) || oleDate < kMinOleDate || oleDate > kMaxOleDate) return {};
    const TLocalDateTime value = DecodeOleDate(oleDate);
    // Going from local time to UTC and back yields the reading the clock really showed, which
    // differs from the stored time only for a skipped local time.
    const std::optional<std::int64_t> time = detail::UtcFromLocalSeconds(LocalSeconds(value));
    const std::optional<std::int64_t> reading =
        time ? detail::LocalSecondsFromUtc(*time) : std::nullopt;
    // 96 bytes holds six int fields at their widest, with separators.
    char text[96];
    if (!reading) {
        // The system's clock cannot place it: the local time as stored, without an offset.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.Year, value.Month,
                      value.Day, value.Hour, value.Minute, value.Second);
        return text;
    }
    // Local minus UTC in seconds: +3600 one hour east of UTC.
    const std::int64_t offset = *reading - *time;
    // The reading of the moment: a skipped local time as the clock showed it then; with an
    // offset that is not whole minutes, the moment in UTC.
    const TLocalDateTime local = FromSeconds(offset % 60 != 0 ? *time : *reading);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.Year, local.Month,
                  local.Day, local.Hour, local.Minute, local.Second);
    if (offset % 60 != 0) return std::string(text) + "Z";
    // Example: an offset of -19,800 s gives 330 minutes, written "-05:30".
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

}  // namespace lyra
