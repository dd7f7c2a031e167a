// text/TimeZone.h on Windows. The C library's localtime and mktime place no time past 3000 (and
// some systems none past 2038), and read from TZ only a name and an offset; so the zone's rules
// are applied here: those of a TZ in POSIX form when one is set, else the system's time-zone
// information of each year (GetTimeZoneInformationForYear), which holds the rules that year had.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "text/TimeZone.h"
#include "text/WinApi.h"

namespace lyra::detail {
namespace {

// The day of a change between standard and summer time in a year.
struct TChangeDay {
    enum class TKind {
        WeekdayOfMonth,  // the Week-th (5: the last) Weekday (0: Sunday) of Month
        JulianNoLeap,    // day Day of 1 to 365, 29 February never counted
        DayOfYear,       // day Day of 0 to 365
        DateOfMonth,     // Month, Day
    };
    TKind Kind = TKind::WeekdayOfMonth;
    unsigned Month = 1;
    unsigned Week = 1;
    unsigned Weekday = 0;
    unsigned Day = 1;
    std::int64_t Time = 2 * 3600;  // seconds after midnight of local time before the change
};

// A zone's rules for a year. Offsets are seconds east of UTC.
struct TZoneRules {
    std::int64_t StandardOffset = 0;
    bool HasSummerTime = false;
    std::int64_t SummerOffset = 0;
    TChangeDay SummerStart;  // in local standard time
    TChangeDay SummerEnd;    // in local summer time
};

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The moment, as a local reading, at which `change` happens in `year`.
std::int64_t ChangeReading(const TChangeDay& change, std::int64_t year) {
    using TKind = TChangeDay::TKind;
    const std::int64_t newYear = DaysFromCivil(year, 1, 1);
    std::int64_t day = newYear;
    switch (change.Kind) {
        case TKind::WeekdayOfMonth: {
            const std::int64_t first = DaysFromCivil(year, change.Month, 1);
            const auto firstWeekday =
                static_cast<unsigned>((first % 7 + 11) % 7);  // 1970-01-01: Thursday
            day = first + (change.Weekday + 7 - firstWeekday) % 7 + (change.Week - 1) * 7;
            while (day >= first + DaysInMonth(year, change.Month)) day -= 7;
            break;
        }
        case TKind::JulianNoLeap:
            day = newYear + change.Day - 1 + (IsLeapYear(year) && change.Day >= 60 ? 1 : 0);
            break;
        case TKind::DayOfYear:
            day = newYear + change.Day;
            break;
        case TKind::DateOfMonth:
            day = DaysFromCivil(year, change.Month,
                                std::min(change.Day, DaysInMonth(year, change.Month)));
            break;
    }
    return day * 86'400 + change.Time;
}

std::int64_t OffsetAt(const TZoneRules& rules, std::int64_t utcSeconds, std::int64_t year) {
    if (!rules.HasSummerTime) return rules.StandardOffset;
    const std::int64_t start = ChangeReading(rules.SummerStart, year) - rules.StandardOffset;
    const std::int64_t end = ChangeReading(rules.SummerEnd, year) - rules.SummerOffset;
    const bool summer = start < end
                            ? utcSeconds >= start && utcSeconds < end
                            : utcSeconds >= start || utcSeconds < end;  // south of the equator
    return summer ? rules.SummerOffset : rules.StandardOffset;
}

// Reads POSIX TZ text ("std offset [dst [offset] [,start[/time],end[/time]]]").
class TPosixZoneReader {
public:
    explicit TPosixZoneReader(std::string_view text) : FText(text) {}

    std::optional<TZoneRules> Read() {
        TZoneRules rules;
        if (!Name()) return std::nullopt;
        std::int64_t west = 0;
        if (!Duration(24, west)) return std::nullopt;
        rules.StandardOffset = -west;
        if (AtEnd()) return rules;
        if (!Name()) return std::nullopt;
        rules.HasSummerTime = true;
        rules.SummerOffset = rules.StandardOffset + 3600;
        if (!AtEnd() && Peek() != ',') {
            if (!Duration(24, west)) return std::nullopt;
            rules.SummerOffset = -west;
        }
        if (AtEnd()) {
            // No rules: those of the United States, as the C library on POSIX systems takes.
            rules.SummerStart = {TChangeDay::TKind::WeekdayOfMonth, 3, 2, 0, 1, 2 * 3600};
            rules.SummerEnd = {TChangeDay::TKind::WeekdayOfMonth, 11, 1, 0, 1, 2 * 3600};
            return rules;
        }
        if (!Take(',') || !Change(rules.SummerStart) || !Take(',') || !Change(rules.SummerEnd) ||
            !AtEnd()) {
            return std::nullopt;
        }
        return rules;
    }

private:
    [[nodiscard]] bool AtEnd() const { return FPos == FText.size(); }
    [[nodiscard]] char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++FPos;
        return true;
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    // Three letters or more, or any text in angle brackets ("<+0330>").
    bool Name() {
        const std::size_t start = FPos;
        if (Take('<')) {
            while (!AtEnd() && Peek() != '>') ++FPos;
            return Take('>') && FPos - start >= 5;
        }
        while (IsLetter(Peek())) ++FPos;
        return FPos - start >= 3;
    }

    bool Number(unsigned maximum, unsigned& value) {
        if (!IsDigit(Peek())) return false;
        value = 0;
        while (IsDigit(Peek())) {
            value = value * 10 + static_cast<unsigned>(Peek() - '0');
            if (value > maximum) return false;
            ++FPos;
        }
        return true;
    }

