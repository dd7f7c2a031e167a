/*
 * Reads the user's number separators from the locale the environment names. The locale is opened
 * with newlocale for one category and kept for the life of the process. UserLocale supplies the
 * locale object, LocaleInfo asks nl_langinfo_l for one item and passes the answer through
 * LocaleTextToUtf8, and TNumberFormat::FromUserLocale builds its result once from these.
 */
#include "text/Locale.h"

#include <cstring>

#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra::detail {
namespace {

locale_t MakeUserLocale(int categoryMask) {
    // An empty name takes the locale from the environment; if it names one that is not installed,
    // newlocale fails and "C" is tried, and the result can still be null, which LocaleInfo checks.
    locale_t locale = newlocale(categoryMask, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        locale = newlocale(categoryMask, "C", static_cast<locale_t>(nullptr));
    }
    return locale;
}

}  // namespace

locale_t UserLocale(int categoryMask) {
    // One object per category the program asks for; made on first use (thread-safe).
    if (categoryMask == LC_TIME_MASK) {
        static const locale_t timeLocale = MakeUserLocale(LC_TIME_MASK);
        return timeLocale;
    }
    static const locale_t numericLocale = MakeUserLocale(LC_NUMERIC_MASK);
    return numericLocale;
}

std::string LocaleTextToUtf8(locale_t locale, const std::string& text) {
    // Text that is already valid UTF-8, plain ASCII included, comes back unchanged whatever the
    // code set.
    if (IsValidUtf8(text)) return text;
    const char* codeSet = nl_langinfo_l(CODESET, locale);
    if (codeSet != nullptr && std::strcmp(codeSet, "UTF-8") == 0) {
        return Utf16ToUtf8(Utf8ToUtf16(text));  // broken bytes become U+FFFD
    }
    std::string converted;
    // Each byte becomes the code point of the same value: byte 0xE9 becomes the two bytes C3 A9.
    for (const unsigned char byte : text) AppendUtf8(converted, byte);
    return converted;
}

std::string LocaleInfo(locale_t locale, nl_item item) {
    if (locale == static_cast<locale_t>(nullptr)) return {};
    const char* text = nl_langinfo_l(item, locale);
    return text == nullptr ? std::string() : LocaleTextToUtf8(locale, text);
}

}  // namespace lyra::detail

namespace lyra {

const TNumberFormat& TNumberFormat::FromUserLocale() {
    static const TNumberFormat format = [] {
        locale_t locale = detail::UserLocale(LC_NUMERIC_MASK);
        TNumberFormat result;
        result.ThousandSeparator = detail::LocaleInfo(locale, THOUSEP);
        result.DecimalSeparator = detail::LocaleInfo(locale, RADIXCHAR);
        // An empty THOUSEP stays empty (no grouping), but the decimal separator is never left
        // empty.
        if (result.DecimalSeparator.empty()) result.DecimalSeparator = ".";
        return result;
    }();
    return format;
}

}  // namespace lyra
