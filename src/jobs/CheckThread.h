// TCheckThread: checks that a backup is whole (jobs/BackupCheck.h) as a job, so that a long
// check (every copy read with --read-data) shows its progress and can be cancelled. It changes
// nothing on disk and opens no session with the music application. Its ShowEnd (TJobKind::Check)
// carries the snapshot's record and a summary whose Problems name what is wrong, one line each,
// and whose Notes give the counts and the verdict. It holds the backup's lock shared (the one the
// front end handed over, else one it takes), so that no job changes the backup meanwhile.
// Thread affinity and ownership: as TQvThread. Result() is read after the job ended.
#pragma once

#include <filesystem>
#include <optional>

#include "jobs/BackupCheck.h"
#include "jobs/QvThread.h"

namespace lyra {

class TCheckThread final : public TQvThread {
public:
    // Checks the backup in `folder`; `catalogRow` is its row in the catalog, when it has one.
    TCheckThread(IJobReporter& reporter, std::filesystem::path folder,
                 std::optional<TBackup> catalogRow, bool readData, TJobOptions options = {});

    [[nodiscard]] const TCheckResult& Result() const noexcept { return FResult; }

protected:
    void Execute() override;

private:
    const std::filesystem::path FFolder;
    const std::optional<TBackup> FCatalogRow;
    const bool FReadData;
    TCheckResult FResult;
};

}  // namespace lyra
