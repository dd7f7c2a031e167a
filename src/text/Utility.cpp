#include "text/Utility.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "text/PathText.h"
#include "text/TextTable.h"
#include "text/Unicode.h"

namespace lyra {
namespace {

constexpr std::int32_t kLangEnglish = 1033;
constexpr std::int32_t kLangFrench = 1036;
constexpr std::int32_t kLangChinese = 2052;

// Written by the front end, read by every thread that fetches a text.
std::atomic<std::int32_t> gLanguageId{kLangEnglish};

// Position of every key in the table, built on first use.
const std::unordered_map<std::string_view, std::size_t>& KeyIndex() {
    static const auto index = [] {
        std::unordered_map<std::string_view, std::size_t> map;
        const auto rows = detail::TextRows();
        for (std::size_t i = 0; i < rows.size(); ++i) map.emplace(rows[i].Key, i);
        return map;
    }();
    return index;
}

void ReplaceAll(std::string& text, std::string_view marker, std::string_view value) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

// `text` with the markers of composed texts replaced; a text without "{" is returned as it is.
std::string Compose(std::string_view text) {
    std::string result(text);
    if (result.find('{') == std::string::npos) return result;
    ReplaceAll(result, detail::kProductNameMarker, TUtility::GetProductName());
    ReplaceAll(result, detail::kCompanyNameMarker, TUtility::GetCompanyName());
    if (result.find(detail::kVersionMarker) != std::string::npos) {
        ReplaceAll(result, detail::kVersionMarker, TUtility::GetProgramVersion());
    }
    return result;
}

// value * 100 rounded half away from zero, for a finite value >= 0 with value * 100 < 2^63.
// A plain multiplication may round the exact product onto or across a half: the fused
// multiply-add gives the rounding error, which decides the direction at an exact half.
std::uint64_t RoundedHundredths(double value) {
    const double scaled = value * 100.0;
    const double error = std::fma(value, 100.0, -scaled);  // exact product = scaled + error
    double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (fraction > 0.5 || (fraction == 0.5 && error >= 0)) whole += 1;
    return static_cast<std::uint64_t>(whole);
}

void AppendGrouped(std::string& out, const std::string& digits, const std::string& separator) {
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
}

// "%.2n": two decimals, rounded, thousands grouped.
std::string FormatNumber(double value, const TNumberFormat& format) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    const double magnitude = std::fabs(value);
    std::string digits;
    std::uint64_t hundredths = 0;
    if (magnitude < 9.0e15) {
        const std::uint64_t cents = RoundedHundredths(magnitude);
        digits = std::to_string(cents / 100);
        hundredths = cents % 100;
    } else {
        // No fraction is left at this size; print the whole part exactly.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
        digits = buffer;
    }
    std::string result;
    if (value < 0 && (digits != "0" || hundredths != 0)) result += '-';
    AppendGrouped(result, digits, format.ThousandSeparator);
    result += format.DecimalSeparator;
    result += static_cast<char>('0' + hundredths / 10);
    result += static_cast<char>('0' + hundredths % 10);
    return result;
}

// The UTF-16 code units that the well-formed UTF-8 `text` takes.
std::size_t Utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0U) != 0x80U) units += byte >= 0xF0 ? 2 : 1;  // a lead byte
    }
    return units;
}

bool Fits(std::string_view text, const TNameLimit& limit) {
    return text.size() <= limit.Bytes && Utf16Units(text) <= limit.Utf16Units;
}

// The length in bytes of the longest start of `text` made of whole characters that takes at most
// `bytes` bytes and `units` UTF-16 code units.
std::size_t FittingPrefix(std::string_view text, std::size_t bytes, std::size_t units) {
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = NextCodePoint(text, next);
        const std::size_t width = c >= 0x10000 ? 2 : 1;
        if (next > bytes || used + width > units) break;
        used += width;
        pos = next;
    }
    return pos;
}

// Removes the dots and spaces at the end of `name`.
void StripTrailingDotsAndSpaces(std::string& name) {
    const std::size_t end = name.find_last_not_of(". ");
    name.erase(end == std::string::npos ? 0 : end + 1);
}

