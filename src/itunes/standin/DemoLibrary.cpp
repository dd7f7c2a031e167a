/*
 * Builds a demo library on disk. For each seed it writes a silent MP3 or WAV under "Media", tags
 * the file with TagLib, then reads the file back into a TLibTrack and adds history fields. Three
 * URL tracks and a set of plain, special, smart, nested and folder playlists follow, and the
 * result is saved as XML next to the media. The order matters: tags must be written before AddSeed
 * reads the file, since track names come from those tags. The one media file deleted at the end is
 * removed only after its track was read, so the library still lists it.
 */
#include "itunes/standin/DemoLibrary.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "itunes/standin/Dates.h"
#include "itunes/standin/LibraryXml.h"
#include "itunes/standin/StandiniTunes.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::standin {

namespace {

// One second or so of silence as MPEG-1 Layer III: 40 frames of 32 kbit/s at 44.1 kHz, mono,
// without CRC (frame length 144 × 32000 / 44100 = 104 bytes). All-zero side information and main
// data decode as silence. The first frame carries the "Info" header that encoders put into a
// constant-bitrate file (after the 17 bytes of mono side information: the tag, flags saying that
// frame and byte counts follow, and the two counts, big-endian), so that a reader takes the length
// from it instead of searching the file for its last frame.
std::string SilentMp3() {
    constexpr int kFrames = 40;
    constexpr int kFrameLength = 104;
    std::string frame(kFrameLength, '\0');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xFB);  // MPEG-1, Layer III, no CRC
    frame[2] = static_cast<char>(0x10);  // 32 kbit/s, 44.1 kHz, no padding
    frame[3] = static_cast<char>(0xC4);  // mono, original
    std::string data;
    data.reserve(kFrames * kFrameLength);
    // All frames are identical. The "Info" block goes into the first frame only, afterwards, and
    // ends at byte 4 + 17 + 16 = 37, well inside the 104-byte frame.
    for (int i = 0; i < kFrames; ++i) data += frame;
    constexpr std::size_t kInfoOffset = 4 + 17;
    const auto putBe = [&data](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            data[at + i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
        }
    };
    data.replace(kInfoOffset, 4, "Info");
    putBe(kInfoOffset + 4, 0x3);  // frame count and byte count present
    putBe(kInfoOffset + 8, static_cast<std::uint32_t>(kFrames));
    // 40 × 104 = 4160 bytes, the length of the data built here.
    putBe(kInfoOffset + 12, static_cast<std::uint32_t>(kFrames * kFrameLength));
    return data;
}

