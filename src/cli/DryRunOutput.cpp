/*
 * Turns the dry-run plans of a backup or update, a restore and a deletion into text-table lines or
 * a single JSON object, and picks the exit code the real command would end with. Each printer
 * builds its text lines in a vector through Text, which looks a key up and fills its placeholders,
 * then hands them all to PrintLines, which escapes control characters in each one. On the JSON
 * path, BeginDryRunJson opens the object and the printer closes it itself. Space errors and
 * deletion problems go to standard error through PrintError after the normal output, in both
 * modes.
 */
#include "cli/DryRunOutput.h"

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/JsonReports.h"
#include "cli/JsonWriter.h"
#include "cli/TerminalText.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::cli {

namespace {

// Without arguments the table's text is returned untouched, so Format runs only when there is
// something to fill in.
std::string Text(std::string_view key, std::vector<std::string> args = {}) {
    std::string text = TUtility::GetString(key);
    return args.empty() ? text : TUtility::Format(text, args);
}

std::string Count(std::int64_t value) { return std::to_string(value); }

// Lines that may quote names from a library or a backup: each stays one line.
void PrintLines(std::ostream& out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out << EscapeControls(line) << '\n';
}

// The skipped items by reason under their count line, then the notes.
void AddSkipped(std::vector<std::string>& lines, const TJobSummary& summary,
                std::string_view countKey) {
    // The count line and the reason lines appear only when something was skipped; the summary's
    // notes are appended in every case, even with nothing skipped.
    if (summary.SkippedAny()) {
        lines.push_back(
            Text(countKey, {Count(static_cast<std::int64_t>(summary.Skipped().size()))}));
        for (std::string& line : summary.ReasonLines()) lines.push_back(std::move(line));
    }
    for (const std::string& note : summary.Notes()) lines.push_back(note);
}

// Leaves the object open: the caller adds its own members and must call EndObject and Finish.
// "dryRun" is always true here, which marks the output as a plan rather than a job's summary.
void BeginDryRunJson(TJsonWriter& json, std::string_view job) {
    json.BeginObject();
    json.Member("job", job);
    json.Key("dryRun").Bool(true);
}

}  // namespace

int PrintBackupPlan(std::ostream& out, bool json, TJobKind kind, const TBackup& backup,
                    const TBackupPlan& plan) {
    const TJobSummary& summary = plan.Summary;
    std::int64_t copyBytes = 0;
    // Adds up the planned copies: three copies of 1, 2 and 4 MB give 7 MB. JSON shows this as a
    // byte count and the text through GetSizeString.
    for (const TPlannedCopy& copy : plan.Copies) copyBytes += copy.Bytes;
    // The record as the job would leave it.
    TBackup made = backup;
    made.TrackCount = static_cast<std::int32_t>(summary.Tracks);
    made.PlaylistCount = static_cast<std::int32_t>(summary.Playlists);
    made.TrackSize = plan.Size;
    if (json) {
        TJsonWriter writer(out);
        BeginDryRunJson(writer, JobName(kind));
        writer.Key("backup");
        WriteBackupJson(writer, made);
        WriteSummaryMembers(writer, summary);
        writer.Member("copyBytes", copyBytes);
        writer.Key("copyPlan").BeginArray();
        for (const TPlannedCopy& copy : plan.Copies) {
            writer.BeginObject();
            writer.Member("source", PathToUtf8(copy.Source));
            writer.Member("backupLocation", copy.BackupLocation);
            writer.Member("size", copy.Bytes);
            writer.EndObject();
        }
        writer.EndArray();
        writer.Key("space");
        // The space check is reported only for a backup that copies media files; for a
        // database-only backup the member is null.
        if (backup.BackupType == TBackupType::btDbAndFile) {
            writer.BeginObject();
            writer.Member("needed", static_cast<std::int64_t>(plan.Needed));
            writer.Member("free", static_cast<std::int64_t>(plan.Free));
            writer.Key("enough").Bool(plan.EnoughSpace);
            writer.EndObject();
        } else {
            writer.Null();
        }
        writer.EndObject();
        writer.Finish();
    } else {
        std::vector<std::string> lines{Text("DryRunNothingChanged")};
        // Only an update names the existing backup it would overwrite, by its location.
        if (kind == TJobKind::Update) lines.push_back(Text("DryRunUpdate", {backup.Location}));
        lines.push_back(Text("DryRunStored", {Count(summary.Tracks), Count(summary.Playlists)}));
        // The reuse and copy lines appear only when their counts are non-zero.
        if (summary.Reused > 0) lines.push_back(Text("DryRunReused", {Count(summary.Reused)}));
        if (summary.Copies > 0) {
            lines.push_back(Text(
                "DryRunCopies",
                {Count(summary.Copies), TUtility::GetSizeString(static_cast<double>(copyBytes))}));
        }
        AddSkipped(lines, summary, "DryRunSkipped");
        PrintLines(out, lines);
    }
    // Checked after either output, so the plan is printed before the space error. Not enough space
    // takes precedence over skipped items: the code is then the error code even if items were
    // skipped.
    if (!plan.EnoughSpace) {
        PrintError(Text("DryRunNoSpace", {TUtility::GetSizeString(plan.Needed),
                                          TUtility::GetSizeString(plan.Free)}));
        return kExitError;
    }
    return summary.SkippedAny() ? kExitSkipped : kExitOk;
}

