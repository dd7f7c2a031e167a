/*
 * Predicts the work of the backup, restore and removal jobs without changing what they would
 * touch. PlanBackup opens a session and works out the room a "DB and Files" backup needs. It then
 * writes every track and playlist into a scratch snapshot, inside a transaction that is always
 * rolled back, so that column limits refuse the same texts as in the job. Decide repeats the job's
 * choices for one track. PlanRestore runs the restore's checks and forecast. PlanRemoval reads the
 * snapshot and walks the folder to sort its files into removed, kept and in use.
 */
#include "jobs/DryRun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "itunes/LibraryRules.h"
#include "itunes/iTunes.h"
#include "jobs/BackupRemoval.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/LibraryWalk.h"
#include "jobs/OldCopies.h"
#include "storage/Dal.h"
#include "storage/jet/Store.h"
#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// As the jobs: a copy's BackupLocation keeps within its column's 255 UTF-16 units, less room for
// the number that a name already taken gets.
constexpr std::size_t kLocationUnits = 255 - 8;

// Placeholders are filled only when arguments are given, so a text asked for without arguments
// comes back as stored.
std::string Text(std::string_view key, std::vector<std::string> args = {}) {
    std::string text = TUtility::GetString(key);
    return args.empty() ? text : TUtility::Format(text, args);
}

// Opens a session with the music application as a job does, settle delay included.
std::unique_ptr<TiTunes> OpenSession(const TJobOptions& options) {
    auto session = std::make_unique<TiTunes>(options.Session);
    // A zero or negative delay skips the wait; options.Sleep, when set, does the waiting instead
    // of the thread sleeping.
    if (options.SettleDelay.count() > 0) {
        if (options.Sleep) {
            options.Sleep(options.SettleDelay);
        } else {
            std::this_thread::sleep_for(options.SettleDelay);
        }
    }
    return session;
}

// A private folder for the scratch snapshot, removed with everything in it at the end.
class TScratchFolder {
public:
    TScratchFolder() { FPath = MakePrivateFolder(fs::temp_directory_path(), "lyrasafe-plan-"); }
    // What RemoveTree reports is ignored, so a scratch folder that cannot be fully removed stays
    // behind without an error.
    ~TScratchFolder() { (void)jobs::RemoveTree(FPath); }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    [[nodiscard]] const fs::path& Path() const noexcept { return FPath; }

private:
    fs::path FPath;
};

// What the backup would do with one track before writing its row: store it (with the copy it
// would make), or skip it for `Reason`. The same decisions as TQvThread::CopyFile, without
// creating a folder or copying a byte.
struct TTrackDecision {
    // A missing or relative file leaves Ok false and the default reason FileNotFound, with its
    // path in Problem.
    bool Ok = false;
    TSkipReason Reason = TSkipReason::FileNotFound;
    std::string Problem;
    std::optional<TPlannedCopy> Copy;
    bool Reused = false;  // an update would re-use the old copy (Copy says where it would go)
};

