// What `--json` prints: the catalog's backups, a snapshot's playlist tree and a playlist's tracks,
// and the summary of a job (or of what a job would do, for --dry-run). The field names are part of
// the program's interface for scripts and are listed in the README: add fields, never rename one.
// Times are ISO 8601 with their offset (null when a file holds no usable time), sizes in bytes,
// counts as numbers, and skipped items carry a reason code (SkipReasonCode) beside their name.
// Thread affinity: main thread. Ownership: values; nothing is kept.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/BackupCheck.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSummary.h"
#include "storage/Backup.h"

namespace lyra {
class TDal;
struct TPlaylist;
struct TTrack;
}  // namespace lyra

namespace lyra::cli {

class TJsonWriter;

// One backup: name, time, creator, type ("db" or "files"), tracks, playlists, size, folder.
void WriteBackupJson(TJsonWriter& json, const TBackup& backup);
// The catalog's backups, as `list --json` prints them: an array of WriteBackupJson objects.
void PrintBackupsJson(std::ostream& out, const std::vector<TBackup>& backups);

// The playlists of a loaded snapshot as a tree: an array of {name, kind, tracks, children}.
void PrintPlaylistTreeJson(std::ostream& out, const TDal& dal);
// Tracks as the viewer lists them, with the details a script wants: an array of {name, artist,
// album, genre, time, duration, rating, playCount, lastPlayed, size, location, url}.
void PrintTracksJson(std::ostream& out, const std::vector<const TTrack*>& tracks);

// The members that a summary adds to the object being written: the counts (tracks, playlists,
// copies), skippedCount, skippedByReason (reason code → count), skipped (an array of {reason,
// kind, name, detail}) and notes.
void WriteSummaryMembers(TJsonWriter& json, const TJobSummary& summary);

// The name of a job for scripts: "backup", "update", "restore", "check".
[[nodiscard]] std::string_view JobName(TJobKind kind) noexcept;

// The summary of a job that finished: {job, dryRun: false, backup (the record made or updated,
// null for a restore), then WriteSummaryMembers}.
void PrintJobSummaryJson(std::ostream& out, TJobKind kind, const TBackup* backup,
                         const TJobSummary& summary);

// What a check found, as `check --json` prints it: {job: "check", folder, whole, readData,
// checksumsRecorded, tracks, playlists, copies, copiesRead, originals, problems [{kind, track,
// file, detail}]}. The problem kinds: CheckProblemCode.
void PrintCheckJson(std::ostream& out, const std::string& folder, bool readData,
                    const TCheckResult& result);
[[nodiscard]] std::string_view CheckProblemCode(TCheckProblemKind kind) noexcept;

}  // namespace lyra::cli
