/*
 * Reads and writes the library as the music application's Library XML property list.
 * ParseLibraryXml pulls tags from TPlistReader through TReader, fills each track through the
 * TrackFields table and each playlist through ReadPlaylist into pending records, then builds a
 * TLibrary: ids noted, repeated ids cleared, tracks added in the master playlist's order,
 * playlists appended with their items, folders linked by persistent id and the tree normalized.
 * Keys it does not interpret are kept as raw XML in Extras and written back by WriteTrack,
 * WritePlaylist and WriteLibrary. FileUrlFromPath and PathFromFileUrl convert between paths and
 * the file URLs of Location and Music Folder.
 */
#include "itunes/standin/LibraryXml.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "itunes/standin/Dates.h"
#include "itunes/standin/Plist.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::standin {

namespace {

// "Play Date" of a track never played, as some libraries write it: 2^32 − 3600 seconds since 1904
// (shown as a "Play Date UTC" in 2040). Anything from a day before that on means "never".
constexpr std::int64_t kPlayDateNeverMac = 4294967296LL - 86400;
// The same limit in UTC seconds since 1970, compared against a parsed "Play Date UTC".
constexpr std::int64_t kPlayDateNeverUtc = kPlayDateNeverMac - kMacEpochOffset;

// --- Reading ---------------------------------------------------------------------------------

// A scalar value of the XML: its element and its text (references replaced).
struct TScalar {
    std::string_view Element;
    std::string_view Text;
    // The position of the value's opening tag, used to place error messages.
    std::size_t Offset = 0;
};

// Whether `name` is `literal`: a comparison of a known number of bytes, which the compiler does
// in place (a key and a tag name or two are compared for every value of the file).
template <std::size_t N>
bool Is(std::string_view name, const char (&literal)[N]) noexcept {
    // N counts the literal's terminating zero, so "dict" (N = 5) matches a name of exactly 4
    // bytes.
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

class TReader {
public:
    TReader(std::string_view xml, std::string name) : FPlist(xml, std::move(name)) {}

    [[noreturn]] void Error(std::size_t offset, const std::string& what) const {
        // Never returns: the plist reader throws, which is what lets Bool and the other readers
        // fall off their end after an error.
        FPlist.Error(offset, what);
    }

    std::int64_t Integer(const TScalar& value) const {
        if (!Is(value.Element, "integer")) Error(value.Offset, "an integer was expected");
        std::string_view text = value.Text;
        while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
        while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
        std::int64_t result = 0;
        auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), result);
        // The whole trimmed text must be consumed: "12 " passes after trimming, while "12a", an
        // empty value or one outside int64 throws.
        if (text.empty() || error != std::errc() || rest != text.data() + text.size()) {
            Error(value.Offset, "an integer was expected");
        }
        return result;
    }
    std::int32_t Int32(const TScalar& value) const {
        // Narrows the 64-bit value to 32 bits with no range check.
        return static_cast<std::int32_t>(Integer(value));
    }
    std::string String(const TScalar& value) const {
        if (!Is(value.Element, "string")) Error(value.Offset, "a string was expected");
        return std::string(value.Text);
    }
    // The string value into `out`, which keeps its room.
    void Assign(std::string& out, const TScalar& value) const {
        if (!Is(value.Element, "string")) Error(value.Offset, "a string was expected");
        // assign() reuses the string's buffer, which the track fields fill one after another.
        out.assign(value.Text);
    }
    bool Bool(const TScalar& value) const {
        if (Is(value.Element, "true")) return true;
        if (Is(value.Element, "false")) return false;
        Error(value.Offset, "true or false was expected");
    }
    std::optional<std::int64_t> Date(const TScalar& value) const {
        // A tag other than <date>, or a date that ParseIsoUtc rejects, throws the same error.
        auto result = Is(value.Element, "date") ? ParseIsoUtc(value.Text) : std::nullopt;
        if (!result) Error(value.Offset, "a date was expected");
        return result;
    }
    std::uint64_t Hex(const TScalar& value) const {
        if (!Is(value.Element, "string")) Error(value.Offset, "a string was expected");
        const std::string_view text = value.Text;
        std::uint64_t result = 0;
        // Base 16 without a prefix: "00000000000000FF" gives 255. An empty value or a stray
        // character throws.
        auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), result, 16);
        if (text.empty() || error != std::errc() || rest != text.data() + text.size()) {
            Error(value.Offset, "a persistent id of hexadecimal digits was expected");
        }
        return result;
    }

    static bool IsContainer(const TPlistReader::TTag& tag) {
        return Is(tag.Name, "dict") || Is(tag.Name, "array");
    }
    // The single value that starts with `open`.
    TScalar Scalar(const TPlistReader::TTag& open) {
        // Containers are not accepted here: callers route them to Extra, so a scalar reader never
        // sees nested XML.
        if (IsContainer(open)) Error(open.Offset, "a single value was expected");
        return TScalar{open.Name, FPlist.Text(open), open.Offset};
    }
    // The value that starts with `open`, kept as the XML that it is.
    TExtraKey Extra(std::string_view key, const TPlistReader::TTag& open) {
        // Skip consumes the whole element, nested ones included, and returns its text, which is
        // copied because the view points into the reader.
        return TExtraKey{std::string(key), std::string(FPlist.Skip(open))};
    }
    // The next tag, which must open `element`.
    TPlistReader::TTag Open(const char* element) {
        const TPlistReader::TTag tag = FPlist.NextTag();
        // A closing tag, or any other element, at this position is an error naming the element
        // that was expected.
        if (tag.Closing || tag.Name != element) {
            Error(tag.Offset, std::string("<") + element + "> was expected");
        }
        return tag;
    }

    // Calls `visit(key, valueTag)` for every pair of the dictionary opened by `dict`; `visit` reads
    // or passes over the value.
    template <class TVisit>
    void ForEachPair(const TPlistReader::TTag& dict, TVisit&& visit) {
        if (!Is(dict.Name, "dict")) Error(dict.Offset, "a dictionary was expected");
        // A self-closing <dict/> has no pairs and no closing tag to wait for.
        if (dict.Empty) return;
        std::string copied;
        for (;;) {
            const TPlistReader::TTag tag = FPlist.NextTag();
            if (tag.Closing && Is(tag.Name, "dict")) return;
            if (tag.Closing || !Is(tag.Name, "key")) Error(tag.Offset, "a key was expected");
            std::string_view key = FPlist.Text(tag);
            // A key with references in it was put together in the reader's scratch string, which
            // the value's text may take: it is kept apart. Others are views of the file's text.
            if (!FPlist.InText(key)) key = copied.assign(key);
            const TPlistReader::TTag value = FPlist.NextTag();
            if (value.Closing) {
                // A key directly followed by the dictionary's end tag is an error.
                Error(value.Offset, "key \"" + std::string(key) + "\" has no value");
            }
            // visit must consume the whole value, through Scalar, Extra or a nested ForEach.
            // Otherwise the next NextTag would land inside the value.
            visit(key, value);
        }
    }
    // Calls `visit(valueTag)` for every element of the array opened by `array`.
    template <class TVisit>
    void ForEachItem(const TPlistReader::TTag& array, TVisit&& visit) {
        if (!Is(array.Name, "array")) Error(array.Offset, "an array was expected");
        if (array.Empty) return;
        for (;;) {
            const TPlistReader::TTag tag = FPlist.NextTag();
            if (tag.Closing && Is(tag.Name, "array")) return;
            // Any other closing tag before </array> means the structure is broken.
            if (tag.Closing) Error(tag.Offset, "</array> was expected");
            visit(tag);
        }
    }