// Writes the low byte first (little-endian), `bytes` bytes of `value`.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One second of silence as 8-bit mono PCM at 8 kHz in a WAVE file.
std::string SilentWav() {
    constexpr std::uint32_t kRate = 8000;
    std::string data;
    data += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 4 ("WAVE") + 24 (fmt chunk) + 8 (data
    // header) + 8000 samples = 8044 = 36 + kRate.
    PutLe(data, 36 + kRate, 4);
    data += "WAVEfmt ";
    PutLe(data, 16, 4);
    PutLe(data, 1, 2);      // PCM
    PutLe(data, 1, 2);      // mono
    PutLe(data, kRate, 4);  // samples per second
    // With one 8-bit channel, a sample is one byte, so bytes per second equals the sample rate and
    // a block is 1 byte.
    PutLe(data, kRate, 4);  // bytes per second
    PutLe(data, 1, 2);      // block alignment
    PutLe(data, 8, 2);      // bits per sample
    data += "data";
    PutLe(data, kRate, 4);
    // 8-bit PCM in WAVE is unsigned, so 0x80 is the midpoint, which is silence.
    data.append(kRate, static_cast<char>(0x80));
    return data;
}

// One demo track. The strings point at literals. A null Lyrics means no lyrics tag, and
// TrackNumber, DiscNumber or Year of 0 leave that tag out (see WriteTags). Rating runs from 0 to
// 100 in steps of 20.
struct TSeed {
    const char* Artist;
    const char* Album;
    const char* Title;
    const char* Folder;  // under Media, '/' separated
    const char* File;
    int TrackNumber;
    int DiscNumber;
    int Year;
    const char* Genre;
    int Rating;
    int PlayCount;
    const char* Lyrics;
};

// The demo's tracks. Folder names are cleaned of characters that some systems refuse.
const TSeed kSeeds[] = {
    {"AC/DC", "What?", "Thunder Test", "ACDC/What", "01 Thunder Test.mp3", 1, 1, 1990, "Rock", 100,
     42, "Thunder, test the thunder\nAll night long"},
    {"AC/DC", "What?", "Highway to Elsewhere", "ACDC/What", "02 Highway to Elsewhere.mp3", 2, 1,
     1990, "Rock", 80, 17, nullptr},
    {"AC/DC", "What?", "Back in Grey", "ACDC/What", "03 Back in Grey.mp3", 3, 1, 1990, "Rock", 60,
     3, nullptr},
    {"Les Éclairs", "Nuit Blanche", "Café au lait", "Les Éclairs/Nuit Blanche",
     "01 Café au lait.mp3", 1, 1, 2003, "Chanson", 80, 9, "Un café au lait, s'il vous plaît"},
    {"Les Éclairs", "Nuit Blanche", "Où est la plage ?", "Les Éclairs/Nuit Blanche",
     "02 Où est la plage.mp3", 2, 1, 2003, "Chanson", 40, 2, nullptr},
    {"Les Éclairs", "Nuit Blanche", "Élégie", "Les Éclairs/Nuit Blanche", "03 Élégie.mp3", 3, 1,
     2003, "Chanson", 0, 0, nullptr},
    {"李白乐队", "静夜思", "床前明月光", "李白乐队/静夜思", "01 床前明月光.mp3", 1, 1, 2012,
     "C-Pop", 100, 25, "床前明月光，疑是地上霜"},
    {"李白乐队", "静夜思", "举头望明月", "李白乐队/静夜思", "02 举头望明月.mp3", 2, 1, 2012,
     "C-Pop", 60, 4, nullptr},
    {"", "", "Untitled Recording 1", "Unknown Artist/Unknown Album", "Recording 1.mp3", 0, 0, 0, "",
     0, 0, nullptr},
    {"", "", "Untitled Recording 2", "Unknown Artist/Unknown Album", "Recording 2.mp3", 0, 0, 0, "",
     0, 1, nullptr},
    {"Quorvel Quartet", "Strings Attached", "Intro", "Quorvel Quartet/Strings Attached/CD1",
     "01 Intro.mp3", 1, 1, 2018, "Classical", 80, 6, nullptr},
    {"Quorvel Quartet", "Strings Attached", "Allegro", "Quorvel Quartet/Strings Attached/CD1",
     "02 Allegro.mp3", 2, 1, 2018, "Classical", 60, 5, nullptr},
    {"Quorvel Quartet", "Strings Attached", "Intro (Reprise)",
     "Quorvel Quartet/Strings Attached/CD2", "01 Intro.mp3", 1, 2, 2018, "Classical", 80, 4,
     nullptr},
    {"Quorvel Quartet", "Strings Attached", "Adagio", "Quorvel Quartet/Strings Attached/CD2",
     "02 Adagio.mp3", 2, 2, 2018, "Classical", 100, 12, nullptr},
    {"The Long Road", "Miles & Miles", "Mile One", "The Long Road/Miles & Miles", "01 Mile One.mp3",
     1, 1, 2009, "Folk", 40, 2, nullptr},
    {"The Long Road", "Miles & Miles", "Mile Two", "The Long Road/Miles & Miles", "02 Mile Two.mp3",
     2, 1, 2009, "Folk", 60, 2, nullptr},
    {"The Long Road", "Miles & Miles", "Mile Three", "The Long Road/Miles & Miles",
     "03 Mile Three.mp3", 3, 1, 2009, "Folk", 0, 1, nullptr},
    {"The Long Road", "Miles & Miles", "Mile Four <Live>", "The Long Road/Miles & Miles",
     "04 Mile Four (Live).mp3", 4, 1, 2009, "Folk", 80, 7, nullptr},
    {"Sunny Days", "Summer Mix", "Wave Rider", "Compilations/Summer Mix", "01 Wave Rider.mp3", 1, 1,
     2021, "Pop", 60, 11, nullptr},
    {"DJ Ünïcødé", "Summer Mix", "Ünder the Sün", "Compilations/Summer Mix", "02 Under the Sun.mp3",
     2, 1, 2021, "Dance", 80, 15, nullptr},
    {"Garage Noise", "Grunge Garage", "Feedback Loop", "Garage Noise/Grunge Garage",
     "01 Feedback Loop.mp3", 1, 1, 1994, "Grunge", 80, 30, nullptr},
    {"Garage Noise", "Grunge Garage", "Flannel Weather", "Garage Noise/Grunge Garage",
     "02 Flannel Weather.mp3", 2, 1, 1994, "Grunge", 60, 8, nullptr},
    {"Pop Factory", "Bubblegum", "Sugar Rush", "Pop Factory/Bubblegum", "01 Sugar Rush.mp3", 1, 1,
     1997, "Pop", 100, 50, nullptr},
    {"Pop Factory", "Bubblegum", "Candy Cloud", "Pop Factory/Bubblegum", "02 Candy Cloud.mp3", 2, 1,
     1997, "Pop", 40, 5, nullptr},
    {"Neon Synth", "Neon Nights", "Laser Love", "Neon Synth/Neon Nights", "01 Laser Love.mp3", 1, 1,
     1985, "Synthpop", 80, 20, nullptr},
    {"Neon Synth", "Neon Nights", "Arcade", "Neon Synth/Neon Nights", "02 Arcade.mp3", 2, 1, 1985,
     "Synthpop", 60, 9, nullptr},
    {"Field Recordist", "Sounds of Home", "Rain on the Roof", "Field Recordist/Sounds of Home",
     "Rain on the Roof.wav", 1, 1, 2020, "Ambient", 0, 3, nullptr},
    {"Field Recordist", "Sounds of Home", "Kettle", "Field Recordist/Sounds of Home", "Kettle.wav",
     2, 1, 2020, "Ambient", 20, 1, nullptr},
    {"The Vanished", "Lost Tapes", "Ghost Track", "The Vanished/Lost Tapes", "01 Ghost Track.mp3",
     1, 1, 2001, "Rock", 60, 13, nullptr},
};
// The seed whose media file is removed after the library was built.
constexpr const char* kMissingTitle = "Ghost Track";
// Every track was added on a day of 2024, one after the other.
constexpr std::int64_t kFirstAdded = 1704103200;  // 2024-01-01T10:00:00Z

// Missing folders are created first. The file is truncated, so a file of an earlier demo at the
// same path is replaced. A stream that failed to open also fails the check after write, so an open
// failure throws as well.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw EIoError("cannot create the folder", path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw EIoError("cannot write", path);
}

