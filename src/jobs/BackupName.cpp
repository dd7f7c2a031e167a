#include "jobs/BackupName.h"

#include "jobs/FileOps.h"
#include "text/Utility.h"

namespace lyra {

namespace {

// The longest file name that Linux file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

// Spaces and control characters: what trimming removes at either end.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

bool IsValidFolderName(std::string_view name) {
    if (name.size() > kMaxNameBytes) return false;
    if (name.find_first_not_of('.') == std::string_view::npos) return false;  // ".", "..", "..."
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

std::string TrimName(std::string_view typed) {
    std::size_t begin = 0;
    std::size_t end = typed.size();
    while (begin < end && IsBlank(typed[begin])) ++begin;
    while (end > begin && IsBlank(typed[end - 1])) --end;
    return std::string(typed.substr(begin, end - begin));
}

TBackupNameCheck CheckBackupName(std::string_view typed,
                                 const std::filesystem::path& backupFolder) {
    TBackupNameCheck check;
    check.Name = TrimName(typed);
    if (check.Name.empty()) {
        check.Verdict = TBackupNameVerdict::Empty;
        check.Message = TUtility::GetString("FormBackupMessageInputBackupName");
        return check;
    }
    if (!IsValidFolderName(check.Name)) {
        check.Verdict = TBackupNameVerdict::Invalid;
        check.Message = TUtility::Format(TUtility::GetString("BackupNameInvalid"), {check.Name});
        return check;
    }
    check.Folder = backupFolder / check.Name;
    if (jobs::Exists(check.Folder)) {
        check.Verdict = TBackupNameVerdict::Exists;
        check.Message = TUtility::GetString("FormMainMessageSameName");
        return check;
    }
    check.Verdict = TBackupNameVerdict::Ok;
    return check;
}

}  // namespace lyra
