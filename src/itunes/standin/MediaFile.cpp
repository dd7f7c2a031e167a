// Reading a media file's tags and audio properties with TagLib, as the application does when it
// adds a file.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include "itunes/standin/StandiniTunes.h"

namespace lyra::standin {

namespace {

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

// The first value of property `key`, or "".
std::string Property(const TagLib::PropertyMap& properties, const char* key) {
    auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty()) return {};
    return Utf8(found->second.front());
}

// "3/12" gives 3 and 12; "3" gives 3 and leaves the count.
void NumberAndCount(const std::string& text, std::int32_t& number, std::int32_t& count) {
    if (text.empty()) return;
    number = std::atoi(text.c_str());
    const auto slash = text.find('/');
    if (slash != std::string::npos) count = std::atoi(text.c_str() + slash + 1);
}

// What the application calls a file of this kind.
std::string KindText(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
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
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
    // A file without sound the library can play (no sample rate found) is not taken.
    if (file.isNull() || !file.file()->isValid() || file.audioProperties() == nullptr ||
        file.audioProperties()->sampleRate() <= 0) {
        return false;
    }
    track.Name = path.stem().string();
    track.KindAsString = KindText(path);
    if (const TagLib::Tag* tag = file.tag()) {
        if (!tag->title().isEmpty()) track.Name = Utf8(tag->title());
        track.Artist = Utf8(tag->artist());
        track.Album = Utf8(tag->album());
        track.Comment = Utf8(tag->comment());
        track.Genre = Utf8(tag->genre());
        track.Year = static_cast<std::int32_t>(tag->year());
        track.TrackNumber = static_cast<std::int32_t>(tag->track());
        const TagLib::PropertyMap properties = file.file()->properties();
        track.AlbumArtist = Property(properties, "ALBUMARTIST");
        track.Composer = Property(properties, "COMPOSER");
        track.Grouping = Property(properties, "GROUPING");
        if (track.Grouping.empty()) track.Grouping = Property(properties, "CONTENTGROUP");
        NumberAndCount(Property(properties, "TRACKNUMBER"), track.TrackNumber, track.TrackCount);
        NumberAndCount(Property(properties, "DISCNUMBER"), track.DiscNumber, track.DiscCount);
        track.BPM = std::atoi(Property(properties, "BPM").c_str());
        track.Compilation = Property(properties, "COMPILATION") == "1";
        track.Lyrics = Property(properties, "LYRICS");
    }
    if (const TagLib::AudioProperties* audio = file.audioProperties()) {
        track.TotalTimeMs = audio->lengthInMilliseconds();
        track.BitRate = audio->bitrate();
        track.SampleRate = audio->sampleRate();
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) track.Size = static_cast<std::int64_t>(size);
    const auto written = std::filesystem::last_write_time(path, error);
    if (!error) {
        const auto system = std::chrono::file_clock::to_sys(written);
        track.DateModified =
            std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    }
    return true;
}

std::string ReadLyrics(const std::filesystem::path& path) {
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull()) return {};
    return Property(file.file()->properties(), "LYRICS");
}

}  // namespace lyra::standin