TTrackDecision Decide(const TBackup& backup, TTrackReads& track, TiTunes& iTunes,
                      TOldCopies* oldCopies) {
    TTrackDecision decision;
    iTunes.Wait();
    // A track of any kind but a file is stored with no copy and no further check.
    if (track.Kind() != ITTrackKind::ITTrackKindFile) {
        decision.Ok = true;
        return decision;
    }
    // A track that gives no file interface is treated as one with an empty location, so it is
    // skipped as NoLocation.
    const bool fileTrack = track.File() != nullptr;
    const fs::path location = PathFromUtf8(fileTrack ? track.Location() : std::string());
    if (location.empty()) {
        decision.Reason = TSkipReason::NoLocation;
        return decision;
    }
    std::error_code error;
    // A relative path, or one that is not a regular file, keeps the default reason FileNotFound,
    // with the path as the problem text.
    if (!location.is_absolute() || !fs::is_regular_file(location, error)) {
        decision.Problem = PathToUtf8(location);
        return decision;
    }
    // Only a "DB and Files" backup copies media, so any other type stores the track once its file
    // is known to be there.
    if (backup.BackupType != TBackupType::btDbAndFile) {
        decision.Ok = true;
        return decision;
    }
    // The copy would fail on a file that cannot be read.
    if (const std::error_code unreadable = OpenForReadingError(location)) {
        decision.Reason = TSkipReason::CopyFailed;
        decision.Problem =
            "cannot copy " + PathToUtf8(location) + " (" + unreadable.message() + ")";
        return decision;
    }
    const std::string relDir = TQvThread::GetFileDir(track, iTunes);
    // The name must fit the byte limit and the units left after the folder and its separator: a
    // 20-unit relDir leaves 247 - 1 - 20 = 226 units.
    std::string name = TUtility::CleanFileName(
        PathToUtf8(location.filename()),
        {TNameLimit{}.Bytes, kLocationUnits - 1 - Utf8ToUtf16(relDir).size()});
    // A name that cleaning leaves empty gets a fixed fallback.
    if (name.empty()) name = "Unnamed";
    decision.Ok = true;
    const std::uintmax_t bytes = fs::file_size(location, error);
    decision.Copy = TPlannedCopy{location, relDir + "\\" + name, static_cast<std::int64_t>(bytes)};
    // Copy is filled even when the old copy would be re-used, so the plan still shows where it
    // would go. Re-use needs the size read without error, a file track, and an old copy that
    // Reusable offers for this path, the track's bytes, its modification date and the file's size.
    decision.Reused = oldCopies != nullptr && fileTrack && !error &&
                      oldCopies->Reusable(location, jobs::FileTrackBytes(track),
                                          track.ModificationDate(), bytes) != nullptr;
    return decision;
}

}  // namespace

