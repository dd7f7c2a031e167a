#include "jobs/RestoreThread.h"

#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "itunes/LibraryRules.h"
#include "jobs/RestorePreflight.h"
#include "storage/Dal.h"
#include "text/Error.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

constexpr TJobTexts kRestoreTexts{"InitializeRestore", "RestoreCancelConfirm", "RestoreCanceled",
                                  "RestoreFailed", "RestoreFinished"};

// Why the session could not put `track` back, and what was looked at (the summary's detail): a
// file that is there and readable was refused by the application.
TSkipReason WhyNotRestored(const TTrack& track, const fs::path& dir, std::string& detail) {
    return WhyTrackCannotComeBack(track, dir, detail).value_or(TSkipReason::NotMedia);
}

}  // namespace

TRestoreThread::TRestoreThread(IJobReporter& reporter, fs::path location, TJobOptions options,
                               TRestoreOptions restoreOptions)
    : TQvThread(reporter, kRestoreTexts, std::move(options)),
      FLocation(std::move(location)),
      FRestoreOptions(restoreOptions) {}

void TRestoreThread::Execute() {
    Reporter().ShowBegin(Text(Texts().Begin));
    const fs::path dir = FLocation.parent_path();
    // No update or delete may change the backup while it is read.
    EnsureLock(dir, jobs::TLockMode::Shared);
    std::unique_ptr<TiTunes> iTunes = OpenSession();
    CheckPoint();  // nothing in the library has changed yet

    // Before the library changes: the snapshot is whole, the library can be saved, and the user
    // agrees to what the restore would lose.
    auto dal = std::make_unique<TDal>(FLocation);
    LoadCheckedSnapshot(*dal, FLocation);
    if (const std::string problem = iTunes->LibrarySaveProblem(); !problem.empty()) {
        throw ELyraError(Text("RestoreLibraryNotWritable", {problem}));
    }
    const TRestoreForecast forecast = ForecastRestore(*dal, dir, *iTunes);
    if (!Reporter().ConfirmRestore(forecast, RestoreQuestion(forecast))) throw EJobCancelled();

    // From here on a failure returns the library to this point.
    const bool checkpoint = iTunes->CheckpointLibrary();
    bool cancelled = false;
    std::string failure;
    try {
        RestoreLibrary(iTunes.get(), dal.get(), dir, forecast);
    } catch (const EJobCancelled&) {
        cancelled = true;  // what was done stays done
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "an error of unknown kind";
    }
    if (failure.empty()) {
        try {
            iTunes->CommitLibrary();
        } catch (const std::exception& error) {
            failure = Text("RestoreLibraryNotSaved", {error.what()});
        }
    }
    if (!failure.empty()) throw ELyraError(failure + "\n" + RollBack(*iTunes, checkpoint));
    if (cancelled) throw EJobCancelled();

    // Ending the session asks the application to quit, which saves the library where nothing
    // above did: a failure to save is the restore's failure.
    iTunes->Destroy();
    iTunes.reset();
    dal.reset();
    Reporter().ShowEnd(TJobKind::Restore, TBackup{}, Text(Texts().Finished), Summary());
}

void TRestoreThread::RestoreLibrary(TiTunes* iTunes, const TDal* dal, const fs::path& dir,
                                    const TRestoreForecast& forecast) {
    Reporter().ShowStep(Text("CleariTunes"), 0);
    iTunes->Clear();
    CheckPoint();

    const std::vector<const TTrack*> tracks = dal->GetTracks();
    std::int64_t cloud = 0;
    std::int64_t relinked = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TTrack& track = *tracks[i];
        iTunes->Wait();
        CheckPoint();
        Reporter().ShowProgress(Text("RestoreTracks", {track.Name_}), i + 1, tracks.size());
        const TTrackPlace place = PlaceOf(track);
        if (!CanBeAddedBack(place)) {
            // Neither a file nor an address: the library still holds it when Clear kept it, and
            // then its playlists take it again.
            const bool found = iTunes->RelinkKeptTrack(track);
            if (place == TTrackPlace::Cloud) {
                ++cloud;
                relinked += found;
            }
            Summary().SkipTrack(
                place == TTrackPlace::Cloud ? TSkipReason::CloudTrack : TSkipReason::OtherKind,
                track.Name_);
        } else if (!iTunes->RestoreTrack(track, dir, forecast.FilesFound.contains(track.ID))) {
            std::string detail;
            const TSkipReason reason = WhyNotRestored(track, dir, detail);
            Summary().SkipTrack(reason, track.Name_, detail);
        } else {
            ++Summary().Tracks;
            if (FRestoreOptions.TrackDetails && !iTunes->RestoreTrackDetails(track).empty()) {
                FRefused.push_back(track.Name_);
            }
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

    if (cloud > 0) {
        Summary().Note(Text("RestoreCloudTracks", {std::to_string(cloud)}));
        if (relinked > 0) {
            Summary().Note(Text("RestoreCloudTracksKept", {std::to_string(relinked)}));
        }
    }
    if (!FRefused.empty()) {
        Summary().Note(Text("RestoreDetailsRefused",
                            {std::to_string(FRefused.size()), ListOfNames(FRefused)}));
    }
}

std::string TRestoreThread::RollBack(TiTunes& iTunes, bool checkpoint) noexcept {
    try {
        if (!checkpoint) return Text("RestorePartlyDone");
        try {
            iTunes.RollBackLibrary();
            return Text("RestoreRolledBack");
        } catch (const std::exception& error) {
            return Text("RestorePartlyDone") + " (" + error.what() + ")";
        }
    } catch (...) {
        return {};  // out of memory while saying so
    }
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
        if (FRestoreOptions.TrackDetails && !iTunes.RestorePlaylistSettings(*current).empty()) {
            FRefused.push_back(current->Name_);
        }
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
