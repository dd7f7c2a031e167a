// The commands of lyrasafe-cli that work on backups, over the catalog, settings and library that
// the window program uses: list, backup, update, restore, delete, import, view and check. The jobs
// run on their own thread as in the window; this thread waits for them and passes Ctrl-C on.
#include <iostream>

#include "cli/Commands.h"
#include "cli/DryRunOutput.h"
#include "cli/Help.h"
#include "cli/JobContext.h"
#include "cli/JsonReports.h"
#include "cli/TerminalText.h"
#include "jobs/BackupName.h"
#include "jobs/BackupThread.h"
#include "jobs/CheckThread.h"
#include "jobs/DryRun.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/RestoreThread.h"
#include "jobs/UpdateThread.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "text/Error.h"
#include "text/Locale.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra::cli {

namespace fs = std::filesystem;

namespace {

std::string Text(std::string_view key) { return TUtility::GetString(key); }

// The message of a command that stops with one of the program's own texts.
int Fail(std::string_view key) {
    PrintError(Text(key));
    return kExitError;
}

// `text` in lower case (for comparing folders without regard to case).
std::u16string Lower(const std::string& text) { return LowerCaseUtf16(text); }

// Whether a row of the catalog is the backup kept in `folder` (the whole text without regard to
// case, as the window compares it).
bool IsBackupExists(TDal& catalog, const std::string& folder) {
    const std::u16string wanted = Lower(folder);
    for (const TBackup& backup : catalog.LoadBackups()) {
        if (Lower(backup.Location) == wanted) return true;
    }
    return false;
}

// Prints the playlists under `parentId`, indented by depth, and returns the first playlist named
// `wanted` met on the way (or the one found before).
const TPlaylist* PrintTree(const TDal& dal, std::int32_t parentId, int depth,
                           const std::string& wanted, const TPlaylist* found, bool print,
                           std::vector<std::int32_t>& path) {
    for (const TPlaylist* playlist : dal.GetPlaylistsByParent(parentId)) {
        // A damaged file whose playlists are each other's parents is shown once.
        if (std::find(path.begin(), path.end(), playlist->ID) != path.end()) continue;
        if (print)
            std::cout << std::string(2 * static_cast<std::size_t>(depth), ' ')
                      << ShownName(playlist->Name_) << '\n';
        if (found == nullptr && playlist->Name_ == wanted) found = playlist;
        path.push_back(playlist->ID);
        found = PrintTree(dal, playlist->ID, depth + 1, wanted, found, print, path);
        path.pop_back();
    }
    return found;
}

// Shows a snapshot: its playlist tree, or the tracks of one playlist with the viewer's columns
// (as JSON under `json`). Only the playlists are read, and the tracks of the one asked for.
int View(const fs::path& snapshot, const std::optional<std::string>& playlistName, bool json) {
    TDal dal(snapshot);
    if (json && !playlistName) {
        // The tree in JSON gives each playlist's number of tracks: the whole snapshot is read.
        dal.Load();
        PrintPlaylistTreeJson(std::cout, dal);
        return kExitOk;
    }
    dal.LoadPlaylists();
    std::vector<std::int32_t> path;
    const TPlaylist* playlist =
        PrintTree(dal, 0, 0, playlistName.value_or(""), nullptr, !playlistName, path);
    if (!playlistName) return kExitOk;
    if (playlist == nullptr) {
        PrintError("no playlist named \"" + ShownName(*playlistName) + "\" in " +
                   ShownName(PathToUtf8(snapshot)));
        return kExitError;
    }
    const std::vector<TTrack> tracks = dal.ReadTracksOfPlaylist(playlist->ID);
    if (json) {
        std::vector<const TTrack*> shown;
        shown.reserve(tracks.size());
        for (const TTrack& track : tracks) shown.push_back(&track);
        PrintTracksJson(std::cout, shown);
        return kExitOk;
    }
    std::cout << Text("FormViewColumnName") << '\t' << Text("FormViewColumnTime") << '\t'
              << Text("FormViewColumnArtist") << '\t' << Text("FormViewColumnAlbum") << '\t'
              << Text("FormViewColumnGenre") << '\t' << Text("FormViewColumnRating") << '\t'
              << Text("FormViewColumnPlayCount") << '\t' << Text("FormViewColumnLastPlayed")
              << '\n';
    const auto number = [](std::int32_t value) {
        return value == 0 ? std::string() : std::to_string(value);
    };
    for (const TTrack& track : tracks) {
        std::cout << ShownName(track.Name_) << '\t' << ShownName(track.Time_) << '\t'
                  << ShownName(track.Artist) << '\t' << ShownName(track.Album) << '\t'
                  << ShownName(track.Genre) << '\t' << number(track.Rating) << '\t'
                  << number(track.PlayedCount) << '\t'
                  << (track.PlayedDate == 0 ? std::string() : FormatOleDateIso(track.PlayedDate))
                  << '\n';
    }
    return kExitOk;
}

// The snapshot of `backup` for a dry run: nothing when its file is missing, said as the command
// says it, but without offering to remove the record (a dry run changes nothing).
std::optional<fs::path> SnapshotForDryRun(const TBackup& backup) {
    const fs::path snapshot = PathFromUtf8(backup.Location) / kSnapshotFileName;
    std::error_code error;
    if (fs::is_regular_file(snapshot, error)) return snapshot;
    PrintError(Text("FormMainNoBackup") + ' ' + ShownName(backup.Location));
    return std::nullopt;
}

// Prints the finished text and the summary of a job whose end the command has recorded (the
// summary as JSON under --json, the text then on standard error): done, or done with something
// skipped.
int Finished(const TJobContext& context, const TConsoleReporter& reporter) {
    context.Human() << reporter.EndText() << '\n';
    const TJobSummary& summary = reporter.EndSummary();
    if (context.Json()) {
        const bool stored = reporter.EndKind() != TJobKind::Restore;
        PrintJobSummaryJson(std::cout, reporter.EndKind(), stored ? &reporter.EndBackup() : nullptr,
                            summary);
        return summary.SkippedAny() ? kExitSkipped : kExitOk;
    }
    // The lines quote the names of skipped items: each is one line, whatever a name holds.
    for (const std::string& line : summary.Lines(reporter.EndKind() != TJobKind::Restore)) {
        std::cout << EscapeControls(line) << '\n';
    }
    return summary.SkippedAny() ? kExitSkipped : kExitOk;
}

}  // namespace