TBackupPlan PlanBackup(const TBackup& backup, const TJobOptions& options, bool update) {
    TBackupPlan plan;
    // Nothing is moved aside in a dry run: the old copies are where they are.
    TOldCopies oldCopies;
    // Old copies are read only for an update of a "DB and Files" backup; otherwise oldCopies stays
    // empty and records no bytes.
    const bool reuse = update && backup.BackupType == TBackupType::btDbAndFile;
    if (reuse) oldCopies = TOldCopies::Read(jobs::BackupFolderPath(PathFromUtf8(backup.Location)));
    TJobSummary& summary = plan.Summary;
    std::unique_ptr<TiTunes> iTunes = OpenSession(options);
    if (backup.BackupType == TBackupType::btDbAndFile) {
        const fs::path snapshot = PathFromUtf8(backup.Location) / kSnapshotFileName;
        // Needed is RoomNeeded of the library's size and the bytes the old copies record; 10 GB
        // needed against 8 GB free gives EnoughSpace false. Any other backup type keeps the
        // defaults 0, 0 and true.
        plan.Needed = TQvThread::RoomNeeded(iTunes->GetTotalSize(), oldCopies.RecordedBytes());
        // Free space is asked for the snapshot's path, through options.FreeSpace when it is given.
        plan.Free =
            options.FreeSpace ? options.FreeSpace(snapshot) : TUtility::GetFreeSpace(snapshot);
        plan.EnoughSpace = plan.Needed <= plan.Free;
    }

    // The rows go where the job's would go, into a snapshot that is never committed.
    const TScratchFolder scratch;
    const fs::path file = scratch.Path() / kSnapshotFileName;
    // The scratch snapshot is created and opened as the job's own, so its inserts meet the same
    // column limits.
    TQvThread::CreateMdb(file);
    TDal dal(file);
    dal.BeginTrans();
    // Declared after the scratch folder, this guard rolls the transaction back on every way out, a
    // throw included, before the folder is removed.
    struct TRollback {
        TDal& Dal;
        ~TRollback() { Dal.Rollback(); }
    } rollback{dal};

    std::int64_t cloud = 0;
    const TComPtr<IITTrackCollection> tracks = iTunes->GetTracks();
    const std::int32_t trackCount = tracks->Count();
    // The collection is indexed from 1 to Count, both included.
    for (std::int32_t i = 1; i <= trackCount; ++i) {
        iTunes->Wait();
        const TComPtr<IITTrack> item = tracks->Item(i);
        TTrackReads track(*item);
        // Names are shortened to the summary's longest text before any use.
        const std::string name = TUtility::Abbreviate(track.Name(), TJobSummary::kLongestText);
        TTrackDecision decision = Decide(backup, track, *iTunes, reuse ? &oldCopies : nullptr);
        if (!decision.Ok) {
            summary.SkipTrack(decision.Reason, name, decision.Problem);
            continue;
        }
        // A refused value and an insert that returns an empty result are both reported as
        // TextTooLong; refusal stays empty in the second case.
        TTrackInsert written;
        std::string refusal;
        try {
            // A track with no planned copy is written with an empty BackupLocation.
            written = dal.InsertTrack(track, decision.Copy ? decision.Copy->BackupLocation : "");
        } catch (const EValueRefused& refused) {
            refusal = refused.what();
        }
        if (!written) {
            summary.SkipTrack(TSkipReason::TextTooLong, name, refusal);
            continue;
        }
        ++summary.Tracks;
        // A re-used copy is counted but not planned, so Copies lists only the files that would
        // really be copied.
        if (decision.Reused) {
            ++summary.Reused;
        } else if (decision.Copy) {
            ++summary.Copies;
            plan.Copies.push_back(std::move(*decision.Copy));
        }
        // Size adds every stored track, whether its copy is re-used, new or absent.
        plan.Size += jobs::TrackBytes(track);
        if (written.LocationLeftOut) summary.Note(Text("BackupLocationNotStored", {name}));
        // Cloud tracks and tracks of another place are stored and counted, yet also listed as
        // skipped with their reason; cloud tracks get one note with their total.
        const TTrackPlace place = PlaceOf(track);
        if (place == TTrackPlace::Cloud) {
            ++cloud;
            summary.SkipTrack(TSkipReason::CloudTrack, name);
        } else if (place == TTrackPlace::Other) {
            summary.SkipTrack(TSkipReason::OtherKind, name);
        }
    }
    if (cloud > 0) summary.Note(Text("BackupCloudTracks", {std::to_string(cloud)}));

    const TComPtr<IITPlaylistCollection> playlists = iTunes->GetPlaylists();
    const std::int32_t playlistCount = playlists->Count();
    // Records the ID and name of each playlist not stored, which SkippedFolder consults for the
    // playlists that follow.
    std::unordered_map<std::int32_t, std::string> skipped;
    for (std::int32_t i = 1; i <= playlistCount; ++i) {
        iTunes->Wait();
        const TComPtr<IITPlaylist> playlist = playlists->Item(i);
        const std::string name = TUtility::Abbreviate(playlist->Name(), TJobSummary::kLongestText);
        if (const std::string* folder = jobs::SkippedFolder(*playlist, skipped, *iTunes)) {
            summary.SkipPlaylist(TSkipReason::FolderSkipped, name, *folder);
        } else {
            try {
                // The continue runs whether or not the insert counted, so only a refused playlist
                // or one under a skipped folder reaches the emplace below.
                if (dal.InsertPlaylist(*playlist)) ++summary.Playlists;
                continue;
            } catch (const EValueRefused& refused) {
                summary.SkipPlaylist(TSkipReason::TextTooLong, name, refused.what());
            }
        }
        skipped.emplace(playlist->playlistID(), name);
    }
    return plan;
}

// The session opens before the snapshot is loaded and checked. A library that cannot be saved is
// refused before any forecast. The forecast takes the snapshot's parent as the backup folder.
TRestoreForecast PlanRestore(const fs::path& snapshot, const TJobOptions& options) {
    std::unique_ptr<TiTunes> iTunes = OpenSession(options);
    TDal dal(snapshot);
    LoadCheckedSnapshot(dal, snapshot);
    if (const std::string problem = iTunes->LibrarySaveProblem(); !problem.empty()) {
        throw ELyraError(Text("RestoreLibraryNotWritable", {problem}));
    }
    return ForecastRestore(dal, snapshot.parent_path(), *iTunes);
}

