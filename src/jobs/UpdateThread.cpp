#include "jobs/UpdateThread.h"

#include <memory>

#include "jobs/BackupRemoval.h"
#include "jobs/FileOps.h"
#include "text/Error.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {
constexpr TJobTexts kUpdateTexts{"InitializeUpdate", "UpdateCancelConfirm", "UpdateCanceled",
                                 "UpdateFailed", "UpdateFinished"};
}  // namespace

TUpdateThread::TUpdateThread(IJobReporter& reporter, TBackup backup, TJobOptions options)
    : TQvThread(reporter, kUpdateTexts, std::move(options)), FBackup(std::move(backup)) {}

void TUpdateThread::Execute() {
    Reporter().ShowBegin(Text(Texts().Begin));
    // One spelling of the folder, so that "_bak" goes after its name and not after a separator.
    fs::path folder = fs::path(FBackup.Location).lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    const fs::path aside = folder.string() + "_bak";

    std::error_code error;
    if (!jobs::RenameNoReplace(folder, aside, error)) {
        // Nothing was touched: say why and stop.
        throw ELyraError(Text("UpdateMoveAsideFailed", {aside.string(), error.message()}));
    }
    const auto noteProblem = [this](std::string problem) {
        NoteCleanupProblem(std::move(problem));
    };
    // From here every way out but success brings the old backup back under its own name.
    jobs::TMovedAside movedAside(folder, aside, noteProblem);

    std::unique_ptr<TiTunes> iTunes = OpenSession();
    // The free space is measured while the old backup still takes its room on the drive.
    if (!HasRoomFor(FBackup, *iTunes)) {
        iTunes.reset();
        if (std::string problem = movedAside.PutBack(); !problem.empty()) {
            throw ELyraError(problem);
        }
        Reporter().ShowNoEnoughSpace(Text(Texts().Failed), Text("FormMainNoEnoughSpace"));
        return;
    }
    CheckPoint();  // nothing new is on disk yet

    jobs::TFolderGuard made(folder, noteProblem);
    WriteSnapshot(FBackup, *iTunes, TStamp::Now);
    made.Keep();
    movedAside.Keep();

    iTunes.reset();
    RetireOldBackup(aside, folder);
    Reporter().ShowEnd(TJobKind::Update, FBackup, Text(Texts().Finished), Summary());
}

void TUpdateThread::RetireOldBackup(const fs::path& aside, const fs::path& folder) {
    const TRemovalReport removal = RemoveBackupFiles(aside);
    if (removal.FolderRemoved) return;
    // What the old backup did not own goes back beside the new backup, where its name is free.
    if (removal.Problems.empty() && jobs::MergeFolder(aside, folder)) return;
    Summary().Note(Text("UpdateOldFolderKept", {aside.string()}));
}

}  // namespace lyra