void WriteTags(const std::filesystem::path& path, const TSeed& seed) {
    // The second argument tells TagLib not to read the audio properties; only the tags are needed
    // here.
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull()) throw EIoError("cannot open the media file for tagging", path);
    TagLib::PropertyMap properties;
    auto set = [&](const char* key, const std::string& value) {
        // Empty values are skipped, so the seeds with an empty artist, album or genre get no such
        // tag at all.
        if (!value.empty())
            properties[key] = TagLib::StringList(TagLib::String(value, TagLib::String::UTF8));
    };
    set("TITLE", seed.Title);
    set("ARTIST", seed.Artist);
    set("ALBUM", seed.Album);
    set("GENRE", seed.Genre);
    if (seed.Year != 0) set("DATE", std::to_string(seed.Year));
    if (seed.TrackNumber != 0) set("TRACKNUMBER", std::to_string(seed.TrackNumber));
    // "Strings Attached" is the only two-disc album among the seeds, so its tracks get "1/2" or
    // "2/2" and every other numbered track gets "n/1".
    if (seed.DiscNumber != 0) {
        set("DISCNUMBER", std::to_string(seed.DiscNumber) +
                              (std::string(seed.Album) == "Strings Attached" ? "/2" : "/1"));
    }
    // The compilation is recognised by its album name. Its tracks keep their own artists but share
    // the album artist.
    if (std::string(seed.Album) == "Summer Mix") {
        set("ALBUMARTIST", "Various Artists");
        set("COMPILATION", "1");
    }
    if (std::string(seed.Artist) == "Quorvel Quartet") set("COMPOSER", "Q. Quorvel");
    if (seed.Lyrics != nullptr) set("LYRICS", seed.Lyrics);
    // Nothing reaches the file until save succeeds.
    file.file()->setProperties(properties);
    if (!file.save()) throw EIoError("cannot write the tags of", path);
}

