// The product version of a Windows executable, from its version resource: the first translation
// of "\VarFileInfo\Translation", then "StringFileInfo\<language><code page>\ProductVersion".
#include <cstdio>
#include <cstring>
#include <vector>

#include "text/Utility.h"
#include "text/WinApi.h"

namespace lyra {

std::string TUtility::GetFileVersion(const std::filesystem::path& path) {
    // The long form: the program may live past 260 characters.
    const std::wstring name = win::Win32Path(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<std::uint8_t> data(size, 0);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, data.data())) return {};
    void* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translation, &length) ||
        translation == nullptr || length < 4) {
        return {};
    }
    WORD pair[2] = {};
    std::memcpy(pair, translation, sizeof pair);
    wchar_t key[64] = {};
    std::swprintf(key, 64, L"StringFileInfo\\%.4X%.4X\\ProductVersion", unsigned{pair[0]},
                  unsigned{pair[1]});
    void* value = nullptr;
    if (!VerQueryValueW(data.data(), key, &value, &length) || value == nullptr || length == 0) {
        return {};
    }
    std::wstring_view text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return win::Narrow(text);
}

const std::string& TUtility::GetProgramVersion() {
    static const std::string version = GetFileVersion(GetProgramPath());
    return version;
}

}  // namespace lyra
