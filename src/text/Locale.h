// The user's regional settings for numbers, dates and times, and text formatted by them. On POSIX
// systems: the locale the environment names (LC_ALL, then LC_<category>, then LANG), opened with
// newlocale() so that the process's global locale is never touched (Locale_posix.cpp); on Windows:
// the user's regional settings (Locale_win.cpp). TNumberFormat::FromUserLocale and
// TDateFormat::FromUserLocale are defined there too.
// Thread affinity: any thread. What is read from the system is read once per process.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace lyra::detail {

// `pattern` (strftime's conversions) applied to `tm` with the names of months, days and day halves
// of the user's locale, as UTF-8. Empty for an empty pattern or an output longer than any date.
[[nodiscard]] std::string FormatTmInUserLocale(std::string_view pattern, const std::tm& tm);

}  // namespace lyra::detail

namespace lyra {

// `text` in lower case as UTF-16, code unit by code unit, by the system's own Unicode rules (for
// comparing folder names without regard to case, as the system compares them).
[[nodiscard]] std::u16string LowerCaseUtf16(std::string_view text);

}  // namespace lyra
