#include "itunes/standin/LibraryXml.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include <pugixml.hpp>

#include "itunes/standin/Dates.h"
#include "text/Error.h"

namespace lyra::standin {

namespace {

constexpr const char* kDocType =
    "plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"";
// "Play Date" of a track never played, as some libraries write it: 2^32 − 3600 seconds since 1904
// (shown as a "Play Date UTC" in 2040). Anything from a day before that on means "never".
constexpr std::int64_t kPlayDateNeverMac = 4294967296LL - 86400;
constexpr std::int64_t kPlayDateNeverUtc = kPlayDateNeverMac - kMacEpochOffset;

// --- Reading
// ----------------------------------------------------------------------------------------

class TReader {
public:
    explicit TReader(std::string name) : FName(std::move(name)) {}

    [[noreturn]] void Error(const pugi::xml_node& node, const std::string& what) const {
        throw ELyraError(FName + ": offset " + std::to_string(node.offset_debug()) + ": " + what);
    }

    std::int64_t Integer(const pugi::xml_node& node) const {
        if (std::strcmp(node.name(), "integer") != 0) Error(node, "an integer was expected");
        const char* text = node.child_value();
        while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
        std::int64_t value = 0;
        const char* end = text + std::strlen(text);
        auto [rest, error] = std::from_chars(text, end, value);
        if (error != std::errc() || rest == text) Error(node, "an integer was expected");
        return value;
    }
    std::int32_t Int32(const pugi::xml_node& node) const {
        return static_cast<std::int32_t>(Integer(node));
    }
    static std::string String(const pugi::xml_node& node) { return node.child_value(); }
    bool Bool(const pugi::xml_node& node) const {
        if (std::strcmp(node.name(), "true") == 0) return true;
        if (std::strcmp(node.name(), "false") == 0) return false;
        Error(node, "true or false was expected");
    }
    std::optional<std::int64_t> Date(const pugi::xml_node& node) const {
        auto value = ParseIsoUtc(node.child_value());
        if (!value) Error(node, "a date was expected");
        return value;
    }
    std::uint64_t Hex(const pugi::xml_node& node) const {
        const std::string text = node.child_value();
        std::uint64_t value = 0;
        auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        if (error != std::errc() || rest != text.data() + text.size()) {
            Error(node, "a persistent id of hexadecimal digits was expected");
        }
        return value;
    }
    static TExtraKey Extra(const char* key, const pugi::xml_node& value) {
        std::ostringstream xml;
        value.print(xml, "", pugi::format_raw);
        return TExtraKey{key, xml.str()};
    }

