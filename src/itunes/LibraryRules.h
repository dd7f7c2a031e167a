// What the program stores and restores of a music library, as rules over the scripting
// interface's values and the snapshot's records. The snapshot writer, the session and the jobs
// share them.
// - Where a track's media come from (TTrackPlace): a file, an address, or neither. A backup
//   records every track; a restore can add back only files and addresses. Of the others, a cloud
//   track is one the application keeps in its cloud (its streaming and matched tracks, Track Type
//   "Remote" in its Library XML), reached as a track of kind unknown (0) or as a URL track
//   without an address; the rest are tracks of another kind (CD, device, shared library). A
//   backup records both with their details and Location, URL and BackupLocation NULL; a restore
//   cannot add them back and names them instead.
// - A built-in playlist is a user playlist whose special kind is neither none nor folder (Music,
//   Podcasts, Purchased, Voice Memos, the Downloaded lists ...), whatever its number. The
//   application keeps it itself: it is never stored, deleted or recreated.
// Thread affinity: the live forms call the application's objects and follow their affinity; the
// others are pure. Ownership: nothing is kept.
#pragma once

#include <cstdint>

#include "itunes/TrackReads.h"
#include "itunes/iTunesLib_TLB.h"
#include "storage/Track.h"

namespace lyra {

enum class TTrackPlace {
    File,   // a file track
    Url,    // a URL track with an address
    Cloud,  // a cloud track: kind unknown, or a URL track without an address
    Other,  // a track of another kind (CD, device, shared library, a kind we do not know)
};

// Where the live track `track` comes from (reads its Kind, and its URL for a URL track).
[[nodiscard]] TTrackPlace PlaceOf(IITTrack& track);
[[nodiscard]] TTrackPlace PlaceOf(TTrackReads& track);
// Where the snapshot record `track` comes from (its Kind, and its URL for a URL track).
[[nodiscard]] TTrackPlace PlaceOf(const TTrack& track);
// Whether a restore can add a track of `place` back: a file or an address.
[[nodiscard]] constexpr bool CanBeAddedBack(TTrackPlace place) noexcept {
    return place == TTrackPlace::File || place == TTrackPlace::Url;
}

// Whether a user playlist of special kind `specialKind` is a built-in playlist.
[[nodiscard]] bool IsBuiltInPlaylist(ITUserPlaylistSpecialKind specialKind);
[[nodiscard]] bool IsBuiltInPlaylist(std::uint32_t specialKind);

}  // namespace lyra
