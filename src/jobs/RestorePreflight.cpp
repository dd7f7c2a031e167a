/*
 * Checks a backup snapshot and counts what a restore of it would do, before anything in the
 * library changes. LoadCheckedSnapshot runs the engine's check and load in one pass, then the link
 * checks (CheckTree, CheckMemberships); any problem goes through Refuse, which throws
 * ESnapshotDamaged. ForecastRestore asks WhyTrackCannotComeBack about each snapshot track and
 * counts the playlists the restore recreates (RecreatedPlaylists). It also counts the library
 * tracks and playlists that Clear would remove (DeletedPlaylists). RestoreQuestion turns that
 * forecast into the text the user confirms.
 */
#include "jobs/RestorePreflight.h"

#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "itunes/LibraryRules.h"
#include "itunes/iTunes.h"
#include "storage/Dal.h"
#include "storage/jet/Check.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// The folder kind as a plain number, so it can be compared with the SpecialKind a snapshot
// playlist stores.
constexpr std::uint32_t kFolder =
    static_cast<std::uint32_t>(ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder);

// How many problems the refusal names before "and N more".
constexpr std::size_t kProblemsShown = 10;

// Format runs only when there are arguments, so a text without placeholders is returned exactly as
// looked up.
std::string Text(std::string_view key, std::vector<std::string> args = {}) {
    std::string text = TUtility::GetString(key);
    return args.empty() ? text : TUtility::Format(text, args);
}

// The id is added because names can repeat; a long name is cut to 80 characters so one problem
// line stays readable.
std::string Named(const TPlaylist& playlist) {
    return "playlist \"" + TUtility::Abbreviate(playlist.Name_, 80) + "\" (id " +
           std::to_string(playlist.ID) + ")";
}

// With 13 problems the message lists the first 10, then one "SummaryMore" line that carries 3.
[[noreturn]] void Refuse(const fs::path& file, const std::vector<std::string>& problems) {
    std::string message = Text("RestoreSnapshotDamaged", {PathToUtf8(file)});
    for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
        message += "\n  " + problems[i];
    }
    if (problems.size() > kProblemsShown) {
        message += "\n  " + Text("SummaryMore", {std::to_string(problems.size() - kProblemsShown)});
    }
    throw ESnapshotDamaged(message);
}

// Playlists whose parent is missing or not a folder, and chains of parents that come back to
// where they started.
void CheckTree(const TDal& dal, std::vector<std::string>& problems) {
    const std::vector<const TPlaylist*> playlists = dal.GetPlaylists();
    for (const TPlaylist* playlist : playlists) {
        // Parent 0 means the top level, which needs no folder.
        if (playlist->Parent == 0) continue;
        const TPlaylist* parent = dal.FindPlaylist(playlist->Parent);
        if (parent == nullptr) {
            problems.push_back(Named(*playlist) + " is inside playlist id " +
                               std::to_string(playlist->Parent) +
                               ", which the backup does not hold");
        } else if (parent->SpecialKind != kFolder) {
            problems.push_back(Named(*playlist) + " is inside " + Named(*parent) +
                               ", which is not a folder");
        }
    }
    // Each chain of parents is walked once: a playlist met on the chain being walked closes a
    // circle; one met on an earlier chain leads nowhere new.
    enum class TMark { OnChain, Done };
    // Keyed by playlist ID; a mark is OnChain only while its chain is being walked, and Done
    // afterwards.
    std::unordered_map<std::int32_t, TMark> marks;
    marks.reserve(playlists.size());
    for (const TPlaylist* start : playlists) {
        std::vector<const TPlaylist*> chain;
        for (const TPlaylist* current = start; current != nullptr;
             current = current->Parent == 0 ? nullptr : dal.FindPlaylist(current->Parent)) {
            // The first meeting marks the playlist OnChain; a second meeting means it was seen on
            // this chain or on an earlier one.
            const auto [mark, fresh] = marks.try_emplace(current->ID, TMark::OnChain);
            if (!fresh) {
                if (mark->second == TMark::OnChain) {
                    std::string circle;
                    auto first = chain.begin();
                    while ((*first)->ID != current->ID) ++first;
                    for (auto member = first; member != chain.end(); ++member) {
                        circle += (member == first ? "" : ", ") + Named(**member);
                    }
                    // A playlist whose parent is itself leaves one member from first onward, so
                    // "is inside itself"; 1→2→1 gives "1, 2 are inside each other".
                    problems.push_back(first + 1 == chain.end()
                                           ? circle + " is inside itself"
                                           : circle + " are inside each other");
                }
                // Either way the walk stops: a Done playlist was already followed to its end.
                break;
            }
            chain.push_back(current);
        }
        // Chains that end at a missing parent are marked too. With 1 and 2 parents of each other
        // and 3 inside 1, the circle is reported once; chain 3 stops at Done 1.
        for (const TPlaylist* member : chain) marks[member->ID] = TMark::Done;
    }
}

