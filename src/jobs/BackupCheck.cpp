/*
 * Checks one backup folder and reports every problem as data. CheckBackup opens the snapshot, runs
 * the engine's consistency check, loads it, adds the link problems a restore would refuse, and
 * reads the first backup record and the recorded checksums. Any failure in that phase, other than
 * std::bad_alloc, becomes one Database problem and ends the check. Then it counts the rows,
 * compares the counts when a record was read, and walks the tracks, giving file tracks to
 * TChecker::Copy or TChecker::Original. TChecker appends to the TCheckResult that CheckBackup owns
 * and returns, and CheckLines turns that result into report text.
 */
#include "jobs/BackupCheck.h"

#include <cmath>
#include <exception>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

#include "itunes/iTunes.h"
#include "itunes/iTunesLib_TLB.h"
#include "jobs/Checksum.h"
#include "jobs/JobSummary.h"
#include "jobs/QvThread.h"
#include "jobs/RestorePreflight.h"
#include "storage/Dal.h"
#include "storage/jet/Check.h"
#include "text/PathText.h"
#include "text/SafePath.h"
#include "text/Utility.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// Only tracks of this kind have a file to check; every other kind is counted for progress and then
// skipped.
constexpr std::uint32_t kFileKind = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindFile);

// Looks the key up in the text table and passes it through Format only when arguments are given,
// so a text without placeholders comes back as it is.
std::string Text(std::string_view key, std::vector<std::string> args = {}) {
    std::string text = TUtility::GetString(key);
    return args.empty() ? text : TUtility::Format(text, args);
}

// Cuts names and paths to the summary's longest text so that one long path cannot stretch a report
// line.
std::string Short(std::string_view text) {
    return TUtility::Abbreviate(text, TJobSummary::kLongestText);
}

// A descriptor closed when it goes.
class TFile {
public:
    explicit TFile(int fd) noexcept : FFd(fd) {}
    // A negative descriptor, which OpenFileBelow gives on failure, is never closed.
    ~TFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    [[nodiscard]] int Get() const noexcept { return FFd; }

private:
    int FFd;
};

// Counts and sizes arrive as doubles and are shown rounded to a whole number, so 1234.6 shows as
// "1235".
std::string Number(double value) {
    return std::to_string(static_cast<long long>(std::llround(value)));
}

// Holds references to CheckBackup's folder, options and result, so it must not outlive that call.
class TChecker {
public:
    TChecker(const fs::path& folder, const TCheckOptions& options, TCheckResult& result)
        : FFolder(folder), FOptions(options), FResult(result) {}

    // Only the track and file are shortened; the detail is kept whole because it may hold sizes,
    // checksums or an engine message.
    void Problem(TCheckProblemKind kind, std::string_view track, std::string_view file,
                 std::string detail) {
        FResult.Problems.push_back({kind, Short(track), Short(file), std::move(detail)});
    }

    // The record against the catalog row and the rows.
    void Counts(const TBackup* catalogRow) {
        const TBackup& record = FResult.Record;
        // Compares exactly. With recorded 120 and found 118 it adds one Counts problem whose text
        // gets what, where, "120" and "118".
        const auto compare = [&](std::string_view what, double recorded, double found,
                                 std::string_view where) {
            if (recorded == found) return;
            Problem(TCheckProblemKind::Counts, {}, {},
                    Text("CheckCountsDiffer",
                         {std::string(what), std::string(where), Number(recorded), Number(found)}));
        };
        const std::string snapshotRows = Text("CheckWhereRows");
        compare("TrackCount", record.TrackCount, static_cast<double>(FResult.Tracks), snapshotRows);
        compare("PlaylistCount", record.PlaylistCount, static_cast<double>(FResult.Playlists),
                snapshotRows);
        // The catalog comparisons need a catalog row. In them the catalog's value plays "recorded"
        // and the snapshot's record plays "found".
        if (catalogRow == nullptr) return;
        const std::string catalog = Text("CheckWhereCatalog");
        compare("TrackCount", catalogRow->TrackCount, record.TrackCount, catalog);
        compare("PlaylistCount", catalogRow->PlaylistCount, record.PlaylistCount, catalog);
        compare("TrackSize", catalogRow->TrackSize, record.TrackSize, catalog);
    }

