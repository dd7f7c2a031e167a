// TQvThread: the common base of the three long jobs (backup, restore, update). A job runs its
// Execute on a thread of its own and reaches the front end only through IJobReporter: it reports
// its start, its progress, the questions and messages the user must answer, and exactly one end
// (ShowEnd, Cancel, ShowNoEnoughSpace or ShowError), then Finished. The base owns the thread, the
// cancel request (an atomic flag the front end sets and the job reads at its check points), the
// one try/catch that turns how Execute left into that end report, and the helpers that the jobs
// share: the snapshot's creation from its template, the copy of a track's media file into the
// backup folder and the folder layout of those copies.
//
// Backup folder layout: "iTunes.mdb" (the snapshot) and, for "DB and Files" backups, one copy per
// file track at artist folder / album folder / file name. The track's BackupLocation, stored in
// the snapshot, names its copy relative to the backup folder with '\' between the three parts on
// every platform (so that a backup folder moves between systems unchanged). While it is written
// the snapshot is "iTunes.mdb.partial" (JobJournal.h): a folder holds an "iTunes.mdb" only once
// its backup is whole.
//
// A job works on one backup folder and holds that folder's lock (BackupLock.h) for its whole life,
// exclusively to change it, shared to read it: the one the front end took before it started the
// job and handed over, or else one that the job takes as it starts.
//
// Thread affinity: the constructor, Start, RequestStop, ToStop and the destructor run on the front
// end's main thread; everything else runs on the job's thread. Ownership: the front end owns the
// job and the reporter; the reporter must outlive the job's thread (it is told Finished last).
// The destructor joins the thread, so the front end releases the job only after Finished (the
// window program from a queued call, the CLI after waiting for it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "itunes/TrackReads.h"
#include "itunes/iTunes.h"
#include "jobs/BackupLock.h"
#include "jobs/JobReporter.h"
#include "jobs/JobSummary.h"
#include "jobs/LibraryFiles.h"
#include "jobs/OldCopies.h"
#include "storage/Backup.h"

namespace lyra {

class TDal;

// The snapshot's file name inside a backup folder.
inline constexpr const char* kSnapshotFileName = "iTunes.mdb";

// What a job takes from the world, so that tests and benchmarks never sleep and can set the clock
// and the free space. The defaults are the real ones.
struct TJobOptions {
    // How long a job waits after opening its session, so that the music application has settled.
    std::chrono::milliseconds SettleDelay{3000};
    // How to sleep the settle delay; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> Sleep;
    // The current local time as an OLE Automation date (the update's new backup time);
    // OleDateNow when empty.
    std::function<double()> Now;
    // Bytes free on the drive that holds a path; TUtility::GetFreeSpace when empty.
    std::function<double(const std::filesystem::path&)> FreeSpace;
    // The waits of the job's session with the music application.
    TiTunesTiming Session;
    // How an update gives an old copy its second name in the new folder (as jobs::LinkNewFile:
    // returns the name made, or an empty path with the error); jobs::LinkNewFile when empty.
    std::function<std::filesystem::path(const std::filesystem::path& source,
                                        const std::filesystem::path& target,
                                        std::error_code& error)>
        Link;
};

// The text keys of one job's reports.
struct TJobTexts {
    const char* Begin;      // the status line when the job starts
    const char* Confirm;    // the question asked when the user wants to cancel
    const char* Cancelled;  // the status line after a confirmed cancel
    const char* Failed;     // the status line after an error or a lack of space
    const char* Finished;   // the status line and message after success
};

// What CopyFile decided for one track.
struct TCopyResult {
    // The track is to be written: a URL track, a file track of a "DB Only" backup whose file
    // exists, or a file track whose copy was made.
    bool Ok = false;
    // Why the track is skipped, when it is not Ok.
    TSkipReason Reason = TSkipReason::FileNotFound;
    // The copy's path relative to the backup folder ("Artist\Album\Song.mp3"); empty when nothing
    // was copied.
    std::string BackupLocation;
    // The copy made, to remove when the track cannot be written after all.
    std::filesystem::path Copy;
    // The copy is the old backup's, re-used by an update (Copy is its new name), or the library's
    // own file in its place in the backup folder that an update keeps (Copy empty).
    bool Reused = false;
    // The copy's size in bytes and its checksum (TChecksum's text form), taken as it was made.
    std::uint64_t CopyBytes = 0;
    std::string Checksum;
    // What was looked at or what failed, for the summary: the missing file's path, or why the copy
    // failed.
    std::string Problem;
};

class TQvThread {
public:
    // `reporter` must outlive the job's thread. `texts` names the job's status texts.
    TQvThread(IJobReporter& reporter, TJobTexts texts, TJobOptions options);
    // Joins the job's thread (which has reported Finished, or was never started).
    virtual ~TQvThread();
    TQvThread(const TQvThread&) = delete;
    TQvThread& operator=(const TQvThread&) = delete;