// Memberships that name a track the snapshot does not hold.
void CheckMemberships(const TDal& dal, std::vector<std::string>& problems) {
    std::unordered_set<std::int32_t> seen;
    for (const TPlaylist* playlist : dal.GetPlaylists()) {
        // Each ID is checked only once, so a repeated ID does not repeat its problems.
        if (!seen.insert(playlist->ID).second) continue;  // memberships go by the playlist's ID
        for (const std::int32_t id : dal.GetTrackIdsByPlaylist(playlist->ID)) {
            if (dal.FindTrack(id) == nullptr) {
                problems.push_back(Named(*playlist) + " lists track id " + std::to_string(id) +
                                   ", which the backup does not hold");
            }
        }
    }
}

// How many playlists the restore recreates: those it manages, reached from the top level through
// folders it manages, each once.
std::int64_t RecreatedPlaylists(const TDal& dal) {
    std::unordered_map<std::int32_t, std::vector<const TPlaylist*>> children;
    for (const TPlaylist* playlist : dal.GetPlaylists()) {
        children[playlist->Parent].push_back(playlist);
    }
    std::int64_t count = 0;
    std::unordered_set<std::int32_t> visited;
    // Top-level playlists sit under key 0; with none, operator[] yields an empty list and the
    // count is 0.
    std::vector<const TPlaylist*> pending = children[0];
    while (!pending.empty()) {
        const TPlaylist* playlist = pending.back();
        pending.pop_back();
        // A playlist the restore does not manage is skipped before its children are queued, so
        // everything inside it is skipped too. visited counts a repeated ID once.
        if (!TiTunes::IsInControl(*playlist) || !visited.insert(playlist->ID).second) continue;
        ++count;
        const auto inside = children.find(playlist->ID);
        if (inside != children.end()) {
            pending.insert(pending.end(), inside->second.begin(), inside->second.end());
        }
    }
    return count;
}

// How many playlists of the library Clear deletes: the plain playlists and folders, but a folder
// that holds (at any depth) a smart or built-in playlist, which it keeps.
std::int64_t DeletedPlaylists(TiTunes& iTunes) {
    struct TListed {
        std::int32_t ParentId = 0;
        bool InControl = false;
        bool Folder = false;
    };
    std::unordered_map<std::int32_t, TListed> listed;
    const TComPtr<IITPlaylistCollection> playlists = iTunes.GetPlaylists();
    // The collection is 1-based and walked from the end; Wait is called before each item.
    for (std::int32_t index = playlists->Count(); index >= 1; --index) {
        iTunes.Wait();
        const TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(playlists->Item(index));
        // Only user playlists are listed; other kinds are neither counted nor treated as parents.
        if (!user || user->Kind() != ITPlaylistKind::ITPlaylistKindUser) continue;
        TListed entry;
        entry.InControl = iTunes.IsInControl(*user);
        entry.Folder =
            user->SpecialKind() == ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder;
        if (const TComPtr<IITUserPlaylist> parent = user->Parent())
            entry.ParentId = parent->playlistID();
        listed.emplace(user->playlistID(), entry);
    }
    // Every ancestor of a kept playlist is kept. The walk stops at the top level, at a parent that
    // is not listed, or at an ancestor already kept, whose own ancestors are already in. For
    // example, smart S in folder F2 in folder F1 keeps F2 and F1.
    std::unordered_set<std::int32_t> kept;
    for (const auto& [id, entry] : listed) {
        if (entry.InControl) continue;
        for (std::int32_t parent = entry.ParentId; parent != 0 && kept.insert(parent).second;) {
            const auto found = listed.find(parent);
            parent = found == listed.end() ? 0 : found->second.ParentId;
        }
    }
    std::int64_t count = 0;
    // The bool adds as 0 or 1: only managed playlists that no kept playlist is inside.
    for (const auto& [id, entry] : listed) count += entry.InControl && !kept.contains(id);
    return count;
}

}  // namespace

std::vector<std::string> SnapshotLinkProblems(const TDal& dal) {
    std::vector<std::string> problems;
    CheckTree(dal, problems);
    CheckMemberships(dal, problems);
    return problems;
}

void LoadCheckedSnapshot(TDal& dal, const fs::path& file) {
    // The file itself first: a damaged table can give rows that look whole. The check and the
    // load share one reading of the file, and the check's verdict comes before the load's.
    const jet::TCheckReport report = dal.CheckAndLoad();
    // The file check's verdict comes first, because link checks on rows read from a damaged table
    // would prove nothing.
    if (!report.Ok()) Refuse(file, report.Problems);
    const std::vector<std::string> problems = SnapshotLinkProblems(dal);
    if (!problems.empty()) Refuse(file, problems);
}

