#include "jobs/BackupName.h"

#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/QvThread.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {

namespace {

// What the update appends to the name of the folder it sets aside while it writes the new one.
constexpr std::string_view kAsideSuffix = "_bak";

// Spaces and control characters: what trimming removes at either end.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// A name that both systems take as it is: cleaning it for a file name changes nothing.
bool IsValidFolderName(const std::string& name) { return TUtility::CleanFileName(name) == name; }

// Whether `name` ends with the update's suffix in any letter case.
bool EndsWithAsideSuffix(std::string_view name) {
    if (name.size() <= kAsideSuffix.size()) return false;
    const std::string_view end = name.substr(name.size() - kAsideSuffix.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char c =
            end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
        if (c != kAsideSuffix[i]) return false;
    }
    return true;
}

// The entry of the backup folder that an update would make `name`'s folder and it collide on:
// NAME_bak (where NAME's own update would set it aside), or NAME without its "_bak" (whose update
// would set it aside onto NAME). Empty when there is none.
std::string AsideClash(const std::string& name, const std::filesystem::path& backupFolder) {
    const std::string aside = name + std::string(kAsideSuffix);
    if (jobs::Exists(backupFolder / PathFromUtf8(aside))) return aside;
    if (EndsWithAsideSuffix(name)) {
        const std::string owner = name.substr(0, name.size() - kAsideSuffix.size());
        if (jobs::Exists(backupFolder / PathFromUtf8(owner))) return owner;
    }
    return {};
}

// Whether a backup of `catalog` lives in `folder`.
bool Lists(const std::vector<TBackup>& catalog, const std::filesystem::path& folder) {
    const std::filesystem::path normal = jobs::BackupFolderPath(folder);
    for (const TBackup& backup : catalog) {
        if (backup.Location.empty()) continue;
        const std::filesystem::path location =
            jobs::BackupFolderPath(PathFromUtf8(backup.Location));
        std::error_code error;
        if (location == normal ||
            (std::filesystem::equivalent(location, normal, error) && !error)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string TrimName(std::string_view typed) {
    std::size_t begin = 0;
    std::size_t end = typed.size();
    while (begin < end && IsBlank(typed[begin])) ++begin;
    while (end > begin && IsBlank(typed[end - 1])) --end;
    return std::string(typed.substr(begin, end - begin));
}

TBackupNameCheck CheckBackupName(std::string_view typed, const std::filesystem::path& backupFolder,
                                 const std::vector<TBackup>* catalog) {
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
    check.Folder = backupFolder / PathFromUtf8(check.Name);
    if (jobs::Exists(check.Folder)) {
        check.Verdict = TBackupNameVerdict::Exists;
        check.Message = TUtility::GetString("FormMainMessageSameName");
        if (catalog != nullptr && !Lists(*catalog, check.Folder)) {
            std::error_code error;
            const bool whole =
                std::filesystem::is_regular_file(check.Folder / kSnapshotFileName, error);
            check.Message +=
                "\n" + TUtility::Format(TUtility::GetString(whole ? "BackupNameFolderNotListedWhole"
                                                                  : "BackupNameFolderNotListed"),
                                        {PathToUtf8(check.Folder)});
        }
        return check;
    }
    if (const std::string other = AsideClash(check.Name, backupFolder); !other.empty()) {
        check.Verdict = TBackupNameVerdict::Clash;
        check.Message =
            TUtility::Format(TUtility::GetString("BackupNameAsideClash"), {check.Name, other});
        return check;
    }
    check.Verdict = TBackupNameVerdict::Ok;
    return check;
}

}  // namespace lyra