int RunList(TArgs args) {
    TJobContext context(args);
    const bool json = context.TakeJson();
    if (!context.Args().empty())
        throw EUsage{"list: unexpected argument '" + context.Args()[0] + "'"};
    if (json) {
        PrintBackupsJson(std::cout, context.Catalog().LoadBackups());
        return kExitOk;
    }
    std::cout << Text("FormMainColumnNameCaption") << '\t'
              << Text("FormMainColumnBackupTimeCaption") << '\t'
              << Text("FormMainColumnCreatorCaption") << '\t' << Text("FormMainColumnTypeCaption")
              << '\t' << Text("FormMainColumnTracksCaption") << '\n';
    for (const TBackup& backup : context.Catalog().LoadBackups()) {
        std::cout << ListRow(backup) << '\n';
    }
    return kExitOk;
}

int RunBackup(TArgs args) {
    TJobContext context(args);
    const bool json = context.TakeJson();
    const bool dryRun = context.TakeFlag("--dry-run");
    const std::string creator = TrimName(context.TakeOption("--creator").value_or(""));
    TBackupType type = context.Config().DefBackupType;
    if (const auto typeName = context.TakeOption("--type")) {
        if (*typeName == "db") {
            type = TBackupType::btDbOnly;
        } else if (*typeName == "files") {
            type = TBackupType::btDbAndFile;
        } else {
            throw EUsage{"backup: --type is db or files"};
        }
    }
    const std::string typed = context.OneArgument("backup", "the name of the new backup");
    context.RequireLibrary();
    // Opened (or created) before the job, not after it; a killed backup of this name is finished
    // or undone first. A dry run before the first backup makes no catalog.
    const bool noCatalog = dryRun && !fs::exists(CatalogPath(TUtility::GetDataFolder()));
    const std::vector<TBackup> listed =
        noCatalog ? std::vector<TBackup>{} : context.Catalog().LoadBackups();
    TBackupNameCheck check =
        CheckBackupName(typed, PathFromUtf8(context.Config().BackupFolder), &listed);
    if (check.Verdict != TBackupNameVerdict::Ok) {
        std::cerr << ShownMessage(check.Message) << '\n';
        return kExitError;
    }
    const auto record = [&] {
        TBackup backup;
        backup.Name_ = check.Name;
        backup.BackupTime = OleDateNow();
        backup.Creator = creator;
        backup.BackupType = type;
        backup.Location = PathToUtf8(check.Folder);
        return backup;
    };
    if (dryRun) {
        // No folder, no lock: nothing of the backup is made.
        const TBackup planned = record();
        return PrintBackupPlan(std::cout, json, TJobKind::Backup, planned,
                               PlanBackup(planned, context.JobOptions()));
    }
    TDal& catalog = context.Catalog();
    std::error_code ignored;
    fs::create_directories(check.Folder.parent_path(), ignored);  // where the lock is kept
    jobs::TBackupLock lock = context.LockToChange(check.Folder);
    // Another program may have taken the name in between.
    check = CheckBackupName(typed, PathFromUtf8(context.Config().BackupFolder), &listed);
    if (check.Verdict != TBackupNameVerdict::Ok) {
        PrintError(check.Message);
        return kExitError;
    }
    const TBackup backup = record();
    auto reporter = context.MakeReporter();
    TBackupThread job(*reporter, backup, context.JobOptions());
    job.HoldLock(std::move(lock));
    if (const int code = context.Run(job, *reporter); code != kExitOk) return code;

    TBackup made = reporter->EndBackup();
    try {
        catalog.InsertBackup(made);
    } catch (const std::exception& error) {
        PrintError(std::string(error.what()) + "\nThe backup is complete in " + made.Location +
                   " but is not in the catalog yet; the next run of the program adds it.");
        return kExitError;
    }
    jobs::FinishJob(made.Location);
    return Finished(context, *reporter);
}

