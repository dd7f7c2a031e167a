// The local time zone: a moment's local reading and back, as seconds since 1970-01-01 00:00 (the
// local reading counted as if it were UTC). On POSIX systems through the C library, which reads
// TZ or the system's zone; on Windows through the zone's rules of each year: a TZ that holds
// POSIX rules ("CET-1CEST,M3.5.0,M10.5.0/3"), else the system's time-zone information of the year
// (TimeZone_win.cpp). OleDate converts with these two functions only.
// Thread affinity: any thread. On Windows what is read from the system is kept for the process.
#pragma once

#include <cstdint>
#include <optional>

namespace lyra::detail {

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

// The date of a day counted as DaysFromCivil counts it.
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

// The day (as DaysFromCivil counts it) that holds `seconds` since 1970-01-01 00:00.
constexpr std::int64_t FloorDays(std::int64_t seconds) {
    return (seconds >= 0 ? seconds : seconds - 86'399) / 86'400;
}

// The local reading of the moment `utcSeconds`; nothing when the system cannot place it.
[[nodiscard]] std::optional<std::int64_t> LocalSecondsFromUtc(std::int64_t utcSeconds);

// The moment of the local reading `localSeconds`. A reading that a clock change skipped is taken
// with the offset before the change (02:30 on the day summer time begins at 02:00 is 03:30 summer
// time); a repeated one is resolved as the system's mktime() resolves it (on Windows: the first of
// the two moments). Nothing when the system cannot place it.
[[nodiscard]] std::optional<std::int64_t> UtcFromLocalSeconds(std::int64_t localSeconds);

}  // namespace lyra::detail

namespace lyra {

// For a process that converts many dates (the command-line program): when TZ is not set, names the
// system's zone file in it, which is what the C library reads then, so that the zone is read once
// rather than looked at again on disk at every conversion (mktime does so without TZ). Nothing on
// Windows. Call at the start of main, before any other thread exists.
void KeepSystemZoneForProcess() noexcept;

}  // namespace lyra