private:
    TPlistReader FPlist;
};

using TTrackField = void (*)(const TReader&, TLibTrack&, const TScalar&);

// The fields of a track by key, looked up among the keys of the same length (a handful each): a
// track has a few dozen keys, so a lookup costs less than hashing the key would.
class TFieldTable {
public:
    TFieldTable(std::initializer_list<std::pair<std::string_view, TTrackField>> fields) {
        for (const auto& field : fields) {
            // The outer vector grows to the longest key, so each bucket index equals the length of
            // the keys it holds.
            if (field.first.size() >= FByLength.size()) FByLength.resize(field.first.size() + 1);
            FByLength[field.first.size()].push_back(field);
        }
    }
    [[nodiscard]] TTrackField Find(std::string_view key) const noexcept {
        if (key.empty() || key.size() >= FByLength.size()) return nullptr;
        // Only keys of the same length are compared. For example "Name" is checked against the
        // other 4-byte keys ("Kind", "Size", "Year") by first byte, then by memcmp.
        for (const auto& [name, field] : FByLength[key.size()]) {
            if (name.front() == key.front() &&
                std::memcmp(name.data(), key.data(), key.size()) == 0) {
                return field;
            }
        }
        return nullptr;
    }

private:
    std::vector<std::vector<std::pair<std::string_view, TTrackField>>> FByLength;
};

