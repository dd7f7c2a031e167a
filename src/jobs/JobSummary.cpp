/*
 * Records what a job skipped and turns its counts, skips and notes into lines in the current
 * language. SkipTrack and SkipPlaylist store each item in the order met, with its name and detail
 * cut to kLongestText. Lines builds the end summary: the counts line, the copies line, the skipped
 * total and the ReasonLines grouped in kSkipReasons order, then the notes. SkippedLines gives one
 * flat, ungrouped line per item. Problems are never part of either.
 */
#include "jobs/JobSummary.h"

#include "text/Utility.h"

namespace lyra {

namespace {

// Texts with no arguments are returned from the table as they are and never pass through Format.
std::string Text(std::string_view key, std::vector<std::string> args = {}) {
    std::string text = TUtility::GetString(key);
    return args.empty() ? text : TUtility::Format(text, args);
}

// A skipped item as the summary shows it: its name, and what was looked at when there is more.
std::string Describe(const TSkippedItem& item) {
    // For example, Name "Song" with Detail "C:\x.mp3" gives "Song (C:\x.mp3)"; with an empty
    // Detail it gives just "Song".
    return item.Detail.empty() ? item.Name : item.Name + " (" + item.Detail + ")";
}

}  // namespace

const char* SkipReasonKey(TSkipReason reason) noexcept {
    switch (reason) {
        case TSkipReason::FileNotFound:
            return "SkipFileNotFound";
        case TSkipReason::NoLocation:
            return "SkipNoLocation";
        case TSkipReason::NotMedia:
            return "SkipNotMedia";
        case TSkipReason::CloudTrack:
            return "SkipCloudTrack";
        case TSkipReason::OtherKind:
            return "SkipOtherKind";
        case TSkipReason::TextTooLong:
            return "SkipTextTooLong";
        case TSkipReason::CopyFailed:
            return "SkipCopyFailed";
        case TSkipReason::FolderSkipped:
            return "SkipFolderSkipped";
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it falls back to
    // FileNotFound's key.
    return "SkipFileNotFound";
}

const char* SkipReasonCode(TSkipReason reason) noexcept {
    switch (reason) {
        case TSkipReason::FileNotFound:
            return "file-not-found";
        case TSkipReason::NoLocation:
            return "no-location";
        case TSkipReason::NotMedia:
            return "not-media";
        case TSkipReason::CloudTrack:
            return "cloud-track";
        case TSkipReason::OtherKind:
            return "other-kind";
        case TSkipReason::TextTooLong:
            return "text-too-long";
        case TSkipReason::CopyFailed:
            return "copy-failed";
        case TSkipReason::FolderSkipped:
            return "folder-skipped";
    }
    // As in SkipReasonKey, a value outside the enumerators falls back to the FileNotFound code.
    return "file-not-found";
}

void TJobSummary::SkipTrack(TSkipReason reason, std::string_view name, std::string_view detail) {
    Skip(reason, TSkippedItem::TKind::Track, name, detail);
}

void TJobSummary::SkipPlaylist(TSkipReason reason, std::string_view name, std::string_view detail) {
    Skip(reason, TSkippedItem::TKind::Playlist, name, detail);
}

void TJobSummary::Skip(TSkipReason reason, TSkippedItem::TKind kind, std::string_view name,
                       std::string_view detail) {
    // Both texts are cut to kLongestText, and the item goes at the end. SkippedFor and
    // SkippedLines rely on this order.
    FSkipped.push_back({reason, kind, TUtility::Abbreviate(name, kLongestText),
                        TUtility::Abbreviate(detail, kLongestText)});
}

void TJobSummary::Note(std::string_view text) {
    // Notes may be four times as long as a name, that is 4 × 300 = 1200 bytes.
    FNotes.push_back(TUtility::Abbreviate(text, 4 * kLongestText));
}

std::vector<const TSkippedItem*> TJobSummary::SkippedFor(TSkipReason reason) const {
    std::vector<const TSkippedItem*> items;
    for (const TSkippedItem& item : FSkipped) {
        // The pointers point into FSkipped. A later Skip may reallocate the vector, so they are
        // only good until the summary changes.
        if (item.Reason == reason) items.push_back(&item);
    }
    return items;
}

std::vector<std::string> TJobSummary::Lines(bool stored) const {
    std::vector<std::string> lines;
    lines.push_back(Text(stored ? "SummaryStored" : "SummaryRestored",
                         {std::to_string(Tracks), std::to_string(Playlists)}));
    // An update always shows its reused, copied and removed counts, even when they are zero. A new
    // backup or a restore shows the copies line only when Copies > 0.
    if (Incremental) {
        lines.push_back(Text("SummaryUpdateCopies", {std::to_string(Reused), std::to_string(Copies),
                                                     std::to_string(Removed)}));
    } else if (Copies > 0) {
        lines.push_back(Text("SummaryCopies", {std::to_string(Copies)}));
    }
    if (SkippedAny()) {
        // This total counts the skips of every reason; the per-reason breakdown follows.
        lines.push_back(Text("SummarySkipped", {std::to_string(FSkipped.size())}));
        for (std::string& line : ReasonLines()) lines.push_back(std::move(line));
    }
    for (const std::string& note : FNotes) lines.push_back(note);
    return lines;
}

std::vector<std::string> TJobSummary::ReasonLines() const {
    std::vector<std::string> lines;
    for (const TSkipReason reason : kSkipReasons) {
        const std::vector<const TSkippedItem*> items = SkippedFor(reason);
        if (items.empty()) continue;
        lines.push_back("  " + Text(SkipReasonKey(reason)) + ": " + std::to_string(items.size()));
        // For example, 7 FileNotFound items give a "7" line, the first 5 names, then SummaryMore
        // with 7 − 5 = 2.
        for (std::size_t i = 0; i < items.size() && i < kNamesShown; ++i) {
            lines.push_back("    " + Describe(*items[i]));
        }
        if (items.size() > kNamesShown) {
            lines.push_back("    " +
                            Text("SummaryMore", {std::to_string(items.size() - kNamesShown)}));
        }
    }
    return lines;
}

std::vector<std::string> TJobSummary::SkippedLines() const {
    std::vector<std::string> lines;
    lines.reserve(FSkipped.size());
    for (const TSkippedItem& item : FSkipped) {
        // These lines are not indented and not grouped, and they keep the order the items were met
        // in.
        lines.push_back(Text(SkipReasonKey(item.Reason)) + ": " + Describe(item));
    }
    return lines;
}

}  // namespace lyra
