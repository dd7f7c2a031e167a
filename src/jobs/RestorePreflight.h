// What a restore finds out before it empties the library, so that nothing in the library changes
// until the job knows that the backup is whole and what it can put back:
// - LoadCheckedSnapshot: the engine's consistency check of the snapshot file passes, and once
//   loaded, every playlist's parent is a folder that the snapshot holds, no playlist is inside
//   itself (however many folders apart), and every membership names a track that the snapshot
//   holds. A snapshot that fails is refused with ESnapshotDamaged naming each problem found.
// - ForecastRestore: per track of the snapshot, whether the restore can put it back (a URL track
//   always; a file track when its copy in the backup folder, or else its original file, is there
//   and readable, found as TiTunes::RestoreTrack finds it: FindBackupCopy), and the reason when
//   not; how many
//   playlists it recreates; and what the library holds now that the restore removes.
// - RestoreQuestion: the question the front end asks before the library is emptied: the plain
//   one when nothing would be lost, else one that tells the numbers and the tracks.
// Thread affinity: the job's thread (the session and the snapshot are the job's). Ownership: the
// forecast is a value; nothing here keeps the snapshot or the session.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "jobs/JobSummary.h"
#include "storage/Track.h"
#include "text/Error.h"

namespace lyra {

class TDal;
class TiTunes;

// A snapshot that must not be restored. The message says so in the current language and names the
// problems found (in the engine's words for problems of the file itself).
class ESnapshotDamaged : public ELyraError {
public:
    using ELyraError::ELyraError;
};

// What a restore would do to the library, counted before it starts.
struct TRestoreForecast {
    std::int64_t BackupTracks = 0;     // tracks in the snapshot
    std::int64_t BackupPlaylists = 0;  // playlists and folders that the restore recreates
    std::int64_t Restorable = 0;       // tracks that the restore can put back
    // Tracks and playlists of the library now that the restore removes (TiTunes::Clear keeps cloud
    // tracks and tracks of other kinds, smart and built-in playlists and the folders above them).
    std::int64_t LibraryTracks = 0;
    std::int64_t LibraryPlaylists = 0;
    // Every track that cannot come back, with its reason and what was looked at (Tracks unused).
    TJobSummary Lost;
    // The snapshot ids of the file tracks whose file was found, so that the restore that follows
    // does not look for each again (TiTunes::RestoreTrack's fileFound).
    std::unordered_set<std::int32_t> FilesFound;

    // Whether the restore would leave the library with less than it holds now, or without any
    // track: a track that cannot come back, a backup without tracks, or a library with more tracks
    // or playlists than the restore puts back. Cloud tracks and tracks of other kinds never come
    // back from a backup and the library keeps its own: they are named, but do not count.
    [[nodiscard]] bool LosesAnything() const noexcept {
        const bool lostFile =
            std::any_of(Lost.Skipped().begin(), Lost.Skipped().end(), [](const TSkippedItem& item) {
                return item.Reason != TSkipReason::CloudTrack &&
                       item.Reason != TSkipReason::OtherKind;
            });
        return lostFile || BackupTracks == 0 || LibraryTracks > Restorable ||
               LibraryPlaylists > BackupPlaylists;
    }
};

// What is wrong with the links of the loaded snapshot `dal`: a playlist whose parent is not a
// folder of the snapshot, a playlist inside itself, a membership that names no track. One sentence
// each; empty when nothing.
[[nodiscard]] std::vector<std::string> SnapshotLinkProblems(const TDal& dal);

// Runs the engine's consistency check on `dal`'s file (`file`, named in the refusal) and loads the
// snapshot in the same reading (TDal::CheckAndLoad), then checks its playlist tree and
// memberships. Throws ESnapshotDamaged when anything is wrong, and what Load throws for a file it
// cannot read.
void LoadCheckedSnapshot(TDal& dal, const std::filesystem::path& file);

// Why the restore cannot put `track` back, with what was looked at in `detail` (a path); nothing
// when it can. `backupDir` is the folder that holds the snapshot.
[[nodiscard]] std::optional<TSkipReason> WhyTrackCannotComeBack(
    const TTrack& track, const std::filesystem::path& backupDir, std::string& detail);

// Counts what restoring the loaded snapshot `dal` (of backup folder `backupDir`) into the library
// of `iTunes` would put back and remove. Changes nothing. Throws what the session's calls throw.
[[nodiscard]] TRestoreForecast ForecastRestore(const TDal& dal,
                                               const std::filesystem::path& backupDir,
                                               TiTunes& iTunes);

// The question asked before a restore empties the library, in the current language: the plain
// "FormMainMessageRestore" when nothing would be lost, else what would be lost, with the numbers
// and the first tracks of each reason, before that same question.
[[nodiscard]] std::string RestoreQuestion(const TRestoreForecast& forecast);

}  // namespace lyra
