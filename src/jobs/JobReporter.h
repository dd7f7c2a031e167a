// IJobReporter: how a backup, restore or update job reports to the front end that started it (the
// window program, the command-line program, a test). The job never touches a window: each report
// below is called on the job's thread and runs on the front end's main thread while the job waits
// (the window program posts it with a blocking queued call; the CLI runs it inline). The texts come
// from the text table in the current language, already filled.
//
// Thread affinity: every method but Finished is called on the job's thread and must return only
// after the front end's main thread has done the work. Finished is called last, on the job's
// thread, and must not block. Ownership: the front end owns the reporter and keeps it alive until
// Finished.
#pragma once

#include <cstddef>
#include <string>

#include "jobs/JobSummary.h"
#include "jobs/RestorePreflight.h"
#include "storage/Backup.h"

namespace lyra {

// Which job ends, and with what, when ShowEnd is reported.
enum class TJobKind {
    Backup,   // a new backup was made: add `Backup` to the catalog and the list
    Restore,  // the library was restored: nothing else changes
    Update,  // a backup was made anew: write `Backup`'s time and counts to its catalog row and list
             // row
    Check,   // a backup was checked: nothing changes; the summary's Problems say what is wrong
};

class IJobReporter {
public:
    virtual ~IJobReporter() = default;

    // The job starts: busy cursor, `text` on the status line, progress bar shown at 0, Cancel
    // button shown, the commands that could start another job disabled.
    virtual void ShowBegin(const std::string& text) = 0;
    // Progress: `label` on the status line, the progress bar at `position` (0 to 100).
    virtual void ShowStep(const std::string& label, int position) = 0;
    // Progress through a counted stage (the tracks, then the playlists): `label` on the status
    // line, item `done` (1-based) of `total`. Front ends that show counts take this; by default it
    // is ShowStep at done × 100 / total.
    virtual void ShowProgress(const std::string& label, std::size_t done, std::size_t total) {
        ShowStep(label, total == 0 ? 0 : static_cast<int>(done * 100 / total));
    }
    // The user asked to cancel: ask `question` (a warning with Yes and No). True when the user
    // confirms; false when the job should go on.
    virtual bool CheckStop(const std::string& question) = 0;
    // A restore is about to empty the library: ask `question` (a warning with Yes and No). True
    // when the user agrees; false ends the job as a cancel, with nothing changed. `forecast` holds
    // the numbers the question tells: when forecast.LosesAnything(), the question says what would
    // be lost (the library's tracks and playlists, what the backup can put back, every track that
    // cannot come back with its reason); otherwise it is the plain question that the library will
    // be emptied.
    virtual bool ConfirmRestore(const TRestoreForecast& forecast, const std::string& question) = 0;
    // A message the user must acknowledge; the job waits until it is closed. Skipped items are not
    // told one by one: they go into the summary that ShowEnd carries.
    virtual void Alert(const std::string& text) = 0;
    // The job was cancelled: commands back, `text` on the status line, progress bar and Cancel
    // button hidden, normal cursor. No message box.
    virtual void Cancel(const std::string& text) = 0;
    // The drive lacks space for the media copies: as Cancel with `statusText`, then a message box
    // with `message`.
    virtual void ShowNoEnoughSpace(const std::string& statusText, const std::string& message) = 0;
    // The job finished: commands back; for a backup, `backup` goes into the catalog (and receives
    // its catalog ID) and a list row is appended; for an update, the catalog row and list row of
    // `backup.ID` take its backup time and counts; then `text` on the status line, progress bar and
    // Cancel button hidden, normal cursor, and a message with `text` and `summary` (what was stored
    // or restored, and every item that was skipped, with its reason, in one place). The update job
    // has already retired the old backup's "_bak" folder (removing only what the old backup owned):
    // the front end deletes nothing.
    virtual void ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                         const TJobSummary& summary) = 0;
    // The job ended by an error after cleaning up (transaction rolled back, session and database
    // closed, an update's old backup put back): commands back, `statusText` on the status line,
    // progress bar and Cancel button hidden, normal cursor, then the error shown with `message`.
    virtual void ShowError(const std::string& statusText, const std::string& message) = 0;
    // The job's thread is about to end; called exactly once, after every other report. Must not
    // block: the window program uses it to release the job object on its main thread.
    virtual void Finished() noexcept = 0;
};

}  // namespace lyra