// How each track key of the XML fills the track.
const TFieldTable& TrackFields() {
    using N = const TScalar&;
    using R = const TReader&;
    // Built on first use and reused for every track. Both "Sort Series" and "Sort Show" fill
    // SortShow, and the writer emits only "Sort Series".
    static const TFieldTable fields = {
        {"Track ID", [](R r, TLibTrack& t, N v) { t.DatabaseID = r.Int32(v); }},
        {"Persistent ID", [](R r, TLibTrack& t, N v) { t.PersistentID = r.Hex(v); }},
        {"Track Type", [](R r, TLibTrack& t, N v) { r.Assign(t.TrackType, v); }},
        {"Name", [](R r, TLibTrack& t, N v) { r.Assign(t.Name, v); }},
        {"Artist", [](R r, TLibTrack& t, N v) { r.Assign(t.Artist, v); }},
        {"Album Artist", [](R r, TLibTrack& t, N v) { r.Assign(t.AlbumArtist, v); }},
        {"Composer", [](R r, TLibTrack& t, N v) { r.Assign(t.Composer, v); }},
        {"Album", [](R r, TLibTrack& t, N v) { r.Assign(t.Album, v); }},
        {"Grouping", [](R r, TLibTrack& t, N v) { r.Assign(t.Grouping, v); }},
        {"Genre", [](R r, TLibTrack& t, N v) { r.Assign(t.Genre, v); }},
        {"Kind", [](R r, TLibTrack& t, N v) { r.Assign(t.KindAsString, v); }},
        {"Comments", [](R r, TLibTrack& t, N v) { r.Assign(t.Comment, v); }},
        {"Equalizer", [](R r, TLibTrack& t, N v) { r.Assign(t.EQ, v); }},
        {"Sort Name", [](R r, TLibTrack& t, N v) { r.Assign(t.SortName, v); }},
        {"Sort Artist", [](R r, TLibTrack& t, N v) { r.Assign(t.SortArtist, v); }},
        {"Sort Album Artist", [](R r, TLibTrack& t, N v) { r.Assign(t.SortAlbumArtist, v); }},
        {"Sort Album", [](R r, TLibTrack& t, N v) { r.Assign(t.SortAlbum, v); }},
        {"Sort Composer", [](R r, TLibTrack& t, N v) { r.Assign(t.SortComposer, v); }},
        {"Sort Series", [](R r, TLibTrack& t, N v) { r.Assign(t.SortShow, v); }},
        {"Sort Show", [](R r, TLibTrack& t, N v) { r.Assign(t.SortShow, v); }},
        {"Series", [](R r, TLibTrack& t, N v) { r.Assign(t.Show, v); }},
        {"Episode", [](R r, TLibTrack& t, N v) { r.Assign(t.EpisodeID, v); }},
        {"Size", [](R r, TLibTrack& t, N v) { t.Size = r.Integer(v); }},
        {"Total Time", [](R r, TLibTrack& t, N v) { t.TotalTimeMs = r.Int32(v); }},
        {"Start Time", [](R r, TLibTrack& t, N v) { t.StartTimeMs = r.Int32(v); }},
        {"Stop Time", [](R r, TLibTrack& t, N v) { t.StopTimeMs = r.Int32(v); }},
        {"Bookmark", [](R r, TLibTrack& t, N v) { t.BookmarkMs = r.Int32(v); }},
        {"Disc Number", [](R r, TLibTrack& t, N v) { t.DiscNumber = r.Int32(v); }},
        {"Disc Count", [](R r, TLibTrack& t, N v) { t.DiscCount = r.Int32(v); }},
        {"Track Number", [](R r, TLibTrack& t, N v) { t.TrackNumber = r.Int32(v); }},
        {"Track Count", [](R r, TLibTrack& t, N v) { t.TrackCount = r.Int32(v); }},
        {"Year", [](R r, TLibTrack& t, N v) { t.Year = r.Int32(v); }},
        {"BPM", [](R r, TLibTrack& t, N v) { t.BPM = r.Int32(v); }},
        {"Bit Rate", [](R r, TLibTrack& t, N v) { t.BitRate = r.Int32(v); }},
        {"Sample Rate", [](R r, TLibTrack& t, N v) { t.SampleRate = r.Int32(v); }},
        {"Play Count", [](R r, TLibTrack& t, N v) { t.PlayCount = r.Int32(v); }},
        {"Skip Count", [](R r, TLibTrack& t, N v) { t.SkipCount = r.Int32(v); }},
        {"Rating", [](R r, TLibTrack& t, N v) { t.Rating = r.Int32(v); }},
        {"Album Rating", [](R r, TLibTrack& t, N v) { t.AlbumRating = r.Int32(v); }},
        {"Volume Adjustment", [](R r, TLibTrack& t, N v) { t.VolumeAdjustment = r.Int32(v); }},
        {"Season", [](R r, TLibTrack& t, N v) { t.Season = r.Int32(v); }},
        {"Episode Order", [](R r, TLibTrack& t, N v) { t.EpisodeOrder = r.Int32(v); }},
        {"Compilation", [](R r, TLibTrack& t, N v) { t.Compilation = r.Bool(v); }},
        {"Podcast", [](R r, TLibTrack& t, N v) { t.Podcast = r.Bool(v); }},
        {"Disabled", [](R r, TLibTrack& t, N v) { t.Disabled = r.Bool(v); }},
        {"Unplayed", [](R r, TLibTrack& t, N v) { t.Unplayed = r.Bool(v); }},
        {"Bookmarkable", [](R r, TLibTrack& t, N v) { t.Bookmarkable = r.Bool(v); }},
        {"Part Of Gapless Album", [](R r, TLibTrack& t, N v) { t.PartOfGaplessAlbum = r.Bool(v); }},
        {"Rating Computed", [](R r, TLibTrack& t, N v) { t.RatingComputed = r.Bool(v); }},
        {"Album Rating Computed",
         [](R r, TLibTrack& t, N v) { t.AlbumRatingComputed = r.Bool(v); }},
        {"Movie",
         [](R r, TLibTrack& t, N v) {
             // The video flags only ever set the kind: a false value leaves it as it was, and when
             // several are true the last key read wins.
             if (r.Bool(v)) t.VideoKind = ITVideoKind::ITVideoKindMovie;
         }},
        {"Music Video",
         [](R r, TLibTrack& t, N v) {
             if (r.Bool(v)) t.VideoKind = ITVideoKind::ITVideoKindMusicVideo;
         }},
        {"TV Show",
         [](R r, TLibTrack& t, N v) {
             if (r.Bool(v)) t.VideoKind = ITVideoKind::ITVideoKindTVShow;
         }},
        {"Date Added", [](R r, TLibTrack& t, N v) { t.DateAdded = r.Date(v); }},
        {"Date Modified", [](R r, TLibTrack& t, N v) { t.DateModified = r.Date(v); }},
        {"Skip Date", [](R r, TLibTrack& t, N v) { t.SkipDate = r.Date(v); }},
        {"Release Date", [](R r, TLibTrack& t, N v) { t.ReleaseDate = r.Date(v); }},
    };
    return fields;
}