    // Calls `visit(key, value)` for every pair of a <dict>.
    template <class TVisit>
    void ForEachPair(const pugi::xml_node& dict, TVisit&& visit) const {
        if (std::strcmp(dict.name(), "dict") != 0) Error(dict, "a dictionary was expected");
        for (pugi::xml_node key = dict.first_child(); key; key = key.next_sibling()) {
            if (key.type() != pugi::node_element) continue;
            if (std::strcmp(key.name(), "key") != 0) Error(key, "a key was expected");
            pugi::xml_node value = key.next_sibling();
            while (value && value.type() != pugi::node_element) value = value.next_sibling();
            if (!value) Error(key, std::string("key \"") + key.child_value() + "\" has no value");
            visit(key.child_value(), value);
            key = value;
        }
    }

    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

using TTrackField = void (*)(const TReader&, TLibTrack&, const pugi::xml_node&);

// How each track key of the XML fills the track.
const std::unordered_map<std::string_view, TTrackField>& TrackFields() {
    using N = const pugi::xml_node&;
    using R = const TReader&;
    static const std::unordered_map<std::string_view, TTrackField> fields = {
        {"Track ID", [](R r, TLibTrack& t, N v) { t.DatabaseID = r.Int32(v); }},
        {"Persistent ID", [](R r, TLibTrack& t, N v) { t.PersistentID = r.Hex(v); }},
        {"Track Type", [](R, TLibTrack& t, N v) { t.TrackType = TReader::String(v); }},
        {"Name", [](R, TLibTrack& t, N v) { t.Name = TReader::String(v); }},
        {"Artist", [](R, TLibTrack& t, N v) { t.Artist = TReader::String(v); }},
        {"Album Artist", [](R, TLibTrack& t, N v) { t.AlbumArtist = TReader::String(v); }},
        {"Composer", [](R, TLibTrack& t, N v) { t.Composer = TReader::String(v); }},
        {"Album", [](R, TLibTrack& t, N v) { t.Album = TReader::String(v); }},
        {"Grouping", [](R, TLibTrack& t, N v) { t.Grouping = TReader::String(v); }},
        {"Genre", [](R, TLibTrack& t, N v) { t.Genre = TReader::String(v); }},
        {"Kind", [](R, TLibTrack& t, N v) { t.KindAsString = TReader::String(v); }},
        {"Comments", [](R, TLibTrack& t, N v) { t.Comment = TReader::String(v); }},
        {"Equalizer", [](R, TLibTrack& t, N v) { t.EQ = TReader::String(v); }},
        {"Sort Name", [](R, TLibTrack& t, N v) { t.SortName = TReader::String(v); }},
        {"Sort Artist", [](R, TLibTrack& t, N v) { t.SortArtist = TReader::String(v); }},
        {"Sort Album Artist", [](R, TLibTrack& t, N v) { t.SortAlbumArtist = TReader::String(v); }},
        {"Sort Album", [](R, TLibTrack& t, N v) { t.SortAlbum = TReader::String(v); }},
        {"Sort Composer", [](R, TLibTrack& t, N v) { t.SortComposer = TReader::String(v); }},
        {"Sort Series", [](R, TLibTrack& t, N v) { t.SortShow = TReader::String(v); }},
        {"Sort Show", [](R, TLibTrack& t, N v) { t.SortShow = TReader::String(v); }},
        {"Series", [](R, TLibTrack& t, N v) { t.Show = TReader::String(v); }},
        {"Episode", [](R, TLibTrack& t, N v) { t.EpisodeID = TReader::String(v); }},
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

std::shared_ptr<TLibTrack> ReadTrack(const TReader& reader, const pugi::xml_node& dict) {
    auto track = std::make_shared<TLibTrack>();
    std::string location;
    pugi::xml_node locationNode;
    std::optional<std::int64_t> playDateUtc;
    std::optional<std::int64_t> playDateMac;
    const auto& fields = TrackFields();
    reader.ForEachPair(dict, [&](const char* key, const pugi::xml_node& value) {
        const std::string_view name(key);
        if (auto found = fields.find(name); found != fields.end()) {
            found->second(reader, *track, value);
        } else if (name == "Location") {
            location = TReader::String(value);
            locationNode = value;
        } else if (name == "Play Date UTC") {
            playDateUtc = reader.Date(value);
        } else if (name == "Play Date") {
            playDateMac = reader.Integer(value);
        } else {
            track->Extras.push_back(TReader::Extra(key, value));
        }
    });
    // Prefer the UTC play date; a local one counts when it is alone. The overflowed "never" value
    // means never played.
    if (playDateUtc) {
        if (*playDateUtc < kPlayDateNeverUtc) track->PlayDate = playDateUtc;
    } else if (playDateMac && *playDateMac > 0 && *playDateMac < kPlayDateNeverMac) {
        track->PlayDate = UtcFromLocalSeconds(*playDateMac - kMacEpochOffset);
    }
    // The kind: from "Track Type", else from the location's scheme.
    const bool isFileUrl = location.rfind("file:", 0) == 0;
    if (track->TrackType == "URL" ||
        (track->TrackType.empty() && !location.empty() && !isFileUrl)) {
        track->Kind = ITTrackKind::ITTrackKindURL;
        track->TrackType = "URL";
        track->URL = location;
    } else if (track->TrackType == "File" || track->TrackType.empty()) {
        track->Kind = ITTrackKind::ITTrackKindFile;
        track->TrackType = "File";
        track->Location = isFileUrl ? PathFromFileUrl(location) : location;
    } else {
        // "Remote" (in the cloud, no file here) and kinds unknown to us: neither file nor stream.
        track->Kind = ITTrackKind::ITTrackKindUnknown;
        if (locationNode) track->Extras.push_back(TReader::Extra("Location", locationNode));
    }
    return track;
}

struct TPendingPlaylist {
    std::shared_ptr<TLibPlaylist> Playlist;
    std::optional<std::uint64_t> ParentPersistentID;
    std::vector<std::int32_t> Items;
};

TPendingPlaylist ReadPlaylist(const TReader& reader, const pugi::xml_node& dict) {
    TPendingPlaylist pending;
    pending.Playlist = std::make_shared<TLibPlaylist>();
    TLibPlaylist& playlist = *pending.Playlist;
    bool hasSmartInfo = false;
    reader.ForEachPair(dict, [&](const char* key, const pugi::xml_node& value) {
        const std::string_view name(key);
        if (name == "Name") {
            playlist.Name = TReader::String(value);
        } else if (name == "Playlist ID") {
            playlist.PlaylistID = reader.Int32(value);
        } else if (name == "Playlist Persistent ID") {
            playlist.PersistentID = reader.Hex(value);
        } else if (name == "Parent Persistent ID") {
            pending.ParentPersistentID = reader.Hex(value);
        } else if (name == "Master") {
            playlist.Master = reader.Bool(value);
        } else if (name == "Visible") {
            playlist.Visible = reader.Bool(value);
        } else if (name == "Folder") {
            playlist.Folder = reader.Bool(value);
        } else if (name == "Distinguished Kind") {
            playlist.DistinguishedKind = reader.Int32(value);
        } else if (name == "All Items") {
            // Written for every playlist by the writer.
        } else if (name == "Playlist Items") {
            if (std::strcmp(value.name(), "array") != 0)
                reader.Error(value, "an array was expected");
            for (pugi::xml_node item : value.children("dict")) {
                reader.ForEachPair(item, [&](const char* itemKey, const pugi::xml_node& itemValue) {
                    if (std::strcmp(itemKey, "Track ID") == 0) {
                        pending.Items.push_back(reader.Int32(itemValue));
                    }
                });
            }
        } else {
            if (name == "Smart Info") hasSmartInfo = true;
            playlist.Extras.push_back(TReader::Extra(key, value));
        }
    });
    playlist.Smart = hasSmartInfo && !playlist.Folder;
    playlist.SpecialKind = playlist.Folder
                               ? ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder
                               : SpecialKindOfDistinguished(playlist.DistinguishedKind);
    return pending;
}

// --- Writing
// ----------------------------------------------------------------------------------------

std::string HexId(std::uint64_t id) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(id));
    return text;
}

class TWriter {
public:
    explicit TWriter(pugi::xml_node dict) : FDict(dict) {}