    // [+-]hh[:mm[:ss]] as seconds.
    bool Duration(unsigned maxHours, std::int64_t& seconds) {
        const bool negative = Take('-');
        if (!negative) (void)Take('+');
        unsigned hours = 0, minutes = 0, secs = 0;
        if (!Number(maxHours, hours)) return false;
        if (Take(':') && (!Number(59, minutes) || (Take(':') && !Number(59, secs)))) return false;
        seconds = (static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + secs;
        if (negative) seconds = -seconds;
        return true;
    }

    // Jn, n or Mm.w.d, then an optional /time.
    bool Change(TChangeDay& change) {
        using TKind = TChangeDay::TKind;
        if (Take('J')) {
            change.Kind = TKind::JulianNoLeap;
            if (!Number(365, change.Day) || change.Day == 0) return false;
        } else if (Take('M')) {
            change.Kind = TKind::WeekdayOfMonth;
            if (!Number(12, change.Month) || change.Month == 0 || !Take('.') ||
                !Number(5, change.Week) || change.Week == 0 || !Take('.') ||
                !Number(6, change.Weekday)) {
                return false;
            }
        } else {
            change.Kind = TKind::DayOfYear;
            if (!Number(365, change.Day)) return false;
        }
        change.Time = 2 * 3600;
        return !Take('/') || Duration(167, change.Time);
    }

    std::string_view FText;
    std::size_t FPos = 0;
};

TChangeDay ChangeFromSystemTime(const SYSTEMTIME& time) {
    TChangeDay change;
    change.Kind =
        time.wYear == 0 ? TChangeDay::TKind::WeekdayOfMonth : TChangeDay::TKind::DateOfMonth;
    change.Month = time.wMonth;
    change.Week = time.wDay;
    change.Weekday = time.wDayOfWeek;
    change.Day = time.wDay;
    change.Time = (time.wHour * 60 + time.wMinute) * 60 + time.wSecond;
    return change;
}

TZoneRules RulesFromSystem(const TIME_ZONE_INFORMATION& info) {
    TZoneRules rules;
    rules.StandardOffset = -(static_cast<std::int64_t>(info.Bias) + info.StandardBias) * 60;
    rules.HasSummerTime = info.StandardDate.wMonth >= 1 && info.StandardDate.wMonth <= 12 &&
                          info.DaylightDate.wMonth >= 1 && info.DaylightDate.wMonth <= 12;
    if (rules.HasSummerTime) {
        rules.SummerOffset = -(static_cast<std::int64_t>(info.Bias) + info.DaylightBias) * 60;
        rules.SummerStart = ChangeFromSystemTime(info.DaylightDate);
        rules.SummerEnd = ChangeFromSystemTime(info.StandardDate);
    }
    return rules;
}

// The rules of `year`: those of TZ when it holds POSIX rules, else the system's of that year.
// What was read is kept; TZ is looked at again on every call, as the C library looks at it.
class TZoneCache {
public:
    TZoneRules RulesOf(std::int64_t year) {
        const char* tz = std::getenv("TZ");
        const std::string text = tz != nullptr ? tz : "";
        std::lock_guard lock(FMutex);
        if (text != FTzText || !FTzRead) {
            FTzText = text;
            FTzRead = true;
            FTzRules = text.empty() ? std::nullopt : TPosixZoneReader(text).Read();
        }
        if (FTzRules) return *FTzRules;
        // Years the system's information can name; before and after, the nearest one.
        const auto key = static_cast<USHORT>(std::clamp<std::int64_t>(year, 1601, 30827));
        const auto found = FSystemRules.find(key);
        if (found != FSystemRules.end()) return found->second;
        TIME_ZONE_INFORMATION info{};
        if (!GetTimeZoneInformationForYear(key, nullptr, &info) &&
            GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
            info = {};
        }
        return FSystemRules.emplace(key, RulesFromSystem(info)).first->second;
    }

private:
    std::mutex FMutex;
    std::string FTzText;
    bool FTzRead = false;
    std::optional<TZoneRules> FTzRules;
    std::map<USHORT, TZoneRules> FSystemRules;
};

TZoneCache& Zone() {
    static TZoneCache zone;
    return zone;
}

TZoneRules RulesAt(std::int64_t seconds) {
    return Zone().RulesOf(CivilFromDays(FloorDays(seconds)).Year);
}

std::int64_t OffsetAt(std::int64_t utcSeconds) {
    const TZoneRules rules = RulesAt(utcSeconds);
    return OffsetAt(rules, utcSeconds,
                    CivilFromDays(FloorDays(utcSeconds + rules.StandardOffset)).Year);
}

}  // namespace

std::optional<std::int64_t> LocalSecondsFromUtc(std::int64_t utcSeconds) {
    return utcSeconds + OffsetAt(utcSeconds);
}

std::optional<std::int64_t> UtcFromLocalSeconds(std::int64_t localSeconds) {
    const TZoneRules rules = RulesAt(localSeconds);
    const std::int64_t summer = rules.HasSummerTime ? rules.SummerOffset : rules.StandardOffset;
    const std::int64_t smaller = std::min(rules.StandardOffset, summer);
    const std::int64_t larger = std::max(rules.StandardOffset, summer);
    // A reading the clock showed twice is the first of the two moments; one it skipped takes the
    // offset before the change, the smaller one.
    if (OffsetAt(localSeconds - larger) == larger) return localSeconds - larger;
    return localSeconds - smaller;
}

}  // namespace lyra::detail

namespace lyra {

// No zone file is looked at again on every conversion here: nothing to do.
void KeepSystemZoneForProcess() noexcept {}

}  // namespace lyra