// Adds the seed's file to `library` the way the application adds a file, then gives the track the
// history that a library in use has.
std::shared_ptr<TLibTrack> AddSeed(TLibrary& library, const std::filesystem::path& path,
                                   const TSeed& seed, int order) {
    auto track = std::make_shared<TLibTrack>();
    // ReadMediaFile fills the track from the file, including the tags just written; the fields set
    // below then override or add to what it read.
    if (!ReadMediaFile(path, *track)) throw EIoError("the demo media file cannot be read", path);
    track->Kind = ITTrackKind::ITTrackKindFile;
    track->TrackType = "File";
    track->Location = PathToUtf8(std::filesystem::absolute(path).lexically_normal());
    // Each track is added one hour after the previous one. For example, order 3 gives kFirstAdded
    // + 10800.
    track->DateAdded = kFirstAdded + order * 3600;
    track->Rating = seed.Rating;
    track->PlayCount = seed.PlayCount;
    // Only played tracks get a play date: thirty days after the first addition, plus ten minutes
    // per place in the order.
    if (seed.PlayCount > 0) track->PlayDate = kFirstAdded + 86400 * 30 + order * 600;
    // rfind with position 0 is a prefix test. "The Long Road" gets the sort artist "Long Road" by
    // skipping the four characters of the literal.
    if (std::string(seed.Artist).rfind("The ", 0) == 0) track->SortArtist = seed.Artist + 4;
    // Because of the comma, both assignments depend on the test. Orders 0, 5, 10, 15, 20 and 25
    // get one skip, dated a week after the first addition.
    if (order % 5 == 0) track->SkipCount = 1, track->SkipDate = kFirstAdded + 86400 * 7;
    if (std::string(seed.Album) == "Strings Attached") track->PartOfGaplessAlbum = true;
    if (std::string(seed.Title) == "Arcade") track->Disabled = true;
    if (std::string(seed.Title) == "Kettle") track->Comment = "Recorded in the kitchen";
    // AddTrack gives the track its ids and appends it to the master playlist. The track of the
    // returned entry is what the caller keeps.
    return library.AddTrack(std::move(track)).Track;
}

// A URL track has no Location, so AddTrack does not index it by file location. It takes its place
// in the same hourly DateAdded sequence as the file tracks.
std::shared_ptr<TLibTrack> AddUrl(TLibrary& library, const char* name, const char* url,
                                  const char* artist, bool podcast, int order) {
    auto track = std::make_shared<TLibTrack>();
    track->Kind = ITTrackKind::ITTrackKindURL;
    track->TrackType = "URL";
    track->Name = name;
    track->URL = url;
    track->Artist = artist;
    track->Podcast = podcast;
    track->KindAsString = podcast ? "MPEG audio stream" : "Internet audio stream";
    track->Genre = podcast ? "Podcast" : "Radio";
    track->DateAdded = kFirstAdded + order * 3600;
    track->BitRate = 128;
    track->SampleRate = 44100;
    if (podcast) track->Description = "How to keep a music library safe";
    return library.AddTrack(std::move(track)).Track;
}

