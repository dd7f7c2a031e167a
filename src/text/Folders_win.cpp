// The folders the program uses on Windows: the data folder under the common application data
// folder (CSIDL_COMMON_APPDATA), where the settings file lives too; the user's documents folder
// (CSIDL_PERSONAL); the program's own file; the free space of the volume that will hold a path.
#include "text/WinApi.h"  // first: <shlobj.h> needs <windows.h>

#include <shlobj.h>

#include "text/Error.h"
#include "text/Utility.h"

namespace lyra {
namespace {

std::filesystem::path SpecialFolder(int csidl, const char* what) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) {
        throw ELyraError(std::string("cannot tell the ") + what + " folder");
    }
    return std::filesystem::path(path);
}

// The root of the drive that holds `path` as GetDiskFreeSpaceExW wants it: "D:\" for D:\Music\x,
// "\\server\share\" for a network path; empty when the path has neither.
std::wstring DriveRoot(const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    if (text.size() >= 2 && text[1] == L':') return text.substr(0, 2) + L"\\";
    if (text.size() > 2 && (text[0] == L'\\' || text[0] == L'/') &&
        (text[1] == L'\\' || text[1] == L'/')) {
        const std::size_t server = text.find_first_of(L"\\/", 2);
        if (server == std::wstring::npos) return {};
        std::size_t share = text.find_first_of(L"\\/", server + 1);
        if (share == std::wstring::npos) share = text.size();
        std::wstring root = text.substr(0, share) + L"\\";
        for (wchar_t& c : root) {
            if (c == L'/') c = L'\\';
        }
        return root;
    }
    return {};
}

}  // namespace

std::filesystem::path TUtility::GetDataFolder() {
    return SpecialFolder(CSIDL_COMMON_APPDATA, "common application data") /
           std::filesystem::path(win::Wide(GetProductName()));
}

std::filesystem::path TUtility::GetConfigFolder() { return GetDataFolder(); }

// Earlier versions kept their files in this very folder: there is nothing to move.
std::filesystem::path TUtility::GetEarlierDataFolder() { return GetDataFolder(); }

std::filesystem::path TUtility::GetDocumentsFolder() {
    return SpecialFolder(CSIDL_PERSONAL, "documents");
}

std::filesystem::path TUtility::GetDefaultBackupFolder() {
    return GetDocumentsFolder() / std::filesystem::path(win::Wide(GetProductName()));
}

std::filesystem::path TUtility::GetProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

double TUtility::GetFreeSpace(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = path.empty() ? std::filesystem::current_path(error)
                                                        : std::filesystem::absolute(path, error);
    if (error) return 0;
    ULARGE_INTEGER available{};
    // The nearest folder that exists, in the long form (it may lie past 260 characters): a drive
    // mounted in a folder has room of its own, and so has a file system mounted below Wine's
    // "Z:\".
    std::filesystem::path folder = absolute.lexically_normal();
    for (;;) {
        std::wstring name = win::Win32Path(folder);
        if (!name.empty() && name.back() != L'\\') name += L'\\';
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) {
                return static_cast<double>(available.QuadPart);
            }
            break;
        }
        const std::filesystem::path parent = folder.parent_path();
        if (!folder.has_relative_path() || parent == folder) break;
        folder = parent;
    }
    // When no folder on the way answers (access refused), its drive's root.
    const std::wstring root = DriveRoot(absolute);
    if (root.empty() || !GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return 0;
    return static_cast<double>(available.QuadPart);
}

}  // namespace lyra