    void Key(const char* key) { FDict.append_child("key").text().set(key); }
    void String(const char* key, const std::string& value) {
        Key(key);
        FDict.append_child("string").text().set(value.c_str());
    }
    void NonEmpty(const char* key, const std::string& value) {
        if (!value.empty()) String(key, value);
    }
    void Integer(const char* key, std::int64_t value) {
        Key(key);
        FDict.append_child("integer").text().set(static_cast<long long>(value));
    }
    void NonZero(const char* key, std::int64_t value) {
        if (value != 0) Integer(key, value);
    }
    void Bool(const char* key, bool value) {
        Key(key);
        FDict.append_child(value ? "true" : "false");
    }
    void True(const char* key, bool value) {
        if (value) Bool(key, true);
    }
    void Date(const char* key, const std::optional<std::int64_t>& value) {
        if (!value) return;
        Key(key);
        FDict.append_child("date").text().set(FormatIsoUtc(*value).c_str());
    }
    void Extra(const TExtraKey& extra) {
        Key(extra.Key.c_str());
        FDict.append_buffer(extra.ValueXml.data(), extra.ValueXml.size(), pugi::parse_default);
    }
    pugi::xml_node Child(const char* key, const char* element) {
        Key(key);
        return FDict.append_child(element);
    }

private:
    pugi::xml_node FDict;
};

void WriteTrack(pugi::xml_node tracks, const TLibTrack& t) {
    tracks.append_child("key").text().set(std::to_string(t.DatabaseID).c_str());
    TWriter w(tracks.append_child("dict"));
    w.Integer("Track ID", t.DatabaseID);
    w.String("Name", t.Name);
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
        w.Integer("Play Date", *t.PlayDate + LocalOffset(*t.PlayDate) + kMacEpochOffset);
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
    w.String("Persistent ID", HexId(t.PersistentID));
    std::string type = t.TrackType;
    if (type.empty() || t.Kind == ITTrackKind::ITTrackKindFile ||
        t.Kind == ITTrackKind::ITTrackKindURL) {
        type = t.Kind == ITTrackKind::ITTrackKindURL ? "URL" : "File";
    }
    w.String("Track Type", type);
    if (t.Kind == ITTrackKind::ITTrackKindURL) {
        w.NonEmpty("Location", t.URL);
    } else if (t.Kind == ITTrackKind::ITTrackKindFile && !t.Location.empty()) {
        w.String("Location", FileUrlFromPath(t.Location));
    }
    for (const TExtraKey& extra : t.Extras) w.Extra(extra);
}

void WritePlaylist(pugi::xml_node playlists, TLibrary& library, TLibPlaylist& p) {
    TWriter w(playlists.append_child("dict"));
    // The name comes first: some readers of the format insist on it.
    w.String("Name", p.Name);
    w.True("Master", p.Master);
    w.Integer("Playlist ID", p.PlaylistID);
    w.String("Playlist Persistent ID", HexId(p.PersistentID));
    if (p.Parent) w.String("Parent Persistent ID", HexId(p.Parent->PersistentID));
    if (!p.Visible) w.Bool("Visible", false);
    w.Bool("All Items", true);
    w.True("Folder", p.Folder);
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
        w.Extra(extra);
    }
    if (p.Smart && !smartInfoWritten) {
        w.Key("Smart Info");
        playlists.last_child().append_child("data");
    }
    const auto& items = library.ItemsOf(p);
    if (items.empty()) return;
    pugi::xml_node array = w.Child("Playlist Items", "array");
    for (const TEntry& entry : items) {
        TWriter item(array.append_child("dict"));
        item.Integer("Track ID", entry.Track->DatabaseID);
    }
}

bool IsUrlSafe(unsigned char c) {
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
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

std::string FileUrlFromPath(std::string_view path) {
    std::string generic(path);
    std::string url;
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
            url += kDigits[byte & 15];
        }
    }
    return url;
}

std::string PathFromFileUrl(std::string_view url) {
    std::string_view rest = url;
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
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        throw ELyraError(name + ": offset " + std::to_string(parsed.offset) +
                         ": not well-formed XML: " + parsed.description());
    }
    TReader reader(name);
    pugi::xml_node root = document.child("plist").child("dict");
    if (!root) throw ELyraError(name + ": not a Library XML property list (no plist dictionary)");