    // Checks one copy in a fixed order: the location resolves inside the folder, the file opens,
    // fstat works, the size matches, and only then the content. The first failure adds one problem
    // and stops, so a copy gets at most one problem.
    void Copy(const TTrack& track,
              const std::optional<std::unordered_map<std::int32_t, TCopyChecksum>>& checksums) {
        ++FResult.Copies;
        const std::string& location = track.BackupLocation;
        const std::optional<fs::path> relative = TiTunes::BackupLocationPath(location);
        if (!relative) {
            Problem(TCheckProblemKind::LocationOutside, track.Name_, location, {});
            return;
        }
        std::error_code error;
        // The open error picks the kind. Not found or not a directory gives missing, a
        // symbolic-link loop gives linked, a directory or invalid argument gives not a file, and
        // anything else gives unreadable with the system message.
        TFile file(OpenFileBelow(FFolder, *relative, error));
        if (file.Get() < 0) {
            if (error == std::errc::no_such_file_or_directory ||
                error == std::errc::not_a_directory) {
                Problem(TCheckProblemKind::CopyMissing, track.Name_, location, {});
            } else if (error == std::errc::too_many_symbolic_link_levels) {
                Problem(TCheckProblemKind::CopyLinked, track.Name_, location, {});
            } else if (error == std::errc::is_a_directory || error == std::errc::invalid_argument) {
                Problem(TCheckProblemKind::CopyNotAFile, track.Name_, location, {});
            } else {
                Problem(TCheckProblemKind::CopyUnreadable, track.Name_, location, error.message());
            }
            return;
        }
        // Stats the descriptor that was opened, so the size tested belongs to the same file whose
        // content is read below.
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0) {
            Problem(TCheckProblemKind::CopyUnreadable, track.Name_, location,
                    std::error_code(errno, std::generic_category()).message());
            return;
        }
        const auto bytes = static_cast<std::uint64_t>(info.st_size);
        // The recorded entry is found by track ID, and only when the snapshot records checksums at
        // all.
        const TCopyChecksum* recorded = nullptr;
        if (checksums) {
            const auto found = checksums->find(track.ID);
            if (found != checksums->end()) recorded = &found->second;
        }
        // The size the copy was made with; a snapshot of an earlier version has only the
        // track's 32-bit size, which wraps at 4 GiB (0: not known).
        if (recorded != nullptr) {
            if (static_cast<double>(bytes) != recorded->Bytes) {
                Problem(TCheckProblemKind::CopySize, track.Name_, location,
                        Text("CheckSizeDetail", {Number(recorded->Bytes), std::to_string(bytes)}));
                return;
            }
        } else if (track.Size_ != 0 &&
                   static_cast<std::uint32_t>(track.Size_) != static_cast<std::uint32_t>(bytes)) {
            // Both sides are cut to 32 bits to match a wrapped size. A 5 GiB copy of 5,368,709,120
            // bytes reads as 1,073,741,824 and so matches a Size_ that wrapped the same way.
            Problem(
                TCheckProblemKind::CopySize, track.Name_, location,
                Text("CheckSizeDetail", {std::to_string(static_cast<std::uint32_t>(track.Size_)),
                                         std::to_string(bytes)}));
            return;
        }
        // Content is read only when asked and only when the snapshot records checksums. A snapshot
        // without them is noted once by CheckLines, not once per copy.
        if (!FOptions.ReadData || !checksums) return;
        if (recorded == nullptr) {
            Problem(TCheckProblemKind::NoChecksum, track.Name_, location, {});
            return;
        }
        TChecksum checksum;
        // Reads through the descriptor that already passed the size test.
        if (!checksum.UpdateFromFile(file.Get(), error)) {
            Problem(TCheckProblemKind::CopyUnreadable, track.Name_, location, error.message());
            return;
        }
        // Counts every copy read through, whether or not its checksum then matches.
        ++FResult.CopiesRead;
        if (checksum.Text() != recorded->Checksum) {
            Problem(TCheckProblemKind::CopyContent, track.Name_, location,
                    Text("CheckContentDetail", {recorded->Checksum, checksum.Text()}));
        }
    }

    // A relative Location counts as missing without touching the disk, because is_regular_file is
    // not reached and error stays clear. A system message is added only for errors other than not
    // found, such as permission denied.
    void Original(const TTrack& track) {
        ++FResult.Originals;
        std::error_code error;
        const fs::path original(track.Location);
        if (!original.is_absolute() || !fs::is_regular_file(original, error)) {
            Problem(TCheckProblemKind::OriginalMissing, track.Name_, track.Location,
                    error && error != std::errc::no_such_file_or_directory ? error.message()
                                                                           : std::string());
        }
    }

private:
    const fs::path& FFolder;
    const TCheckOptions& FOptions;
    TCheckResult& FResult;
};

}  // namespace

// The value after the switch covers a value outside the enum.
const char* CheckProblemKey(TCheckProblemKind kind) noexcept {
    switch (kind) {
        case TCheckProblemKind::Database:
            return "CheckProblemDatabase";
        case TCheckProblemKind::Counts:
            return "CheckProblemCounts";
        case TCheckProblemKind::LocationOutside:
            return "CheckProblemLocationOutside";
        case TCheckProblemKind::CopyMissing:
            return "CheckProblemCopyMissing";
        case TCheckProblemKind::CopyLinked:
            return "CheckProblemCopyLinked";
        case TCheckProblemKind::CopyNotAFile:
            return "CheckProblemCopyNotAFile";
        case TCheckProblemKind::CopySize:
            return "CheckProblemCopySize";
        case TCheckProblemKind::CopyUnreadable:
            return "CheckProblemCopyUnreadable";
        case TCheckProblemKind::NoChecksum:
            return "CheckProblemNoChecksum";
        case TCheckProblemKind::CopyContent:
            return "CheckProblemCopyContent";
        case TCheckProblemKind::OriginalMissing:
            return "CheckProblemOriginalMissing";
    }
    return "CheckProblemDatabase";
}

