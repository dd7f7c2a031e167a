#include "jobs/BackupThread.h"

#include <memory>

#include "jobs/FileOps.h"

namespace lyra {

namespace {
constexpr TJobTexts kBackupTexts{"InitializeBackup", "BackupCancelConfirm", "BackupCanceled",
                                 "BackupFailed", "BackupFinished"};
}  // namespace

TBackupThread::TBackupThread(IJobReporter& reporter, TBackup backup, TJobOptions options)
    : TQvThread(reporter, kBackupTexts, std::move(options)), FBackup(std::move(backup)) {}

void TBackupThread::Execute() {
    Reporter().ShowBegin(Text(Texts().Begin));
    std::unique_ptr<TiTunes> iTunes = OpenSession();
    if (!HasRoomFor(FBackup, *iTunes)) {
        iTunes.reset();
        Reporter().ShowNoEnoughSpace(Text(Texts().Failed), Text("FormMainNoEnoughSpace"));
        return;
    }
    CheckPoint();  // nothing is on disk yet

    // From here every way out but success removes the folder with what the job put in it.
    jobs::TFolderGuard made(
        FBackup.Location, [this](std::string problem) { NoteCleanupProblem(std::move(problem)); });
    WriteSnapshot(FBackup, *iTunes, TStamp::Keep);
    made.Keep();

    // Ending the session asks the application to quit; the backup is made whatever it says.
    iTunes.reset();
    Reporter().ShowEnd(TJobKind::Backup, FBackup, Text(Texts().Finished), Summary());
}

}  // namespace lyra
