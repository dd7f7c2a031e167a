/*
 * Turns the catalog's backup records, a loaded snapshot's playlists and tracks, job summaries and
 * check results into JSON, using one TJsonWriter per document. Each Print function builds its own
 * writer on the given stream, writes one outermost value and then calls Finish. WriteBackupJson
 * and WriteSummaryMembers instead write into a writer the caller already holds, so they can be
 * nested inside other values. Stored values are normalised on the way: a time of 0 or one that
 * cannot be formatted becomes null, and sizes become non-negative whole numbers. The playlist tree
 * is walked depth first from parent 0, carrying the chain of ancestors along.
 */
#include "cli/JsonReports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/JsonWriter.h"
#include "storage/Dal.h"
#include "storage/Playlist.h"
#include "storage/Track.h"
#include "text/OleDate.h"

namespace lyra::cli {

namespace {

// A stored time as ISO 8601, or nothing for 0 (never) and values no calendar holds.
std::optional<std::string> TimeOf(double oleDate) {
    if (oleDate == 0) return std::nullopt;
    std::string text = FormatOleDateIso(oleDate);
    // FormatOleDateIso reports a value it cannot place by returning an empty string, which becomes
    // null here.
    if (text.empty()) return std::nullopt;
    return text;
}

// Bytes as a whole number: a damaged file's negative or NaN size is 0.
std::int64_t Bytes(double size) {
    // Infinities are caught here too, so llround only ever sees a value from 0 to 9e15. For
    // example, -12 gives 0, 1234.6 gives 1235 and 1.5e16 gives 9000000000000000.
    if (!std::isfinite(size) || size < 0) return 0;
    // Capped below 2^53, where every integer is still exact for a reader that uses doubles.
    return static_cast<std::int64_t>(std::llround(std::min(size, 9.0e15)));
}

// A track's size in bytes: its 64-bit size when it has one, else its 32-bit size.
std::int64_t TrackBytes(const TTrack& track) {
    // Both halves are read as unsigned 32 bits before they are combined, so a half with its top
    // bit set cannot sign-extend into the other half. For example, high 1 and low 5 give
    // 4294967301.
    const auto high = static_cast<std::uint32_t>(track.Size64High);
    const auto low = static_cast<std::uint32_t>(track.Size64Low);
    if (high != 0 || low != 0) {
        return static_cast<std::int64_t>((std::uint64_t{high} << 32U) | low);
    }
    // This is reached only when both halves are 0. The unsigned cast keeps the result in
    // 0..4294967295.
    return static_cast<std::uint32_t>(track.Size_);
}

// The value 4 is tested before the general non-zero case, so it reports "folder" rather than
// "special". Only a playlist with SpecialKind 0 is told apart by its Smart flag.
std::string_view KindOf(const TPlaylist& playlist) {
    if (playlist.SpecialKind == 4) return "folder";
    if (playlist.SpecialKind != 0) return "special";
    return playlist.Smart ? "smart" : "playlist";
}

// Writes, as one JSON array, the playlists whose parent is parentId, each with its direct track
// count and its own children written by recursion. The path vector holds the IDs of the playlists
// being expanded, from the outermost down. It is pushed before and popped after each recursive
// call, so it is back in its entry state on return.
void WriteTree(TJsonWriter& json, const TDal& dal, std::int32_t parentId,
               std::vector<std::int32_t>& path) {
    json.BeginArray();
    for (const TPlaylist* playlist : dal.GetPlaylistsByParent(parentId)) {
        // A damaged file whose playlists are each other's parents is shown once.
        if (std::find(path.begin(), path.end(), playlist->ID) != path.end()) continue;
        json.BeginObject();
        json.Member("name", playlist->Name_);
        json.Member("kind", KindOf(*playlist));
        // The count is the size of the list GetTracksByPlaylist returns for this playlist alone;
        // tracks of its children are not added in.
        json.Member("tracks",
                    static_cast<std::int64_t>(dal.GetTracksByPlaylist(playlist->ID).size()));
        // Only the key is written here; the recursive call supplies its value, which is [] when
        // there are no children.
        json.Key("children");
        path.push_back(playlist->ID);
        WriteTree(json, dal, playlist->ID, path);
        path.pop_back();
        json.EndObject();
    }
    json.EndArray();
}

}  // namespace

// The time may be null through TimeOf. The type is "files" only for btDbAndFile, and every other
// backup type is written as "db". The size goes through Bytes, so a damaged TrackSize cannot
// produce a negative or inexact number.
void WriteBackupJson(TJsonWriter& json, const TBackup& backup) {
    json.BeginObject();
    json.Member("name", backup.Name_);
    json.Key("time").OptionalString(TimeOf(backup.BackupTime));
    json.Member("creator", backup.Creator);
    json.Member("type", backup.BackupType == TBackupType::btDbAndFile ? "files" : "db");
    json.Member("tracks", std::int64_t{backup.TrackCount});
    json.Member("playlists", std::int64_t{backup.PlaylistCount});
    json.Member("size", Bytes(backup.TrackSize));
    json.Member("folder", backup.Location);
    json.EndObject();
}

// An empty list gives the document [] followed by a line feed.
void PrintBackupsJson(std::ostream& out, const std::vector<TBackup>& backups) {
    TJsonWriter json(out);
    json.BeginArray();
    for (const TBackup& backup : backups) WriteBackupJson(json, backup);
    json.EndArray();
    json.Finish();
}

void PrintPlaylistTreeJson(std::ostream& out, const TDal& dal) {
    TJsonWriter json(out);
    std::vector<std::int32_t> path;
    // Parent ID 0 selects the top level of the tree, and path starts empty because no playlist is
    // being expanded yet.
    WriteTree(json, dal, 0, path);
    json.Finish();
}

// Each pointer in tracks is dereferenced, so the vector must hold no null. The output keeps the
// vector's order.
void PrintTracksJson(std::ostream& out, const std::vector<const TTrack*>& tracks) {
    TJsonWriter json(out);
    json.BeginArray();
    for (const TTrack* track : tracks) {
        json.BeginObject();
        json.Member("name", track->Name_);
        json.Member("artist", track->Artist);
        json.Member("album", track->Album);
        json.Member("genre", track->Genre);
        json.Member("time", track->Time_);
        json.Member("duration", std::int64_t{track->Duration});
        json.Member("rating", std::int64_t{track->Rating});
        json.Member("playCount", std::int64_t{track->PlayedCount});
        json.Key("lastPlayed").OptionalString(TimeOf(track->PlayedDate));
        json.Member("size", TrackBytes(*track));
        json.Member("location", track->Location);
        json.Member("url", track->URL);
        json.EndObject();
    }
    json.EndArray();
    json.Finish();
}

void WriteSummaryMembers(TJsonWriter& json, const TJobSummary& summary) {
    json.Member("tracks", summary.Tracks);
    json.Member("playlists", summary.Playlists);
    json.Member("copies", summary.Copies);
    json.Member("reused", summary.Reused);
    json.Member("removed", summary.Removed);
    // skippedCount equals the length of the skipped array written below. skippedByReason lists
    // only reasons with at least one item, in kSkipReasons order, so a summary with nothing
    // skipped gives {}.
    json.Member("skippedCount", static_cast<std::int64_t>(summary.Skipped().size()));
    json.Key("skippedByReason").BeginObject();
    for (const TSkipReason reason : kSkipReasons) {
        const std::size_t count = summary.SkippedFor(reason).size();
        if (count != 0) json.Member(SkipReasonCode(reason), static_cast<std::int64_t>(count));
    }
    json.EndObject();
    json.Key("skipped").BeginArray();
    for (const TSkippedItem& item : summary.Skipped()) {
        json.BeginObject();
        json.Member("reason", SkipReasonCode(item.Reason));
        json.Member("kind", item.Kind == TSkippedItem::TKind::Track ? "track" : "playlist");
        json.Member("name", item.Name);
        json.Member("detail", item.Detail);
        json.EndObject();
    }
    json.EndArray();
    json.Key("notes").BeginArray();
    // Each note is written as a plain string element of the notes array.
    for (const std::string& note : summary.Notes()) json.String(note);
    json.EndArray();
}

std::string_view JobName(TJobKind kind) noexcept {
    switch (kind) {
        case TJobKind::Backup:
            return "backup";
        case TJobKind::Update:
            return "update";
        case TJobKind::Restore:
            return "restore";
        case TJobKind::Check:
            return "check";
    }
    // This is reached only if kind holds a value outside the four named cases, and it then falls
    // back to "backup".
    return "backup";
}

void PrintJobSummaryJson(std::ostream& out, TJobKind kind, const TBackup* backup,
                         const TJobSummary& summary) {
    TJsonWriter json(out);
    json.BeginObject();
    json.Member("job", JobName(kind));
    // This function always reports dryRun as false.
    json.Key("dryRun").Bool(false);
    json.Key("backup");
    // A null backup pointer is written as JSON null.
    if (backup != nullptr) {
        WriteBackupJson(json, *backup);
    } else {
        json.Null();
    }
    // The summary members are added to this same object after backup, so they sit at the top level
    // beside job.
    WriteSummaryMembers(json, summary);
    json.EndObject();
    json.Finish();
}

std::string_view CheckProblemCode(TCheckProblemKind kind) noexcept {
    switch (kind) {
        case TCheckProblemKind::Database:
            return "database";
        case TCheckProblemKind::Counts:
            return "counts";
        case TCheckProblemKind::LocationOutside:
            return "location-outside";
        case TCheckProblemKind::CopyMissing:
            return "copy-missing";
        case TCheckProblemKind::CopyLinked:
            return "copy-linked";
        case TCheckProblemKind::CopyNotAFile:
            return "copy-not-a-file";
        case TCheckProblemKind::CopySize:
            return "copy-size";
        case TCheckProblemKind::CopyUnreadable:
            return "copy-unreadable";
        case TCheckProblemKind::NoChecksum:
            return "no-checksum";
        case TCheckProblemKind::CopyContent:
            return "copy-content";
        case TCheckProblemKind::OriginalMissing:
            return "original-missing";
    }
    // This is reached only for a kind outside the listed cases, which is then reported as
    // "database".
    return "database";
}

void PrintCheckJson(std::ostream& out, const std::string& folder, bool readData,
                    const TCheckResult& result) {
    TJsonWriter json(out);
    json.BeginObject();
    json.Member("job", JobName(TJobKind::Check));
    json.Member("folder", folder);
    // whole comes from result.Whole(), while readData is the caller's own flag, echoed unchanged.
    json.Key("whole").Bool(result.Whole());
    json.Key("readData").Bool(readData);
    json.Key("checksumsRecorded").Bool(result.ChecksumsRecorded);
    json.Member("tracks", result.Tracks);
    json.Member("playlists", result.Playlists);
    json.Member("copies", result.Copies);
    json.Member("copiesRead", result.CopiesRead);
    json.Member("originals", result.Originals);
    json.Key("problems").BeginArray();
    for (const TCheckProblem& problem : result.Problems) {
        json.BeginObject();
        json.Member("kind", CheckProblemCode(problem.Kind));
        json.Member("track", problem.Track);
        json.Member("file", problem.File);
        json.Member("detail", problem.Detail);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}

}  // namespace lyra::cli