std::optional<TSkipReason> WhyTrackCannotComeBack(const TTrack& track, const fs::path& backupDir,
                                                  std::string& detail) {
    // Cleared first, so a URL, cloud or other track returns with an empty detail.
    detail.clear();
    switch (PlaceOf(track)) {
        case TTrackPlace::Url:
            return std::nullopt;
        case TTrackPlace::Cloud:
            return TSkipReason::CloudTrack;
        case TTrackPlace::Other:
            return TSkipReason::OtherKind;
        case TTrackPlace::File:
            break;
    }
    fs::path file;
    // When a copy is recorded, only that copy counts; the original location is not tried if the
    // copy is missing.
    if (!track.BackupLocation.empty()) {
        // A track with a copy comes back from its copy only, found as the session finds it.
        const auto copy = TiTunes::FindBackupCopy(backupDir, track.BackupLocation);
        if (!copy) {
            const auto named = TiTunes::ResolveBackupLocation(backupDir, track.BackupLocation);
            // The detail names the resolved path when it can be resolved, else the location
            // exactly as stored.
            detail = named ? PathToUtf8(*named) : track.BackupLocation.str();
            return TSkipReason::FileNotFound;
        }
        file = *copy;
    } else if (!track.Location.empty()) {
        file = PathFromUtf8(track.Location.View());
    } else {
        return TSkipReason::NoLocation;
    }
    detail = PathToUtf8(file);
    std::error_code error;
    // With the error_code overload, a file whose status cannot be read counts as not found instead
    // of throwing.
    if (!fs::is_regular_file(file, error)) return TSkipReason::FileNotFound;
    // The file exists but cannot be opened: it is reported as NotMedia, with the system's reason
    // appended to the path.
    if (const std::error_code unreadable = OpenForReadingError(file)) {
        detail += " (" + unreadable.message() + ")";
        return TSkipReason::NotMedia;
    }
    return std::nullopt;
}

TRestoreForecast ForecastRestore(const TDal& dal, const fs::path& backupDir, TiTunes& iTunes) {
    TRestoreForecast forecast;
    const std::vector<const TTrack*> tracks = dal.GetTracks();
    forecast.FilesFound.reserve(tracks.size());
    std::string detail;
    for (const TTrack* track : tracks) {
        ++forecast.BackupTracks;
        // detail is reused for every track; WhyTrackCannotComeBack clears it on each call.
        if (const auto reason = WhyTrackCannotComeBack(*track, backupDir, detail)) {
            forecast.Lost.SkipTrack(*reason, track->Name_, detail);
        } else {
            ++forecast.Restorable;
            // URL tracks count as restorable but have no file, so only file tracks go into
            // FilesFound.
            if (PlaceOf(*track) == TTrackPlace::File) forecast.FilesFound.insert(track->ID);
        }
    }
    forecast.BackupPlaylists = RecreatedPlaylists(dal);

    const TComPtr<IITTrackCollection> libraryTracks = iTunes.GetTracks();
    for (std::int32_t index = libraryTracks->Count(); index >= 1; --index) {
        iTunes.Wait();
        // Only tracks that could be added back are counted, because Clear keeps cloud tracks and
        // tracks of other kinds.
        if (CanBeAddedBack(PlaceOf(*libraryTracks->Item(index)))) ++forecast.LibraryTracks;
    }
    forecast.LibraryPlaylists = DeletedPlaylists(iTunes);
    return forecast;
}

std::string RestoreQuestion(const TRestoreForecast& forecast) {
    const std::string question = Text("FormMainMessageRestore");
    if (!forecast.LosesAnything()) return question;
    const auto number = [](std::int64_t value) { return std::to_string(value); };
    std::vector<std::string> lines = {
        Text("RestoreLossIntro"),
        Text("RestoreLossLibrary",
             {number(forecast.LibraryTracks), number(forecast.LibraryPlaylists)}),
        Text("RestoreLossBackup", {number(forecast.BackupTracks), number(forecast.BackupPlaylists),
                                   number(forecast.Restorable)}),
    };
    // A backup without tracks gets its own warning line, besides the numbers.
    if (forecast.BackupTracks == 0) lines.push_back(Text("RestoreLossNoTracks"));
    if (forecast.Lost.SkippedAny()) {
        lines.push_back(
            Text("RestoreLossTracks", {std::to_string(forecast.Lost.Skipped().size())}));
        // The reason lines follow the count of tracks lost.
        for (std::string& line : forecast.Lost.ReasonLines()) lines.push_back(std::move(line));
    }
    lines.push_back(question);
    std::string text;
    // The lines are joined with newlines, with no newline at the end, and the question comes last.
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace lyra
