// TJobSummary: how a job that finished tells what it did. It counts what was stored (a backup, an
// update) or put back (a restore), and keeps every item that was passed over with the reason why,
// so that the front end can say it in one place at the end: the CLI prints the summary and exits
// with its own code when anything was skipped, the window lists the skipped items in one dialog.
// Notes are things the user should know that are not skips (a file kept because the library still
// names it, a folder left in place).
// Thread affinity: filled on the job's thread; read by the front end after the job's end report
// (which orders the accesses). Ownership: values; names are kept short (see Skip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lyra {

// Why a job passed over a track or a playlist. The order is the order of the summary.
enum class TSkipReason {
    FileNotFound,   // the media file (or the backup's copy of it) is not where it should be
    NoLocation,     // a file track that names no file
    NotMedia,       // the file is there but the library cannot take it as media
    CloudTrack,     // a track that lives in the application's cloud, with no file of its own
    OtherKind,      // a track that is neither a file nor an address (a CD, device or shared track)
    TextTooLong,    // a text that does not fit its column in the database file
    CopyFailed,     // the media file could not be copied (the detail says why)
    FolderSkipped,  // a playlist whose folder was skipped, so it could not be placed
};

// Every reason, in summary order.
inline constexpr TSkipReason kSkipReasons[] = {
    TSkipReason::FileNotFound, TSkipReason::NoLocation,    TSkipReason::NotMedia,
    TSkipReason::CloudTrack,   TSkipReason::OtherKind,     TSkipReason::TextTooLong,
    TSkipReason::CopyFailed,   TSkipReason::FolderSkipped,
};

// The text-table key of a reason's label ("file not found", ...).
[[nodiscard]] const char* SkipReasonKey(TSkipReason reason) noexcept;
// The reason's code for scripts, the same in every language and version: "file-not-found",
// "no-location", "not-media", "cloud-track", "other-kind", "text-too-long", "copy-failed",
// "folder-skipped".
[[nodiscard]] const char* SkipReasonCode(TSkipReason reason) noexcept;

struct TSkippedItem {
    enum class TKind { Track, Playlist };
    TSkipReason Reason = TSkipReason::FileNotFound;
    TKind Kind = TKind::Track;
    std::string Name;  // the track's or playlist's name, cut to a sensible length
    std::string
        Detail;  // what was looked at or what failed (a path, a system message); may be empty
};

class TJobSummary {
public:
    // How many skipped items of each reason the summary text names before "and N more".
    static constexpr std::size_t kNamesShown = 5;
    // The longest name or detail kept, in bytes (cut at a character boundary): a name is shown,
    // not stored, and a damaged library can hold names of any length.
    static constexpr std::size_t kLongestText = 300;

    std::int64_t Tracks = 0;     // tracks stored, or put back into the library
    std::int64_t Playlists = 0;  // playlists stored, or recreated
    std::int64_t Copies = 0;     // media files copied into the backup folder
    // An update of a "DB and Files" backup (Incremental): the old backup's copies that the new
    // one took over as they were (tracks unchanged), and those it no longer holds (tracks gone or
    // changed), which went with the old backup.
    bool Incremental = false;
    std::int64_t Reused = 0;
    std::int64_t Removed = 0;

    void SkipTrack(TSkipReason reason, std::string_view name, std::string_view detail = {});
    void SkipPlaylist(TSkipReason reason, std::string_view name, std::string_view detail = {});
    void Note(std::string_view text);
    // What a check found wrong, one line each (TCheckThread); a check's summary has no skips.
    void Problem(std::string text) { FProblems.push_back(std::move(text)); }

    [[nodiscard]] const std::vector<TSkippedItem>& Skipped() const noexcept { return FSkipped; }
    [[nodiscard]] bool SkippedAny() const noexcept { return !FSkipped.empty(); }
    [[nodiscard]] const std::vector<std::string>& Notes() const noexcept { return FNotes; }
    [[nodiscard]] const std::vector<std::string>& Problems() const noexcept { return FProblems; }
    // The skipped items of one reason, in the order met.
    [[nodiscard]] std::vector<const TSkippedItem*> SkippedFor(TSkipReason reason) const;

    // The summary as lines of text in the current language: what was stored (`stored` true) or
    // restored, then one line per reason with its count and the first names, then the notes.
    [[nodiscard]] std::vector<std::string> Lines(bool stored) const;
    // The skipped items by reason: one line per reason with its count, each followed by the first
    // kNamesShown names (with what was looked at) and how many more; indented for Lines.
    [[nodiscard]] std::vector<std::string> ReasonLines() const;
    // One line per skipped item: "reason: name (detail)".
    [[nodiscard]] std::vector<std::string> SkippedLines() const;

private:
    void Skip(TSkipReason reason, TSkippedItem::TKind kind, std::string_view name,
              std::string_view detail);

    std::vector<TSkippedItem> FSkipped;
    std::vector<std::string> FNotes;
    std::vector<std::string> FProblems;
};

}  // namespace lyra
