/*
 * Keeps a library in memory. A TLibrary owns its tracks, indexed by database id and (for file
 * tracks) by location. A master playlist holds one entry per track, and a list of user playlists
 * can nest under folders through Parent. A change counter (FVersion, compared against each
 * playlist's DerivedVersion and TotalsVersion) and a deletion counter (FDeletions, compared
 * against SeenDeletions) drive lazy caches. ItemsOf rebuilds derived and folder playlists when the
 * version changed and purges deleted tracks from plain playlists when deletions happened. Mutators
 * call ItemsOf before editing Items, so the cache is current before it changes, and then call
 * Touch.
 */
#include "itunes/standin/Library.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <random>
#include <string_view>
#include <unordered_set>

#include "text/Error.h"

namespace lyra::standin {

namespace {
using SK = ITUserPlaylistSpecialKind;

// One row of the two-way mapping used by SpecialKindOfDistinguished and
// DistinguishedOfSpecialKind.
struct TKindPair {
    std::int32_t Distinguished;
    SK Special;
};
// "Distinguished Kind" values of the XML and the special kinds that match them.
constexpr TKindPair kKindPairs[] = {
    {2, SK::ITUserPlaylistSpecialKindMovies},
    {3, SK::ITUserPlaylistSpecialKindTVShows},
    {4, SK::ITUserPlaylistSpecialKindMusic},
    {5, SK::ITUserPlaylistSpecialKindAudiobooks},
    {10, SK::ITUserPlaylistSpecialKindPodcasts},
    {19, SK::ITUserPlaylistSpecialKindPurchasedMusic},
    {22, SK::ITUserPlaylistSpecialKindPartyShuffle},
    {26, SK::ITUserPlaylistSpecialKindGenius},
    {31, SK::ITUserPlaylistSpecialKindiTunesU},
};
}  // namespace

// Zero or negative means no special kind. A positive kind missing from the table is carried as
// kOtherBuiltInBase + kind, so DistinguishedOfSpecialKind can recover it. For example, 7 becomes
// base + 7 and maps back to 7.
ITUserPlaylistSpecialKind SpecialKindOfDistinguished(std::int32_t kind) {
    if (kind <= 0) return SK::ITUserPlaylistSpecialKindNone;
    for (const TKindPair& pair : kKindPairs) {
        if (pair.Distinguished == kind) return pair.Special;
    }
    return static_cast<SK>(kOtherBuiltInBase + static_cast<std::uint32_t>(kind));
}

std::int32_t DistinguishedOfSpecialKind(ITUserPlaylistSpecialKind kind) {
    for (const TKindPair& pair : kKindPairs) {
        if (pair.Special == kind) return pair.Distinguished;
    }
    const auto value = static_cast<std::uint32_t>(kind);
    // Only values above the base whose difference fits a positive int32 map back; every other
    // special kind gives 0.
    if (value > kOtherBuiltInBase && value - kOtherBuiltInBase <= 0x7FFFFFFFu) {
        return static_cast<std::int32_t>(value - kOtherBuiltInBase);
    }
    return 0;
}

namespace {

// Only `text` is lowercased, so `end` must be given in lower case, as every caller here does.
bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    text.remove_prefix(text.size() - end.size());
    return std::equal(text.begin(), text.end(), end.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// A track counts as an audiobook when its kind text contains "audiobook" in any case, or its
// location ends in ".m4b", ".aa" or ".aax" in any case.
bool IsAudiobook(const TLibTrack& track) {
    std::string kind = track.KindAsString;
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return kind.find("audiobook") != std::string::npos ||
           EndsWithIgnoringCase(track.Location, ".m4b") ||
           EndsWithIgnoringCase(track.Location, ".aa") ||
           EndsWithIgnoringCase(track.Location, ".aax");
}

}  // namespace

// The master is never derived. Folders are always derived, and among special kinds only these six
// compute their items from the library.
bool HasDerivedItems(const TLibPlaylist& playlist) {
    if (playlist.Master) return false;
    if (playlist.Folder) return true;
    switch (playlist.SpecialKind) {
        case SK::ITUserPlaylistSpecialKindMusic:
        case SK::ITUserPlaylistSpecialKindMovies:
        case SK::ITUserPlaylistSpecialKindTVShows:
        case SK::ITUserPlaylistSpecialKindVideos:
        case SK::ITUserPlaylistSpecialKindPodcasts:
        case SK::ITUserPlaylistSpecialKindAudiobooks:
            return true;
        default:
            return false;
    }
}

// Podcasts exclude a track from every other built-in kind listed here, and Videos takes any video
// kind except none.
bool BelongsToBuiltIn(const TLibTrack& track, ITUserPlaylistSpecialKind kind) {
    switch (kind) {
        case SK::ITUserPlaylistSpecialKindPodcasts:
            return track.Podcast;
        case SK::ITUserPlaylistSpecialKindMovies:
            return !track.Podcast && track.VideoKind == ITVideoKind::ITVideoKindMovie;
        case SK::ITUserPlaylistSpecialKindTVShows:
            return !track.Podcast && track.VideoKind == ITVideoKind::ITVideoKindTVShow;
        case SK::ITUserPlaylistSpecialKindVideos:
            return !track.Podcast && track.VideoKind != ITVideoKind::ITVideoKindNone;
        case SK::ITUserPlaylistSpecialKindAudiobooks:
            return !track.Podcast && IsAudiobook(track);
        case SK::ITUserPlaylistSpecialKindMusic:
            // Songs and music videos; not podcasts, films, TV shows or audiobooks.
            return !track.Podcast &&
                   (track.VideoKind == ITVideoKind::ITVideoKindNone ||
                    track.VideoKind == ITVideoKind::ITVideoKindMusicVideo) &&
                   !IsAudiobook(track);
        default:
            return false;
    }
}

// The persistent-id generator is seeded from the clock and random_device, so the ids differ from
// one run to the next.
TLibrary::TLibrary()
    : FMaster(std::make_shared<TLibPlaylist>()),
      FRandomState(
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          std::random_device{}()) {
    FMaster->Master = true;
    FMaster->Visible = false;
    FMaster->Name = "Library";
    FMaster->PlaylistID = NewDatabaseId();
    FMaster->PersistentID = NewPersistentId();
    LibraryPersistentID = NewPersistentId();
}

// Each call advances FRandomState by a fixed step and then mixes the result.
std::uint64_t TLibrary::NewPersistentId() {
    // splitmix64: distinct, well-spread 64-bit values.
    std::uint64_t z = (FRandomState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const std::vector<TEntry>& TLibrary::ItemsOf(TLibPlaylist& playlist) {
    // For a derived special kind, the items are the master's entries that belong to that kind. The
    // entries keep their own ids and are rebuilt only when FVersion moved.
    if (!playlist.Folder && HasDerivedItems(playlist)) {
        if (playlist.DerivedVersion != FVersion) {
            std::vector<TEntry> items;
            // The master takes the plain branch below, so deleted tracks are purged there before
            // the filter runs. That is why SeenDeletions can be set to FDeletions after the
            // rebuild.
            for (const TEntry& entry : ItemsOf(*FMaster)) {
                if (BelongsToBuiltIn(*entry.Track, playlist.SpecialKind)) items.push_back(entry);
            }
            playlist.Items = std::move(items);
            playlist.DerivedVersion = FVersion;
            playlist.SeenDeletions = FDeletions;
        }
        return playlist.Items;
    }
    if (playlist.Folder) {
        if (playlist.DerivedVersion != FVersion) {
            // The union of what the playlists inside the folder hold, each track once.
            std::vector<TEntry> items;
            std::unordered_set<const TLibTrack*> seen;
            // Every non-folder playlist at any depth below this folder counts, not only direct
            // children. Nested folders are skipped, since their contents come in through their own
            // descendants. The first entry of each track is kept, in list order.
            for (const auto& other : FPlaylists) {
                if (other->Folder || other->Deleted) continue;
                bool inside = false;
                for (auto parent = other->Parent; parent; parent = parent->Parent) {
                    if (parent.get() == &playlist) {
                        inside = true;
                        break;
                    }
                }
                if (!inside) continue;
                for (const TEntry& entry : ItemsOf(*other)) {
                    if (seen.insert(entry.Track.get()).second) items.push_back(entry);
                }
            }
            playlist.Items = std::move(items);
            playlist.DerivedVersion = FVersion;
            playlist.SeenDeletions = FDeletions;
        }
        return playlist.Items;
    }
    // A plain playlist keeps its own entries, so deletions are applied lazily, only when
    // FDeletions moved since it last looked.
    if (playlist.SeenDeletions != FDeletions) {
        // Tracks deleted from the library since the last look leave this playlist now.
        std::erase_if(playlist.Items, [](const TEntry& entry) { return entry.Track->Deleted; });
        playlist.SeenDeletions = FDeletions;
    }
    return playlist.Items;
}

// Totals go through ItemsOf, so they reflect purged or derived items. Bytes are summed as a
// double, and the result is cached until FVersion changes.
const TPlaylistTotals& TLibrary::TotalsOf(TLibPlaylist& playlist) {
    if (playlist.TotalsVersion != FVersion) {
        TPlaylistTotals totals;
        for (const TEntry& entry : ItemsOf(playlist)) {
            totals.TimeMs += entry.Track->TotalTimeMs;
            totals.Bytes += static_cast<double>(entry.Track->Size);
        }
        playlist.Totals = totals;
        playlist.TotalsVersion = FVersion;
    }
    return playlist.Totals;
}

TEntry TLibrary::AddTrack(std::shared_ptr<TLibTrack> track) {
    // An id of 0 means "assign one". A given id must not already be in use, or the call throws
    // before anything changes.
    if (track->DatabaseID == 0) {
        track->DatabaseID = NewDatabaseId();
    } else {
        if (FTrackById.contains(track->DatabaseID)) {
            throw EInvalidArgument("track id " + std::to_string(track->DatabaseID) +
                                   " is used twice");
        }
        NoteId(track->DatabaseID);
    }
    if (track->PersistentID == 0) track->PersistentID = NewPersistentId();
    FTrackById.emplace(track->DatabaseID, track);
    // Only file tracks with a location are indexed. Because emplace does not overwrite, a second
    // track at the same location leaves the first one indexed.
    if (track->Kind == ITTrackKind::ITTrackKindFile && !track->Location.empty()) {
        FFileTrackByLocation.emplace(track->Location, track);
    }
    (void)ItemsOf(*FMaster);
    // The master is brought up to date before the push, so a pending purge cannot be skipped for
    // it.
    TEntry entry{std::move(track), NewEntryId()};
    FMaster->Items.push_back(entry);
    Touch();
    return entry;
}

std::shared_ptr<TLibTrack> TLibrary::FindTrack(std::int32_t id) const {
    auto found = FTrackById.find(id);
    return found == FTrackById.end() ? nullptr : found->second;
}

std::shared_ptr<TLibTrack> TLibrary::FindFileTrack(const std::string& location) const {
    auto found = FFileTrackByLocation.find(std::string_view(location));
    return found == FFileTrackByLocation.end() ? nullptr : found->second;
}

void TLibrary::DeleteTrack(const std::shared_ptr<TLibTrack>& track) {
    if (track->Deleted) return;
    track->Deleted = true;
    FTrackById.erase(track->DatabaseID);
    // The index entry is removed only when it belongs to this track, since another track may hold
    // the same location.
    if (auto found = FFileTrackByLocation.find(std::string_view(track->Location));
        found != FFileTrackByLocation.end() && found->second == track) {
        FFileTrackByLocation.erase(found);
    }
    // The library drops it now (from the end when it is last, as a backward loop deletes); the
    // playlists drop it when next read.
    auto& items = FMaster->Items;
    if (!items.empty() && items.back().Track == track) {
        items.pop_back();
    } else {
        std::erase_if(items, [&](const TEntry& entry) { return entry.Track == track; });
    }
    // Other playlists see the new count and purge at their next ItemsOf. The master is marked as
    // seen because it was purged just above.
    ++FDeletions;
    FMaster->SeenDeletions = FDeletions;
    Touch();
}

void TLibrary::Relocate(const std::shared_ptr<TLibTrack>& track, const std::string& location) {
    // The old index entry is erased before Location changes, while the old key can still be found.
    // A deleted track is not indexed again.
    if (auto found = FFileTrackByLocation.find(std::string_view(track->Location));
        found != FFileTrackByLocation.end() && found->second == track) {
        FFileTrackByLocation.erase(found);
    }
    track->Location = location;
    if (!track->Deleted && !track->Location.empty()) {
        FFileTrackByLocation.emplace(track->Location, track);
    }
    Touch();
}

std::shared_ptr<TLibPlaylist> TLibrary::AddPlaylist(std::shared_ptr<TLibPlaylist> playlist) {
    if (playlist->PlaylistID == 0) {
        playlist->PlaylistID = NewDatabaseId();
    } else {
        NoteId(playlist->PlaylistID);
    }
    if (playlist->PersistentID == 0) playlist->PersistentID = NewPersistentId();
    // A folder is forced to the folder special kind and can never be smart.
    if (playlist->Folder) {
        playlist->SpecialKind = SK::ITUserPlaylistSpecialKindFolder;
        playlist->Smart = false;
    }
    // The count is set so that a new playlist does not purge for deletions made before it existed.
    playlist->SeenDeletions = FDeletions;
    FPlaylists.push_back(playlist);
    Touch();
    return playlist;
}

void TLibrary::DeletePlaylist(const std::shared_ptr<TLibPlaylist>& playlist) {
    if (playlist->Deleted || playlist->Master) return;
    // A playlist is inside when it is the target itself or any folder on its Parent chain is.
    // Deleting a folder therefore removes everything beneath it and marks each one Deleted. The
    // master cannot be deleted.
    auto inside = [&](const TLibPlaylist& other) {
        for (const TLibPlaylist* p = &other; p != nullptr; p = p->Parent.get()) {
            if (p == playlist.get()) return true;
        }
        return false;
    };
    std::erase_if(FPlaylists, [&](const std::shared_ptr<TLibPlaylist>& other) {
        if (!inside(*other)) return false;
        other->Deleted = true;
        return true;
    });
    Touch();
}

TEntry TLibrary::AppendToPlaylist(TLibPlaylist& playlist, const std::shared_ptr<TLibTrack>& track) {
    (void)ItemsOf(playlist);
    TEntry entry{track, NewEntryId()};
    playlist.Items.push_back(entry);
    Touch();
    return entry;
}

bool TLibrary::RemoveFromPlaylist(TLibPlaylist& playlist, std::int32_t trackId) {
    (void)ItemsOf(playlist);
    // Only the first matching entry is removed. False means nothing matched and nothing changed.
    auto found = std::find_if(playlist.Items.begin(), playlist.Items.end(),
                              [&](const TEntry& entry) { return entry.TrackID == trackId; });
    if (found == playlist.Items.end()) return false;
    playlist.Items.erase(found);
    Touch();
    return true;
}

std::shared_ptr<TLibPlaylist> TLibrary::FindPlaylist(std::int32_t id) const {
    // The master is not in FPlaylists, so it is checked on its own.
    if (FMaster->PlaylistID == id) return FMaster;
    for (const auto& playlist : FPlaylists) {
        if (playlist->PlaylistID == id) return playlist;
    }
    return nullptr;
}

TLibrary TLibrary::Clone() const {
    // The member-wise copy still shares every track and playlist with this library; the steps
    // below replace them with fresh copies.
    TLibrary copy(*this);
    std::unordered_map<const TLibTrack*, std::shared_ptr<TLibTrack>> tracks;
    tracks.reserve(FTrackById.size());
    // Memoised by address, so each track is copied once and every map and playlist entry of the
    // copy points at that single copy.
    const auto copyTrack = [&tracks](const std::shared_ptr<TLibTrack>& track) {
        auto& copied = tracks[track.get()];
        if (!copied) copied = std::make_shared<TLibTrack>(*track);
        return copied;
    };
    copy.FTrackById.clear();
    copy.FFileTrackByLocation.clear();
    for (const auto& [id, track] : FTrackById) copy.FTrackById.emplace(id, copyTrack(track));
    // Keyed by the copies' own locations, as AddTrack files them.
    for (const auto& [location, track] : FFileTrackByLocation) {
        const auto copied = copyTrack(track);
        copy.FFileTrackByLocation.emplace(std::string_view(copied->Location), copied);
    }
    std::unordered_map<const TLibPlaylist*, std::shared_ptr<TLibPlaylist>> playlists;
    const auto copyPlaylist = [&](const std::shared_ptr<TLibPlaylist>& playlist) {
        auto& copied = playlists[playlist.get()];
        if (copied) return copied;
        copied = std::make_shared<TLibPlaylist>(*playlist);
        std::erase_if(copied->Items, [](const TEntry& entry) { return entry.Track->Deleted; });
        // Entries of deleted tracks are dropped rather than copied, which is why SeenDeletions can
        // be marked current.
        for (TEntry& entry : copied->Items) entry.Track = copyTrack(entry.Track);
        copied->SeenDeletions = FDeletions;
        // With DerivedVersion at all ones, derived and folder items are rebuilt at the first
        // ItemsOf on the copy.
        copied->DerivedVersion = ~std::uint64_t{0};  // a folder's items are derived anew
        return copied;
    };
    copy.FMaster = copyPlaylist(FMaster);
    copy.FPlaylists.clear();
    for (const auto& playlist : FPlaylists) copy.FPlaylists.push_back(copyPlaylist(playlist));
    for (const auto& playlist : copy.FPlaylists) {
        // Parents are remapped only after every listed playlist is copied, so a parent maps to its
        // copy. A parent missing from the list is copied on its own.
        if (playlist->Parent) playlist->Parent = copyPlaylist(playlist->Parent);
    }
    return copy;
}

// Repairs the playlist tree so that every Parent is a listed folder and no chain loops back. It
// then reorders the list so that each folder comes before what it holds.
void TLibrary::NormalizeTree() {
    std::unordered_set<const TLibPlaylist*> known;
    for (const auto& playlist : FPlaylists) known.insert(playlist.get());
    for (const auto& playlist : FPlaylists) {
        auto& parent = playlist->Parent;
        if (!parent) continue;
        if (!parent->Folder || !known.contains(parent.get())) {
            parent.reset();
            continue;
        }
        // A chain that comes back to the playlist is cut here.
        for (const TLibPlaylist* p = parent.get(); p != nullptr; p = p->Parent.get()) {
            if (p == playlist.get()) {
                parent.reset();
                break;
            }
        }
    }
    // Keep the list's order where a folder already comes before what it holds; a playlist met
    // before its folder waits and follows the folder directly.
    std::unordered_set<const TLibPlaylist*> placed;
    std::unordered_map<const TLibPlaylist*, std::vector<std::shared_ptr<TLibPlaylist>>> waiting;
    std::vector<std::shared_ptr<TLibPlaylist>> ordered;
    ordered.reserve(FPlaylists.size());
    // A std::function lets the lambda call itself. A placed folder pulls in its waiting children
    // at once, and theirs in turn.
    std::function<void(const std::shared_ptr<TLibPlaylist>&)> place =
        [&](const std::shared_ptr<TLibPlaylist>& playlist) {
            ordered.push_back(playlist);
            placed.insert(playlist.get());
            auto found = waiting.find(playlist.get());
            if (found == waiting.end()) return;
            auto children = std::move(found->second);
            waiting.erase(found);
            for (const auto& child : children) place(child);
        };
    for (const auto& playlist : FPlaylists) {
        if (!playlist->Parent || placed.contains(playlist->Parent.get())) {
            place(playlist);
        } else {
            // After the repair above, every parent is a listed folder whose chain ends, so each
            // waiting playlist is placed once its folder is.
            waiting[playlist->Parent.get()].push_back(playlist);
        }
    }
    FPlaylists = std::move(ordered);
    Touch();
}

}  // namespace lyra::standin