// Each key goes to the first matching branch: containers become extras, table fields are filled,
// then Location and the two play dates are held for after the loop, and anything else is kept as
// an extra.
std::shared_ptr<TLibTrack> ReadTrack(TReader& reader, const TPlistReader::TTag& dict) {
    auto track = std::make_shared<TLibTrack>();
    // Location is held until Track Type is known, since the kind decides whether it is a file
    // path, a URL or an extra.
    std::string location;
    bool hasLocation = false;
    std::optional<std::int64_t> playDateUtc;
    std::optional<std::int64_t> playDateMac;
    const auto& fields = TrackFields();
    reader.ForEachPair(dict, [&](std::string_view key, const TPlistReader::TTag& value) {
        if (TReader::IsContainer(value)) {
            track->Extras.push_back(reader.Extra(key, value));
        } else if (const TTrackField field = fields.Find(key)) {
            field(reader, *track, reader.Scalar(value));
        } else if (Is(key, "Location")) {
            location = reader.String(reader.Scalar(value));
            hasLocation = true;
        } else if (Is(key, "Play Date UTC")) {
            playDateUtc = reader.Date(reader.Scalar(value));
        } else if (Is(key, "Play Date")) {
            playDateMac = reader.Integer(reader.Scalar(value));
        } else {
            track->Extras.push_back(reader.Extra(key, value));
        }
    });
    // Prefer the UTC play date; a local one counts when it is alone. The overflowed "never" value
    // means never played.
    if (playDateUtc) {
        // Dates from the never-played limit onward leave PlayDate empty. A UTC date that is
        // present wins even when it means never, and the local value is then not used.
        if (*playDateUtc < kPlayDateNeverUtc) track->PlayDate = playDateUtc;
    } else if (playDateMac && *playDateMac > 0 && *playDateMac < kPlayDateNeverMac) {
        // The local value counts from 1904 in local time: the epoch offset is removed first, then
        // the time zone.
        track->PlayDate = UtcFromLocalSeconds(*playDateMac - kMacEpochOffset);
    }
    // The kind: from "Track Type", else from the location's scheme.
    const bool isFileUrl = location.rfind("file:", 0) == 0;
    // With no Track Type, any location not starting with "file:" makes a URL track. A "File" type,
    // or none with no location or a file URL, makes a file track.
    if (track->TrackType == "URL" ||
        (track->TrackType.empty() && !location.empty() && !isFileUrl)) {
        track->Kind = ITTrackKind::ITTrackKindURL;
        track->TrackType = "URL";
        track->URL = location;
    } else if (track->TrackType == "File" || track->TrackType.empty()) {
        track->Kind = ITTrackKind::ITTrackKindFile;
        track->TrackType = "File";
        // A file URL is decoded into a path. A location without the scheme is kept as written.
        track->Location = isFileUrl ? PathFromFileUrl(location) : location;
    } else {
        // "Remote" (in the cloud, no file here) and kinds unknown to us: neither file nor stream.
        // A location is kept as it was.
        track->Kind = ITTrackKind::ITTrackKindUnknown;
        // The value is escaped and wrapped back into a <string> element, so WriteTrack writes it
        // again as a Location key through the extras.
        if (hasLocation) {
            std::string xml = "<string>";
            AppendEscaped(xml, location);
            xml += "</string>";
            track->Extras.push_back(TExtraKey{"Location", std::move(xml)});
        }
    }
    return track;
}

struct TPendingPlaylist {
    std::shared_ptr<TLibPlaylist> Playlist;
    std::optional<std::uint64_t> ParentPersistentID;
    // Track database ids as read; they are resolved only after every track has been read.
    std::vector<std::int32_t> Items;
};

