// TQvThread::WriteSnapshot: the writing of a library into a snapshot that the backup and update
// jobs share.
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>

#include "itunes/LibraryRules.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/LibraryWalk.h"
#include "jobs/QvThread.h"
#include "jobs/Transaction.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// How much of a track's or a playlist's name the progress lines and the summary show: a library
// may hold names of any length, and each echo would copy it whole.
constexpr std::size_t kShownNameBytes = TJobSummary::kLongestText;

}  // namespace

bool TQvThread::HasRoomFor(const TBackup& backup, TiTunes& iTunes, double reusable) {
    if (backup.BackupType != TBackupType::btDbAndFile) return true;
    return RoomNeeded(iTunes.GetTotalSize(), reusable) <=
           FreeSpace(PathFromUtf8(backup.Location) / kSnapshotFileName);
}

void TQvThread::WriteSnapshot(TBackup& backup, TiTunes& iTunes, TStamp stamp) {
    const fs::path path = PathFromUtf8(backup.Location) / jobs::kPartialSnapshotName;
    CreateMdb(path);
    TDal dal(path);
    jobs::TTransaction transaction(dal);
    const double size = WriteLibrary(backup, iTunes, dal);
    backup.TrackCount = static_cast<std::int32_t>(FSummary.Tracks);
    backup.TrackSize = size;
    backup.PlaylistCount = static_cast<std::int32_t>(FSummary.Playlists);
    if (stamp == TStamp::Now) backup.BackupTime = Now();
    // The snapshot's row gets an ID of its own; the record keeps the one it came with (an update's
    // is its catalog row's).
    const std::int32_t id = backup.ID;
    dal.InsertBackup(backup);
    backup.ID = id;
    transaction.Commit();
}

double TQvThread::WriteLibrary(const TBackup& backup, TiTunes& iTunes, TDal& dal) {
    double size = 0;
    std::int64_t cloud = 0;  // cloud tracks recorded

    const TComPtr<IITTrackCollection> tracks = iTunes.GetTracks();
    const std::int32_t trackCount = tracks->Count();
    for (std::int32_t i = 1; i <= trackCount; ++i) {
        iTunes.Wait();
        CheckPoint();
        const TComPtr<IITTrack> item = tracks->Item(i);
        // What both the copy and the row ask of the track is asked of the application once.
        TTrackReads track(*item);
        const std::string name = TUtility::Abbreviate(track.Name(), kShownNameBytes);
        std::string label = Text("BackupTracks", {name});
        if (FOldCopies != nullptr) {
            // An update says how far the re-use has gone.
            label += " " + Text("UpdateCopyCounts",
                                {std::to_string(FSummary.Reused), std::to_string(FSummary.Copies)});
        }
        FReporter.ShowProgress(label, static_cast<std::size_t>(i),
                               static_cast<std::size_t>(trackCount));
        iTunes.Wait();
        const TCopyResult copy = CopyFile(backup, track, iTunes);
        if (!copy.Ok) {
            FSummary.SkipTrack(copy.Reason, name, copy.Problem);
            continue;
        }
        TTrackInsert written;
        std::string refusal;
        try {
            written = dal.InsertTrack(track, copy.BackupLocation);
        } catch (const EValueRefused& refused) {
            // One track whose text does not fit its column (a long path is common) must not fail
            // the backup of all the others: the statement wrote nothing, and the track is skipped.
            refusal = refused.what();
        }
        if (written) {
            ++FSummary.Tracks;
            if (copy.Reused) {
                ++FSummary.Reused;
            } else if (!copy.Copy.empty()) {
                ++FSummary.Copies;
            }
            if (!copy.Checksum.empty()) {
                dal.InsertChecksum(written.ID, copy.CopyBytes, copy.Checksum);
            }
            size += jobs::TrackBytes(track);
            // Its path was too long to store, but the copy restores it: the user should know.
            if (written.LocationLeftOut) FSummary.Note(Text("BackupLocationNotStored", {name}));
            // Recorded with its details, but a restore cannot bring it back: the summary says so.
            const TTrackPlace place = PlaceOf(track);
            if (place == TTrackPlace::Cloud) {
                ++cloud;
                FSummary.SkipTrack(TSkipReason::CloudTrack, name);
            } else if (place == TTrackPlace::Other) {
                FSummary.SkipTrack(TSkipReason::OtherKind, name);
            }
            continue;
        }
        // Not written: a copy made for it would point at nothing.
        if (!copy.Copy.empty()) {
            std::error_code error;
            fs::remove(copy.Copy, error);
        }
        // InsertTrack writes every kind of track: only a refused value leaves one out.
        FSummary.SkipTrack(TSkipReason::TextTooLong, name, refusal);
    }
    if (cloud > 0) FSummary.Note(Text("BackupCloudTracks", {std::to_string(cloud)}));
    // The copies reach the disk before the snapshot that names them is committed. One flush of the
    // file system costs less than one of each copy and of each folder that got a name: an update
    // re-using 800 copies names them in 241 folders, whose flushes one by one took 0.8 s where the
    // file system's took 5 to 15 ms (ext4).
    std::error_code error;
    if (FSummary.Copies + FSummary.Reused > 0 &&
        !jobs::SyncFileSystem(PathFromUtf8(backup.Location), error)) {
        throw EIoError("cannot write the media copies to the disk", PathFromUtf8(backup.Location),
                       error);
    }

    const TComPtr<IITPlaylistCollection> playlists = iTunes.GetPlaylists();
    const std::int32_t playlistCount = playlists->Count();
    // The playlists skipped so far (by playlistID), for the folders among them: what they hold is
    // skipped too, since it could not name its folder.
    std::unordered_map<std::int32_t, std::string> skipped;
    for (std::int32_t i = 1; i <= playlistCount; ++i) {
        iTunes.Wait();
        CheckPoint();
        const TComPtr<IITPlaylist> playlist = playlists->Item(i);
        const std::string name = TUtility::Abbreviate(playlist->Name(), kShownNameBytes);
        FReporter.ShowProgress(Text("BackupPlaylists", {name}), static_cast<std::size_t>(i),
                               static_cast<std::size_t>(playlistCount));
        if (const std::string* folder = jobs::SkippedFolder(*playlist, skipped, iTunes)) {
            FSummary.SkipPlaylist(TSkipReason::FolderSkipped, name, *folder);
        } else {
            try {
                if (dal.InsertPlaylist(*playlist)) ++FSummary.Playlists;
                continue;
            } catch (const EValueRefused& refused) {
                // As for a track: the statement wrote nothing, and one playlist whose text does
                // not fit its column must not fail the backup of everything else.
                FSummary.SkipPlaylist(TSkipReason::TextTooLong, name, refused.what());
            }
        }
        skipped.emplace(playlist->playlistID(), name);
    }
    return size;
}

}  // namespace lyra