TCheckResult CheckBackup(const fs::path& folder, const TBackup* catalogRow,
                         const TCheckOptions& options) {
    TCheckResult result;
    TChecker checker(folder, options, result);
    const fs::path snapshot = folder / kSnapshotFileName;
    // Held in an optional so that opening the snapshot can fail inside the try block while the
    // loaded rows stay usable after it.
    std::optional<TDal> dal;
    std::optional<std::unordered_map<std::int32_t, TCopyChecksum>> checksums;
    bool haveRecord = false;
    // Any std::exception here becomes one Database problem, and the result is returned with zero
    // counts. std::bad_alloc is rethrown, as the header promises.
    try {
        dal.emplace(snapshot);
        // Engine problems are reported but do not stop loading, so damage and link problems can
        // appear together.
        const jet::TCheckReport report = jet::CheckDatabase(dal->Connection().Database());
        for (const std::string& problem : report.Problems) {
            checker.Problem(TCheckProblemKind::Database, {}, PathToUtf8(snapshot), problem);
        }
        dal->Load();
        // What a restore would refuse: playlists and memberships that lead nowhere.
        for (std::string& problem : SnapshotLinkProblems(*dal)) {
            checker.Problem(TCheckProblemKind::Database, {}, PathToUtf8(snapshot),
                            std::move(problem));
        }
        // Only the first record is used. With none there is a CheckNoRecord problem and no count
        // comparison.
        std::vector<TBackup> records = dal->LoadBackups();
        if (records.empty()) {
            checker.Problem(TCheckProblemKind::Database, {}, PathToUtf8(snapshot),
                            Text("CheckNoRecord"));
        } else {
            result.Record = std::move(records.front());
            haveRecord = true;
        }
        checksums = dal->LoadChecksums();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        checker.Problem(TCheckProblemKind::Database, {}, PathToUtf8(snapshot), error.what());
        return result;
    }
    // LoadChecksums gives nothing for a snapshot that records no checksums; this flag carries that
    // on to CheckLines.
    result.ChecksumsRecorded = checksums.has_value();
    const std::vector<const TTrack*> tracks = dal->GetTracks();
    result.Tracks = static_cast<std::int64_t>(tracks.size());
    result.Playlists = static_cast<std::int64_t>(dal->GetPlaylists().size());
    // Without a record there is nothing to compare the rows with.
    if (haveRecord) checker.Counts(catalogRow);

    // A track with a BackupLocation is checked as a copy whatever the backup type. Originals are
    // looked for only in backups that do not copy files.
    const bool copies = result.Record.BackupType == TBackupType::btDbAndFile;
    std::size_t done = 0;
    for (const TTrack* track : tracks) {
        // Counted before Progress, so the first call gets 1. Progress runs for every track, and
        // whatever it throws ends the check and leaves this call.
        ++done;
        if (options.Progress) options.Progress(Short(track->Name_), done, tracks.size());
        if (track->Kind != kFileKind) continue;
        if (!track->BackupLocation.empty()) {
            checker.Copy(*track, checksums);
        } else if (!copies && !track->Location.empty()) {
            checker.Original(*track);
        }
    }
    return result;
}

std::vector<std::string> CheckLines(const TCheckResult& result, bool readData) {
    std::vector<std::string> lines;
    for (const TCheckProblem& problem : result.Problems) {
        std::string line = Text(CheckProblemKey(problem.Kind)) + ":";
        if (!problem.Track.empty()) line += " \"" + problem.Track + "\"";
        if (!problem.File.empty()) line += (problem.Track.empty() ? " " : ", ") + problem.File;
        if (!problem.Detail.empty()) {
            const bool alone = problem.Track.empty() && problem.File.empty();
            line += alone ? " " + problem.Detail : " (" + problem.Detail + ")";
        }
        lines.push_back(std::move(line));
    }
    // The placeholders of CheckCounted take tracks, playlists, copies and originals in that order.
    const std::vector<std::string> counts = {
        std::to_string(result.Tracks), std::to_string(result.Playlists),
        std::to_string(result.Copies), std::to_string(result.Originals)};
    lines.push_back(Text("CheckCounted", counts));
    // The read count is shown when checksums exist. Without them, the note appears only when there
    // were copies that could have been read.
    if (readData && result.ChecksumsRecorded) {
        lines.push_back(Text("CheckCopiesRead", {std::to_string(result.CopiesRead)}));
    } else if (readData && result.Copies > 0) {
        lines.push_back(Text("CheckNoChecksums"));
    }
    // The verdict comes last, with the number of problems when there are any.
    lines.push_back(result.Whole()
                        ? Text("CheckWhole")
                        : Text("CheckProblems", {std::to_string(result.Problems.size())}));
    return lines;
}

}  // namespace lyra