TPendingPlaylist ReadPlaylist(TReader& reader, const TPlistReader::TTag& dict) {
    TPendingPlaylist pending;
    pending.Playlist = std::make_shared<TLibPlaylist>();
    TLibPlaylist& playlist = *pending.Playlist;
    bool hasSmartInfo = false;
    reader.ForEachPair(dict, [&](std::string_view name, const TPlistReader::TTag& value) {
        // Only the Track ID of each item is kept. Other item keys are consumed and dropped, and a
        // non-array "Playlist Items" falls through to the extras.
        if (Is(name, "Playlist Items") && Is(value.Name, "array")) {
            reader.ForEachItem(value, [&](const TPlistReader::TTag& item) {
                reader.ForEachPair(
                    item, [&](std::string_view itemKey, const TPlistReader::TTag& itemValue) {
                        if (Is(itemKey, "Track ID") && !TReader::IsContainer(itemValue)) {
                            pending.Items.push_back(reader.Int32(reader.Scalar(itemValue)));
                        } else {
                            (void)reader.Extra(itemKey, itemValue);
                        }
                    });
            });
        } else if (TReader::IsContainer(value)) {
            playlist.Extras.push_back(reader.Extra(name, value));
        } else if (Is(name, "Name")) {
            playlist.Name = reader.String(reader.Scalar(value));
        } else if (Is(name, "Playlist ID")) {
            playlist.PlaylistID = reader.Int32(reader.Scalar(value));
        } else if (Is(name, "Playlist Persistent ID")) {
            playlist.PersistentID = reader.Hex(reader.Scalar(value));
        } else if (Is(name, "Parent Persistent ID")) {
            pending.ParentPersistentID = reader.Hex(reader.Scalar(value));
        } else if (Is(name, "Master")) {
            playlist.Master = reader.Bool(reader.Scalar(value));
        } else if (Is(name, "Visible")) {
            playlist.Visible = reader.Bool(reader.Scalar(value));
        } else if (Is(name, "Folder")) {
            playlist.Folder = reader.Bool(reader.Scalar(value));
        } else if (Is(name, "Distinguished Kind")) {
            playlist.DistinguishedKind = reader.Int32(reader.Scalar(value));
        } else if (Is(name, "All Items")) {
            (void)reader.Scalar(value);  // written for every playlist by the writer
        } else {
            // "Smart Info" is kept verbatim as an extra; only its presence is recorded here.
            if (Is(name, "Smart Info")) hasSmartInfo = true;
            playlist.Extras.push_back(reader.Extra(name, value));
        }
    });
    // Smart and SpecialKind are derived after the loop because "Folder" may come after "Smart
    // Info" or "Distinguished Kind".
    playlist.Smart = hasSmartInfo && !playlist.Folder;
    playlist.SpecialKind = playlist.Folder
                               ? ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder
                               : SpecialKindOfDistinguished(playlist.DistinguishedKind);
    return pending;
}

// --- Writing ---------------------------------------------------------------------------------

std::string HexId(std::uint64_t id) {
    char text[20];
    // 16 uppercase hex digits, zero-padded: 255 becomes "00000000000000FF". The buffer holds the
    // digits and the terminating zero.
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(id));
    return text;
}

// The values that the application writes only when they are set.
class TWriter {
public:
    // Holds a reference to the writer, so it must not outlive it.
    explicit TWriter(TPlistWriter& out) : FOut(out) {}
    void NonEmpty(std::string_view key, const std::string& value) {
        if (!value.empty()) FOut.String(key, value);
    }
    void NonZero(std::string_view key, std::int64_t value) {
        if (value != 0) FOut.Integer(key, value);
    }
    void True(std::string_view key, bool value) {
        if (value) FOut.Bool(key, true);
    }
    void Date(std::string_view key, const std::optional<std::int64_t>& value) {
        if (value) FOut.Date(key, FormatIsoUtc(*value));
    }

private:
    TPlistWriter& FOut;
};

void WriteTrack(TPlistWriter& out, const TLibTrack& t) {
    TWriter w(out);
    // Tracks are keyed by their database id as decimal text, which "Playlist Items" refer to by
    // "Track ID".
    out.Key(std::to_string(t.DatabaseID));
    out.Open("dict");
    out.Integer("Track ID", t.DatabaseID);
    out.String("Name", t.Name);
    w.NonEmpty("Artist", t.Artist);
    w.NonEmpty("Album Artist", t.AlbumArtist);
    w.NonEmpty("Composer", t.Composer);
    w.NonEmpty("Album", t.Album);
    w.NonEmpty("Grouping", t.Grouping);
    w.NonEmpty("Genre", t.Genre);
    w.NonEmpty("Kind", t.KindAsString);
    w.NonZero("Size", t.Size);
    w.NonZero("Total Time", t.TotalTimeMs);
    w.NonZero("Start Time", t.StartTimeMs);
    w.NonZero("Stop Time", t.StopTimeMs);
    w.NonZero("Disc Number", t.DiscNumber);
    w.NonZero("Disc Count", t.DiscCount);
    w.NonZero("Track Number", t.TrackNumber);
    w.NonZero("Track Count", t.TrackCount);
    w.NonZero("Year", t.Year);
    w.NonZero("BPM", t.BPM);
    w.Date("Date Modified", t.DateModified);
    w.Date("Date Added", t.DateAdded);
    w.NonZero("Bit Rate", t.BitRate);
    w.NonZero("Sample Rate", t.SampleRate);
    w.NonZero("Volume Adjustment", t.VolumeAdjustment);
    w.NonEmpty("Equalizer", t.EQ);
    w.NonEmpty("Comments", t.Comment);
    w.NonZero("Play Count", t.PlayCount);
    if (t.PlayDate) {
        // The inverse of the reading side: UTC seconds are shifted to local time and then to the
        // 1904 epoch.
        out.Integer("Play Date", *t.PlayDate + LocalOffset(*t.PlayDate) + kMacEpochOffset);
        w.Date("Play Date UTC", t.PlayDate);
    }
    w.NonZero("Skip Count", t.SkipCount);
    w.Date("Skip Date", t.SkipDate);
    w.Date("Release Date", t.ReleaseDate);
    w.NonZero("Rating", t.Rating);
    w.True("Rating Computed", t.RatingComputed);
    w.NonZero("Album Rating", t.AlbumRating);
    w.True("Album Rating Computed", t.AlbumRatingComputed);
    w.True("Compilation", t.Compilation);
    w.True("Bookmarkable", t.Bookmarkable);
    w.NonZero("Bookmark", t.BookmarkMs);
    w.True("Podcast", t.Podcast);
    w.True("Unplayed", t.Unplayed);
    w.True("Part Of Gapless Album", t.PartOfGaplessAlbum);
    w.True("Movie", t.VideoKind == ITVideoKind::ITVideoKindMovie);
    w.True("Music Video", t.VideoKind == ITVideoKind::ITVideoKindMusicVideo);
    w.True("TV Show", t.VideoKind == ITVideoKind::ITVideoKindTVShow);
    w.NonEmpty("Series", t.Show);
    w.NonZero("Season", t.Season);
    w.NonEmpty("Episode", t.EpisodeID);
    w.NonZero("Episode Order", t.EpisodeOrder);
    w.NonEmpty("Sort Album", t.SortAlbum);
    w.NonEmpty("Sort Album Artist", t.SortAlbumArtist);
    w.NonEmpty("Sort Artist", t.SortArtist);
    w.NonEmpty("Sort Composer", t.SortComposer);
    w.NonEmpty("Sort Name", t.SortName);
    w.NonEmpty("Sort Series", t.SortShow);
    w.True("Disabled", t.Disabled);
    out.String("Persistent ID", HexId(t.PersistentID));
    std::string type = t.TrackType;
    // Only unknown kinds keep the type as read, such as "Remote". File and URL tracks, and a track
    // with no type, are written from Kind.
    if (type.empty() || t.Kind == ITTrackKind::ITTrackKindFile ||
        t.Kind == ITTrackKind::ITTrackKindURL) {
        type = t.Kind == ITTrackKind::ITTrackKindURL ? "URL" : "File";
    }
    out.String("Track Type", type);
    if (t.Kind == ITTrackKind::ITTrackKindURL) {
        w.NonEmpty("Location", t.URL);
    } else if (t.Kind == ITTrackKind::ITTrackKindFile && !t.Location.empty()) {
        out.String("Location", FileUrlFromPath(t.Location));
    }
    for (const TExtraKey& extra : t.Extras) out.Raw(extra.Key, extra.ValueXml);
    out.Close("dict");
}

