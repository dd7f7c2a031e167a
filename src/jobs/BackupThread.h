// TBackupThread: makes a new backup of the whole library. It creates the backup folder and its
// snapshot, writes every track (copying its media file first for a "DB and Files" backup), then
// every playlist, then the backup's own record, all in one transaction, and hands the finished
// record to the front end in ShowEnd, which adds it to the catalog.
//
// What is left on disk: a finished backup leaves its folder; a lack of space leaves nothing (it is
// found before anything is created); a confirmed cancel and an error both leave nothing either:
// the transaction is rolled back and the folder the job created is removed with everything in it.
// The job never takes over a folder that exists already: it fails before touching it. A kill at
// any instant is undone (before the commit) or finished (after it) by the next recovery, as the
// job's journal says; after ShowEnd the front end records the backup in its catalog and then calls
// jobs::FinishJob.
//
// Thread affinity and ownership: as TQvThread. The job works on its own copy of the record.
#pragma once

#include "jobs/QvThread.h"

namespace lyra {

class TBackupThread final : public TQvThread {
public:
    // `backup` carries the name, time, creator, type and folder (Location) of the backup to make;
    // the job fills its counts.
    TBackupThread(IJobReporter& reporter, TBackup backup, TJobOptions options = {});

    // The record as the job holds it (read it after the job ended).
    [[nodiscard]] const TBackup& Backup() const noexcept { return FBackup; }

protected:
    void Execute() override;

private:
    TBackup FBackup;
};

}  // namespace lyra