    auto library = std::make_shared<TLibrary>();
    std::vector<std::shared_ptr<TLibTrack>> tracks;
    std::vector<TPendingPlaylist> playlists;
    reader.ForEachPair(root, [&](const char* key, const pugi::xml_node& value) {
        const std::string_view k(key);
        if (k == "Tracks") {
            reader.ForEachPair(value, [&](const char*, const pugi::xml_node& track) {
                tracks.push_back(ReadTrack(reader, track));
            });
        } else if (k == "Playlists") {
            if (std::strcmp(value.name(), "array") != 0)
                reader.Error(value, "an array was expected");
            for (pugi::xml_node playlist : value.children("dict")) {
                playlists.push_back(ReadPlaylist(reader, playlist));
            }
        } else if (k == "Application Version") {
            library->ApplicationVersion = TReader::String(value);
        } else if (k == "Music Folder") {
            library->MusicFolder = TReader::String(value);
        } else if (k == "Library Persistent ID") {
            library->LibraryPersistentID = reader.Hex(value);
        } else if (k == "Features") {
            library->Features = reader.Integer(value);
        } else if (k == "Show Content Ratings") {
            library->ShowContentRatings = reader.Bool(value);
        } else if (k == "Major Version" || k == "Minor Version" || k == "Date") {
            // Written anew by the writer.
        } else {
            library->Extras.push_back(TReader::Extra(key, value));
        }
    });

    // Every id in use is known before the library hands out new ones.
    for (const auto& track : tracks) library->NoteId(track->DatabaseID);
    for (const auto& pending : playlists) library->NoteId(pending.Playlist->PlaylistID);

    std::unordered_map<std::int32_t, std::shared_ptr<TLibTrack>> byId;
    for (const auto& track : tracks) {
        if (track->DatabaseID <= 0 || !byId.emplace(track->DatabaseID, track).second) {
            track->DatabaseID = 0;  // a missing or repeated id: the library gives a new one
        }
    }
    // The library's order: the library playlist's own order first, then the rest in file order.
    const TPendingPlaylist* master = nullptr;
    for (const auto& pending : playlists) {
        if (pending.Playlist->Master) {
            master = &pending;
            break;
        }
    }
    std::unordered_set<const TLibTrack*> added;
    if (master != nullptr) {
        TLibPlaylist& libraryPlaylist = *library->Master();
        libraryPlaylist.Name = master->Playlist->Name;
        if (master->Playlist->PlaylistID != 0)
            libraryPlaylist.PlaylistID = master->Playlist->PlaylistID;
        if (master->Playlist->PersistentID != 0) {
            libraryPlaylist.PersistentID = master->Playlist->PersistentID;
        }
        libraryPlaylist.Extras = master->Playlist->Extras;
        for (const std::int32_t id : master->Items) {
            auto found = byId.find(id);
            if (found != byId.end() && added.insert(found->second.get()).second) {
                library->AddTrack(found->second);
            }
        }
    }
    for (const auto& track : tracks) {
        if (added.insert(track.get()).second) library->AddTrack(track);
    }

