// Makes a large snapshot for benchmarks from a small one: the data pages of Track, Playlist and
// PlaylistTrack (with the long-value pages among them) are copied `times` times to the end of the
// file, row pointers inside the copies are moved with them, the IDs (and the memberships' playlist
// and track IDs) are shifted so that every copy holds new rows, and the tables' owned-pages maps
// and row counts are extended. From the 1,000-track fixture, 100 copies give the reference data
// set's shape: 100,000 tracks (a tenth with 1-5 KB lyrics), 1,000 playlists, 300,000 memberships.
// Thread affinity: any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace lyra::bench {

// `source` must be a snapshot whose tables use reference usage maps (as Jackcess writes them).
// Throws std::runtime_error when it is not.
[[nodiscard]] std::vector<std::uint8_t> InflateSnapshot(const std::vector<std::uint8_t>& source,
                                                        int times);

}  // namespace lyra::bench