void WritePlaylist(TPlistWriter& out, TLibrary& library, TLibPlaylist& p) {
    TWriter w(out);
    out.Open("dict");
    // The name comes first: some readers of the format insist on it.
    out.String("Name", p.Name);
    w.True("Master", p.Master);
    out.Integer("Playlist ID", p.PlaylistID);
    out.String("Playlist Persistent ID", HexId(p.PersistentID));
    // The parent is written by its persistent id, which ParseLibraryXml matches against "Playlist
    // Persistent ID" when linking folders.
    if (p.Parent) out.String("Parent Persistent ID", HexId(p.Parent->PersistentID));
    if (!p.Visible) out.Bool("Visible", false);
    out.Bool("All Items", true);
    w.True("Folder", p.Folder);
    // A distinguished kind read from the file is written back as it was; otherwise it is derived
    // from SpecialKind, and 0 is left out.
    w.NonZero("Distinguished Kind", p.DistinguishedKind != 0
                                        ? p.DistinguishedKind
                                        : DistinguishedOfSpecialKind(p.SpecialKind));
    bool smartInfoWritten = false;
    for (const TExtraKey& extra : p.Extras) {
        if (extra.Key == "Smart Info") {
            // Without its rules a playlist is not smart.
            if (!p.Smart && !p.Folder) continue;
            smartInfoWritten = true;
        }
        out.Raw(extra.Key, extra.ValueXml);
    }
    // A playlist marked smart with no kept rules gets an empty Smart Info, so that it reads back
    // as smart.
    if (p.Smart && !smartInfoWritten) out.Raw("Smart Info", "<data></data>");
    // ItemsOf gives the derived items for folders and built-in lists, and it leaves out deleted
    // tracks.
    const auto& items = library.ItemsOf(p);
    if (!items.empty()) {
        out.Key("Playlist Items");
        out.Open("array");
        for (const TEntry& entry : items) {
            out.Open("dict");
            out.Integer("Track ID", entry.Track->DatabaseID);
            out.Close("dict");
        }
        out.Close("array");
    }
    out.Close("dict");
}

bool IsUrlSafe(unsigned char c) {
    // Characters in this set are copied as they are; every other byte, including a space and each
    // byte of a multibyte UTF-8 character, is percent-encoded.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~/:&'()!$*+,;=@", c) != nullptr;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDrivePath(std::string_view path) {
    // Only the letter and the colon are checked, as in "C:", so "C:" alone counts as a drive path.
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

std::string FileUrlFromPath(std::string_view path) {
    std::string generic(path);
    std::string url;
    // Windows paths are recognized by a drive letter or a leading "\\", and only those have their
    // backslashes turned into slashes.
    if (IsDrivePath(generic) || generic.rfind("\\\\", 0) == 0) {
        // A Windows path: forward slashes, under "localhost" as the application writes it.
        for (char& c : generic) {
            if (c == '\\') c = '/';
        }
        url = "file://localhost/";
        if (generic.rfind("//", 0) == 0) url.pop_back();
    } else {
        url = "file://";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : generic) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUrlSafe(byte)) {
            url += c;
        } else {
            url += '%';
            url += kDigits[byte >> 4];
            // The high nibble comes first, so a space (0x20) becomes "%20".
            url += kDigits[byte & 15];
        }
    }
    return url;
}

