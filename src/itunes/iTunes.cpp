#include "itunes/iTunes.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "text/Error.h"
#include "text/SafePath.h"

namespace lyra {

using ITPK = ITPlaylistKind;
using ITSK = ITUserPlaylistSpecialKind;

namespace {

constexpr std::uint32_t kTrackKindFile = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindFile);
constexpr std::uint32_t kTrackKindURL = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindURL);
constexpr std::uint32_t kFolder = static_cast<std::uint32_t>(ITSK::ITUserPlaylistSpecialKindFolder);

bool InControl(ITPK kind, ITSK specialKind, bool smart) {
    return kind == ITPK::ITPlaylistKindUser &&
           ((specialKind == ITSK::ITUserPlaylistSpecialKindNone && !smart) ||
            specialKind == ITSK::ITUserPlaylistSpecialKindFolder);
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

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

void TiTunes::Destroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    Wait();
    FTrackMap.Clear();
    FPlaylistMap.clear();
    if (FEvents) {
        FEvents->Disconnect();
        FEvents.reset();
    }
    // The application object goes whatever Quit does.
    TComPtr<IiTunes> app = std::move(FApp);
    if (app) app->Quit();
}

void TiTunes::Sleep(std::chrono::milliseconds duration) {
    if (FTiming.Sleep) {
        FTiming.Sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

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

bool TiTunes::IsInControl(const TPlaylist& playlist) {
    return InControl(static_cast<ITPK>(playlist.Kind), static_cast<ITSK>(playlist.SpecialKind),
                     playlist.Smart);
}

void TiTunes::Clear() {
    TComPtr<IITPlaylistCollection> playlists = GetPlaylists();
    for (std::int32_t index = playlists->Count(); index >= 1; --index) {
        TComPtr<IITPlaylist> playlist = playlists->Item(index);
        if (IsInControl(*playlist)) playlist->Delete();
    }
    TComPtr<IITTrackCollection> tracks = GetTracks();
    for (std::int32_t index = tracks->Count(); index >= 1; --index) {
        tracks->Item(index)->Delete();
    }
}

std::optional<std::filesystem::path> TiTunes::BackupLocationPath(std::string_view backupLocation) {
    if (backupLocation.empty()) return std::nullopt;
    // A location that starts at a root (or a network name) leaves the backup folder.
    if (backupLocation.front() == '\\' || backupLocation.front() == '/') return std::nullopt;
    std::filesystem::path path;
    std::size_t start = 0;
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
        path /= std::filesystem::path(std::string(part));
    }
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> TiTunes::ResolveBackupLocation(
    const std::filesystem::path& backupDir, std::string_view backupLocation) {
    std::optional<std::filesystem::path> relative = BackupLocationPath(backupLocation);
    if (!relative) return std::nullopt;
    return backupDir / *relative;
}

std::optional<std::filesystem::path> TiTunes::FindBackupCopy(const std::filesystem::path& backupDir,
                                                             std::string_view backupLocation) {
    const std::optional<std::filesystem::path> relative = BackupLocationPath(backupLocation);
    if (!relative || !IsRegularFileBelow(backupDir, *relative)) return std::nullopt;
    return backupDir / *relative;
}

bool TiTunes::RestoreTrack(const TTrack& track, const std::filesystem::path& backupDir) {
    Wait();
    if (track.Kind == kTrackKindFile) {
        TComPtr<IITOperationStatus> operation;
        if (!track.BackupLocation.empty()) {
            // A missing copy is not replaced by the file at the old place.
            if (const auto copy = FindBackupCopy(backupDir, track.BackupLocation)) {
                operation = FApp->LibraryPlaylist()->AddFile(copy->string());
            }
        } else if (!track.Location.empty() && IsRegularFile(track.Location)) {
            operation = FApp->LibraryPlaylist()->AddFile(track.Location);
        }
        if (!operation) return false;
        while (operation->InProgress()) Sleep(FTiming.AddPollInterval);
        TComPtr<IITTrackCollection> added = operation->Tracks();
        // An operation that ends without a track (a file the application cannot take) counts as
        // a missing file: nothing was added.
        if (!added || added->Count() < 1) return false;
        FTrackMap.Add(track.ID, added->Item(1));
        return true;
    }
    if (track.Kind == kTrackKindURL) {
        TComPtr<IITURLTrack> added = FApp->LibraryPlaylist()->AddURL(track.URL);
        FTrackMap.Add(track.ID, TComPtr<IITTrack>(added));
        return true;
    }
    return true;
}

void TiTunes::RestorePlaylist(std::int32_t parentId, const TPlaylist& playlist) {
    Wait();
    const bool folder = playlist.SpecialKind == kFolder;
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

void TiTunes::OnCOMCallsDisabled(TiTunesLibIiTunesEvents&, std::uint32_t) { FSuspend = true; }

void TiTunes::OnCOMCallsEnabled(TiTunesLibIiTunesEvents&) { FSuspend = false; }

}  // namespace lyra
