/*
 * Empties the application's library and rebuilds it from a snapshot, through the COM-backed
 * interfaces. The application's events set FSuspend when it refuses scripted calls and clear it
 * when it accepts them again; Wait polls that flag before most remote calls. Clear must run before
 * restoring: it deletes user playlists and folders and any track that can be added back, but keeps
 * the folders that hold smart or built-in playlists and indexes kept tracks by name, artist and
 * album. Restoring then maps snapshot IDs to live objects, tracks in FTrackMap and playlists in
 * FPlaylistMap, reusing kept folders and kept tracks. A playlist's folder must be restored before
 * the playlist, and tracks before their playlist's contents. TDetailWriter writes only the values
 * that differ and collects the names of those the application refuses.
 */
#include "itunes/iTunes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "itunes/LibraryRules.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/SafePath.h"

namespace lyra {

using ITPK = ITPlaylistKind;
using ITSK = ITUserPlaylistSpecialKind;

namespace {

// Unsigned, so that they compare directly with the kinds stored in the snapshot's records.
constexpr std::uint32_t kTrackKindFile = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindFile);
constexpr std::uint32_t kTrackKindURL = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindURL);
constexpr std::uint32_t kFolder = static_cast<std::uint32_t>(ITSK::ITUserPlaylistSpecialKindFolder);

// Whether Clear deletes and restore rebuilds a playlist: a plain, non-smart user playlist, or a
// folder (whatever its smart flag). A smart playlist or one of another special kind gives false.
bool InControl(ITPK kind, ITSK specialKind, bool smart) {
    return kind == ITPK::ITPlaylistKindUser &&
           ((specialKind == ITSK::ITUserPlaylistSpecialKindNone && !smart) ||
            specialKind == ITSK::ITUserPlaylistSpecialKindFolder);
}

// The error_code overload makes a path that cannot be checked count as absent instead of throwing.
bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Throws EiTunesError when the application object cannot be created. The Wait before the first
// call lets a start-up that has disabled scripted calls finish first.
TiTunes::TiTunes(TiTunesTiming timing) : FTiming(std::move(timing)) {
    FSuspend = false;
    FApp = CoiTunesApp::Create();
    if (!FApp) throw EiTunesError("the music application could not be started", com::E_FAIL);
    FEvents = std::make_unique<TiTunesLibIiTunesEvents>(nullptr);
    FEvents->Connect(FApp.Get());
    FEvents->SetOnCOMCallsDisabledEvent(
        [this](TiTunesLibIiTunesEvents& sender, std::uint32_t reason) {
            OnCOMCallsDisabled(sender, reason);
        });
    FEvents->SetOnCOMCallsEnabledEvent(
        [this](TiTunesLibIiTunesEvents& sender) { OnCOMCallsEnabled(sender); });
    Wait();
    FApp->BrowserWindow()->SetMinimized(true);
}

TiTunes::~TiTunes() {
    try {
        Destroy();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report; Destroy ended it
    }
}

// FDestroyed makes a second call do nothing. Every held object is released and the events are
// disconnected before Quit, so no reference or sink outlives the application.
void TiTunes::Destroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    Wait();
    FTrackMap.Clear();
    FPlaylistMap.clear();
    FKeptFolders.clear();
    FKeptTracks.reset();
    if (FEvents) {
        FEvents->Disconnect();
        FEvents.reset();
    }
    // The application object goes whatever Quit does.
    TComPtr<IiTunes> app = std::move(FApp);
    if (app) app->Quit();
}