std::string PathFromFileUrl(std::string_view url) {
    std::string_view rest = url;
    // The scheme is matched in lower or upper case only; a text without it is treated as the part
    // after the scheme.
    if (rest.size() >= 5 && (rest.substr(0, 5) == "file:" || rest.substr(0, 5) == "FILE:")) {
        rest.remove_prefix(5);
    }
    if (rest.rfind("//localhost", 0) == 0) {
        rest.remove_prefix(11);
    } else if (rest.rfind("//", 0) == 0 && rest.rfind("///", 0) != 0) {
        rest.remove_prefix(1);  // file://server/share: keep "//server/share"
    } else if (rest.rfind("//", 0) == 0) {
        rest.remove_prefix(2);
    }
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Two more characters are needed after '%' and both must be hex digits; otherwise the '%'
        // is kept as it is.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && HexValue(rest[i + 1]) >= 0 &&
            HexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // "/C:/Users/..." is a drive path; "//server/share" a network path: both in Windows form.
    if (path.size() >= 3 && path[0] == '/' && IsDrivePath(std::string_view(path).substr(1))) {
        // "/C:/Music" becomes "C:/Music", which the step below turns into "C:\Music".
        path.erase(0, 1);
    }
    if (IsDrivePath(path) || path.rfind("//", 0) == 0) {
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
    }
    return path;
}

std::shared_ptr<TLibrary> ParseLibraryXml(std::string_view xml, const std::string& name) {
    // Error messages name the source through `name`.
    TReader reader(xml, name);
    (void)reader.Open("plist");
    // The root must be a <dict> directly inside <plist>.
    const TPlistReader::TTag root = reader.Open("dict");

    auto library = std::make_shared<TLibrary>();
    std::vector<std::shared_ptr<TLibTrack>> tracks;
    std::vector<TPendingPlaylist> playlists;
    reader.ForEachPair(root, [&](std::string_view key, const TPlistReader::TTag& value) {
        if (Is(key, "Tracks")) {
            reader.ForEachPair(value, [&](std::string_view, const TPlistReader::TTag& track) {
                tracks.push_back(ReadTrack(reader, track));
            });
        } else if (Is(key, "Playlists")) {
            reader.ForEachItem(value, [&](const TPlistReader::TTag& playlist) {
                playlists.push_back(ReadPlaylist(reader, playlist));
            });
        } else if (TReader::IsContainer(value)) {
            library->Extras.push_back(reader.Extra(key, value));
        } else if (Is(key, "Application Version")) {
            library->ApplicationVersion = reader.String(reader.Scalar(value));
        } else if (Is(key, "Music Folder")) {
            library->MusicFolder = reader.String(reader.Scalar(value));
        } else if (Is(key, "Library Persistent ID")) {
            library->LibraryPersistentID = reader.Hex(reader.Scalar(value));
        } else if (Is(key, "Features")) {
            library->Features = reader.Integer(reader.Scalar(value));
        } else if (Is(key, "Show Content Ratings")) {
            library->ShowContentRatings = reader.Bool(reader.Scalar(value));
        } else if (Is(key, "Major Version") || Is(key, "Minor Version") || Is(key, "Date")) {
            (void)reader.Scalar(value);  // written anew by the writer
        } else {
            library->Extras.push_back(reader.Extra(key, value));
        }
    });

    // Every id in use is known before the library hands out new ones.
    for (const auto& track : tracks) library->NoteId(track->DatabaseID);
    // Ids are noted before any are cleared or added, so ids handed out for repeated or missing
    // ones never collide with an id in the file.
    for (const auto& pending : playlists) library->NoteId(pending.Playlist->PlaylistID);

    std::unordered_map<std::int32_t, std::shared_ptr<TLibTrack>> byId;
    byId.reserve(tracks.size());
    for (const auto& track : tracks) {
        // Only the first track with a given positive id is reachable from playlist items. Later
        // duplicates get a fresh id through AddTrack and keep no playlist listings.
        if (track->DatabaseID <= 0 || !byId.emplace(track->DatabaseID, track).second) {
            track->DatabaseID = 0;  // a missing or repeated id: the library gives a new one
        }
    }
    // The library's order: the library playlist's own order first, then the rest in file order.
    const TPendingPlaylist* master = nullptr;
    // Only the first playlist flagged Master is used as the library playlist; any later one is
    // added as an ordinary playlist.
    for (const auto& pending : playlists) {
        if (pending.Playlist->Master) {
            master = &pending;
            break;
        }
    }
    std::unordered_set<const TLibTrack*> added;
    added.reserve(tracks.size());
    if (master != nullptr) {
        // The library's own master playlist is reused: only its name, ids (when set) and extras
        // come from the file, and its items are built by AddTrack.
        TLibPlaylist& libraryPlaylist = *library->Master();
        libraryPlaylist.Name = master->Playlist->Name;
        if (master->Playlist->PlaylistID != 0) {
            libraryPlaylist.PlaylistID = master->Playlist->PlaylistID;
        }
        if (master->Playlist->PersistentID != 0) {
            libraryPlaylist.PersistentID = master->Playlist->PersistentID;
        }
        libraryPlaylist.Extras = master->Playlist->Extras;
        for (const std::int32_t id : master->Items) {
            auto found = byId.find(id);
            // `added` keeps a track that the master lists twice from being added twice, and lets
            // the loop below add only the tracks the master did not list.
            if (found != byId.end() && added.insert(found->second.get()).second) {
                library->AddTrack(found->second);
            }
        }
    }
    for (const auto& track : tracks) {
        if (added.insert(track.get()).second) library->AddTrack(track);
    }

    // Playlists, then their folders by persistent id.
    std::unordered_set<std::int32_t> playlistIds{library->Master()->PlaylistID};
    std::unordered_map<std::uint64_t, std::shared_ptr<TLibPlaylist>> byPersistentId;
    for (const auto& pending : playlists) {
        if (&pending == master) continue;
        auto playlist = pending.Playlist;
        if (playlist->PlaylistID != 0 && !playlistIds.insert(playlist->PlaylistID).second) {
            playlist->PlaylistID = 0;  // a repeated id: a new one
        }
        // AddPlaylist runs before the items are appended, because it may assign the id and the
        // entries go to the library's own playlist.
        library->AddPlaylist(playlist);
        playlistIds.insert(playlist->PlaylistID);
        // With repeated persistent ids, the first playlist wins as the parent target.
        byPersistentId.emplace(playlist->PersistentID, playlist);
        if (playlist->Folder) continue;  // a folder's items are those of the playlists inside it
        for (const std::int32_t id : pending.Items) {
            // Items of tracks that the file does not hold are left out.
            if (auto found = byId.find(id); found != byId.end()) {
                library->AppendToPlaylist(*playlist, found->second);
            }
        }
    }
    // Parents are linked only after all playlists exist, because a child may come before its
    // folder in the file. A parent id that matches nothing leaves the playlist at the top level.
    for (const auto& pending : playlists) {
        if (&pending == master || !pending.ParentPersistentID) continue;
        auto found = byPersistentId.find(*pending.ParentPersistentID);
        if (found != byPersistentId.end()) pending.Playlist->Parent = found->second;
    }
    // NormalizeTree then moves each folder ahead of what it holds and makes a playlist whose
    // parent would form a cycle top-level.
    library->NormalizeTree();
    return library;
}