TRemovalPlan PlanRemoval(const std::vector<TBackup>& catalog, const TBackup& backup,
                         const TLibraryFilesSource& library) {
    TRemovalPlan plan;
    // If any other catalog row names the same folder, the plan stops here with every list empty.
    for (const TBackup& other : catalog) {
        if (other.ID != backup.ID && SameFolder(other.Location, backup.Location)) {
            plan.SharedFolder = true;
            return plan;
        }
    }
    // Normalizing and then dropping an empty last element turns "/b/one/" into "/b/one".
    fs::path folder = PathFromUtf8(backup.Location).lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    std::error_code error;
    // A folder that is missing or cannot be examined gives an empty plan with no problem.
    if (!fs::is_directory(folder, error)) return plan;

    // What the backup owns: its snapshot (or the one a stopped removal renamed, and the engine's
    // lock beside it) and the copies that the snapshot names, each reached without passing a link.
    std::set<fs::path> owned;
    std::set<fs::path> copies;
    fs::path snapshot = folder / kSnapshotFileName;
    const fs::path removing = folder / jobs::kRemovingSnapshotName;
    // The renamed snapshot stands in only when the usual one is absent.
    if (!jobs::Exists(snapshot) && jobs::Exists(removing)) snapshot = removing;
    if (jobs::Exists(snapshot)) {
        try {
            TDal dal(snapshot);
            dal.Load();
            for (const TTrack* track : dal.GetTracks()) {
                // Only the copies that FindBackupCopy resolves under the folder are collected,
                // normalized so they compare with the walk's paths.
                if (auto copy = TiTunes::FindBackupCopy(folder, track->BackupLocation)) {
                    copies.insert(copy->lexically_normal());
                }
            }
        } catch (const std::exception& failure) {
            plan.Problems.push_back("the snapshot " + PathToUtf8(snapshot) + " cannot be read (" +
                                    failure.what() + "); the folder would be left as it is");
            return plan;
        }
        owned.insert(snapshot);
        // The engine's lock file beside the snapshot is owned too.
        owned.insert(jet::TDiskStore::LockPath(snapshot).lexically_normal());
    }
    // The copies the library still uses stay.
    if (library && !copies.empty()) {
        try {
            const TLibraryFiles files = library();
            for (auto it = copies.begin(); it != copies.end();) {
                // A copy the library names moves from copies to InUse; erase returns the next
                // iterator, so the loop goes on from there.
                if (files.Names(*it)) {
                    plan.InUse.push_back(*it);
                    it = copies.erase(it);
                } else {
                    ++it;
                }
            }
        } catch (const std::exception& failure) {
            plan.Problems.push_back(
                "the music library cannot be read to tell which media files it still uses (" +
                std::string(failure.what()) + "); nothing would be removed");
            return plan;
        }
    }
    owned.insert(copies.begin(), copies.end());
    const std::set<fs::path> inUse(plan.InUse.begin(), plan.InUse.end());
    // The walk stops quietly at the first iterator error, leaving the lists as far as they got.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // symlink_status follows no link, so a link is never a regular file here and lands in
        // Kept.
        const fs::file_status status = it->symlink_status(error);
        if (error || fs::is_directory(status)) continue;
        const fs::path path = it->path().lexically_normal();
        // A file is listed for removal only when it is regular and owned; its size is added only
        // when it can be read.
        if (fs::is_regular_file(status) && owned.contains(path)) {
            plan.Removed.push_back(path);
            std::error_code sizeError;
            const std::uintmax_t bytes = fs::file_size(path, sizeError);
            if (!sizeError) plan.RemovedBytes += static_cast<std::int64_t>(bytes);
        } else if (!inUse.contains(path)) {
            plan.Kept.push_back(path);
        }
    }
    // In a stable order, whatever order the folder lists them in.
    std::sort(plan.Removed.begin(), plan.Removed.end());
    std::sort(plan.Kept.begin(), plan.Kept.end());
    std::sort(plan.InUse.begin(), plan.InUse.end());
    return plan;
}

}  // namespace lyra
