// What `--dry-run` prints: the plan of a backup or an update, the pre-flight of a restore and what
// a deletion would remove and keep (jobs/DryRun.h), as lines in the user's language on standard
// output, or as JSON (JsonReports.h's summary fields, with "dryRun": true and the plan's own
// fields). Each returns the exit code that the command would end with as far as the plan can tell:
// 4 when something would be skipped, 1 when the job would stop (not enough space), else 0 (a
// deletion's problems are said on standard error, as the deletion says them).
// Thread affinity: main thread. Ownership: values.
#pragma once

#include <ostream>

#include "jobs/DryRun.h"
#include "jobs/JobReporter.h"

namespace lyra::cli {

[[nodiscard]] int PrintBackupPlan(std::ostream& out, bool json, TJobKind kind,
                                  const TBackup& backup, const TBackupPlan& plan);
[[nodiscard]] int PrintRestorePlan(std::ostream& out, bool json, const TRestoreForecast& forecast);
[[nodiscard]] int PrintRemovalPlan(std::ostream& out, bool json, const TBackup& backup,
                                   const TRemovalPlan& plan);

}  // namespace lyra::cli