bool EqualsAsciiNoCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// The length of the device name that `name` starts with when Windows reserves it (the part before
// the first dot, spaces at its end left out), else 0.
std::size_t ReservedDeviceLength(std::string_view name) {
    std::string_view device = name.substr(0, name.find('.'));
    device = device.substr(0, device.find_last_not_of(' ') + 1);
    for (const std::string_view reserved : {"CON", "PRN", "AUX", "NUL"}) {
        if (EqualsAsciiNoCase(device, reserved)) return device.size();
    }
    if (device.size() < 4) return 0;
    const std::string_view prefix = device.substr(0, 3);
    if (!EqualsAsciiNoCase(prefix, "COM") && !EqualsAsciiNoCase(prefix, "LPT")) return 0;
    const std::string_view number = device.substr(3);
    const bool digit = number.size() == 1 && number[0] >= '1' && number[0] <= '9';
    // Superscript one, two and three (U+00B9, U+00B2, U+00B3) name the same ports.
    const bool superscript = number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
    return digit || superscript ? device.size() : 0;
}

// `name` cut to `limit`, between characters, keeping a short extension.
std::string CutName(std::string_view name, const TNameLimit& limit) {
    constexpr std::size_t kMaxExtension = 16;  // the dot included
    const std::size_t dot = name.rfind('.');
    std::string_view extension;
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxExtension &&
        name.find(' ', dot) == std::string_view::npos &&
        Fits(name.substr(dot), {limit.Bytes / 2, limit.Utf16Units / 2})) {
        extension = name.substr(dot);
    }
    const std::string_view base = name.substr(0, name.size() - extension.size());
    const std::size_t kept = FittingPrefix(base, limit.Bytes - extension.size(),
                                           limit.Utf16Units - Utf16Units(extension));
    std::string cut(base.substr(0, kept));
    cut += extension;
    return cut;
}

// `name` (trailing dots and spaces removed) with "_" after a device name that Windows reserves.
void MarkReservedName(std::string& name) {
    if (const std::size_t length = ReservedDeviceLength(name); length != 0) {
        name.insert(length, "_");
    }
}

bool IsPathSeparator(char c) {
    return c == '/' || c == ':' ||
           c == static_cast<char>(std::filesystem::path::preferred_separator);
}

// True when something that is not a directory exists at `path` (a dangling link counts).
bool FileExists(const std::filesystem::path& path) {
    std::error_code error;
    const auto linkStatus = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(linkStatus)) return false;
    const auto targetStatus = std::filesystem::status(path, error);
    return error || !std::filesystem::is_directory(targetStatus);
}

}  // namespace

// --- Text table ------------------------------------------------------------------------------

std::string TUtility::GetString(std::string_view key) { return GetString(key, LanguageId()); }

std::string TUtility::GetString(std::string_view key, std::int32_t languageId) {
    const auto& index = KeyIndex();
    const auto found = index.find(key);
    if (found == index.end()) return {};
    const detail::TTextRow& row = detail::TextRows()[found->second];
    switch (languageId & 0xFFFF) {
        case kLangChinese:
            return Compose(row.Chinese);
        case kLangFrench:
            return Compose(row.French);
        default:
            return Compose(row.English);
    }
}

const std::vector<std::string_view>& TUtility::Keys() {
    static const auto keys = [] {
        std::vector<std::string_view> list;
        for (const detail::TTextRow& row : detail::TextRows()) list.push_back(row.Key);
        return list;
    }();
    return keys;
}

std::int32_t TUtility::LanguageId() { return gLanguageId.load(std::memory_order_relaxed); }

void TUtility::SetLanguageId(std::int32_t languageId) {
    gLanguageId.store(languageId, std::memory_order_relaxed);
}

std::int32_t TUtility::LanguageIdFromLocale(std::string_view localeName) {
    // language[_territory][.codeset][@modifier]
    const std::size_t end = localeName.find_first_of(".@");
    const std::string_view languageAndTerritory = localeName.substr(0, end);
    return languageAndTerritory == "fr_FR" ? kLangFrench : kLangEnglish;
}

