// Reading a media file's tags and audio properties, as the application does when it adds a file
// or shows its lyrics: from the places where each kind of file keeps them (MediaTags.h), with a
// few small reads whatever the file holds.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "itunes/standin/MediaSource.h"
#include "itunes/standin/MediaTags.h"
#include "itunes/standin/StandiniTunes.h"
#include "text/PathText.h"

namespace lyra::standin {

namespace {

// "3/12" gives 3 and 12; "3" gives 3 and leaves the count.
void NumberAndCount(const std::string& text, std::int32_t& number, std::int32_t& count) {
    if (text.empty()) return;
    number = std::atoi(text.c_str());
    const auto slash = text.find('/');
    if (slash != std::string::npos) count = std::atoi(text.c_str() + slash + 1);
}

// What the application calls a file of this kind.
std::string KindText(const std::filesystem::path& path) {
    std::string extension = PathToUtf8(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".mp3") return "MPEG audio file";
    if (extension == ".m4a" || extension == ".aac") return "AAC audio file";
    if (extension == ".wav") return "WAV audio file";
    if (extension == ".aif" || extension == ".aiff") return "AIFF audio file";
    if (extension == ".flac") return "FLAC audio file";
    if (extension == ".ogg" || extension == ".oga") return "Ogg Vorbis audio file";
    return "Audio file";
}

}  // namespace

bool ReadMediaFile(const std::filesystem::path& path, TLibTrack& track) {
    TMediaSource source(path);
    if (!source.IsOpen()) return false;
    const TMediaFacts facts = ReadMediaFacts(source, TMediaDetail::TagsAndAudio);
    // A file without sound the library can play (no sample rate found) is not taken.
    if (!facts.Valid || facts.SampleRate <= 0) return false;
    const TTagValues& tag = facts.Tags;
    const auto first = [&tag](TTagProperty property) { return tag.Get(property).First; };
    track.Name = tag.Title.empty() ? PathToUtf8(path.stem()) : tag.Title;
    track.KindAsString = KindText(path);
    track.Artist = tag.Artist;
    track.Album = tag.Album;
    track.Comment = tag.Comment;
    track.Genre = tag.Genre;
    track.Year = static_cast<std::int32_t>(tag.Year);
    track.TrackNumber = static_cast<std::int32_t>(tag.Track);
    track.AlbumArtist = first(TTagProperty::AlbumArtist);
    track.Composer = first(TTagProperty::Composer);
    track.Grouping = first(TTagProperty::Grouping);
    if (track.Grouping.empty()) track.Grouping = first(TTagProperty::ContentGroup);
    NumberAndCount(first(TTagProperty::TrackNumber), track.TrackNumber, track.TrackCount);
    NumberAndCount(first(TTagProperty::DiscNumber), track.DiscNumber, track.DiscCount);
    track.BPM = std::atoi(first(TTagProperty::Bpm).c_str());
    track.Compilation = first(TTagProperty::Compilation) == "1";
    track.Lyrics = first(TTagProperty::Lyrics);
    track.TotalTimeMs = facts.LengthMs;
    track.BitRate = facts.Bitrate;
    track.SampleRate = facts.SampleRate;
    track.Size = static_cast<std::int64_t>(source.Size());
    track.DateModified = source.Modified();
    return true;
}

std::string ReadLyrics(const std::filesystem::path& path) {
    TMediaSource source(path);
    if (!source.IsOpen()) return {};
    const TMediaFacts facts = ReadMediaFacts(source, TMediaDetail::Lyrics);
    return facts.Valid ? facts.Tags.Get(TTagProperty::Lyrics).First : std::string();
}

}  // namespace lyra::standin