int RunUpdate(TArgs args) {
    TJobContext context(args);
    const bool json = context.TakeJson();
    const bool dryRun = context.TakeFlag("--dry-run");
    const TBackup backup = context.FindBackup(context.OneArgument("update", "a backup's name"));
    context.RequireLibrary();
    if (dryRun) {
        // Read under the backup's shared lock, as a view: no job changes it meanwhile.
        jobs::TBackupLock lock = context.LockToRead(PathFromUtf8(backup.Location));
        if (!SnapshotForDryRun(backup)) return kExitError;
        // The old backup is moved aside first: a folder in the way stops the update.
        const fs::path aside = jobs::AsideOf(CommandLineFolder(backup.Location));
        if (jobs::Exists(aside)) {
            PrintError(TUtility::Format(
                Text("UpdateMoveAsideFailed"),
                {PathToUtf8(aside), std::make_error_code(std::errc::file_exists).message()}));
            return kExitError;
        }
        return PrintBackupPlan(std::cout, json, TJobKind::Update, backup,
                               PlanBackup(backup, context.JobOptions(), true));
    }
    jobs::TBackupLock lock = context.LockToChange(PathFromUtf8(backup.Location));
    // An old backup beside it that nothing explains: the user chooses first (it was described).
    if (context.HasLeftover(PathFromUtf8(backup.Location))) return kExitError;
    if (!context.SnapshotOrOfferRemoval(backup, lock)) return kExitError;
    auto reporter = context.MakeReporter();
    TUpdateThread job(*reporter, backup, context.JobOptions());
    job.HoldLock(std::move(lock));
    if (const int code = context.Run(job, *reporter); code != kExitOk) return code;
    const TBackup made = reporter->EndBackup();
    context.Catalog().UpdateBackup(made);
    jobs::FinishJob(made.Location);
    return Finished(context, *reporter);
}

