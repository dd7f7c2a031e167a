/*
 * Derives a track's size as the backup counts it, and finds whether a playlist's parent folder is
 * among the skipped ones.
 */
#include "jobs/LibraryWalk.h"

namespace lyra::jobs {

double TrackBytes(TTrackReads& track) {
    if (track.File() != nullptr) return static_cast<double>(FileTrackBytes(track));
    // Reading the 32-bit Size as unsigned keeps a negative value from entering the count.
    return static_cast<double>(static_cast<std::uint32_t>(track.Size()));
}

std::uint64_t FileTrackBytes(TTrackReads& track) {
    const auto high = static_cast<std::uint32_t>(track.Size64High());
    const auto low = static_cast<std::uint32_t>(track.Size64Low());
    // High 1 and low 5 give 2^32 + 5 = 4294967301 bytes.
    return (std::uint64_t{high} << 32U) | low;
}

const std::string* SkippedFolder(IITPlaylist& playlist,
                                 const std::unordered_map<std::int32_t, std::string>& skipped,
                                 TiTunes& iTunes) {
    // With nothing skipped, the music application is not asked at all.
    if (skipped.empty()) return nullptr;
    iTunes.Wait();
    const TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(&playlist);
    if (!user) return nullptr;
    const TComPtr<IITUserPlaylist> parent = user->Parent();
    if (!parent) return nullptr;
    const auto found = skipped.find(parent->playlistID());
    return found == skipped.end() ? nullptr : &found->second;
}

}  // namespace lyra::jobs
