// What the program stores and restores of a music library, as rules over the scripting
// interface's values and the snapshot's records. The snapshot writer, the session and the jobs
// share them.
// - A cloud track is one that the library holds without a media file or an address on this
//   computer: the application's streaming and matched tracks (Track Type "Remote" in its Library
//   XML), reached as a track whose kind is neither file nor URL, or as a URL track without an
//   address. A backup records it with its details (Location, URL and BackupLocation NULL); a
//   restore cannot add it back and names it instead.
// - A built-in playlist is a user playlist whose special kind is neither none nor folder (Music,
//   Podcasts, Purchased, Voice Memos, the Downloaded lists ...), whatever its number. The
//   application keeps it itself: it is never stored, deleted or recreated.
// Thread affinity: the live forms call the application's objects and follow their affinity; the
// others are pure. Ownership: nothing is kept.
#pragma once

#include <cstdint>

#include "itunes/iTunesLib_TLB.h"
#include "storage/Track.h"

namespace lyra {

// Whether the live track `track` is a cloud track (reads its Kind, and its URL for a URL track).
[[nodiscard]] bool IsCloudTrack(IITTrack& track);
// Whether the snapshot record `track` is a cloud track: a kind neither file (1) nor URL (3), or a
// URL track whose URL is empty.
[[nodiscard]] bool IsCloudTrack(const TTrack& track);

// Whether a user playlist of special kind `specialKind` is a built-in playlist.
[[nodiscard]] bool IsBuiltInPlaylist(ITUserPlaylistSpecialKind specialKind);
[[nodiscard]] bool IsBuiltInPlaylist(std::uint32_t specialKind);

}  // namespace lyra
