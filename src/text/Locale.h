// The user's locale as the POSIX environment names it (LC_ALL, then LC_<category>, then LANG),
// opened with newlocale() so that the process's global locale is never touched, and its texts
// converted to UTF-8. Used for the separators of numbers and the short date and time formats.
// Thread affinity: any thread. The locale objects are made once per process and never freed.
#pragma once

#include <langinfo.h>
#include <locale.h>
#include <string>

namespace lyra::detail {

// The user's locale for one category (LC_NUMERIC_MASK or LC_TIME_MASK). A locale that is not
// installed gives the "C" locale.
[[nodiscard]] locale_t UserLocale(int categoryMask);

// nl_langinfo_l(item) of `locale` as UTF-8. Text in a single-byte code set other than UTF-8 is
// taken as ISO 8859-1, which agrees with the other Western code sets on the few characters that
// separators and date formats use (the no-break space above all).
[[nodiscard]] std::string LocaleInfo(locale_t locale, nl_item item);

// `text` from `locale`'s code set as UTF-8, by the same rule.
[[nodiscard]] std::string LocaleTextToUtf8(locale_t locale, const std::string& text);

}  // namespace lyra::detail
