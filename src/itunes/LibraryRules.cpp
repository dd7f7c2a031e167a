/*
 * Classifies tracks by where their media come from, and user playlists by special kind. The live,
 * cached and snapshot forms of PlaceOf all reduce to one mapping from kind and whether an address
 * exists.
 */
#include "itunes/LibraryRules.h"

namespace lyra {

namespace {

TTrackPlace PlaceOfKind(ITTrackKind kind, bool hasAddress) {
    switch (kind) {
        case ITTrackKind::ITTrackKindFile:
            return TTrackPlace::File;
        case ITTrackKind::ITTrackKindURL:
            // A URL track with a non-empty address is Url; one without an address is Cloud.
            return hasAddress ? TTrackPlace::Url : TTrackPlace::Cloud;
        case ITTrackKind::ITTrackKindUnknown:
            return TTrackPlace::Cloud;
        default:
            return TTrackPlace::Other;
    }
}

}  // namespace

TTrackPlace PlaceOf(IITTrack& track) {
    TTrackReads reads(track);
    return PlaceOf(reads);
}

TTrackPlace PlaceOf(TTrackReads& track) {
    const ITTrackKind kind = track.Kind();
    // The URL is read only for URL tracks, and only after Url() shows the track offers the URL
    // interface, so that URL() is never reached without it.
    if (kind != ITTrackKind::ITTrackKindURL) return PlaceOfKind(kind, false);
    return PlaceOfKind(kind, track.Url() != nullptr && !track.URL().empty());
}

TTrackPlace PlaceOf(const TTrack& track) {
    // The record's stored Kind number is taken as the interface's kind, so both forms of a track
    // classify alike.
    return PlaceOfKind(static_cast<ITTrackKind>(track.Kind), !track.URL.empty());
}

bool IsBuiltInPlaylist(ITUserPlaylistSpecialKind specialKind) {
    // Any other special kind counts as built-in, including numbers the enum does not name.
    return specialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone &&
           specialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder;
}

bool IsBuiltInPlaylist(std::uint32_t specialKind) {
    return IsBuiltInPlaylist(static_cast<ITUserPlaylistSpecialKind>(specialKind));
}

}  // namespace lyra