int RunRestore(TArgs args) {
    TJobContext context(args);
    const bool json = context.TakeJson();
    const bool dryRun = context.TakeFlag("--dry-run");
    // Only the files and addresses, as the setting can also ask.
    TRestoreOptions restoreOptions{context.Config().RestoreTrackDetails};
    if (context.TakeFlag("--files-only")) restoreOptions.TrackDetails = false;
    fs::path snapshot;
    jobs::TBackupLock lock;
    if (const auto folder = context.TakeOption("--folder")) {
        if (!context.Args().empty()) throw EUsage{"restore: --folder takes no backup name"};
        context.RequireLibrary();
        lock = context.LockToRead(CommandLineFolder(*folder));
        snapshot = CommandLineFolder(*folder) / kSnapshotFileName;
        std::error_code error;
        if (!fs::is_regular_file(snapshot, error)) return Fail("FormMainNoBackup");
    } else {
        const TBackup backup =
            context.FindBackup(context.OneArgument("restore", "a backup's name"));
        context.RequireLibrary();
        lock = context.LockToRead(PathFromUtf8(backup.Location));
        const auto found =
            dryRun ? SnapshotForDryRun(backup) : context.SnapshotOrOfferRemoval(backup, lock);
        if (!found) return kExitError;
        snapshot = *found;
    }
    if (dryRun) {
        return PrintRestorePlan(std::cout, json, PlanRestore(snapshot, context.JobOptions()));
    }
    // The job asks before it empties the library (--yes answers), once it knows what would be
    // lost; No ends it as cancelled.
    auto reporter = context.MakeReporter();
    TRestoreThread job(*reporter, snapshot, context.JobOptions(), restoreOptions);
    job.HoldLock(std::move(lock));
    if (const int code = context.Run(job, *reporter); code != kExitOk) return code;
    return Finished(context, *reporter);
}

int RunDelete(TArgs args) {
    TJobContext context(args);
    const bool json = context.TakeJson();
    const bool dryRun = context.TakeFlag("--dry-run");
    if (json && !dryRun) throw EUsage{"delete: --json goes with --dry-run"};
    const TBackup backup = context.FindBackup(context.OneArgument("delete", "a backup's name"));
    if (dryRun) {
        const jobs::TBackupLock lock = context.LockToRead(PathFromUtf8(backup.Location));
        return PrintRemovalPlan(std::cout, json, backup,
                                PlanRemoval(context.Catalog().LoadBackups(), backup,
                                            context.RecoverySources().Library));
    }
    if (!context.Ask(Text("FormMainMessageDelete"))) return kExitCancelled;
    const jobs::TBackupLock lock = context.LockToChange(PathFromUtf8(backup.Location));
    return context.Remove(backup, lock) ? kExitOk : kExitError;
}

int RunImport(TArgs args) {
    TJobContext context(args);
    const fs::path folder = CommandLineFolder(context.OneArgument("import", "a backup folder"));
    const jobs::TBackupLock lock = context.LockToRead(folder);
    const fs::path snapshot = folder / kSnapshotFileName;
    std::error_code error;
    if (!fs::is_regular_file(snapshot, error)) return Fail("FormMainNoBackup");
    TDal& catalog = context.Catalog();
    if (IsBackupExists(catalog, PathToUtf8(folder))) return Fail("FormMainBackupExists");

    TBackup descriptor;
    {
        TDal dal(snapshot);
        std::vector<TBackup> descriptors = dal.LoadBackups();
        if (descriptors.empty()) {
            throw ELyraError(PathToUtf8(snapshot) +
                             " holds no backup record: it cannot be imported");
        }
        descriptor = std::move(descriptors.front());
    }
    descriptor.Location = PathToUtf8(folder);
    catalog.InsertBackup(descriptor);
    std::cout << ListRow(descriptor) << '\n';
    return kExitOk;
}