std::shared_ptr<TLibrary> LoadLibraryXml(const std::filesystem::path& file) {
    const TMappedFile data(file);
    // Every string kept in the library is a copy, so the mapped file can be released once parsing
    // returns.
    return ParseLibraryXml(data.View(), PathToUtf8(file));
}

namespace {

void WriteLibrary(TLibrary& library, TPlistWriter& out) {
    TWriter w(out);
    out.Open("dict");
    out.Integer("Major Version", 1);
    out.Integer("Minor Version", 1);
    // The save time is written anew on each save, as whole UTC seconds.
    w.Date("Date", static_cast<std::int64_t>(std::time(nullptr)));
    out.String("Application Version", library.ApplicationVersion);
    out.Integer("Features", library.Features);
    out.Bool("Show Content Ratings", library.ShowContentRatings);
    w.NonEmpty("Music Folder", library.MusicFolder);
    out.String("Library Persistent ID", HexId(library.LibraryPersistentID));
    for (const TExtraKey& extra : library.Extras) out.Raw(extra.Key, extra.ValueXml);

    out.Key("Tracks");
    out.Open("dict");
    // Only live tracks in library order are written, since deleted ones are left out of ItemsOf.
    for (const TEntry& entry : library.ItemsOf(*library.Master())) WriteTrack(out, *entry.Track);
    out.Close("dict");

    out.Key("Playlists");
    out.Open("array");
    // This changes the library itself: the master is always written, and kept, as not visible.
    library.Master()->Visible = false;
    // The master goes first in the array, ahead of the other playlists.
    WritePlaylist(out, library, *library.Master());
    for (const auto& playlist : library.Playlists()) WritePlaylist(out, library, *playlist);
    out.Close("array");
    out.Close("dict");
}

}  // namespace

std::string WriteLibraryXml(TLibrary& library) {
    TPlistWriter out;
    WriteLibrary(library, out);
    return out.Finish();
}

void SaveLibraryXml(TLibrary& library, const std::filesystem::path& file) {
    if (library.MusicFolder.empty()) {
        std::error_code error;
        // With no folder set, the folder holding the file is used, with a trailing slash. If
        // absolute() fails, the result is empty and the folder becomes a URL of an empty path.
        auto folder = PathToUtf8(std::filesystem::absolute(file, error).parent_path());
        if (!folder.empty() && folder.back() != '/') folder += '/';
        library.MusicFolder = FileUrlFromPath(folder);
    }
    TAtomicFile out(file);
    // The writer hands each piece of text to the file as it is produced, instead of building the
    // whole document in memory.
    TPlistWriter writer([&](std::string_view piece) { out.Write(piece); });
    WriteLibrary(library, writer);
    (void)writer.Finish();
    // Commit comes only after the whole library has been written, so an exception while writing
    // never reaches it.
    out.Commit();
}

}  // namespace lyra::standin