// With the defaults, this adds a top-level plain playlist. TLibrary::AddPlaylist assigns the ids
// and, for a folder, the folder special kind.
std::shared_ptr<TLibPlaylist> AddPlaylist(TLibrary& library, const char* name,
                                          std::shared_ptr<TLibPlaylist> parent = nullptr,
                                          bool folder = false) {
    auto playlist = std::make_shared<TLibPlaylist>();
    playlist->Name = name;
    playlist->Folder = folder;
    playlist->Parent = std::move(parent);
    return library.AddPlaylist(std::move(playlist));
}

// The rules of a smart playlist are opaque to everyone but the application; these bytes stand in.
void MarkSmart(TLibPlaylist& playlist) {
    playlist.Smart = true;
    playlist.Extras.push_back(TExtraKey{
        "Smart Info", "<data>AQEAAwAAAAIAAAAZAAAAAAAAAAcAAAABAAAAAAAAAAAAAAAAAAAAAAAAAA==</data>"});
    playlist.Extras.push_back(TExtraKey{
        "Smart Criteria", "<data>U0xzdAABAAEAAAABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA</data>"});
}

}  // namespace

void WriteSilentMp3(const std::filesystem::path& path, const std::string& title,
                    const std::string& artist, const std::string& album) {
    // The seed holds pointers into the parameters, which outlive the call. Its zero numbers and
    // empty genre leave those tags out, so only non-empty title, artist and album are written.
    WriteBytes(path, SilentMp3());
    const TSeed seed{artist.c_str(), album.c_str(), title.c_str(), "", "", 0, 0, 0, "", 0, 0,
                     nullptr};
    WriteTags(path, seed);
}