int RunView(TArgs args) {
    TJobContext context(args);
    const bool json = context.TakeJson();
    const std::optional<std::string> playlist = context.TakeOption("--playlist");
    if (const auto folder = context.TakeOption("--folder")) {
        if (!context.Args().empty()) throw EUsage{"view: --folder takes no backup name"};
        const jobs::TBackupLock lock = context.LockToRead(CommandLineFolder(*folder));
        const fs::path snapshot = CommandLineFolder(*folder) / kSnapshotFileName;
        std::error_code error;
        if (!fs::is_regular_file(snapshot, error)) return Fail("FormMainNoBackup");
        return View(snapshot, playlist, json);
    }
    const TBackup backup = context.FindBackup(context.OneArgument("view", "a backup's name"));
    jobs::TBackupLock lock = context.LockToRead(PathFromUtf8(backup.Location));
    const auto snapshot = context.SnapshotOrOfferRemoval(backup, lock);
    if (!snapshot) return kExitError;
    return View(*snapshot, playlist, json);
}

int RunRecover(TArgs args) {
    TJobContext context(args);
    const bool putBack = context.TakeFlag("--put-back");
    const bool discard = context.TakeFlag("--discard");
    if (putBack && discard) throw EUsage{"recover: give --put-back or --discard, not both"};
    const std::string named = context.OneArgument("recover", "a backup's name or folder");
    fs::path folder;
    try {
        folder = PathFromUtf8(context.FindBackup(named).Location);
    } catch (const ELyraError&) {
        // A folder that the catalog does not list may still have a "_bak" folder beside it.
        folder = CommandLineFolder(named);
        if (!jobs::Exists(jobs::AsideOf(folder))) throw;
    }
    const jobs::TBackupLock lock = context.LockToChange(folder);
    if (!jobs::Exists(jobs::AsideOf(folder)) || (!putBack && !discard)) return kExitOk;
    context.ResolveLeftover(folder, lock, putBack);
    return kExitOk;
}

int RunCheck(TArgs args) {
    TJobContext context(args);
    const bool readData = context.TakeFlag("--read-data");
    const bool json = context.TakeJson();
    fs::path folder;
    std::optional<TBackup> row;
    jobs::TBackupLock lock;
    if (const auto chosen = context.TakeOption("--folder")) {
        if (!context.Args().empty()) throw EUsage{"check: --folder takes no backup name"};
        folder = CommandLineFolder(*chosen);
        lock = context.LockToRead(folder);
        std::error_code error;
        if (!fs::is_regular_file(folder / kSnapshotFileName, error))
            return Fail("FormMainNoBackup");
    } else {
        row = context.FindBackup(context.OneArgument("check", "a backup's name"));
        // A snapshot that is gone is one of the problems the check names: no removal is offered.
        folder = PathFromUtf8(row->Location);
        lock = context.LockToRead(folder);
    }
    auto reporter = context.MakeReporter();
    TCheckThread job(*reporter, folder, row, readData, context.JobOptions());
    job.HoldLock(std::move(lock));
    if (const int code = context.Run(job, *reporter); code != kExitOk) return code;
    context.Human() << reporter->EndText() << '\n';
    if (json) {
        PrintCheckJson(std::cout, PathToUtf8(folder), readData, job.Result());
        return job.Result().Whole() ? kExitOk : kExitError;
    }
    const TJobSummary& summary = reporter->EndSummary();
    for (const std::string& line : summary.Problems()) std::cout << EscapeControls(line) << '\n';
    for (const std::string& line : summary.Notes()) std::cout << EscapeControls(line) << '\n';
    return job.Result().Whole() ? kExitOk : kExitError;
}

}  // namespace lyra::cli