std::string TUtility::Format(std::string_view text, const std::vector<std::string>& args) {
    std::string result;
    result.reserve(text.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                if (next < args.size()) result += args[next];
                ++next;
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                result += '%';
                ++i;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// --- Names -----------------------------------------------------------------------------------

std::string TUtility::GetCompanyName() { return "Quorvel, Inc."; }
std::string TUtility::GetProductName() { return "Quorvel Lyrasafe"; }
std::string TUtility::GetBriefProductName() { return "Lyrasafe"; }

// --- Sizes and file names --------------------------------------------------------------------

std::string TUtility::GetSizeString(double bytes) {
    return GetSizeString(bytes, TNumberFormat::FromUserLocale());
}

std::string TUtility::GetSizeString(double bytes, const TNumberFormat& format) {
    constexpr double kMegabyte = 1024.0 * 1024.0;
    if (std::isnan(bytes) || bytes < 0) return "?";
    if (bytes > kMegabyte) return FormatNumber(bytes / 1024.0 / 1024.0, format) + " M";
    return FormatNumber(bytes / 1024.0, format) + " K";
}

std::filesystem::path TUtility::CheckRepeateName(const std::filesystem::path& path) {
    if (!FileExists(path)) return path;
    const std::string text = PathToUtf8(path);
    const std::size_t dot = text.rfind('.');
    std::size_t lastSeparator = std::string::npos;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (IsPathSeparator(text[i])) {
            lastSeparator = i;
            break;
        }
    }
    const bool hasExtension =
        dot != std::string::npos && (lastSeparator == std::string::npos || dot > lastSeparator);
    const std::string base = hasExtension ? text.substr(0, dot) : text;
    const std::string extension = hasExtension ? text.substr(dot) : std::string();
    // The name part of the base, which gives way when the number would not fit.
    const std::size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    const std::string_view folder = std::string_view(base).substr(0, nameStart);
    const std::string_view name = std::string_view(base).substr(nameStart);
    const TNameLimit limit;
    for (std::uint64_t n = 1;; ++n) {
        const std::string suffix = "-" + std::to_string(n) + extension;
        std::string_view kept = name;
        if (suffix.size() < limit.Bytes && !Fits(std::string(name) + suffix, limit)) {
            kept = name.substr(0, FittingPrefix(name, limit.Bytes - suffix.size(),
                                                limit.Utf16Units - Utf16Units(suffix)));
        }
        std::filesystem::path candidate =
            PathFromUtf8(std::string(folder) + std::string(kept) + suffix);
        if (!FileExists(candidate)) return candidate;
    }
}

std::string TUtility::CleanPath(std::string_view text) {
    // The characters that Windows forbids in file names. Bytes of multi-byte UTF-8 characters are
    // all above 0x7F, so removing these bytes never splits a character.
    constexpr std::string_view kForbidden = "/\\:*?\"<>|";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (kForbidden.find(c) == std::string_view::npos) result += c;
    }
    return result;
}

std::string TUtility::CleanFileName(std::string_view text, TNameLimit limit) {
    // Room for one character and a device name's mark, whatever the caller asks.
    limit.Bytes = std::max<std::size_t>(limit.Bytes, 8);
    limit.Utf16Units = std::max<std::size_t>(limit.Utf16Units, 8);
    constexpr std::u32string_view kForbidden = U"/\\:*?\"<>|";
    std::string name;
    name.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = NextCodePoint(text, pos);
        if (kForbidden.find(c) != std::u32string_view::npos) continue;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            name += ' ';
        } else {
            AppendUtf8(name, c);
        }
    }
    StripTrailingDotsAndSpaces(name);
    MarkReservedName(name);
    if (Fits(name, limit)) return name;
    // Too long: cut, and look at the end and the device name again (a cut can end in a space or
    // leave a device name). A mark that no longer fits takes the place of the last character.
    for (TNameLimit room = limit;; --room.Bytes, --room.Utf16Units) {
        std::string cut = CutName(name, room);
        StripTrailingDotsAndSpaces(cut);
        MarkReservedName(cut);
        if (cut.empty() || Fits(cut, limit)) return cut;
    }
}

std::string TUtility::Abbreviate(std::string_view text, std::size_t maxBytes) {
    constexpr std::string_view kEllipsis = "\u2026";
    if (text.size() <= maxBytes) return std::string(text);
    if (maxBytes < kEllipsis.size()) return std::string(kEllipsis);
    const std::size_t kept =
        FittingPrefix(text, maxBytes - kEllipsis.size(), std::numeric_limits<std::size_t>::max());
    std::string result(text.substr(0, kept));
    result += kEllipsis;
    return result;
}

}  // namespace lyra
