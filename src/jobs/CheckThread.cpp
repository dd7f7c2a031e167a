/*
 * Runs a backup check as a job. It takes the folder's lock shared and calls CheckBackup with a
 * progress callback that calls CheckPoint before each report. It then sorts the check's lines into
 * the summary's problems and notes. It ends with a record carrying the catalog row's ID, when
 * there is one, and the checked folder as its Location.
 */
#include "jobs/CheckThread.h"

#include <utility>

#include "text/PathText.h"

namespace lyra {

namespace {
constexpr TJobTexts kCheckTexts{"CheckBegin", "CheckConfirmStop", "CheckCancelled", "CheckFailed",
                                "CheckFinished"};
}  // namespace

TCheckThread::TCheckThread(IJobReporter& reporter, std::filesystem::path folder,
                           std::optional<TBackup> catalogRow, bool readData, TJobOptions options)
    : TQvThread(reporter, kCheckTexts, std::move(options)),
      FFolder(std::move(folder)),
      FCatalogRow(std::move(catalogRow)),
      FReadData(readData) {}

void TCheckThread::Execute() {
    Reporter().ShowBegin(Text(Texts().Begin));
    // No job changes the backup while it is checked.
    EnsureLock(FFolder, jobs::TLockMode::Shared);
    TCheckOptions options;
    options.ReadData = FReadData;
    options.Progress = [this](const std::string& name, std::size_t done, std::size_t total) {
        CheckPoint();
        Reporter().ShowProgress(Text("CheckTracks", {name}), done, total);
    };
    FResult = CheckBackup(FFolder, FCatalogRow ? &*FCatalogRow : nullptr, options);
    const std::vector<std::string> lines = CheckLines(FResult, FReadData);
    // The first lines name the problems, the others count and conclude.
    const std::size_t problems = FResult.Problems.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < problems) {
            Summary().Problem(lines[i]);
        } else {
            Summary().Note(lines[i]);
        }
    }
    TBackup record = FResult.Record;
    // Without a catalog row, the ID stays as the check's record has it.
    if (FCatalogRow) record.ID = FCatalogRow->ID;
    record.Location = PathToUtf8(FFolder);
    Reporter().ShowEnd(TJobKind::Check, record, Text(Texts().Finished), Summary());
}

}  // namespace lyra