    // Starts the job on its own thread. Call once.
    void Start();
    // The Cancel button: asks the job to stop at its next check point, where it asks the user to
    // confirm. Any thread.
    void RequestStop() noexcept { FToStop = true; }
    [[nodiscard]] bool ToStop() const noexcept { return FToStop; }
    // Waits until the job's thread has ended. Main thread; never from a report.
    void Join();
    // Hands the job the lock of its backup folder that the front end took (before Start). The job
    // holds it until the job object dies, so that the front end's catalog work after the job's
    // end is covered too.
    void HoldLock(jobs::TBackupLock lock) noexcept { FLock = std::move(lock); }

    // Writes the snapshot template to `filePath`, replacing any file there. The folder must exist.
    // Throws EIoError.
    static void CreateMdb(const std::filesystem::path& filePath);

    // The artist and album part of a copy's location: the track's artist and album, each made a
    // folder name that Windows and Linux both take (TUtility::CleanFileName; "Unknown Artist" and
    // "Unknown Album" for empty ones, and also for names that cleaning leaves empty, such as
    // names of dots only, which would not name a folder inside the backup folder), joined by '\'.
    // Long names are cut so that the whole location, file name included, fits its column.
    [[nodiscard]] static std::string GetFileDir(TTrackReads& track, TiTunes& iTunes);

    // The room a "DB and Files" job asks the drive for: the library's size, less the `reusable`
    // bytes of an old backup's copies that an update gives a second name (never below nothing).
    [[nodiscard]] static double RoomNeeded(double librarySize, double reusable) noexcept {
        return librarySize > reusable ? librarySize - reusable : 0;
    }

protected:
    // The job itself: reports its start, its steps and its end through Reporter(). Leaves by
    // returning (after ShowEnd, Cancel or ShowNoEnoughSpace), by EJobCancelled (a confirmed
    // cancel: Run reports Cancel) or by any other exception (Run reports ShowError). Guards undo
    // what the job did on the way out.
    virtual void Execute() = 0;

    // A check point: when the user asked to stop, asks to confirm; throws EJobCancelled when the
    // user confirms, and clears the request when not.
    void CheckPoint();

    // Makes sure that the job holds the lock of `folder` in `mode`: the one the front end handed
    // over, else one taken now. Throws EBackupInUse when another job holds it.
    void EnsureLock(const std::filesystem::path& folder, jobs::TLockMode mode);

    // An update's folders: the media files of the library that lie inside the backup folder are
    // read from where they are while the new backup is written (the old backup's folder), and a
    // "DB and Files" update finds them at their own place in the new folder (see UpdateThread).
    struct TFolderMove {
        std::filesystem::path Folder;  // the backup folder (the new backup)
        std::filesystem::path Aside;   // the old backup, moved aside
        std::filesystem::path Key;     // Folder in the library's spelling (TLibraryFiles::Key)
        const TLibraryFiles* Library = nullptr;
        // The path relative to Folder of a library file inside it; nothing for one outside.
        [[nodiscard]] std::optional<std::filesystem::path> Relative(
            const std::string& location) const;
    };
    // From now on CopyFile reads library files inside `move.Folder` as TFolderMove says.
    void SetFolderMove(TFolderMove move) { FMove = std::move(move); }
    // From now on CopyFile re-uses the copy of an unchanged track from `copies` (the old backup of
    // an update; it must outlive the writing) rather than copy the track's file again: it gives
    // the old copy a second name where the new copy would go, and takes over its checksum. Where
    // the file system refuses second names, every copy is made anew from then on.
    void SetOldCopies(TOldCopies* copies) noexcept { FOldCopies = copies; }

    // Opens the job's session with the music application and waits the settle delay.
    [[nodiscard]] std::unique_ptr<TiTunes> OpenSession();
    // The current local time (OLE Automation date).
    [[nodiscard]] double Now() const;
    // Bytes free on the drive of `path`.
    [[nodiscard]] double FreeSpace(const std::filesystem::path& path) const;

    // Decides whether `track` can be backed up into `backup` and, for a "DB and Files" backup,
    // copies its media file into the backup folder without overwriting anything, under its file
    // name made valid on every system (TUtility::CleanFileName, cut so that the location fits its
    // column), or re-uses the old copy of an unchanged track there (SetOldCopies). A file track
    // without a file (NoLocation), or whose file is missing (FileNotFound), is not Ok; a copy that
    // fails is not Ok (CopyFailed, with the reason in Problem) and leaves nothing behind. A copy
    // that fails because the drive is full throws EIoError with that code: the job stops there (Run
    // reports the lack of space). Throws what the music application's calls throw.
    [[nodiscard]] TCopyResult CopyFile(const TBackup& backup, TTrackReads& track, TiTunes& iTunes);