// An injected Sleep replaces the real wait, so polling can run without real delays.
void TiTunes::Sleep(std::chrono::milliseconds duration) {
    if (FTiming.Sleep) {
        FTiming.Sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

// No timeout: blocks for as long as the application keeps scripted calls disabled.
void TiTunes::Wait() {
    while (FSuspend.load()) Sleep(FTiming.PollInterval);
}

TComPtr<IITTrackCollection> TiTunes::GetTracks() {
    Wait();
    TComPtr<IITLibraryPlaylist> library = FApp->LibraryPlaylist();
    Wait();
    return library->Tracks();
}

TComPtr<IITPlaylistCollection> TiTunes::GetPlaylists() {
    Wait();
    TComPtr<IITSource> source = FApp->LibrarySource();
    Wait();
    return source->Playlists();
}

double TiTunes::GetTotalSize() {
    Wait();
    return FApp->LibraryPlaylist()->Size();
}

// Reads the live object's kinds. Without the user-playlist interface it gives false, and the smart
// flag is read only for a playlist of special kind none.
bool TiTunes::IsInControl(IITPlaylist& playlist) {
    const ITPK kind = playlist.Kind();
    if (kind != ITPK::ITPlaylistKindUser) return false;
    TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(&playlist);
    if (!user) return false;
    const ITSK specialKind = user->SpecialKind();
    // A folder is in control whatever its smart flag says; only a plain playlist needs the read.
    if (specialKind == ITSK::ITUserPlaylistSpecialKindFolder) return true;
    return InControl(kind, specialKind,
                     specialKind == ITSK::ITUserPlaylistSpecialKindNone && user->Smart());
}

// The same rule applied to a snapshot record's stored fields, with no remote calls.
bool TiTunes::IsInControl(const TPlaylist& playlist) {
    return InControl(static_cast<ITPK>(playlist.Kind), static_cast<ITSK>(playlist.SpecialKind),
                     playlist.Smart);
}

void TiTunes::Clear() {
    // What each playlist is, and which folder holds it, before anything is deleted.
    struct TListed {
        TComPtr<IITPlaylist> Playlist;
        std::int32_t Id = 0;
        std::int32_t ParentId = 0;
        bool InControl = false;
        bool Folder = false;
    };
    TComPtr<IITPlaylistCollection> playlists = GetPlaylists();
    const std::int32_t count = playlists->Count();
    std::vector<TListed> listed;
    listed.reserve(static_cast<std::size_t>(std::max(count, 0)));
    std::unordered_map<std::int32_t, std::size_t> byId;
    // The collection is indexed from 1 to Count.
    for (std::int32_t index = 1; index <= count; ++index) {
        Wait();
        TListed entry;
        entry.Playlist = playlists->Item(index);
        // Only user playlists get an Id and ParentId; any other keeps Id 0 and is passed over by
        // the keeping pass below.
        const TComPtr<IITUserPlaylist> user = entry.Playlist->Kind() == ITPK::ITPlaylistKindUser
                                                  ? com::Query<IITUserPlaylist>(entry.Playlist)
                                                  : TComPtr<IITUserPlaylist>();
        if (user) {
            const ITSK specialKind = user->SpecialKind();
            entry.Folder = specialKind == ITSK::ITUserPlaylistSpecialKindFolder;
            entry.InControl = entry.Folder || (specialKind == ITSK::ITUserPlaylistSpecialKindNone &&
                                               !user->Smart());
            if (TComPtr<IITUserPlaylist> parent = user->Parent()) {
                entry.ParentId = parent->playlistID();
            }
            entry.Id = user->playlistID();
            // Maps a playlist's own ID to its position in `listed`, so a parent ID leads to that
            // parent's entry.
            byId.emplace(entry.Id, listed.size());
        }
        listed.push_back(std::move(entry));
    }
    // A smart or built-in playlist keeps every folder above it.
    std::unordered_set<std::int32_t> keptFolders;
    for (const TListed& entry : listed) {
        if (entry.Id == 0 || entry.InControl) continue;
        // Walks up the folder chain, keeping each folder. For a smart playlist in folder B inside
        // folder A, B and then A are kept, and A's ParentId of 0 ends the walk. A folder already
        // kept ends it too, so shared ancestors are walked only once.
        for (std::int32_t parent = entry.ParentId;
             parent != 0 && keptFolders.insert(parent).second;) {
            const auto found = byId.find(parent);
            // A parent that was not listed ends the walk.
            parent = found == byId.end() ? 0 : listed[found->second].ParentId;
        }
    }
    FKeptFolders.clear();
    // Walks the entries from last to first; kept folders are therefore gathered in reverse, which
    // the reverse below undoes.
    for (std::size_t i = listed.size(); i > 0; --i) {
        TListed& entry = listed[i - 1];
        if (!entry.InControl) continue;
        if (entry.Folder && keptFolders.contains(entry.Id)) {
            // The folder stays in the application, recorded with its parent's application ID (0 at
            // the top level) so that RestorePlaylist can find it by place and name.
            FKeptFolders.push_back({entry.Playlist->Name(), entry.ParentId, entry.Playlist});
            continue;
        }
        Wait();
        entry.Playlist->Delete();
    }
    // Kept in the list's order, so that the first folder of a name is the first one used.
    std::reverse(FKeptFolders.begin(), FKeptFolders.end());

    // Starts an empty index, so RelinkKeptTrack does not index again after a Clear.
    FKeptTracks.emplace();
    TComPtr<IITTrackCollection> tracks = GetTracks();
    // From the last index down: deleting a track shifts only the positions after it, which have
    // already been visited.
    for (std::int32_t index = tracks->Count(); index >= 1; --index) {
        Wait();
        TComPtr<IITTrack> track = tracks->Item(index);
        // The rule for what can be added back is in LibraryRules; a track that cannot be added
        // back is kept and indexed, not deleted.
        if (!CanBeAddedBack(PlaceOf(*track))) {
            NoteKeptTrack(std::move(track));
        } else {
            track->Delete();
        }
    }
    // Deleted from the last to the first: the first of a name comes first again.
    for (auto& [key, queue] : *FKeptTracks) std::reverse(queue.begin(), queue.end());
}

void TiTunes::NoteKeptTrack(TComPtr<IITTrack> track) {
    // Tracks sharing name, artist and album queue under one key, in the order they are noted.
    TTrackKey key{track->Name(), track->Artist(), track->Album()};
    (*FKeptTracks)[std::move(key)].push_back(std::move(track));
}

// Indexes the kept tracks when no Clear has run; it walks forward, so each queue is already in the
// library's order.
void TiTunes::IndexKeptTracks() {
    FKeptTracks.emplace();
    TComPtr<IITTrackCollection> tracks = GetTracks();
    const std::int32_t count = tracks->Count();
    for (std::int32_t index = 1; index <= count; ++index) {
        Wait();
        TComPtr<IITTrack> track = tracks->Item(index);
        if (!CanBeAddedBack(PlaceOf(*track))) NoteKeptTrack(std::move(track));
    }
}

// Builds the index on first use. Each kept track is handed out once, from the front of its queue;
// false when none of that key is left.
bool TiTunes::RelinkKeptTrack(const TTrack& track) {
    Wait();
    if (!FKeptTracks) IndexKeptTracks();
    const auto found = FKeptTracks->find(TTrackKey{track.Name_, track.Artist, track.Album});
    if (found == FKeptTracks->end() || found->second.empty()) return false;
    FTrackMap.Add(track.ID, std::move(found->second.front()));
    found->second.pop_front();
    return true;
}

// Turns a backup location into a relative path, refusing anything that could leave the backup
// folder. For example "Music/./a.mp3" gives Music/a.mp3, "a//b" gives a/b, and "a/../b", "/x",
// "C:x" and "." give nullopt. Both slash kinds separate parts.
std::optional<std::filesystem::path> TiTunes::BackupLocationPath(std::string_view backupLocation) {
    if (backupLocation.empty()) return std::nullopt;
    // A location that starts at a root (or a network name) leaves the backup folder.
    if (backupLocation.front() == '\\' || backupLocation.front() == '/') return std::nullopt;
    std::filesystem::path path;
    std::size_t start = 0;
    // The final part ends at the text's end; `start` then passes the size and the loop stops.
    while (start <= backupLocation.size()) {
        std::size_t end = backupLocation.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = backupLocation.size();
        const std::string_view part = backupLocation.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;  // climbs out
        // "C:" or "C:name" as the first part names a drive on Windows, which leads anywhere.
        const bool letter =
            (part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z');
        if (path.empty() && part.size() >= 2 && part[1] == ':' && letter) return std::nullopt;
        path /= PathFromUtf8(part);
    }
    // A location made only of separators and dots names nothing.
    if (path.empty()) return std::nullopt;
    return path;
}

// Joins without checking that the file exists.
std::optional<std::filesystem::path> TiTunes::ResolveBackupLocation(
    const std::filesystem::path& backupDir, std::string_view backupLocation) {
    std::optional<std::filesystem::path> relative = BackupLocationPath(backupLocation);
    if (!relative) return std::nullopt;
    return backupDir / *relative;
}

// Gives the path only when IsRegularFileBelow confirms a regular file under backupDir.
std::optional<std::filesystem::path> TiTunes::FindBackupCopy(const std::filesystem::path& backupDir,
                                                             std::string_view backupLocation) {
    const std::optional<std::filesystem::path> relative = BackupLocationPath(backupLocation);
    if (!relative || !IsRegularFileBelow(backupDir, *relative)) return std::nullopt;
    return backupDir / *relative;
}

// Returns false when a file track's file cannot be found or added; true once it has been added and
// mapped. URL tracks and other kinds also return true. With fileFound the caller has already found
// the file, so the existence checks are skipped.
bool TiTunes::RestoreTrack(const TTrack& track, const std::filesystem::path& backupDir,
                           bool fileFound) {
    Wait();
    if (track.Kind == kTrackKindFile) {
        TComPtr<IITOperationStatus> operation;
        if (!track.BackupLocation.empty()) {
            // A missing copy is not replaced by the file at the old place.
            const auto copy = fileFound ? ResolveBackupLocation(backupDir, track.BackupLocation)
                                        : FindBackupCopy(backupDir, track.BackupLocation);
            if (copy) operation = FApp->LibraryPlaylist()->AddFile(PathToUtf8(*copy));
        } else if (!track.Location.empty() && (fileFound || IsRegularFile(track.Location))) {
            operation = FApp->LibraryPlaylist()->AddFile(track.Location);
        }
        if (!operation) return false;
        while (operation->InProgress()) Sleep(FTiming.AddPollInterval);
        TComPtr<IITTrackCollection> added = operation->Tracks();
        // An operation that ends without a track (a file the application cannot take) counts as
        // a missing file: nothing was added.
        if (!added || added->Count() < 1) return false;
        // Only the first added track is mapped to the snapshot ID.
        FTrackMap.Add(track.ID, added->Item(1));
        return true;
    }
    if (track.Kind == kTrackKindURL && !track.URL.empty()) {
        TComPtr<IITURLTrack> added = FApp->LibraryPlaylist()->AddURL(track.URL);
        FTrackMap.Add(track.ID, TComPtr<IITTrack>(added));
        return true;
    }
    // A kind that is neither file nor URL, or a URL track without a URL, has nothing to add and
    // counts as done.
    return true;
}

// The folder `parentId` names must already have been restored, or EInvalidArgument is thrown.
void TiTunes::RestorePlaylist(std::int32_t parentId, const TPlaylist& playlist) {
    Wait();
    const bool folder = playlist.SpecialKind == kFolder;
    if (folder && !FKeptFolders.empty()) {
        // The folder that Clear kept in this place (it holds smart or built-in playlists) takes
        // what the snapshot's folder holds, rather than a second folder of the same name.
        std::int32_t placeId = 0;
        if (parentId != 0) {
            const auto parent = FPlaylistMap.find(parentId);
            // Kept folders record their parent's application ID, so the parent's snapshot ID is
            // mapped to its live ID. -1 for a parent not restored keeps a top-level kept folder,
            // recorded with 0, from being taken.
            placeId = parent == FPlaylistMap.end() ? -1 : parent->second->playlistID();
        }
        const auto kept =
            std::find_if(FKeptFolders.begin(), FKeptFolders.end(), [&](const TKeptFolder& f) {
                return f.ParentId == placeId && f.Name == playlist.Name_;
            });
        if (kept != FKeptFolders.end()) {
            FPlaylistMap.emplace(playlist.ID, std::move(kept->Playlist));
            // Erased, so each kept folder is taken once; a second snapshot folder of the same name
            // and place is created.
            FKeptFolders.erase(kept);
            return;
        }
    }
    TComPtr<IITPlaylist> created;
    if (parentId != 0) {
        auto found = FPlaylistMap.find(parentId);
        if (found == FPlaylistMap.end()) {
            throw EInvalidArgument("the folder of playlist \"" + playlist.Name_ +
                                   "\" was not restored (snapshot id " + std::to_string(parentId) +
                                   ")");
        }
        TComPtr<IITUserPlaylist> parent = com::Query<IITUserPlaylist>(found->second);
        if (!parent)
            throw EiTunesError("a restored folder is not a user playlist", com::E_NOINTERFACE);
        created =
            folder ? parent->CreateFolder(playlist.Name_) : parent->CreatePlaylist(playlist.Name_);
    } else {
        created =
            folder ? FApp->CreateFolder(playlist.Name_) : FApp->CreatePlaylist(playlist.Name_);
    }
    FPlaylistMap.emplace(playlist.ID, std::move(created));
}

// Both playlists and tracks must already be restored. A track without a live object, such as one
// whose file was missing, is skipped silently.
void TiTunes::RestorePlaylistTracks(std::int32_t playlistId,
                                    std::span<const TTrack* const> tracks) {
    auto found = FPlaylistMap.find(playlistId);
    if (found == FPlaylistMap.end()) {
        throw EInvalidArgument("playlist of snapshot id " + std::to_string(playlistId) +
                               " was not restored");
    }
    TComPtr<IITUserPlaylist> playlist = com::Query<IITUserPlaylist>(found->second);
    if (!playlist)
        throw EiTunesError("a restored playlist is not a user playlist", com::E_NOINTERFACE);
    for (const TTrack* track : tracks) {
        Wait();
        IITTrack* restored = FTrackMap.Find(track->ID);
        if (restored == nullptr) continue;
        (void)playlist->AddTrack(com::TVariant::FromDispatch(TComPtr<com::IDispatch>(restored)));
    }
}

namespace {

// Writes the snapshot's values into one application object: each property is read, and written
// only when it differs (writing costs the application more, and may rewrite the media file's
// tags). A property the application refuses is noted and passed over; only the application's
// end stops the writing.
class TDetailWriter {
public:
    // Reads first and writes only on a difference. A failed read or write is recorded under
    // `name`, except when the server has gone, which ends the whole restore.
    template <class TValue, class TGet, class TSet>
    void Put(const char* name, const TValue& wanted, TGet&& get, TSet&& set) {
        try {
            if (!Same(get(), wanted)) set(wanted);
        } catch (const EiTunesError& error) {
            if (error.Code() == com::RPC_E_SERVER_UNAVAILABLE) throw;
            Refused.emplace_back(name);
        }
    }
    std::vector<std::string> Refused;

private:
    template <class T>
    static bool Same(const T& a, const T& b) {
        return a == b;
    }
    // A snapshot's text (TRecordText) against the application's.
    static bool Same(std::string_view a, std::string_view b) { return a == b; }
    // Dates within a second of each other are the same date.
    static bool Same(double a, double b) { return std::abs(a - b) < 1.0 / 86400.0; }
};

}  // namespace

// Returns the names of the properties the application refused, or nothing when the track has no
// live object. The common track properties come first, then those of the file or the URL view.
std::vector<std::string> TiTunes::RestoreTrackDetails(const TTrack& track) {
    IITTrack* live = FTrackMap.Find(track.ID);
    if (live == nullptr) return {};
    Wait();
    TDetailWriter w;
    using S = const std::string&;
    using I = std::int32_t;
    w.Put(
        "Name", track.Name_, [&] { return live->Name(); }, [&](S v) { live->SetName(v); });
    w.Put(
        "Artist", track.Artist, [&] { return live->Artist(); }, [&](S v) { live->SetArtist(v); });
    w.Put(
        "Album", track.Album, [&] { return live->Album(); }, [&](S v) { live->SetAlbum(v); });
    w.Put(
        "Genre", track.Genre, [&] { return live->Genre(); }, [&](S v) { live->SetGenre(v); });
    w.Put(
        "Composer", track.Composer, [&] { return live->Composer(); },
        [&](S v) { live->SetComposer(v); });
    w.Put(
        "Grouping", track.Grouping, [&] { return live->Grouping(); },
        [&](S v) { live->SetGrouping(v); });
    w.Put(
        "Comment", track.Comment, [&] { return live->Comment(); },
        [&](S v) { live->SetComment(v); });
    w.Put(
        "Year", track.Year_, [&] { return live->Year(); }, [&](I v) { live->SetYear(v); });
    w.Put(
        "BPM", track.BPM, [&] { return live->BPM(); }, [&](I v) { live->SetBPM(v); });
    w.Put(
        "TrackNumber", track.TrackNumber, [&] { return live->TrackNumber(); },
        [&](I v) { live->SetTrackNumber(v); });
    w.Put(
        "TrackCount", track.TrackCount, [&] { return live->TrackCount(); },
        [&](I v) { live->SetTrackCount(v); });
    w.Put(
        "DiscNumber", track.DiscNumber, [&] { return live->DiscNumber(); },
        [&](I v) { live->SetDiscNumber(v); });
    w.Put(
        "DiscCount", track.DiscCount, [&] { return live->DiscCount(); },
        [&](I v) { live->SetDiscCount(v); });
    w.Put(
        "Compilation", track.Compilation, [&] { return live->Compilation(); },
        [&](bool v) { live->SetCompilation(v); });
    w.Put(
        "EQ", track.EQ, [&] { return live->EQ(); }, [&](S v) { live->SetEQ(v); });
    w.Put(
        "Start", track.Start, [&] { return live->Start(); }, [&](I v) { live->SetStart(v); });
    // A track that played to its end does so again, whatever the new file's length.
    if (track.Finish != track.Duration) {
        w.Put(
            "Finish", track.Finish, [&] { return live->Finish(); },
            [&](I v) { live->SetFinish(v); });
    }
    w.Put(
        "VolumeAdjustment", track.VolumeAdjustment, [&] { return live->VolumeAdjustment(); },
        [&](I v) { live->SetVolumeAdjustment(v); });
    w.Put(
        "PlayedCount", track.PlayedCount, [&] { return live->PlayedCount(); },
        [&](I v) { live->SetPlayedCount(v); });
    w.Put(
        "PlayedDate", track.PlayedDate, [&] { return live->PlayedDate(); },
        [&](double v) { live->SetPlayedDate(v); });
    // Only a rating the user set is written; any other kind of rating is left alone.
    if (track.RatingKind == static_cast<std::uint32_t>(ITRatingKind::ITRatingKindUser)) {
        w.Put(
            "Rating", track.Rating, [&] { return live->Rating(); },
            [&](I v) { live->SetRating(v); });
    }
    w.Put(
        "Enabled", track.Enabled, [&] { return live->Enabled(); },
        [&](bool v) { live->SetEnabled(v); });

    const bool userAlbumRating =
        track.AlbumRatingKind == static_cast<std::uint32_t>(ITRatingKind::ITRatingKindUser);
    if (const TComPtr<IITFileOrCDTrack> file = com::Query<IITFileOrCDTrack>(live)) {
        IITFileOrCDTrack* f = file.Get();
        w.Put(
            "AlbumArtist", track.AlbumArtist, [&] { return f->AlbumArtist(); },
            [&](S v) { f->SetAlbumArtist(v); });
        w.Put(
            "SortName", track.SortName, [&] { return f->SortName(); },
            [&](S v) { f->SetSortName(v); });
        w.Put(
            "SortArtist", track.SortArtist, [&] { return f->SortArtist(); },
            [&](S v) { f->SetSortArtist(v); });
        w.Put(
            "SortAlbum", track.SortAlbum, [&] { return f->SortAlbum(); },
            [&](S v) { f->SetSortAlbum(v); });
        w.Put(
            "SortAlbumArtist", track.SortAlbumArtist, [&] { return f->SortAlbumArtist(); },
            [&](S v) { f->SetSortAlbumArtist(v); });
        w.Put(
            "SortComposer", track.SortComposer, [&] { return f->SortComposer(); },
            [&](S v) { f->SetSortComposer(v); });
        w.Put(
            "SortShow", track.SortShow, [&] { return f->SortShow(); },
            [&](S v) { f->SetSortShow(v); });
        w.Put(
            "Show", track.Show, [&] { return f->Show(); }, [&](S v) { f->SetShow(v); });
        w.Put(
            "SeasonNumber", track.SeasonNumber, [&] { return f->SeasonNumber(); },
            [&](I v) { f->SetSeasonNumber(v); });
        w.Put(
            "EpisodeID", track.EpisodeID, [&] { return f->EpisodeID(); },
            [&](S v) { f->SetEpisodeID(v); });
        w.Put(
            "EpisodeNumber", track.EpisodeNumber, [&] { return f->EpisodeNumber(); },
            [&](I v) { f->SetEpisodeNumber(v); });
        w.Put(
            "VideoKind", static_cast<ITVideoKind>(track.VideoKind), [&] { return f->VideoKind(); },
            [&](ITVideoKind v) { f->SetVideoKind(v); });
        w.Put(
            "Category", track.Category, [&] { return f->Category(); },
            [&](S v) { f->SetCategory(v); });
        w.Put(
            "Description", track.Description, [&] { return f->Description(); },
            [&](S v) { f->SetDescription(v); });
        w.Put(
            "LongDescription", track.LongDescription, [&] { return f->LongDescription(); },
            [&](S v) { f->SetLongDescription(v); });
        // Empty lyrics are not written, so a new file's own lyrics are not erased.
        if (!track.Lyrics.empty()) {
            w.Put(
                "Lyrics", track.Lyrics, [&] { return f->Lyrics(); }, [&](S v) { f->SetLyrics(v); });
        }
        w.Put(
            "SkippedCount", track.SkippedCount, [&] { return f->SkippedCount(); },
            [&](I v) { f->SetSkippedCount(v); });
        w.Put(
            "SkippedDate", track.SkippedDate, [&] { return f->SkippedDate(); },
            [&](double v) { f->SetSkippedDate(v); });
        w.Put(
            "RememberBookmark", track.RememberBookmark, [&] { return f->RememberBookmark(); },
            [&](bool v) { f->SetRememberBookmark(v); });
        w.Put(
            "BookmarkTime", track.BookmarkTime, [&] { return f->BookmarkTime(); },
            [&](I v) { f->SetBookmarkTime(v); });
        w.Put(
            "ExcludeFromShuffle", track.ExcludeFromShuffle, [&] { return f->ExcludeFromShuffle(); },
            [&](bool v) { f->SetExcludeFromShuffle(v); });
        w.Put(
            "PartOfGaplessAlbum", track.PartOfGaplessAlbum, [&] { return f->PartOfGaplessAlbum(); },
            [&](bool v) { f->SetPartOfGaplessAlbum(v); });
        if (userAlbumRating) {
            w.Put(
                "AlbumRating", track.AlbumRating, [&] { return f->AlbumRating(); },
                [&](I v) { f->SetAlbumRating(v); });
        }
        // Last: a play count written above may have cleared the flag.
        w.Put(
            "Unplayed", track.Unplayed, [&] { return f->Unplayed(); },
            [&](bool v) { f->SetUnplayed(v); });
    } else if (const TComPtr<IITURLTrack> url = com::Query<IITURLTrack>(live)) {
        IITURLTrack* u = url.Get();
        w.Put(
            "Category", track.Category, [&] { return u->Category(); },
            [&](S v) { u->SetCategory(v); });
        w.Put(
            "Description", track.Description, [&] { return u->Description(); },
            [&](S v) { u->SetDescription(v); });
        w.Put(
            "LongDescription", track.LongDescription, [&] { return u->LongDescription(); },
            [&](S v) { u->SetLongDescription(v); });
        if (userAlbumRating) {
            w.Put(
                "AlbumRating", track.AlbumRating, [&] { return u->AlbumRating(); },
                [&](I v) { u->SetAlbumRating(v); });
        }
    }
    return std::move(w.Refused);
}

// Returns the refused settings, or nothing when the playlist was not restored.
std::vector<std::string> TiTunes::RestorePlaylistSettings(const TPlaylist& playlist) {
    const auto found = FPlaylistMap.find(playlist.ID);
    if (found == FPlaylistMap.end()) return {};
    Wait();
    IITPlaylist* live = found->second.Get();
    const com::TVariant asVariant =
        com::TVariant::FromDispatch(TComPtr<com::IDispatch>(found->second));
    // A setting the application does not let a script set is not restored (and not refused).
    bool canShuffle = false;
    bool canRepeat = false;
    // When a check fails with any other error, the settings not yet allowed stay false and are
    // skipped. If CanSetShuffle succeeds and CanSetSongRepeat fails, only Shuffle is written.
    try {
        canShuffle = FApp->CanSetShuffle(asVariant);
        canRepeat = FApp->CanSetSongRepeat(asVariant);
    } catch (const EiTunesError& error) {
        if (error.Code() == com::RPC_E_SERVER_UNAVAILABLE) throw;
    }
    TDetailWriter w;
    if (canShuffle) {
        w.Put(
            "Shuffle", playlist.Shuffle, [&] { return live->Shuffle(); },
            [&](bool v) { live->SetShuffle(v); });
    }
    if (canRepeat) {
        w.Put(
            "SongRepeat", static_cast<ITPlaylistRepeatMode>(playlist.SongRepeat),
            [&] { return live->SongRepeat(); },
            [&](ITPlaylistRepeatMode v) { live->SetSongRepeat(v); });
    }
    if (const TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(found->second)) {
        w.Put(
            "Shared", playlist.Shared, [&] { return user->Shared(); },
            [&](bool v) { user->SetShared(v); });
    }
    return std::move(w.Refused);
}

// An ID already present is ignored. IDs from 0 up to 2 * FCount + 1024 go in the vector, which
// grows at least twofold; others, and negatives, go in the hash map. Example: with FCount 0, ID 5
// lands in a vector resized to 6, while ID 5000 goes to FSparse.
void TiTunes::TTrackMap::Add(std::int32_t id, TComPtr<IITTrack> track) {
    if (Find(id) != nullptr) return;
    const auto index = static_cast<std::size_t>(id);
    if (id >= 0 && index < 2 * FCount + 1024) {
        if (index >= FDense.size()) FDense.resize(std::max(index + 1, 2 * FDense.size()));
        FDense[index] = std::move(track);
    } else {
        FSparse.emplace(id, std::move(track));
    }
    ++FCount;
}

// An empty dense slot falls through to the sparse map.
IITTrack* TiTunes::TTrackMap::Find(std::int32_t id) const {
    if (id >= 0 && static_cast<std::size_t>(id) < FDense.size()) {
        if (IITTrack* track = FDense[static_cast<std::size_t>(id)].Get()) return track;
    }
    if (FSparse.empty()) return nullptr;
    const auto found = FSparse.find(id);
    return found == FSparse.end() ? nullptr : found->second.Get();
}

void TiTunes::TTrackMap::Clear() noexcept {
    FDense.clear();
    FSparse.clear();
    FCount = 0;
}

// Null when the application object does not offer ILibraryStore; the callers below then do
// nothing, return false or return empty text.
TComPtr<ILibraryStore> TiTunes::Store() {
    Wait();
    return com::Query<ILibraryStore>(FApp);
}

std::string TiTunes::LibrarySaveProblem() {
    const TComPtr<ILibraryStore> store = Store();
    return store ? store->SaveProblem() : std::string();
}

bool TiTunes::CheckpointLibrary() {
    const TComPtr<ILibraryStore> store = Store();
    if (!store) return false;
    store->Checkpoint();
    return true;
}

void TiTunes::CommitLibrary() {
    if (const TComPtr<ILibraryStore> store = Store()) store->Commit();
}

void TiTunes::RollBackLibrary() {
    if (const TComPtr<ILibraryStore> store = Store()) store->Rollback();
}

// Arrives on COM's threads; only the atomic flag that Wait polls is changed.
void TiTunes::OnCOMCallsDisabled(TiTunesLibIiTunesEvents&, std::uint32_t) { FSuspend = true; }

void TiTunes::OnCOMCallsEnabled(TiTunesLibIiTunesEvents&) { FSuspend = false; }

}  // namespace lyra