std::filesystem::path CreateDemoLibrary(const std::filesystem::path& folder) {
    const std::filesystem::path media = folder / "Media";
    TLibrary library;
    library.Master()->Name = "Library";
    std::vector<std::shared_ptr<TLibTrack>> tracks;
    std::filesystem::path missing;
    int order = 0;
    for (const TSeed& seed : kSeeds) {
        std::filesystem::path path = media;
        std::string folderPart(seed.Folder);
        // The loop runs while start is at most the length so that the part after the last '/' is
        // taken. For "ACDC/What" (9 characters), the first part is "ACDC" and start becomes 5.
        // Then find gives npos, which is clamped to 9, so the part is "What" and start becomes 10,
        // which ends the loop. Each part goes through PathFromUtf8, so non-ASCII names become
        // native path parts.
        for (std::size_t start = 0; start <= folderPart.size();) {
            const std::size_t end = std::min(folderPart.find('/', start), folderPart.size());
            path /= PathFromUtf8(folderPart.substr(start, end - start));
            start = end + 1;
        }
        path /= PathFromUtf8(seed.File);
        // The extension picks the content; among the seeds, only the two ".wav" files get the WAVE
        // data.
        const bool wav = path.extension() == ".wav";
        WriteBytes(path, wav ? SilentWav() : SilentMp3());
        WriteTags(path, seed);
        // The order increases once per seed, so the 29 seeds take orders 0 to 28.
        tracks.push_back(AddSeed(library, path, seed, order++));
        // The path is only remembered here; the file is removed after every playlist is built.
        if (std::string(seed.Title) == kMissingTitle) missing = path;
    }
    // The URL tracks continue the count after the seeds, taking orders 29, 30 and 31.
    auto radio = AddUrl(library, "Lyra Radio", "http://radio.example.com/stream.mp3", "Lyra FM",
                        false, order++);
    auto jazz =
        AddUrl(library, "Late Night Jazz", "https://jazz.example.org/live.aac", "", false, order++);
    auto episode =
        AddUrl(library, "Episode 42: Backups", "http://podcast.example.net/episodes/42.mp3",
               "The Safe Keepers", true, order++);

    // Searches only the file tracks, by the Name read back from their tags, and returns the first
    // match. A title that tagging did not preserve throws here.
    auto byTitle = [&](std::string_view title) {
        for (const auto& track : tracks) {
            if (track->Name == title) return track;
        }
        throw ELyraError("demo library: no track named " + std::string(title));
    };

    // The application's own playlists come first.
    auto music = AddPlaylist(library, "Music");
    // Distinguished kind 4 maps to the Music special kind through the table in Library.cpp.
    music->DistinguishedKind = 4;
    music->SpecialKind = SpecialKindOfDistinguished(4);
    MarkSmart(*music);
    for (const auto& track : tracks) library.AppendToPlaylist(*music, track);
    auto podcasts = AddPlaylist(library, "Podcasts");
    // Distinguished kind 10 maps to the Podcasts special kind.
    podcasts->DistinguishedKind = 10;
    podcasts->SpecialKind = SpecialKindOfDistinguished(10);
    MarkSmart(*podcasts);
    library.AppendToPlaylist(*podcasts, episode);

    auto favourites = AddPlaylist(library, "Favourites");
    for (const char* title :
         {"Thunder Test", "床前明月光", "Adagio", "Sugar Rush", "Café au lait"}) {
        library.AppendToPlaylist(*favourites, byTitle(title));
    }
    auto roadTrip = AddPlaylist(library, "Road Trip");
    for (const char* title : {"Highway to Elsewhere", "Mile One", "Wave Rider",
                              "Highway to Elsewhere", "Mile Four <Live>"}) {
        library.AppendToPlaylist(*roadTrip, byTitle(title));  // one track twice
    }
    AddPlaylist(library, "Empty Playlist");

    // "Decades" is a folder holding a plain playlist and the folder "Nineties", which holds two
    // more plain playlists, so the tree is three levels deep.
    auto decades = AddPlaylist(library, "Decades", nullptr, true);
    auto eighties = AddPlaylist(library, "Eighties", decades);
    for (const char* title : {"Laser Love", "Arcade"})
        library.AppendToPlaylist(*eighties, byTitle(title));
    auto nineties = AddPlaylist(library, "Nineties", decades, true);
    auto rock = AddPlaylist(library, "Nineties Rock", nineties);
    for (const char* title : {"Feedback Loop", "Flannel Weather"})
        library.AppendToPlaylist(*rock, byTitle(title));
    auto pop = AddPlaylist(library, "Nineties Pop", nineties);
    for (const char* title : {"Sugar Rush", "Candy Cloud"})
        library.AppendToPlaylist(*pop, byTitle(title));

    auto topRated = AddPlaylist(library, "Top Rated");
    MarkSmart(*topRated);
    // The membership is fixed when the library is built: every file track rated 80 or 100.
    for (const auto& track : tracks) {
        if (track->Rating >= 80) library.AppendToPlaylist(*topRated, track);
    }
    auto streams = AddPlaylist(library, "Radio");
    library.AppendToPlaylist(*streams, radio);
    library.AppendToPlaylist(*streams, jazz);
    auto chansons = AddPlaylist(library, "Chansons françaises & co");
    // "Ghost Track" is listed here, so a playlist refers to the track whose file is removed below.
    for (const char* title : {"Café au lait", "Où est la plage ?", "Élégie", "Ghost Track"}) {
        library.AppendToPlaylist(*chansons, byTitle(title));
    }
    auto strings = AddPlaylist(library, "Strings & Things");
    for (const char* title : {"Intro", "Allegro", "Intro (Reprise)", "Adagio"}) {
        library.AppendToPlaylist(*strings, byTitle(title));
    }

    // One track whose media file has gone, as happens in every library in use.
    std::error_code error;
    // The error_code overload reports a failure to remove in `error` instead of throwing, and it
    // is not checked.
    std::filesystem::remove(missing, error);

    const std::filesystem::path file = folder / kLibraryFileName;
    // The XML is written only after every track and playlist exists, and its path is what the
    // caller gets back.
    SaveLibraryXml(library, file);
    return file;
}

}  // namespace lyra::standin