    // Whether the drive of `backup`'s folder has room for its media copies: always for a "DB Only"
    // backup, which copies none; for "DB and Files", when the library's size (its playlist's
    // size, which the application sums from the tracks' 64-bit sizes) is not greater than the
    // free space (equal sizes pass). An update asks for `reusable` bytes less: the copies of its
    // old backup that it may give a second name instead of copying (TOldCopies::RecordedBytes).
    // Should fewer be re-usable than that, a copy that meets a full drive stops the job and
    // the old backup is put back, as for any lack of space.
    [[nodiscard]] bool HasRoomFor(const TBackup& backup, TiTunes& iTunes, double reusable = 0);

    // Which backup time a written snapshot's record keeps.
    enum class TStamp {
        Keep,  // the one it has (a new backup: the moment the user asked for it)
        Now,   // the moment the writing ended (an update)
    };
    // Writes a complete snapshot of the library into the existing folder `backup.Location`, as
    // "iTunes.mdb.partial" (the caller names it "iTunes.mdb" once its journal says committed):
    // the snapshot file from its template, then in one transaction every track of the library
    // (copying media files for a "DB and Files" backup), every playlist, and the backup's own
    // record with its counts (and time, as `stamp` says) filled in; its TrackSize sums the
    // tracks' 64-bit sizes. `backup.ID` is left as it was. A check point and a progress report
    // come before each item; every item skipped goes into the summary with its reason, and the
    // counts too, and a note for each track kept without its Location. Any way out but success
    // rolls the transaction back. Throws what the music
    // application, the database and the disk throw, and EJobCancelled.
    void WriteSnapshot(TBackup& backup, TiTunes& iTunes, TStamp stamp);

    // Records a problem met while putting things back (a folder that could not be removed or
    // renamed). When the job did not end by a report of its own (a cancel, an error), Run reports
    // its end as an error naming every problem recorded.
    void NoteCleanupProblem(std::string problem) noexcept;
    // Whether everything was put back so far (no problem recorded).
    [[nodiscard]] bool CleanedUp() const noexcept { return FCleanupProblems.empty(); }

    [[nodiscard]] IJobReporter& Reporter() noexcept { return FReporter; }
    // What the job did and passed over, for its ShowEnd.
    [[nodiscard]] TJobSummary& Summary() noexcept { return FSummary; }
    [[nodiscard]] const TJobTexts& Texts() const noexcept { return FTexts; }
    // The progress of item `done` (1-based) of `count`: done × 100 / count, in integer division.
    [[nodiscard]] static int Percent(std::size_t done, std::size_t count) {
        return static_cast<int>(done * 100 / count);
    }
    // The text of `key` in the current language, with "%s" filled by `args`.
    [[nodiscard]] static std::string Text(std::string_view key, std::vector<std::string> args = {});
    // The first 20 of `names`, quoted and separated by commas (then "...").
    [[nodiscard]] static std::string ListOfNames(const std::vector<std::string>& names);

private:
    // The thread's body: Execute inside the only try/catch, the end report, then Finished.
    void Run() noexcept;

    // The tracks and playlists of WriteSnapshot, into `dal`'s open transaction, counted into the
    // summary; returns the size of the tracks written. Makes the media copies durable before it
    // returns.
    [[nodiscard]] double WriteLibrary(const TBackup& backup, TiTunes& iTunes, TDal& dal);
    // Gives the old copy of `track` (whose file is `location`, of `locationBytes` now) its second
    // name at `target` when the track is unchanged and its old copy whole, filling `result` (Copy,
    // CopyBytes, Checksum, Reused). False when the copy is to be made anew (nothing is left at
    // `target` then).
    [[nodiscard]] bool ReuseOldCopy(const TBackup& backup, TTrackReads& track,
                                    const std::filesystem::path& location,
                                    std::uintmax_t locationBytes,
                                    const std::filesystem::path& target, TCopyResult& result);
    // Fills `result` for the library's file at `relative` inside the backup folder, which an
    // update keeps as the track's copy: the old backup's checksum of it when one was recorded for
    // the same bytes, else one read from the file.
    void KeepInPlace(const std::filesystem::path& relative, const std::filesystem::path& file,
                     TCopyResult& result);

    IJobReporter& FReporter;
    const TJobTexts FTexts;
    const TJobOptions FOptions;
    std::atomic<bool> FToStop{false};
    std::vector<std::string> FCleanupProblems;  // job thread only
    TJobSummary FSummary;                       // job thread only, until the end report
    jobs::TBackupLock FLock;
    std::optional<TFolderMove> FMove;  // job thread only
    TOldCopies* FOldCopies = nullptr;  // job thread only
    bool FLinksRefused = false;        // job thread only
    // The folders of media copies made or found so far (job thread only).
    std::unordered_set<std::filesystem::path::string_type> FCopyFolders;
    std::jthread FThread;
};

}  // namespace lyra
