// TBackup: one backup as listed in the catalog and described by the one Backup row of its snapshot.
// TBackupType: what a backup holds. Plain values; the field order mirrors the table Backup.
// Thread affinity: none (values). Ownership: whoever holds the value.
#pragma once

#include <cstdint>
#include <string>

namespace lyra {

// Stored on disk as an integer: do not renumber.
enum class TBackupType : std::uint8_t {
    btDbOnly = 0,     // the snapshot database only
    btDbAndFile = 1,  // the snapshot and a copy of every file track's media file
};

struct TBackup {
    std::int32_t ID = 0;      // row ID in the Backup table it was last inserted into or loaded from
    std::string Name_;        // as entered, trimmed; also the backup folder's name when it was made
    double BackupTime = 0;    // OLE Automation date, local time
    std::string Creator;
    TBackupType BackupType = TBackupType::btDbOnly;
    std::string Location;     // full path of the backup folder
    std::int32_t TrackCount = 0;
    double TrackSize = 0;     // bytes, the sum of the tracks' 32-bit sizes
    std::int32_t PlaylistCount = 0;
};

}  // namespace lyra
