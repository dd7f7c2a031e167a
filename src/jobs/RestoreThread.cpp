#include "jobs/RestoreThread.h"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "storage/Dal.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

constexpr TJobTexts kRestoreTexts{"InitializeRestore", "RestoreCancelConfirm", "RestoreCanceled",
                                  "RestoreFailed", "RestoreFinished"};

constexpr std::uint32_t kTrackKindFile = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindFile);
constexpr std::uint32_t kTrackKindURL = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindURL);

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Why the session could not put `track` back, and what was looked at (the summary's detail).
TSkipReason WhyNotRestored(const TTrack& track, const fs::path& dir, std::string& detail) {
    if (!track.BackupLocation.empty()) {
        // A track with a copy comes back from its copy only.
        const auto copy = TiTunes::ResolveBackupLocation(dir, track.BackupLocation);
        if (!copy) {
            detail = track.BackupLocation;
            return TSkipReason::FileNotFound;
        }
        detail = copy->string();
        return IsRegularFile(*copy) ? TSkipReason::NotMedia : TSkipReason::FileNotFound;
    }
    if (track.Location.empty()) return TSkipReason::NoLocation;
    detail = track.Location;
    return IsRegularFile(track.Location) ? TSkipReason::NotMedia : TSkipReason::FileNotFound;
}

}  // namespace

TRestoreThread::TRestoreThread(IJobReporter& reporter, fs::path location, TJobOptions options)
    : TQvThread(reporter, kRestoreTexts, std::move(options)), FLocation(std::move(location)) {}

void TRestoreThread::Execute() {
    Reporter().ShowBegin(Text(Texts().Begin));
    const fs::path dir = FLocation.parent_path();
    std::unique_ptr<TiTunes> iTunes = OpenSession();
    CheckPoint();  // nothing in the library has changed yet

    auto dal = std::make_unique<TDal>(FLocation);
    dal->Load();
    // Every membership is looked up once now, so that a damaged snapshot fails the job before the
    // library is emptied rather than halfway through the playlists.
    std::vector<const TPlaylist*> pending = dal->GetPlaylistsByParent(0);
    std::unordered_set<std::int32_t> seen;
    while (!pending.empty()) {
        const TPlaylist* playlist = pending.back();
        pending.pop_back();
        if (!seen.insert(playlist->ID).second) continue;
        (void)dal->GetTracksByPlaylist(playlist->ID);
        for (const TPlaylist* child : dal->GetPlaylistsByParent(playlist->ID)) {
            pending.push_back(child);
        }
    }

    Reporter().ShowStep(Text("CleariTunes"), 0);
    iTunes->Clear();
    CheckPoint();

    const std::vector<const TTrack*> tracks = dal->GetTracks();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TTrack& track = *tracks[i];
        iTunes->Wait();
        CheckPoint();
        Reporter().ShowProgress(Text("RestoreTracks", {track.Name_}), i + 1, tracks.size());
        if (!iTunes->RestoreTrack(track, dir)) {
            std::string detail;
            const TSkipReason reason = WhyNotRestored(track, dir, detail);
            Summary().SkipTrack(reason, track.Name_, detail);
        } else if (track.Kind == kTrackKindFile || track.Kind == kTrackKindURL) {
            ++Summary().Tracks;
        } else {
            // Neither a file nor an address: the session adds nothing for it.
            Summary().SkipTrack(TSkipReason::OtherKind, track.Name_);
        }
    }

    const std::vector<const TPlaylist*> topLevel = dal->GetPlaylistsByParent(0);
    for (std::size_t i = 0; i < topLevel.size(); ++i) {
        iTunes->Wait();
        CheckPoint();
        Reporter().ShowProgress(Text("RestorePlaylists", {topLevel[i]->Name_}), i + 1,
                                topLevel.size());
        RestorePlaylist(*iTunes, *dal, *topLevel[i], 0);
    }

    // Ending the session asks the application to quit; the restore is complete whatever it says.
    iTunes.reset();
    dal.reset();
    Reporter().ShowEnd(TJobKind::Restore, TBackup{}, Text(Texts().Finished), Summary());
}

void TRestoreThread::RestorePlaylist(TiTunes& iTunes, const TDal& dal, const TPlaylist& playlist,
                                     std::int32_t parentId) {
    // Depth first, a parent before its children and children in snapshot order, walked with a
    // stack of its own so that no nesting depth can exhaust the thread's stack.
    std::vector<std::pair<const TPlaylist*, std::int32_t>> pending{{&playlist, parentId}};
    while (!pending.empty()) {
        const auto [current, parent] = pending.back();
        pending.pop_back();
        if (!TiTunes::IsInControl(*current)) continue;  // left out with everything inside it
        if (!FVisited.insert(current->ID).second) continue;
        iTunes.RestorePlaylist(parent, *current);
        ++Summary().Playlists;
        if (!current->Smart) {
            iTunes.RestorePlaylistTracks(current->ID, dal.GetTracksByPlaylist(current->ID));
        }
        const std::vector<const TPlaylist*> children = dal.GetPlaylistsByParent(current->ID);
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            pending.emplace_back(*child, current->ID);
        }
    }
}

}  // namespace lyra