int PrintRestorePlan(std::ostream& out, bool json, const TRestoreForecast& forecast) {
    const TJobSummary& lost = forecast.Lost;
    if (json) {
        TJsonWriter writer(out);
        BeginDryRunJson(writer, "restore");
        // A restore writes no backup record, so the member is null.
        writer.Key("backup").Null();
        // What would come back, in the summary's fields; the tracks that would not, as skipped.
        TJobSummary summary = lost;
        summary.Tracks = forecast.Restorable;
        summary.Playlists = forecast.BackupPlaylists;
        WriteSummaryMembers(writer, summary);
        writer.Member("backupTracks", forecast.BackupTracks);
        writer.Member("libraryTracks", forecast.LibraryTracks);
        writer.Member("libraryPlaylists", forecast.LibraryPlaylists);
        writer.Key("losesAnything").Bool(forecast.LosesAnything());
        writer.EndObject();
        writer.Finish();
    } else {
        // The numbers of the restore's question, in its order.
        std::vector<std::string> lines{Text("DryRunNothingChanged")};
        if (forecast.LosesAnything()) lines.push_back(Text("RestoreLossIntro"));
        lines.push_back(Text("RestoreLossLibrary",
                             {Count(forecast.LibraryTracks), Count(forecast.LibraryPlaylists)}));
        lines.push_back(Text("RestoreLossBackup",
                             {Count(forecast.BackupTracks), Count(forecast.BackupPlaylists),
                              Count(forecast.Restorable)}));
        // A backup holding no tracks at all gets its own line, after the counts.
        if (forecast.BackupTracks == 0) lines.push_back(Text("RestoreLossNoTracks"));
        AddSkipped(lines, lost, "RestoreLossTracks");
        // When nothing would be lost, the reassurance comes last, after any notes.
        if (!forecast.LosesAnything()) lines.push_back(Text("DryRunRestoreNoLoss"));
        PrintLines(out, lines);
    }
    // Only skipped tracks raise the code; a restore plan has no space check, so this never returns
    // the error code.
    return lost.SkippedAny() ? kExitSkipped : kExitOk;
}

int PrintRemovalPlan(std::ostream& out, bool json, const TBackup& backup,
                     const TRemovalPlan& plan) {
    // The folder goes only when it is not shared and nothing in it is kept, in use or in trouble.
    // For example, a single kept file or a single problem leaves the folder in place.
    const bool folderGoes =
        !plan.SharedFolder && plan.Kept.empty() && plan.InUse.empty() && plan.Problems.empty();
    if (json) {
        TJsonWriter writer(out);
        BeginDryRunJson(writer, "delete");
        writer.Key("backup");
        WriteBackupJson(writer, backup);
        writer.Key("sharedFolder").Bool(plan.SharedFolder);
        writer.Key("removed").BeginArray();
        for (const auto& path : plan.Removed) writer.String(PathToUtf8(path));
        writer.EndArray();
        writer.Member("removedBytes", plan.RemovedBytes);
        writer.Key("kept").BeginArray();
        for (const auto& path : plan.Kept) writer.String(PathToUtf8(path));
        writer.EndArray();
        writer.Key("inUse").BeginArray();
        for (const auto& path : plan.InUse) writer.String(PathToUtf8(path));
        writer.EndArray();
        writer.Key("folderRemoved").Bool(folderGoes);
        writer.Key("problems").BeginArray();
        for (const std::string& problem : plan.Problems) writer.String(problem);
        writer.EndArray();
        writer.EndObject();
        writer.Finish();
    } else {
        std::vector<std::string> lines{Text("DryRunNothingChanged"),
                                       Text("DryRunDeleteRow", {backup.Name_})};
        // A shared folder gets only its own line. When there are problems, neither the file count
        // nor the folder line is printed.
        if (plan.SharedFolder) {
            lines.push_back(Text("DryRunDeleteShared", {backup.Location}));
        } else if (plan.Problems.empty()) {
            lines.push_back(Text("DryRunDeleteFiles",
                                 {Count(static_cast<std::int64_t>(plan.Removed.size())),
                                  TUtility::GetSizeString(static_cast<double>(plan.RemovedBytes)),
                                  backup.Location}));
            if (folderGoes) lines.push_back(Text("DryRunDeleteFolder"));
        }
        if (!plan.InUse.empty()) {
            lines.push_back(
                Text("DryRunDeleteInUse", {Count(static_cast<std::int64_t>(plan.InUse.size()))}));
        }
        if (!plan.Kept.empty()) {
            lines.push_back(
                Text("DryRunDeleteKept", {Count(static_cast<std::int64_t>(plan.Kept.size()))}));
            // A folder may be a whole home folder: the first few, then how many more.
            constexpr std::size_t kPathsShown = 10;
            // At most ten kept paths are listed: with 13 kept, ten paths follow and then a line
            // for the 3 more.
            for (std::size_t i = 0; i < plan.Kept.size() && i < kPathsShown; ++i) {
                lines.push_back("  " + PathToUtf8(plan.Kept[i]));
            }
            if (plan.Kept.size() > kPathsShown) {
                lines.push_back("  " + Text("SummaryMore", {Count(static_cast<std::int64_t>(
                                                               plan.Kept.size() - kPathsShown))}));
            }
        }
        PrintLines(out, lines);
    }
    // As the deletion itself: the row would go, and the problem is said.
    for (const std::string& problem : plan.Problems) PrintError(problem);
    // Always 0: the problems are reported but do not change the exit code of the dry run.
    return kExitOk;
}

}  // namespace lyra::cli
