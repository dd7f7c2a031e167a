// TUpdateThread: makes an existing backup anew from the current library, in the same folder and
// under the same name, creator and type. The old folder is first moved aside (its name with
// "_bak" appended), a complete new backup is written into a fresh folder of the old name, and the
// old backup goes only once the new one is committed. A "DB and Files" update copies only the
// files of new and changed tracks: the copy of an unchanged track (TOldCopies) gets a second name
// in the new folder, so the old folder stays whole until the commit and nothing is read or written
// twice; where the drive refuses second names, copies are made anew. The summary counts the copies
// re-used, copied and removed with the old backup. ShowEnd hands the record with its new time
// and counts (and its catalog ID) to the front end, which updates the catalog row.
//
// The old backup is never lost:
// - when the folder cannot be moved aside (a "_bak" folder left from an earlier run, a file in
//   use), the job stops before touching anything and says why;
// - a lack of space, a confirmed cancel and any error before the commit remove the new folder and
//   move the old one back, so that the backup is as it was, byte for byte; if that itself fails,
//   the job ends with an error saying where the old backup is;
// - after the commit only what the old backup owns is removed from the "_bak" folder (its
//   snapshot, its media copies, the folders this empties); any other file there is moved back
//   into the backup folder, or, where its name is taken, left in the "_bak" folder with a message;
// - a kill at any instant is undone (before the commit) or finished (after it) by the next
//   recovery, as the job's journal says; after ShowEnd the front end updates its catalog row and
//   then calls jobs::FinishJob.
//
// The library's own files are never lost. After a restore that did not copy the files into the
// library's media folder, the library's tracks live inside this very backup folder: while the
// update runs they are read from the "_bak" folder, a "DB and Files" update first gives each of
// them its own place again in the new folder (a second name of the same file where the disk allows,
// else a copy) and records that as the track's copy, so that the library's paths stay valid, and
// the old backup's removal keeps every file the library still refers to (and says so).
//
// Thread affinity and ownership: as TQvThread. The job works on its own copy of the record.
#pragma once

#include "jobs/QvThread.h"

namespace lyra {

class TUpdateThread final : public TQvThread {
public:
    // `backup` is the catalog's record of the backup to make anew (its ID is the catalog row's).
    TUpdateThread(IJobReporter& reporter, TBackup backup, TJobOptions options = {});

    [[nodiscard]] const TBackup& Backup() const noexcept { return FBackup; }

protected:
    void Execute() override;

private:
    // Gives every file of `library` inside the backup folder its place in the new `folder`
    // again, from the old backup in `aside`.
    void BringOverLibraryFiles(const TLibraryFiles& library, const std::filesystem::path& folder,
                               const std::filesystem::path& aside);
    // Removes what the old backup owns from `aside` (but for the files the library refers to)
    // and brings any other file there back into `folder`; tells the user about what had to stay.
    // `oldCopies` tells which of the old backup's copies live on in the new one (for the count of
    // those removed).
    void RetireOldBackup(const std::filesystem::path& aside, const std::filesystem::path& folder,
                         const TLibraryFiles& library, const TOldCopies& oldCopies);

    TBackup FBackup;
};

}  // namespace lyra
