// The name of a new backup, which is also the name of its folder under the backup folder: how a
// typed name is trimmed, which names are refused, and the folder it gives. The window's Backup
// dialog and the command line both decide here, so that they accept and refuse the same names.
// Thread affinity: any thread (reads the file system and the current language). Ownership: values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Backup.h"

namespace lyra {

enum class TBackupNameVerdict {
    Ok,       // a new backup may be made in Folder
    Empty,    // nothing left after trimming
    Invalid,  // cannot be a folder name inside the backup folder
    Exists,   // something of that name is in the backup folder already
    Clash,    // an update would set this backup's folder, or another's, aside onto the other
};

struct TBackupNameCheck {
    TBackupNameVerdict Verdict = TBackupNameVerdict::Empty;
    std::string Name;              // the name after trimming
    std::filesystem::path Folder;  // the backup folder joined with the name
    std::string Message;           // what to tell the user (current language); empty when Ok
};

// `typed` without the spaces and control characters at either end (a creator is trimmed alike).
[[nodiscard]] std::string TrimName(std::string_view typed);

// Checks a typed backup name for a new backup under `backupFolder`. The name is trimmed; then it
// is refused when nothing is left ("FormBackupMessageInputBackupName"), when it cannot be a folder
// name inside the backup folder on both Windows and Linux, that is when TUtility::CleanFileName
// would change it ("BackupNameInvalid": "." or "..", only dots, a path separator, one of
// : * ? " < > |, a control character, a dot at the end, a device name such as CON or aux.txt,
// more than 255 bytes), when a folder (or anything else) of that name exists there
// ("FormMainMessageSameName"), or when an update would set a folder aside onto the other's name:
// NAME_bak exists, or the name is NAME_bak (in any letter case) and NAME exists
// ("BackupNameAsideClash"). Otherwise the name is used as typed: nothing in it is removed or
// replaced. With `catalog`, a folder in the way that no backup of it lists (left by a program
// killed while it made the backup, or put there by hand) is described after the refusal: a whole
// backup that Import adds to the list ("BackupNameFolderNotListedWhole"), or a folder without one
// ("BackupNameFolderNotListed"); it is never removed here.
[[nodiscard]] TBackupNameCheck CheckBackupName(std::string_view typed,
                                               const std::filesystem::path& backupFolder,
                                               const std::vector<TBackup>* catalog = nullptr);

}  // namespace lyra
