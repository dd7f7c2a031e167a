// What the backup and its dry run share when they walk the music library: a track's size as the
// backup counts it, and whether a playlist sits in a folder that was skipped.
// Thread affinity: the thread of the session (the job's, or the dry run's caller). Ownership:
// nothing is kept; the returned name belongs to `skipped`.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "itunes/TrackReads.h"
#include "itunes/iTunes.h"

namespace lyra::jobs {

// The size in bytes of `track`'s media file: the 64-bit size of a file track (its 32-bit Size
// wraps at 2 GiB), else the 32-bit size, which cannot be negative.
[[nodiscard]] double TrackBytes(TTrackReads& track);
// The 64-bit size of a file track (Size64High and Size64Low as one number).
[[nodiscard]] std::uint64_t FileTrackBytes(TTrackReads& track);

// The name of `playlist`'s folder when that folder is among `skipped` (playlistID -> name);
// null otherwise.
[[nodiscard]] const std::string* SkippedFolder(
    IITPlaylist& playlist, const std::unordered_map<std::int32_t, std::string>& skipped,
    TiTunes& iTunes);

}  // namespace lyra::jobs
