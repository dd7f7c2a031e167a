// The folders the program uses on POSIX systems, following the XDG base and user directory rules
// (settings in $XDG_CONFIG_HOME/lyrasafe, data in $XDG_DATA_HOME/lyrasafe), and the free space of
// the file system that will hold a path.
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "text/Error.h"
#include "text/Utility.h"

namespace lyra {
namespace {

// The value of an environment variable when it holds an absolute path; relative values are
// invalid for the XDG variables and are ignored.
std::filesystem::path AbsoluteFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path HomeFolder() {
    if (auto home = AbsoluteFromEnvironment("HOME"); !home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw ELyraError("cannot tell the user's home folder: HOME is not set");
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/..." or ="/...",
// with backslash escapes inside the quotes. The last valid line wins, as in the shell.
std::filesystem::path DocumentsFromUserDirs(const std::filesystem::path& home) {
    auto config = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) config = home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::filesystem::path result;
    constexpr std::string_view kPrefix = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, kPrefix.size(), kPrefix) != 0) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (std::size_t i = start + kPrefix.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        constexpr std::string_view kHome = "$HOME";
        if (value.compare(0, kHome.size(), kHome) == 0 &&
            (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            const std::string rest = value.substr(kHome.size());
            result = rest.find_first_not_of('/') == std::string::npos
                         ? home
                         : home / std::filesystem::path(rest).relative_path();
        } else if (!value.empty() && value[0] == '/') {
            result = value;
        }
    }
    return result;
}

std::filesystem::path DataHome() {
    auto base = AbsoluteFromEnvironment("XDG_DATA_HOME");
    return base.empty() ? HomeFolder() / ".local" / "share" : base;
}

// The name of the program's own folder under the XDG base folders: the brief product name in
// lower case, as programs on Linux name theirs.
std::string FolderName() {
    std::string name = TUtility::GetBriefProductName();
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace

std::filesystem::path TUtility::GetDataFolder() { return DataHome() / FolderName(); }

std::filesystem::path TUtility::GetConfigFolder() {
    auto base = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (base.empty()) base = HomeFolder() / ".config";
    return base / FolderName();
}

std::filesystem::path TUtility::GetEarlierDataFolder() { return DataHome() / GetProductName(); }

std::filesystem::path TUtility::GetDocumentsFolder() {
    const auto home = HomeFolder();
    auto documents = DocumentsFromUserDirs(home);
    return documents.empty() ? home / "Documents" : documents;
}

std::filesystem::path TUtility::GetDefaultBackupFolder() {
    return GetDocumentsFolder() / GetProductName();
}

std::filesystem::path TUtility::GetProgramPath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

double TUtility::GetFreeSpace(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path current = path.empty() ? std::filesystem::current_path(error)
                                                 : std::filesystem::absolute(path, error);
    if (error) return 0;
    current = current.lexically_normal();
    // Walk up to the nearest folder that exists and can be measured.
    while (true) {
        struct statvfs info {};
        if (::statvfs(current.c_str(), &info) == 0) {
            return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
        }
        if (!current.has_relative_path()) return 0;
        auto parent = current.parent_path();
        if (parent == current) return 0;
        current = std::move(parent);
    }
}

}  // namespace lyra