    // Playlists, then their folders by persistent id.
    std::unordered_map<std::uint64_t, std::shared_ptr<TLibPlaylist>> byPersistentId;
    for (const auto& pending : playlists) {
        if (&pending == master) continue;
        auto playlist = pending.Playlist;
        if (playlist->PlaylistID != 0 && library->FindPlaylist(playlist->PlaylistID)) {
            playlist->PlaylistID = 0;  // a repeated id: a new one
        }
        library->AddPlaylist(playlist);
        byPersistentId.emplace(playlist->PersistentID, playlist);
        if (playlist->Folder) continue;  // a folder's items are those of the playlists inside it
        for (const std::int32_t id : pending.Items) {
            // Items of tracks that the file does not hold are left out.
            if (auto found = byId.find(id); found != byId.end()) {
                library->AppendToPlaylist(*playlist, found->second);
            }
        }
    }
    for (const auto& pending : playlists) {
        if (&pending == master || !pending.ParentPersistentID) continue;
        auto found = byPersistentId.find(*pending.ParentPersistentID);
        if (found != byPersistentId.end()) pending.Playlist->Parent = found->second;
    }
    library->NormalizeTree();
    return library;
}

std::shared_ptr<TLibrary> LoadLibraryXml(const std::filesystem::path& file) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        throw EIoError("cannot open the library", file,
                       std::error_code(errno, std::generic_category()));
    }
    std::string content;
    char buffer[1 << 16];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, stream)) > 0) content.append(buffer, read);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) throw EIoError("cannot read the library", file);
    return ParseLibraryXml(content, file.string());
}

std::string WriteLibraryXml(TLibrary& library) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    document.append_child(pugi::node_doctype).set_value(kDocType);
    pugi::xml_node plist = document.append_child("plist");
    plist.append_attribute("version") = "1.0";
    pugi::xml_node root = plist.append_child("dict");
    TWriter w(root);
    w.Integer("Major Version", 1);
    w.Integer("Minor Version", 1);
    w.Date("Date", static_cast<std::int64_t>(std::time(nullptr)));
    w.String("Application Version", library.ApplicationVersion);
    w.Integer("Features", library.Features);
    w.Bool("Show Content Ratings", library.ShowContentRatings);
    w.NonEmpty("Music Folder", library.MusicFolder);
    w.String("Library Persistent ID", HexId(library.LibraryPersistentID));
    for (const TExtraKey& e : library.Extras) w.Extra(e);

    pugi::xml_node tracks = w.Child("Tracks", "dict");
    for (const TEntry& entry : library.ItemsOf(*library.Master())) WriteTrack(tracks, *entry.Track);

    pugi::xml_node playlists = w.Child("Playlists", "array");
    library.Master()->Visible = false;
    WritePlaylist(playlists, library, *library.Master());
    for (const auto& playlist : library.Playlists()) WritePlaylist(playlists, library, *playlist);

    std::ostringstream out;
    document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void WriteFileAtomically(const std::filesystem::path& file, std::string_view content) {
    std::error_code error;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::filesystem::create_directories(folder, error);
    if (error) throw EIoError("cannot create the folder", folder, error);
    std::random_device random;
    const std::filesystem::path temporary =
        folder / ("." + file.filename().string() + ".tmp" + std::to_string(random()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw EIoError("cannot create", temporary, std::error_code(errno, std::generic_category()));
    }
    auto fail = [&](const char* what) {
        const std::error_code code(errno, std::generic_category());
        ::close(fd);
        std::filesystem::remove(temporary, error);
        throw EIoError(what, temporary, code);
    };
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) fail("cannot flush");
    if (::close(fd) != 0) {
        const std::error_code code(errno, std::generic_category());
        std::filesystem::remove(temporary, error);
        throw EIoError("cannot close", temporary, code);
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw EIoError("cannot replace", file, error);
    }
    // Make the rename itself durable.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)::fsync(folderFd);
        ::close(folderFd);
    }
}

void SaveLibraryXml(TLibrary& library, const std::filesystem::path& file) {
    if (library.MusicFolder.empty()) {
        std::error_code error;
        auto folder = std::filesystem::absolute(file, error).parent_path().string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        library.MusicFolder = FileUrlFromPath(folder);
    }
    WriteFileAtomically(file, WriteLibraryXml(library));
}

}  // namespace lyra::standin
