// Locale.h on POSIX systems: the locale the environment names, opened with newlocale() so that the
// process's global locale is never touched, and its texts converted to UTF-8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>

#include "text/Locale.h"
#include "text/OleDate.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra::detail {
namespace {

locale_t MakeUserLocale(int categoryMask) {
    locale_t locale = newlocale(categoryMask, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        locale = newlocale(categoryMask, "C", static_cast<locale_t>(nullptr));
    }
    return locale;
}

// The user's locale for one category (LC_NUMERIC_MASK or LC_TIME_MASK). A locale that is not
// installed gives the "C" locale.
locale_t UserLocale(int categoryMask) {
    // One object per category the program asks for; made on first use (thread-safe).
    if (categoryMask == LC_TIME_MASK) {
        static const locale_t timeLocale = MakeUserLocale(LC_TIME_MASK);
        return timeLocale;
    }
    static const locale_t numericLocale = MakeUserLocale(LC_NUMERIC_MASK);
    return numericLocale;
}

// `text` from `locale`'s code set as UTF-8. Text in a single-byte code set other than UTF-8 is
// taken as ISO 8859-1, which agrees with the other Western code sets on the few characters that
// separators and date formats use (the no-break space above all).
std::string LocaleTextToUtf8(locale_t locale, const std::string& text) {
    if (IsValidUtf8(text)) return text;
    const char* codeSet = nl_langinfo_l(CODESET, locale);
    if (codeSet != nullptr && std::strcmp(codeSet, "UTF-8") == 0) {
        return Utf16ToUtf8(Utf8ToUtf16(text));  // broken bytes become U+FFFD
    }
    std::string converted;
    for (const unsigned char byte : text) AppendUtf8(converted, byte);
    return converted;
}

// nl_langinfo_l(item) of `locale` as UTF-8.
std::string LocaleInfo(locale_t locale, nl_item item) {
    if (locale == static_cast<locale_t>(nullptr)) return {};
    const char* text = nl_langinfo_l(item, locale);
    return text == nullptr ? std::string() : LocaleTextToUtf8(locale, text);
}

// The locale's time format without its seconds: "%H:%M:%S" becomes "%H:%M", "%r" (the 12-hour
// form) and "%T" are expanded first.
std::string TimeWithoutSeconds(locale_t locale) {
    std::string pattern = LocaleInfo(locale, T_FMT);
    const std::string ampm = LocaleInfo(locale, T_FMT_AMPM);
    const auto replace = [&pattern](std::string_view from, std::string_view to) {
        for (std::size_t at = pattern.find(from); at != std::string::npos;
             at = pattern.find(from, at + to.size())) {
            pattern.replace(at, from.size(), to);
        }
    };
    replace("%r", ampm.empty() ? "%I:%M:%S %p" : ampm);
    replace("%T", "%H:%M:%S");
    for (std::size_t at = pattern.find("%S"); at != std::string::npos; at = pattern.find("%S")) {
        std::size_t from = at;
        if (from > 0 && (pattern[from - 1] == ':' || pattern[from - 1] == '.')) --from;
        pattern.erase(from, at + 2 - from);
    }
    return pattern.empty() ? "%H:%M" : pattern;
}

}  // namespace

std::string FormatTmInUserLocale(std::string_view pattern, const std::tm& tm) {
    locale_t locale = UserLocale(LC_TIME_MASK);
    if (pattern.empty() || locale == static_cast<locale_t>(nullptr)) return {};
    const std::string patternText(pattern);
    for (std::size_t capacity = 64; capacity <= 4096; capacity *= 4) {
        std::string buffer(capacity, '\0');
        // The pattern is data (the user's locale or the caller's format), not a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const std::size_t length =
            strftime_l(buffer.data(), buffer.size(), patternText.c_str(), &tm, locale);
#pragma GCC diagnostic pop
        if (length != 0) {
            buffer.resize(length);
            return LocaleTextToUtf8(locale, buffer);
        }
    }
    return {};  // empty output, or longer than any date text
}

}  // namespace lyra::detail

namespace lyra {

std::u16string LowerCaseUtf16(std::string_view text) {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::u16string wide = Utf8ToUtf16(text);
    for (char16_t& c : wide) {
        c = static_cast<char16_t>(locale != nullptr ? ::towlower_l(c, locale) : std::towlower(c));
    }
    return wide;
}

const TNumberFormat& TNumberFormat::FromUserLocale() {
    static const TNumberFormat format = [] {
        locale_t locale = detail::UserLocale(LC_NUMERIC_MASK);
        TNumberFormat result;
        result.ThousandSeparator = detail::LocaleInfo(locale, THOUSEP);
        result.DecimalSeparator = detail::LocaleInfo(locale, RADIXCHAR);
        if (result.DecimalSeparator.empty()) result.DecimalSeparator = ".";
        return result;
    }();
    return format;
}

const TDateFormat& TDateFormat::FromUserLocale() {
    static const TDateFormat format = [] {
        locale_t locale = detail::UserLocale(LC_TIME_MASK);
        TDateFormat result;
        if (locale == static_cast<locale_t>(nullptr)) return result;
        const std::string date = detail::LocaleInfo(locale, D_FMT);
        if (!date.empty()) result.ShortDate = date;
        result.ShortTime = detail::TimeWithoutSeconds(locale);
        return result;
    }();
    return format;
}

// The system's language: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::int32_t TUtility::GetDefaultLangId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return LanguageIdFromLocale(value);
    }
    return LanguageIdFromLocale("");
}

}  // namespace lyra
