#include "itunes/LibraryRules.h"

namespace lyra {

namespace {
constexpr std::uint32_t kFile = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindFile);
constexpr std::uint32_t kUrl = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindURL);
}  // namespace

bool IsCloudTrack(IITTrack& track) {
    const ITTrackKind kind = track.Kind();
    if (kind == ITTrackKind::ITTrackKindFile) return false;
    if (kind != ITTrackKind::ITTrackKindURL) return true;
    const TComPtr<IITURLTrack> url = com::Query<IITURLTrack>(&track);
    return !url || url->URL().empty();
}

bool IsCloudTrack(const TTrack& track) {
    if (track.Kind == kFile) return false;
    return track.Kind != kUrl || track.URL.empty();
}

bool IsBuiltInPlaylist(ITUserPlaylistSpecialKind specialKind) {
    return specialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone &&
           specialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder;
}

bool IsBuiltInPlaylist(std::uint32_t specialKind) {
    return IsBuiltInPlaylist(static_cast<ITUserPlaylistSpecialKind>(specialKind));
}

}  // namespace lyra
