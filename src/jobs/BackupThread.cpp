#include "jobs/BackupThread.h"

#include <memory>

#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "text/PathText.h"

namespace lyra {

namespace {
constexpr TJobTexts kBackupTexts{"InitializeBackup", "BackupCancelConfirm", "BackupCanceled",
                                 "BackupFailed", "BackupFinished"};
}  // namespace

TBackupThread::TBackupThread(IJobReporter& reporter, TBackup backup, TJobOptions options)
    : TQvThread(reporter, kBackupTexts, std::move(options)), FBackup(std::move(backup)) {}

void TBackupThread::Execute() {
    Reporter().ShowBegin(Text(Texts().Begin));
    const std::filesystem::path folder = jobs::BackupFolderPath(PathFromUtf8(FBackup.Location));
    // The backup folder's parent keeps its lock and its journal.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
    EnsureLock(folder, jobs::TLockMode::Exclusive);
    std::unique_ptr<TiTunes> iTunes = OpenSession();
    if (!HasRoomFor(FBackup, *iTunes)) {
        iTunes.reset();
        Reporter().ShowNoEnoughSpace(Text(Texts().Failed), Text("FormMainNoEnoughSpace"));
        return;
    }
    CheckPoint();  // nothing is on disk yet

    // Declared first, so that it goes last: a job that did not commit has been undone by then.
    jobs::TJobJournal journal(
        {jobs::TJournalJob::Backup, jobs::TJournalStep::Started, FBackup.Location, 0},
        [this] { return CleanedUp(); });
    // From here every way out but success removes the folder with what the job put in it.
    jobs::TFolderGuard made(
        folder, [this](std::string problem) { NoteCleanupProblem(std::move(problem)); });
    journal.Step(jobs::TJournalStep::Writing);
    WriteSnapshot(FBackup, *iTunes, TStamp::Keep);
    // The backup is whole: from here a stop is finished, not undone.
    journal.Step(jobs::TJournalStep::Committed);
    made.Keep();
    jobs::PublishSnapshot(folder);

    // Ending the session asks the application to quit; the backup is made whatever it says.
    iTunes.reset();
    Reporter().ShowEnd(TJobKind::Backup, FBackup, Text(Texts().Finished), Summary());
}

}  // namespace lyra
