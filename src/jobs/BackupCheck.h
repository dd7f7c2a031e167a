// CheckBackup: whether a backup is whole, for `lyrasafe-cli check` and the window's Check command.
// It reads the snapshot through the engine's consistency check, loads it whole and checks its
// playlist tree and memberships as a restore does (jobs/RestorePreflight.h); compares the
// counts and size of the backup's catalog row (when there is one) with the snapshot's own record
// and its rows; resolves every media copy's BackupLocation inside the backup folder as a restore
// does (nothing outside the folder, no symbolic link below it) to a regular file of the recorded
// size; for a "DB Only" backup, looks for each track's original file; and, when asked, reads every
// copy and compares it with the checksum recorded when it was made. Every problem found is
// returned as data (which track, which file, what is wrong), never thrown: one problem does not
// hide the others.
// Thread affinity: any one thread (a job's, or the CLI's main thread). Ownership: the result is a
// value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/Backup.h"

namespace lyra {

// What is wrong. The order is the order of the report.
enum class TCheckProblemKind {
    Database,         // the snapshot cannot be read, or the engine's check found damage
    Counts,           // a count or the size differs between catalog row, record and rows
    LocationOutside,  // a BackupLocation that would lead outside the backup folder
    CopyMissing,      // no file at a copy's place
    CopyLinked,       // a symbolic link at a copy's place or on the way to it
    CopyNotAFile,     // a folder or a special file at a copy's place
    CopySize,         // the copy's size differs from the recorded one
    CopyUnreadable,   // the copy cannot be opened or read
    NoChecksum,       // no checksum recorded for a copy in a snapshot that records them
    CopyContent,      // the copy's content differs from its recorded checksum
    OriginalMissing,  // "DB Only": the track's file is no longer where the snapshot says
};

// The text-table key of a problem's label.
[[nodiscard]] const char* CheckProblemKey(TCheckProblemKind kind) noexcept;

struct TCheckProblem {
    TCheckProblemKind Kind = TCheckProblemKind::Database;
    std::string Track;   // the track's name, cut to a sensible length; empty when no track
    std::string File;    // the file concerned (a copy's BackupLocation, an original's path)
    std::string Detail;  // what was found (sizes, a system message, the engine's sentence)
};

struct TCheckOptions {
    // Read every copy and compare it with its recorded checksum.
    bool ReadData = false;
    // Called before each track with the track's name, its 1-based number and the count. May throw
    // (a job's check point throws EJobCancelled), which ends the check.
    std::function<void(const std::string& name, std::size_t done, std::size_t total)> Progress;
};

struct TCheckResult {
    TBackup Record;                  // the snapshot's own record (name, type, counts), when read
    std::int64_t Tracks = 0;         // Track rows
    std::int64_t Playlists = 0;      // Playlist rows
    std::int64_t Copies = 0;         // media copies looked at
    std::int64_t CopiesRead = 0;     // copies read and compared with their checksum
    std::int64_t Originals = 0;      // "DB Only": original files looked for
    bool ChecksumsRecorded = false;  // the snapshot records checksums (made by this version)
    std::vector<TCheckProblem> Problems;
    [[nodiscard]] bool Whole() const noexcept { return Problems.empty(); }
};

// Checks the backup in `folder` (which holds its snapshot, "iTunes.mdb"). `catalogRow` is the
// backup's row in the catalog, or null for a folder checked alone. Throws only what
// `options.Progress` throws and std::bad_alloc.
[[nodiscard]] TCheckResult CheckBackup(const std::filesystem::path& folder,
                                       const TBackup* catalogRow, const TCheckOptions& options);

// The result as lines of text in the current language: one line per problem ("what: "track":
// file (detail)"), then the verdict with the counts, and a line saying when the copies' content
// could not be compared because the snapshot records no checksums.
[[nodiscard]] std::vector<std::string> CheckLines(const TCheckResult& result, bool readData);

}  // namespace lyra
