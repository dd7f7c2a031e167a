#include "jobs/UpdateThread.h"

#include <memory>
#include <vector>

#include "jobs/BackupRemoval.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/Recovery.h"
#include "text/Error.h"
#include "text/PathText.h"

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
    const fs::path folder = jobs::BackupFolderPath(PathFromUtf8(FBackup.Location));
    const fs::path aside = jobs::AsideOf(folder);
    EnsureLock(folder, jobs::TLockMode::Exclusive);
    // The library's spelling of the folder, taken while it is still there.
    const fs::path folderKey = TLibraryFiles::FolderKey(folder);

    // Declared first, so that it goes last: a job that did not commit has been undone by then.
    jobs::TJobJournal journal(
        {jobs::TJournalJob::Update, jobs::TJournalStep::Started, FBackup.Location, FBackup.ID},
        [this] { return CleanedUp(); });
    std::error_code error;
    if (!jobs::RenameNoReplace(folder, aside, error)) {
        // Nothing was touched: say why and stop.
        throw ELyraError(Text("UpdateMoveAsideFailed", {PathToUtf8(aside), error.message()}));
    }
    journal.Step(jobs::TJournalStep::Writing);
    const auto noteProblem = [this](std::string problem) {
        NoteCleanupProblem(std::move(problem));
    };
    // From here every way out but success brings the old backup back under its own name.
    jobs::TMovedAside movedAside(folder, aside, noteProblem);

    std::unique_ptr<TiTunes> iTunes = OpenSession();
    // The old backup's copies of the tracks that did not change go on into the new one.
    TOldCopies oldCopies;
    if (FBackup.BackupType == TBackupType::btDbAndFile) oldCopies = TOldCopies::Read(aside);
    // The free space is measured while the old backup still takes its room on the drive; the
    // copies that go on into the new backup take no more.
    if (!HasRoomFor(FBackup, *iTunes, oldCopies.RecordedBytes())) {
        iTunes.reset();
        if (std::string problem = movedAside.PutBack(); !problem.empty()) {
            throw ELyraError(problem);
        }
        Reporter().ShowNoEnoughSpace(Text(Texts().Failed), Text("FormMainNoEnoughSpace"));
        return;
    }
    CheckPoint();  // nothing new is on disk yet

    // The files the library refers to: those inside the backup folder are read from the old
    // backup, and none of them may be removed with it.
    const TLibraryFiles library = ReadLibraryFiles(*iTunes);
    jobs::TFolderGuard made(folder, noteProblem);
    SetFolderMove({folder, aside, folderKey, &library});
    if (FBackup.BackupType == TBackupType::btDbAndFile) {
        SetOldCopies(&oldCopies);
        Summary().Incremental = true;
        BringOverLibraryFiles(library, folder, aside);
    }
    WriteSnapshot(FBackup, *iTunes, TStamp::Now);
    SetOldCopies(nullptr);
    // The new backup is whole: from here a stop is finished, not undone.
    journal.Step(jobs::TJournalStep::Committed);
    made.Keep();
    movedAside.Keep();
    jobs::PublishSnapshot(folder);

    iTunes.reset();
    Reporter().ShowStep(Text("UpdateRemovingOld"), 100);
    RetireOldBackup(aside, folder, library, oldCopies);
    Reporter().ShowEnd(TJobKind::Update, FBackup, Text(Texts().Finished), Summary());
}

void TUpdateThread::BringOverLibraryFiles(const TLibraryFiles& library, const fs::path& folder,
                                          const fs::path& aside) {
    const std::vector<fs::path> inside = library.Within(folder);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const fs::path& relative = inside[i];
        CheckPoint();
        const std::string first = PathToUtf8(*relative.begin());
        // The backup's own bookkeeping is never a media file.
        if (first.starts_with(kSnapshotFileName) || first.starts_with(".iTunes.mdb")) continue;
        const fs::path source = aside / relative;
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(source, error))) continue;
        Reporter().ShowStep(Text("BackupTracks", {PathToUtf8(relative.filename())}),
                            Percent(i + 1, inside.size()));
        const fs::path target = folder / relative;
        fs::create_directories(target.parent_path(), error);
        // Where this fails the track's file is copied from the old backup like any other, under
        // a name of its own.
        if (!error) (void)jobs::LinkOrCopy(source, target, error);
    }
}

void TUpdateThread::RetireOldBackup(const fs::path& aside, const fs::path& folder,
                                    const TLibraryFiles& library, const TOldCopies& oldCopies) {
    // The old snapshot was read once, for the copies to re-use: it names what goes now.
    const TRetireReport retired = RetireAside(
        aside, folder, [&library] { return library; }, oldCopies.Owned());
    // The old names of the copies that live on in the new backup went too; they are not counted.
    for (const fs::path& copy : retired.CopiesRemoved) {
        if (!oldCopies.WasReused(copy)) ++Summary().Removed;
    }
    if (!retired.InUse.empty()) {
        Summary().Note(
            Text("RecoveryKeptInUse", {std::to_string(retired.InUse.size()), PathToUtf8(aside)}));
    }
    if (!retired.AsideGone && (!retired.Kept.empty() || !retired.Problems.empty())) {
        Summary().Note(Text("UpdateOldFolderKept", {PathToUtf8(aside)}));
    }
}

}  // namespace lyra
