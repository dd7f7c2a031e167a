/*
 * Converts text between UTF-8 and UTF-16 through the Windows conversion calls, rewrites absolute
 * drive and UNC paths into the long "\\?\" form, and wraps a Windows error number as a
 * std::error_code. Wide and Narrow each call Windows twice: first with no buffer to learn the
 * length, then to fill a string of exactly that length. Win32Path replaces '/' first, so its root
 * tests and its part loop only ever see backslashes.
 */
#include "text/WinApi.h"

#include <algorithm>
#include <limits>

namespace lyra::win {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The Windows calls take an int count, so a longer input gives an empty result rather than a
    // cut one; so do an empty input and a failed length query.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int length = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, result.data(), needed);
    return result;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    if (utf16.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int length = static_cast<int>(utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, result.data(), needed, nullptr,
                            nullptr);
    }
    return result;
}

std::wstring Win32Path(const std::filesystem::path& path) {
    std::wstring text = path.wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
    // The size test keeps a bare "\\" from counting as a UNC root.
    const bool unc = text.size() > 2 && text.starts_with(L"\\\\");
    const bool drive =
        text.size() >= 3 &&
        ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
        text[1] == L':' && text[2] == L'\\';
    if (!unc && !drive) return text;
    // The root ("C:" or "\\server\share") stays; "." and ".." below it are resolved, and empty
    // parts dropped.
    std::size_t rootEnd = 2;
    if (unc) {
        const std::size_t server = text.find(L'\\', 2);
        // Example: for "\\srv\share\d", server is 5 and rootEnd is 11, so the root is
        // "\\srv\share"; with no second separator the whole text is the root.
        rootEnd = server == std::wstring::npos ? text.size() : text.find(L'\\', server + 1);
        if (rootEnd == std::wstring::npos) rootEnd = text.size();
    }
    std::wstring result =
        unc ? L"\\\\?\\UNC\\" + text.substr(2, rootEnd - 2) : L"\\\\?\\" + text.substr(0, rootEnd);
    // ".." can never cut into the root, because nothing at or before base is removed.
    const std::size_t base = result.size();
    std::size_t start = rootEnd;
    while (start < text.size()) {
        // The search starts past the separator at start, so each part lies between two
        // backslashes. Example: "C:\a\.\b\..\c" gives parts a, ., b, .. and c, and the result
        // "\\?\C:\a\c".
        std::size_t end = text.find(L'\\', start + 1);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring_view part = std::wstring_view(text).substr(start + 1, end - start - 1);
        if (part == L"..") {
            const std::size_t last = result.rfind(L'\\');
            if (last != std::wstring::npos && last >= base) result.resize(last);
        } else if (!part.empty() && part != L".") {
            result += L'\\';
            result += part;
        }
        start = end;
    }
    // A trailing separator (a folder) stays, and so does the root's.
    if (text.back() == L'\\' || result.size() == base) result += L'\\';
    return result;
}

std::error_code LastError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

}  // namespace lyra::win
