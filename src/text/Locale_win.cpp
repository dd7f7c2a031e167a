// Locale.h on Windows: the separators and the short date and time formats of the user's regional
// settings (GetLocaleInfoEx), the formats turned from Windows' pictures ("dd/MM/yyyy", "HH:mm")
// into strftime's conversions.
#include <string>

#include "text/Locale.h"
#include "text/OleDate.h"
#include "text/Unicode.h"
#include "text/Utility.h"
#include "text/WinApi.h"

namespace lyra::detail {
namespace {

std::string UserLocaleInfo(LCTYPE item) {
    wchar_t buffer[128] = {};
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buffer, 128);
    if (length <= 1) return {};
    return win::Narrow(std::wstring_view(buffer, static_cast<std::size_t>(length - 1)));
}

// A Windows date or time picture as a strftime pattern: runs of d, M, y, H, h, m, s and t become
// the matching conversions, text in single quotes is kept as it is, every other character too.
std::string PatternFromPicture(const std::string& picture) {
    std::string pattern;
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        if (c == '\'') {
            const std::size_t end = picture.find('\'', i + 1);
            const std::string literal =
                picture.substr(i + 1, (end == std::string::npos ? picture.size() : end) - i - 1);
            for (const char l : literal) pattern += l == '%' ? std::string("%%") : std::string(1, l);
            i = end == std::string::npos ? picture.size() : end + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        switch (c) {
            case 'd': pattern += run >= 4 ? "%A" : run == 3 ? "%a" : "%d"; break;
            case 'M': pattern += run >= 4 ? "%B" : run == 3 ? "%b" : "%m"; break;
            case 'y': pattern += run >= 3 ? "%Y" : "%y"; break;
            case 'H': pattern += "%H"; break;
            case 'h': pattern += "%I"; break;
            case 'm': pattern += "%M"; break;
            case 's': pattern += "%S"; break;
            case 't': pattern += "%p"; break;
            case '%': pattern += std::string(run * 2, '%'); break;
            default: pattern += picture.substr(i, run); break;
        }
        i += run;
    }
    return pattern;
}

}  // namespace

std::string FormatTmInUserLocale(std::string_view pattern, const std::tm& tm) {
    if (pattern.empty()) return {};
    const std::wstring wide = win::Wide(pattern);
    for (std::size_t capacity = 64; capacity <= 4096; capacity *= 4) {
        std::wstring buffer(capacity, L'\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const std::size_t length = std::wcsftime(buffer.data(), buffer.size(), wide.c_str(), &tm);
#pragma GCC diagnostic pop
        if (length != 0) return win::Narrow(std::wstring_view(buffer.data(), length));
    }
    return {};
}

}  // namespace lyra::detail

namespace lyra {

std::u16string LowerCaseUtf16(std::string_view text) {
    std::u16string wide = Utf8ToUtf16(text);
    if (!wide.empty()) {
        CharLowerBuffW(reinterpret_cast<wchar_t*>(wide.data()), static_cast<DWORD>(wide.size()));
    }
    return wide;
}

const TNumberFormat& TNumberFormat::FromUserLocale() {
    static const TNumberFormat format = [] {
        TNumberFormat result;
        result.ThousandSeparator = detail::UserLocaleInfo(LOCALE_STHOUSAND);
        result.DecimalSeparator = detail::UserLocaleInfo(LOCALE_SDECIMAL);
        if (result.DecimalSeparator.empty()) result.DecimalSeparator = ".";
        return result;
    }();
    return format;
}

const TDateFormat& TDateFormat::FromUserLocale() {
    static const TDateFormat format = [] {
        TDateFormat result;
        const std::string date = detail::UserLocaleInfo(LOCALE_SSHORTDATE);
        if (!date.empty()) result.ShortDate = detail::PatternFromPicture(date);
        const std::string time = detail::UserLocaleInfo(LOCALE_SSHORTTIME);
        if (!time.empty()) result.ShortTime = detail::PatternFromPicture(time);
        return result;
    }();
    return format;
}

// The system's default language, exactly as Windows names it (French of France only is French).
std::int32_t TUtility::GetDefaultLangId() {
    constexpr LANGID kFrenchFrance = 0x040C;
    return GetSystemDefaultLangID() == kFrenchFrance ? 1036 : 1033;
}

}  // namespace lyra
