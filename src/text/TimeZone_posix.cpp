// text/TimeZone.h on POSIX systems: localtime_r and mktime, which follow TZ.
#include <cstdlib>
#include <ctime>

#include "text/TimeZone.h"

namespace lyra::detail {

std::optional<std::int64_t> LocalSecondsFromUtc(std::int64_t utcSeconds) {
    const auto time = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return std::nullopt;
    if (local.tm_sec == 60) local.tm_sec = 59;  // a leap second stays in its minute
    return static_cast<std::int64_t>(timegm(&local));
}

std::optional<std::int64_t> UtcFromLocalSeconds(std::int64_t localSeconds) {
    const auto reading = static_cast<std::time_t>(localSeconds);
    std::tm local{};
    if (gmtime_r(&reading, &local) == nullptr) return std::nullopt;
    local.tm_isdst = -1;
    const int year = local.tm_year + 1900;
    const std::time_t time = std::mktime(&local);
    // -1 is also the last second of 1969 in UTC.
    if (time == static_cast<std::time_t>(-1) && year != 1969 && year != 1970) return std::nullopt;
    return static_cast<std::int64_t>(time);
}

}  // namespace lyra::detail

namespace lyra {

void KeepSystemZoneForProcess() noexcept {
    if (std::getenv("TZ") != nullptr) return;
    // The file the C library reads when TZ is not set.
    (void)::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

}  // namespace lyra
