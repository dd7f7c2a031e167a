#include "itunes/standin/Dates.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "text/OleDate.h"

namespace lyra::standin {

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (valid for every year of the format).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}
}  // namespace

std::int64_t LocalOffset(std::int64_t utcSeconds) {
    const auto time = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return 0;
    // The local reading taken as UTC, less the moment itself.
    const std::int64_t localAsUtc =
        DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return localAsUtc - utcSeconds;
}

std::int64_t UtcFromLocalSeconds(std::int64_t localSeconds) {
    // The offset at the local reading taken as UTC is right except near a change of offset; one
    // more step settles it.
    const std::int64_t guess = localSeconds - LocalOffset(localSeconds);
    return localSeconds - LocalOffset(guess);
}

double OleDateFromUtc(std::int64_t utcSeconds) {
    return OleDateFromTimePoint(
        std::chrono::system_clock::from_time_t(static_cast<std::time_t>(utcSeconds)));
}

std::int64_t UtcFromOleDate(double oleDate) {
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
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatIsoUtc(std::int64_t utcSeconds) {
    const auto time = static_cast<std::time_t>(utcSeconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    const int year = utc.tm_year + 1900;
    if (year < 0 || year > 9999) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        return text;
    }
    // The common case digit by digit: a library writes one of these per date of every track.
    std::string text = "0000-00-00T00:00:00Z";
    const auto put = [&text](std::size_t at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    put(5, utc.tm_mon + 1, 2);
    put(8, utc.tm_mday, 2);
    put(11, utc.tm_hour, 2);
    put(14, utc.tm_min, 2);
    put(17, utc.tm_sec, 2);
    return text;
}

}  // namespace lyra::standin
