#include "text/OleDate.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "text/Error.h"
#include "text/Locale.h"

namespace lyra {
namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// Days from 1970-01-01 to 1899-12-30, the OLE epoch.
constexpr std::int64_t kOleEpochDays = -25'569;

// Days since 1970-01-01 of a proleptic Gregorian date (the well-known era-based method).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

struct TCivilDate {
    std::int64_t Year;
    unsigned Month;
    unsigned Day;
};

constexpr TCivilDate CivilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

static_assert(DaysFromCivil(1899, 12, 30) == kOleEpochDays);
static_assert(CivilFromDays(kOleEpochDays).Year == 1899);

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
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
    tm.tm_isdst = -1;
    const std::int64_t days = DaysFromCivil(value.Year, static_cast<unsigned>(value.Month),
                                            static_cast<unsigned>(value.Day));
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(days - DaysFromCivil(value.Year, 1, 1));
    return tm;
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
    const std::int64_t days = DaysFromCivil(value.Year, static_cast<unsigned>(value.Month),
                                            static_cast<unsigned>(value.Day)) -
                              kOleEpochDays;
    const std::int64_t milliseconds =
        ((value.Hour * 60 + value.Minute) * 60 + value.Second) * 1000 + value.Millisecond;
    const double fraction = static_cast<double>(milliseconds) / kMillisecondsPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

TLocalDateTime DecodeOleDate(double oleDate) {
    Require(std::isfinite(oleDate) && oleDate >= kMinOleDate && oleDate <= kMaxOleDate,
            "OLE date outside 0100-01-01..9999-12-31");
    const double whole = std::trunc(oleDate);
    auto days = static_cast<std::int64_t>(whole);
    auto milliseconds = static_cast<std::int64_t>(
        std::llround(std::fabs(oleDate - whole) * static_cast<double>(kMillisecondsPerDay)));
    if (milliseconds >= kMillisecondsPerDay) {
        // Rounded up to the next midnight: the next calendar day, whichever way days count.
        milliseconds = 0;
        days += 1;
    }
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
    const auto seconds = floor<std::chrono::seconds>(moment);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(moment - seconds).count();
    const std::time_t time = system_clock::to_time_t(system_clock::time_point(seconds));
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        throw EInvalidArgument("OLE date: a moment the local calendar cannot express");
    }
    TLocalDateTime value;
    value.Year = local.tm_year + 1900;
    value.Month = local.tm_mon + 1;
    value.Day = local.tm_mday;
    value.Hour = local.tm_hour;
    value.Minute = local.tm_min;
    value.Second = local.tm_sec == 60 ? 59 : local.tm_sec;  // a leap second stays in its minute
    value.Millisecond = static_cast<int>(milliseconds);
    return EncodeOleDate(value);
}

std::chrono::system_clock::time_point TimePointFromOleDate(double oleDate) {
    const TLocalDateTime value = DecodeOleDate(oleDate);
    std::tm local = ToTm(value);
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1) && !(value.Year == 1969 || value.Year == 1970)) {
        throw EInvalidArgument("OLE date: a local time the system clock cannot express");
    }
    return std::chrono::system_clock::from_time_t(time) +
           std::chrono::milliseconds(value.Millisecond);
}

double OleDateNow() { return OleDateFromTimePoint(std::chrono::system_clock::now()); }

std::string FormatOleDate(double oleDate, const TDateFormat& format) {
    if (!std::isfinite(oleDate) || oleDate < kMinOleDate || oleDate > kMaxOleDate) return {};
    const std::tm tm = ToTm(DecodeOleDate(oleDate));
    return detail::FormatTmInUserLocale(format.ShortDate, tm) + " " +
           detail::FormatTmInUserLocale(format.ShortTime, tm);
}

std::string FormatOleDate(double oleDate) {
    return FormatOleDate(oleDate, TDateFormat::FromUserLocale());
}

}  // namespace lyra

namespace lyra {

namespace {

// Seconds east of UTC of `local`, which mktime made of `time`: the local fields against UTC's
// (tm_gmtoff says the same where the C library has it).
long UtcOffset(const std::tm& local, std::time_t time) {
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) return 0;
    // The two dates are at most a day apart.
    long days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    return ((days * 24 + (local.tm_hour - utc.tm_hour)) * 60 + (local.tm_min - utc.tm_min)) * 60 +
           (local.tm_sec - utc.tm_sec);
}

}  // namespace

std::string FormatOleDateIso(double oleDate) {
    if (!std::isfinite(oleDate) || oleDate < kMinOleDate || oleDate > kMaxOleDate) return {};
    const TLocalDateTime value = DecodeOleDate(oleDate);
    std::tm local = ToTm(value);
    const std::time_t time = std::mktime(&local);
    char text[96];
    if (time == static_cast<std::time_t>(-1) && !(value.Year == 1969 || value.Year == 1970)) {
        // The system's clock cannot place it: the local time as stored, without an offset.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.Year, value.Month,
                      value.Day, value.Hour, value.Minute, value.Second);
        return text;
    }
    const long offset = UtcOffset(local, time);
    if (offset % 60 != 0) {
        std::tm utc{};
        if (gmtime_r(&time, &utc) == nullptr) return {};
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        return text;
    }
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

}  // namespace lyra
