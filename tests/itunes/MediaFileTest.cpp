// Reading media files when the stand-in adds them: what the stand-in's own reader finds must be
// what TagLib reads from the file, for every kind of container the application takes (MP3 with
// ID3v2, APE and ID3v1 tags, MP4, FLAC, Ogg Vorbis, WAV, AIFF), for ID3v2 tags in every form that
// real files have, for tags larger than the first block read and audio that reaches across
// blocks; a file is read only where tags can be, whatever it holds; and nothing that is not a
// regular file is read.
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/MediaSource.h"
#include "itunes/standin/MediaTags.h"
#include "itunes/standin/StandiniTunes.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

using namespace lyra::test;
namespace fs = std::filesystem;

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

// Sets `key` of the file's tags to `value`, with TagLib itself.
void SetProperty(const fs::path& path, const char* key, const std::string& value) {
    TagLib::FileRef file(path.c_str(), false);
    ASSERT_FALSE(file.isNull());
    TagLib::PropertyMap properties = file.file()->properties();
    properties[key] = TagLib::StringList(TagLib::String(value, TagLib::String::UTF8));
    file.file()->setProperties(properties);
    ASSERT_TRUE(file.save());
}

// Writes `count` silent MPEG-1 Layer III frames (32 kbit/s, 44.1 kHz, mono: 104 bytes, 26 ms
// each) to `path`, without tags.
void WriteFrames(const fs::path& path, int count) {
    std::string frame(104, '\0');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xFB);
    frame[2] = static_cast<char>(0x10);
    frame[3] = static_cast<char>(0xC4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < count; ++i) out << frame;
}

// The first value of property `key` as TagLib's property map gives it, or "".
std::string First(const TagLib::PropertyMap& properties, const char* key) {
    const auto found = properties.find(key);
    return found == properties.end() || found->second.isEmpty() ? "" : Utf8(found->second.front());
}

// An MP3 file whose ID3v2 frames come in the odd ways that real files have: a user-defined
// album artist before the standard one, lyrics with a description before plain ones, an empty
// composer frame before one with two names, grouping in both of its frames, a disc number in a
// user-defined frame.
void WriteOddFrames(const fs::path& path) {
    WriteFrames(path, 40);
    TagLib::MPEG::File file(path.c_str());
    TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
    const auto user = [&](const char* description, const char* value) {
        auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        frame->setDescription(description);
        frame->setText(value);
        tag.addFrame(frame);
    };
    const auto text = [&](const char* id, TagLib::StringList values) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
        if (!values.isEmpty()) frame->setText(values);
        tag.addFrame(frame);
    };
    const auto lyrics = [&](const char* description, const char* value) {
        auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        frame->setDescription(description);
        frame->setText(value);
        tag.addFrame(frame);
    };
    tag.setTitle("Odd");
    user("albumartist", "From TXXX");
    text("TPE2", TagLib::StringList("From TPE2"));
    lyrics("Verse", "Described");
    lyrics("", "Plain");
    text("TCOM", {});
    text("TCOM", TagLib::StringList("First").append("Second"));
    text("TIT1", TagLib::StringList("Work"));
    user("CONTENTGROUP", "Content");
    text("GRP1", TagLib::StringList("Group"));
    user("DISCNUMBER", "2/3");
    text("TRCK", TagLib::StringList("7/9"));
    text("TBPM", TagLib::StringList("128"));
    text("TCMP", TagLib::StringList("1"));
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
}

// An MP3 file whose ID3v2 tag holds only an album artist, and whose ID3v1 tag holds the title:
// which tag gives what is TagLib's choice, and ours must be the same.
void WriteAlmostEmptyId3v2(const fs::path& path) {
    WriteFrames(path, 40);
    TagLib::MPEG::File file(path.c_str());
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TPE2", TagLib::String::UTF8);
    frame->setText("Hidden");
    file.ID3v2Tag(true)->addFrame(frame);
    file.ID3v1Tag(true)->setTitle("From ID3v1");
    ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags));
}

// --- Files made byte by byte ---------------------------------------------------------------------

std::string Be(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}
std::string Le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}
std::string Synchsafe(std::uint32_t value) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (7 * i)) & 0x7F);
    return out;
}
std::string Zeros(std::size_t count) { return std::string(count, '\0'); }
std::string Atom(const std::string& name, const std::string& payload) {
    return Be(8 + payload.size(), 4) + name + payload;
}
std::string Chunk(const std::string& name, const std::string& data, bool bigEndian = false) {
    std::string chunk = name + (bigEndian ? Be(data.size(), 4) : Le(data.size(), 4)) + data;
    if (data.size() % 2 != 0) chunk += '\0';
    return chunk;
}
std::string Frames(int count) {
    std::string frame(104, '\0');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xFB);
    frame[2] = static_cast<char>(0x10);
    frame[3] = static_cast<char>(0xC4);
    std::string frames;
    for (int i = 0; i < count; ++i) frames += frame;
    return frames;
}

// An M4A file with one AAC track (44.1 kHz, 2 s, 128 kbit/s stated) and no tags; the moov atom
// before the audio or after it.
std::string M4a(bool moovLast) {
    const std::string mvhd = Zeros(12) + Be(44100, 4) + Be(88200, 4) + Be(0x00010000, 4) +
                             Be(0x0100, 2) + Zeros(10 + 36 + 24) + Be(2, 4);
    const std::string mdhd = Zeros(12) + Be(44100, 4) + Be(88200, 4) + Be(0x55C4, 2) + Zeros(2);
    const std::string hdlr = Zeros(8) + "soun" + Zeros(12) + "Sound" + Zeros(1);
    const std::string esds = Zeros(4) + "\x03\x80\x80\x80\x22" + Be(1, 2) + Zeros(1) +
                             "\x04\x80\x80\x80\x14\x40\x15" + Zeros(3) + Be(128000, 4) +
                             Be(128000, 4) + "\x05\x80\x80\x80\x02\x12\x10\x06\x80\x80\x80\x01\x02";
    const std::string mp4a = Zeros(6) + Be(1, 2) + Zeros(8) + Be(2, 2) + Be(16, 2) + Zeros(4) +
                             Be(44100U << 16, 4) + Atom("esds", esds);
    const std::string stbl = Atom("stsd", Zeros(4) + Be(1, 4) + Atom("mp4a", mp4a)) +
                             Atom("stts", Zeros(8)) + Atom("stsc", Zeros(8)) +
                             Atom("stsz", Zeros(12)) + Atom("stco", Zeros(8));
    const std::string trak =
        Atom("tkhd", std::string("\0\0\0\7", 4) + Zeros(80)) +
        Atom("mdia", Atom("mdhd", mdhd) + Atom("hdlr", hdlr) +
                         Atom("minf", Atom("smhd", Zeros(8)) + Atom("stbl", stbl)));
    const std::string moov = Atom("moov", Atom("mvhd", mvhd) + Atom("trak", trak));
    const std::string ftyp = Atom("ftyp", std::string("M4A \0\0\0\0M4A mp42isom", 20));
    const std::string mdat = Atom("mdat", std::string(32000, '\x5A'));
    return moovLast ? ftyp + mdat + moov : ftyp + moov + mdat;
}

// A FLAC file: its stream information (44.1 kHz, stereo, 16 bits, 88,200 samples), padding, and
// bytes standing for frames.
std::string Flac() {
    const std::uint64_t info =
        (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36) | 88200;
    const std::string streamInfo = Be(4096, 2) + Be(4096, 2) + Zeros(6) + Be(info, 8) + Zeros(16);
    return "fLaC" + std::string(1, '\0') + Be(streamInfo.size(), 3) + streamInfo +
           std::string(1, '\x81') + Be(64, 3) + Zeros(64) + std::string(20000, '\x33');
}

// An Ogg page holding `packets` whole.
std::string OggPage(int sequence, std::int64_t granule, int flags,
                    const std::vector<std::string>& packets) {
    std::string table;
    std::string data;
    for (const std::string& packet : packets) {
        std::size_t left = packet.size();
        while (left >= 255) {
            table += '\xFF';
            left -= 255;
        }
        table += static_cast<char>(left);
        data += packet;
    }
    return "OggS" + std::string(1, '\0') + static_cast<char>(flags) +
           Le(static_cast<std::uint64_t>(granule), 8) + Le(1234, 4) +
           Le(static_cast<std::uint32_t>(sequence), 4) + Zeros(4) +
           static_cast<char>(table.size()) + table + data;
}

// An Ogg Vorbis stream of one second at 44.1 kHz (the audio is no real Vorbis).
std::string OggVorbis() {
    const std::string identification = "\x01vorbis" + Le(0, 4) + '\2' + Le(44100, 4) + Le(0, 4) +
                                       Le(160000, 4) + Le(0, 4) + '\xB8' + '\1';
    const std::string comments = "\x03vorbis" + Le(4, 4) + "test" + Le(0, 4) + '\1';
    const std::string setup = "\x05vorbis" + std::string(300, '\x42');
    return OggPage(0, 0, 2, {identification}) + OggPage(1, 0, 0, {comments, setup}) +
           OggPage(2, 22050, 0, {std::string(3000, '\x11')}) +
           OggPage(3, 44100, 4, {std::string(3000, '\x22')});
}

// A WAV file of one second of 8-bit mono at 8 kHz.
std::string Wav() {
    const std::string fmt = Le(1, 2) + Le(1, 2) + Le(8000, 4) + Le(8000, 4) + Le(1, 2) + Le(8, 2);
    const std::string body = "WAVE" + Chunk("fmt ", fmt) + Chunk("data", std::string(8000, '\x80'));
    return "RIFF" + Le(body.size(), 4) + body;
}

// An AIFF file of half a second of 16-bit stereo at 44.1 kHz.
std::string Aiff() {
    // 44,100 as an 80-bit float: exponent 16383 + 15, mantissa 0xAC44 shifted to the top.
    const std::string rate = Be(0x400E, 2) + Be(0xAC44000000000000ULL, 8);
    const std::string comm = Be(2, 2) + Be(22050, 4) + Be(16, 2) + rate;
    const std::string body = "AIFF" + Chunk("COMM", comm, true) +
                             Chunk("SSND", Zeros(8) + std::string(88200, '\x07'), true);
    return "FORM" + Be(body.size(), 4) + body;
}

// --- ID3v2 tags made byte by byte
// -----------------------------------------------------------------

// A frame of a version 2.3 or 2.4 tag (4-character ids) or of a version 2.2 one (3 characters).
std::string Id3Frame(int version, const std::string& id, const std::string& body,
                     std::uint8_t formatFlags = 0) {
    if (version == 2) return id + Be(body.size(), 3) + body;
    return id +
           (version == 4 ? Synchsafe(static_cast<std::uint32_t>(body.size()))
                         : Be(body.size(), 4)) +
           '\0' + static_cast<char>(formatFlags) + body;
}
std::string Id3Tag(int version, std::uint8_t flags, const std::string& frames) {
    return "ID3" + std::string(1, static_cast<char>(version)) + '\0' + static_cast<char>(flags) +
           Synchsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}
std::string Latin1(const std::string& text) { return '\0' + text; }
std::string Utf16WithMark(const std::u16string& text) {
    std::string out = "\x01\xFF\xFE";
    for (const char16_t c : text) out += Le(c, 2);
    return out;
}
std::string Utf16Be(const std::u16string& text) {
    std::string out = "\x02";
    for (const char16_t c : text) out += Be(c, 2);
    return out;
}
std::string Utf8Text(const std::string& text) { return '\3' + text; }
// Lyrics or a comment: encoding, language, description and text.
std::string Described(const std::string& description, const std::string& text) {
    return '\3' + std::string("eng") + description + '\0' + text;
}
std::string Compressed(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}
std::string Unsynchronised(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += data[i];
        const bool ff = static_cast<unsigned char>(data[i]) == 0xFF;
        if (ff && (i + 1 == data.size() || static_cast<unsigned char>(data[i + 1]) >= 0xE0 ||
                   data[i + 1] == '\0')) {
            out += '\0';
        }
    }
    return out;
}

std::string Id3v1(const std::string& title, int track, int genre) {
    std::string tag = "TAG" + title + Zeros(30 - title.size()) + "Old Artist" + Zeros(20) +
                      Zeros(30) + "1987" + "  padded comment" + Zeros(12);
    tag += '\0';
    tag += static_cast<char>(track);
    tag += static_cast<char>(genre);
    return tag;
}

// An APEv2 tag with a header and a footer, holding text items.
std::string Ape(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string body;
    for (const auto& [key, value] : items)
        body += Le(value.size(), 4) + Le(0, 4) + key + '\0' + value;
    const auto frame = [&](std::uint32_t flags) {
        return "APETAGEX" + Le(2000, 4) + Le(body.size() + 32, 4) + Le(items.size(), 4) +
               Le(flags, 4) + Zeros(8);
    };
    return frame(0xA0000000) + body + frame(0x80000000);
}

// Our reader finds in `path` what TagLib finds there: the file is taken, and every field the
// application takes from it is the same.
void ExpectAsTagLibReads(const fs::path& path) {
    SCOPED_TRACE(path.string());
    TagLib::FileRef expected(path.c_str(), true, TagLib::AudioProperties::Average);
    ASSERT_FALSE(expected.isNull());
    standin::TLibTrack track;
    ASSERT_TRUE(standin::ReadMediaFile(path, track));
    const TagLib::Tag& tag = *expected.tag();
    EXPECT_EQ(track.Name, tag.title().isEmpty() ? path.stem().string() : Utf8(tag.title()));
    EXPECT_EQ(track.Artist, Utf8(tag.artist()));
    EXPECT_EQ(track.Album, Utf8(tag.album()));
    EXPECT_EQ(track.Comment, Utf8(tag.comment()));
    EXPECT_EQ(track.Genre, Utf8(tag.genre()));
    EXPECT_EQ(track.Year, static_cast<std::int32_t>(tag.year()));
    const TagLib::PropertyMap properties = expected.file()->properties();
    EXPECT_EQ(track.Lyrics.value_or(""), First(properties, "LYRICS"));
    EXPECT_EQ(track.AlbumArtist, First(properties, "ALBUMARTIST"));
    EXPECT_EQ(track.Composer, First(properties, "COMPOSER"));
    const std::string grouping = First(properties, "GROUPING");
    EXPECT_EQ(track.Grouping, grouping.empty() ? First(properties, "CONTENTGROUP") : grouping);
    const auto numbers = [](const std::string& text) {
        const auto slash = text.find('/');
        return std::to_string(std::atoi(text.c_str())) + "/" +
               (slash == std::string::npos ? "0" : std::to_string(std::atoi(&text[slash + 1])));
    };
    if (!First(properties, "TRACKNUMBER").empty()) {
        EXPECT_EQ(std::to_string(track.TrackNumber) + "/" + std::to_string(track.TrackCount),
                  numbers(First(properties, "TRACKNUMBER")));
    } else {
        EXPECT_EQ(track.TrackNumber, static_cast<std::int32_t>(tag.track()));
    }
    EXPECT_EQ(std::to_string(track.DiscNumber) + "/" + std::to_string(track.DiscCount),
              numbers(First(properties, "DISCNUMBER")));
    EXPECT_EQ(track.BPM, std::atoi(First(properties, "BPM").c_str()));
    EXPECT_EQ(track.Compilation, First(properties, "COMPILATION") == "1");
    const TagLib::AudioProperties& audio = *expected.audioProperties();
    EXPECT_EQ(track.TotalTimeMs, audio.lengthInMilliseconds());
    EXPECT_EQ(track.BitRate, audio.bitrate());
    EXPECT_EQ(track.SampleRate, audio.sampleRate());
    EXPECT_EQ(track.Size, static_cast<std::int64_t>(fs::file_size(path)));
    EXPECT_EQ(standin::ReadLyrics(path), track.Lyrics.value_or(""));
}

TEST(MediaFile, ReadsWhatTagLibReadsFromTheFileItself) {
    TTempDir dir;
    const fs::path demo = standin::CreateDemoLibrary(dir / "demo").parent_path() / "Media";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(demo)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    ASSERT_GE(files.size(), 10u);
    // Tags far larger than a block, read in one piece, and a file of many blocks of audio.
    const fs::path bigTags = dir / "big tags.mp3";
    standin::WriteSilentMp3(bigTags, "Big", "Tags", "Here");
    SetProperty(bigTags, "LYRICS", std::string(100000, 'l') + " end");
    SetProperty(bigTags, "COMMENT", std::string(20000, 'c'));
    const fs::path longAudio = dir / "long audio.mp3";
    WriteFrames(longAudio, 2000);
    SetProperty(longAudio, "TITLE", "Long");
    files.push_back(bigTags);
    files.push_back(longAudio);
    files.push_back(dir / "odd frames.mp3");
    WriteOddFrames(files.back());
    files.push_back(dir / "almost empty.mp3");
    WriteAlmostEmptyId3v2(files.back());

    for (const fs::path& path : files) ExpectAsTagLibReads(path);
    // The silent MP3 states its length in an "Info" header, as encoders write one; the file
    // without it is measured from its frames.
    TagLib::MPEG::File silent(bigTags.c_str());
    ASSERT_NE(silent.audioProperties(), nullptr);
    EXPECT_NE(silent.audioProperties()->xingHeader(), nullptr);
    EXPECT_EQ(silent.audioProperties()->lengthInMilliseconds(), 1045);  // 40 × 1152 / 44,100
    standin::TLibTrack longTrack;
    ASSERT_TRUE(standin::ReadMediaFile(longAudio, longTrack));
    EXPECT_GT(fs::file_size(longAudio), 200000u);
    EXPECT_NEAR(longTrack.TotalTimeMs, 52000, 1000);
    // The odd frames as TagLib's property map lists them (the first frame that holds a key).
    standin::TLibTrack odd;
    ASSERT_TRUE(standin::ReadMediaFile(dir / "odd frames.mp3", odd));
    EXPECT_EQ(odd.AlbumArtist, "From TXXX");
    EXPECT_EQ(odd.Lyrics, "Plain");
    EXPECT_EQ(odd.Composer, "First");
    EXPECT_EQ(odd.Grouping, "Group");
    EXPECT_EQ(std::make_pair(odd.DiscNumber, odd.DiscCount), std::make_pair(2, 3));
    EXPECT_EQ(std::make_pair(odd.TrackNumber, odd.TrackCount), std::make_pair(7, 9));
    EXPECT_EQ(odd.BPM, 128);
    EXPECT_TRUE(odd.Compilation);
    standin::TLibTrack almostEmpty;
    ASSERT_TRUE(standin::ReadMediaFile(dir / "almost empty.mp3", almostEmpty));
    EXPECT_EQ(almostEmpty.Name, "From ID3v1");
}

// Every kind of container, tagged by TagLib with every field the application reads (several values
// where a format holds several, text beyond Latin-1), reads as TagLib reads it.
TEST(MediaFile, ReadsEveryContainerAsTagLibDoes) {
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::int32_t SampleRate;
    };
    const TCase cases[] = {
        {"tagged.mp3", Frames(40), 44100},   {"tagged.m4a", M4a(false), 44100},
        {"moov last.m4a", M4a(true), 44100}, {"tagged.flac", Flac(), 44100},
        {"tagged.ogg", OggVorbis(), 44100},  {"tagged.wav", Wav(), 8000},
        {"tagged.aiff", Aiff(), 44100},
    };
    TTempDir dir;
    const std::string lyrics = "Première ligne\n第二行\nThird line";
    for (const TCase& kind : cases) {
        SCOPED_TRACE(kind.Name);
        const fs::path path = dir / kind.Name;
        WriteFile(path, kind.Bytes);
        {
            TagLib::FileRef file(path.c_str(), false);
            ASSERT_FALSE(file.isNull());
            TagLib::PropertyMap properties;
            const auto set = [&](const char* key, std::initializer_list<const char*> values) {
                TagLib::StringList list;
                for (const char* value : values)
                    list.append(TagLib::String(value, TagLib::String::UTF8));
                properties[key] = list;
            };
            set("TITLE", {"Ünïcödé Title"});
            set("ARTIST", {"First Artist", "Second Artist"});
            set("ALBUM", {"Album"});
            set("ALBUMARTIST", {"Album Artist"});
            set("COMPOSER", {"Composer"});
            set("GROUPING", {"Group"});
            set("GENRE", {"Rock"});
            set("DATE", {"2001-05-06"});
            set("COMMENT", {"A comment"});
            set("TRACKNUMBER", {"3/12"});
            set("DISCNUMBER", {"1/2"});
            set("BPM", {"120"});
            set("COMPILATION", {"1"});
            properties["LYRICS"] = TagLib::StringList(TagLib::String(lyrics, TagLib::String::UTF8));
            file.file()->setProperties(properties);
            ASSERT_TRUE(file.save());
        }
        ExpectAsTagLibReads(path);
        standin::TLibTrack track;
        ASSERT_TRUE(standin::ReadMediaFile(path, track));
        // What both read is really there.
        EXPECT_EQ(track.Lyrics, lyrics);
        EXPECT_EQ(track.SampleRate, kind.SampleRate);
        EXPECT_GT(track.TotalTimeMs, 0);
    }
}

// ID3v2 tags in the forms real files carry them, written byte by byte (TagLib writes version 2.4
// only), each before the same frames: what TagLib reads of them we read.
TEST(MediaFile, ReadsId3v2TagsInEveryFormAsTagLibDoes) {
    const std::string lyrics = Id3Frame(3, "USLT", Described("", "Sung words"));
    struct TCase {
        const char* Name;
        std::string Head;  // before the audio
        std::string Tail;  // after it
    };
    const std::vector<TCase> cases = {
        {"version 2.2 frames",
         Id3Tag(2, 0,
                Id3Frame(2, "TT2", Latin1("Old Title")) + Id3Frame(2, "TP1", Latin1("Old Artist")) +
                    Id3Frame(2, "TCO", Latin1("(13)")) + Id3Frame(2, "TYE", Latin1("1999")) +
                    Id3Frame(2, "ULT", Described("", "Version 2.2 lyrics")) +
                    Id3Frame(2, "TRK", Latin1("4/10")) + Id3Frame(2, "TP2", Latin1("Band"))),
         ""},
        {"version 2.3, unsynchronised",
         Id3Tag(3, 0x80,
                Unsynchronised(Id3Frame(3, "TIT2", Latin1("\xFF\xE0 odd bytes")) +
                               Id3Frame(3, "TYER", Latin1("2004")) + lyrics)),
         ""},
        {"version 2.3 with a dropped date frame before the title",
         Id3Tag(3, 0, Id3Frame(3, "TDAT", Latin1("0101")) + Id3Frame(3, "TIT2", Latin1("Late"))),
         ""},
        {"version 2.3 with an extended header",
         Id3Tag(3, 0x40, Be(6, 4) + Zeros(6) + Id3Frame(3, "TIT2", Latin1("Extended")) + lyrics),
         ""},
        {"text in UTF-16 with and without a byte order mark",
         Id3Tag(3, 0,
                Id3Frame(3, "TIT2", Utf16WithMark(u"Wide ♪ title")) +
                    Id3Frame(3, "TPE1", Utf16Be(u"Big End")) +
                    Id3Frame(3, "TCOM",
                             Utf16WithMark(u"One") + Zeros(2) + Be(0x0054, 2) + Be(0x0077, 2) +
                                 Be(0x006F, 2)) +
                    Id3Frame(3, "TALB", "\x01" + Le('x', 2)) + lyrics),
         ""},
        {"broken UTF-8 reads as nothing",
         Id3Tag(4, 0,
                Id3Frame(4, "TIT2", Utf8Text("bad \xC3 text")) +
                    Id3Frame(4, "TPE1", Utf8Text("Fine")) + lyrics),
         ""},
        {"genres by number and by name",
         Id3Tag(3, 0, Id3Frame(3, "TCON", Latin1("(17)(4)Disco(999)Own")) + lyrics), ""},
        {"version 2.4 genres as fields",
         Id3Tag(4, 0, Id3Frame(4, "TCON", Utf8Text(std::string("9") + '\0' + "Jazz" + '\0' + "9"))),
         ""},
        {"version 2.4, a frame unsynchronised with a data length",
         Id3Tag(4, 0,
                Id3Frame(4, "TIT2", Synchsafe(14) + Unsynchronised(Latin1("\xFF\xE0 in 2.4 ...")),
                         0x03) +
                    Id3Frame(4, "USLT", Described("", "Four"))),
         ""},
        {"compressed frames",
         Id3Tag(4, 0,
                Id3Frame(4, "TIT2", Synchsafe(17) + Compressed(Latin1("Squeezed title!!")), 0x09) +
                    Id3Frame(4, "USLT",
                             Synchsafe(static_cast<std::uint32_t>(
                                 Described("", "Squeezed words").size())) +
                                 Compressed(Described("", "Squeezed words")),
                             0x09)),
         ""},
        {"an encrypted frame is passed over",
         Id3Tag(4, 0,
                Id3Frame(4, "TIT2", "\x01secret", 0x04) + Id3Frame(4, "TPE1", Latin1("Open"))),
         ""},
        {"lyrics with a description, and in the second frame",
         Id3Tag(4, 0,
                Id3Frame(4, "USLT", Described("Verse", "Described")) +
                    Id3Frame(4, "USLT", Described("lyrics", "Named lyrics"))),
         ""},
        {"properties from TXXX frames",
         Id3Tag(4, 0,
                Id3Frame(4, "TXXX", Utf8Text(std::string("contentgroup") + '\0' + "Content")) +
                    Id3Frame(4, "TXXX", Utf8Text(std::string("BPM") + '\0' + "99")) +
                    Id3Frame(4, "TXXX", Utf8Text("COMPILATION")) +
                    Id3Frame(4, "TXXX", Utf8Text(std::string("LYRICS") + '\0' + "From TXXX"))),
         ""},
        {"version 2.4 frame sizes written as plain numbers",
         Id3Tag(4, 0,
                "TIT2" + Be(200, 4) + Zeros(2) + Latin1(std::string(199, 't')) +
                    Id3Frame(4, "TPE1", Latin1("After"))),
         ""},
        {"a frame name that is not one ends the tag",
         Id3Tag(4, 0,
                Id3Frame(4, "TIT2", Latin1("Kept")) + Id3Frame(4, "ti t", Latin1("x")) +
                    Id3Frame(4, "TPE1", Latin1("Lost"))),
         ""},
        {"a footer",
         Id3Tag(4, 0x10, Id3Frame(4, "TIT2", Latin1("Footed")) + lyrics + Zeros(10)) + "3DI" +
             std::string("\4\0\x10", 3) + Synchsafe(0),
         ""},
        {"a second tag right after the first",
         Id3Tag(3, 0, Id3Frame(3, "TIT2", Latin1("First tag"))) +
             Id3Tag(3, 0, Id3Frame(3, "TIT2", Latin1("Second tag"))),
         ""},
        {"comments with and without a description",
         Id3Tag(3, 0,
                Id3Frame(3, "COMM", Described("Note", "Described")) +
                    Id3Frame(3, "COMM", Described("", "Plain comment"))),
         ""},
        {"APE and ID3v1 tags at the end", "",
         Ape({{"Title", "From APE"},
              {"Lyrics", "APE lyrics"},
              {"Track", "5/9"},
              {"Album Artist", "APE Band"},
              {"Year", "1984"}}) +
             Id3v1("ID3v1 title", 7, 13)},
        {"an ID3v2 tag before the audio and APE and ID3v1 tags after it",
         Id3Tag(4, 0, Id3Frame(4, "TPE1", Latin1("Front"))),
         Ape({{"Title", "From APE"}, {"Lyrics", "Not taken"}}) + Id3v1("ID3v1 title", 7, 13)},
        {"only an ID3v1 tag", "", Id3v1("Alone", 2, 255)},
        {"an ID3v2 tag of properties only before an ID3v1 tag",
         Id3Tag(4, 0,
                Id3Frame(4, "TPE2", Latin1("Band")) + Id3Frame(4, "USLT", Described("", "Words"))),
         Id3v1("Titled", 2, 1)},
        {"an empty ID3v2 tag before an ID3v1 one", Id3Tag(4, 0, Zeros(64)), Id3v1("Behind", 1, 0)},
    };
    TTempDir dir;
    int i = 0;
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        const fs::path path = dir / (std::to_string(i++) + ".mp3");
        WriteFile(path, item.Head + Frames(40) + item.Tail);
        ExpectAsTagLibReads(path);
    }
    // Some of the cases above, read for what they hold (so that neither reader reads nothing).
    standin::TLibTrack track;
    ASSERT_TRUE(standin::ReadMediaFile(dir / "0.mp3", track));
    EXPECT_EQ(track.Lyrics, "Version 2.2 lyrics");
    EXPECT_EQ(track.Genre, "Pop");
    ASSERT_TRUE(standin::ReadMediaFile(dir / "9.mp3", track));
    EXPECT_EQ(track.Name, "Squeezed title!!");
    EXPECT_EQ(track.Lyrics, "Squeezed words");
    ASSERT_TRUE(standin::ReadMediaFile(dir / "18.mp3", track));
    EXPECT_EQ(track.Name, "From APE");
    EXPECT_EQ(track.Lyrics, "APE lyrics");
    EXPECT_EQ(track.AlbumArtist, "APE Band");
    // Each field from the first tag that has it; the other properties from the first tag there is.
    ASSERT_TRUE(standin::ReadMediaFile(dir / "19.mp3", track));
    EXPECT_EQ(track.Name, "From APE");
    EXPECT_EQ(track.Artist, "Front");
    EXPECT_EQ(track.Lyrics, "");
}

// Containers that hold several tags, made byte by byte: which tag gives what is as TagLib has it.
TEST(MediaFile, ReadsContainersWithSeveralTagsAsTagLibDoes) {
    const std::string id3 =
        Id3Tag(3, 0,
               Id3Frame(3, "TIT2", Latin1("ID3 title")) + Id3Frame(3, "TPE2", Latin1("ID3 band")) +
                   Id3Frame(3, "USLT", Described("", "ID3 lyrics")));
    const std::string xiph = Le(4, 4) + "test" + Le(2, 4) + Le(12, 4) + "ARTIST=Xiph " + Le(19, 4) +
                             "LYRICS=Xiph lyrics!";
    const std::string lyricsOnly = Le(4, 4) + "test" + Le(1, 4) + Le(19, 4) + "LYRICS=Xiph lyrics!";
    const std::string flac = Flac();
    // Between the stream information and the padding, a Vorbis comment block.
    const std::string flacWithComment =
        flac.substr(0, 42) + '\4' + Be(xiph.size(), 3) + xiph + flac.substr(42);
    const std::string wav = Wav();
    const std::string info = "INFO" + Chunk("INAM", std::string("Info title") + '\0') +
                             Chunk("IART", std::string("Info artist") + '\0') +
                             Chunk("IPRT", std::string("4") + '\0');
    const std::string wavBody = wav.substr(8) + Chunk("LIST", info) + Chunk("id3 ", id3);
    const std::string aiff = Aiff();
    const std::string aiffBody = aiff.substr(8) + Chunk("ID3 ", id3, true);
    // An Ogg Vorbis stream whose comment packet runs over two pages.
    const std::string longComments = "\x03vorbis" + Le(4, 4) + "test" + Le(1, 4) + Le(7 + 600, 4) +
                                     "LYRICS=" + std::string(600, 'w') + '\1';
    const std::string identification = "\x01vorbis" + Le(0, 4) + '\2' + Le(48000, 4) + Le(0, 4) +
                                       Le(128000, 4) + Le(0, 4) + '\xB8' + '\1';
    std::string table(2, '\xFF');
    const std::string firstPart = longComments.substr(0, 510);
    const std::string secondPart = longComments.substr(510);
    const std::string pageOne = "OggS" + std::string(1, '\0') + '\0' + Le(0, 8) + Le(1234, 4) +
                                Le(1, 4) + Zeros(4) + '\2' + table + firstPart;
    const std::string pageTwo = "OggS" + std::string(1, '\0') + '\1' + Le(0, 8) + Le(1234, 4) +
                                Le(2, 4) + Zeros(4) + '\2' + static_cast<char>(secondPart.size()) +
                                '\x20' + secondPart + "\x05vorbis" + std::string(25, 's');
    const std::string ogg = OggPage(0, 0, 2, {identification}) + pageOne + pageTwo +
                            OggPage(3, 96000, 4, {std::string(4000, '\x11')});
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"id3 then comment.flac", id3 + flacWithComment + Id3v1("ID3v1 title", 3, 8)},
        {"comment alone.flac", flacWithComment},
        {"id3 then lyrics only.flac",
         id3 + flac.substr(0, 42) + '\4' + Be(lyricsOnly.size(), 3) + lyricsOnly + flac.substr(42)},
        {"id3 and info.wav", "RIFF" + Le(wavBody.size(), 4) + wavBody},
        {"info only.wav",
         "RIFF" + Le(wav.size() - 8 + 8 + info.size(), 4) + wav.substr(8) + Chunk("LIST", info)},
        {"id3.aiff", "FORM" + Be(aiffBody.size(), 4) + aiffBody},
        {"long comments.ogg", ogg},
    };
    TTempDir dir;
    for (const TCase& item : cases) {
        WriteFile(dir / item.Name, item.Bytes);
        ExpectAsTagLibReads(dir / item.Name);
    }
    EXPECT_EQ(standin::ReadLyrics(dir / "comment alone.flac"), "Xiph lyrics!");
    EXPECT_EQ(standin::ReadLyrics(dir / "long comments.ogg"), std::string(600, 'w'));
    EXPECT_EQ(standin::ReadLyrics(dir / "id3 and info.wav"), "ID3 lyrics");
}

// Whatever a file holds, it is read only where tags can be: a damaged file, or one of a kind the
// reader does not know, costs a few small reads, not a search through it.
TEST(MediaFile, ReadsOnlyWhereTagsCanBe) {
    TTempDir dir;
    std::mt19937_64 random(7);
    std::string noise(8u << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(&noise[i], &word, 8);
    }
    // Random bytes under every name; an MP3 whose frames stop after the first few.
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"noise.mp3", "noise.m4a", "noise.flac", "noise.ogg", "noise.wav"}) {
        files.emplace_back(name, noise);
    }
    files.emplace_back("cut.mp3", Frames(3) + noise);
    files.emplace_back("ftyp then noise.m4a", Atom("ftyp", "M4A ") + noise);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, bytes);
        standin::TMediaSource source(dir / name);
        ASSERT_TRUE(source.IsOpen());
        (void)standin::ReadMediaFacts(source, standin::TMediaDetail::TagsAndAudio);
        EXPECT_LT(source.BytesRead(), 256u * 1024);
        EXPECT_EQ(standin::ReadLyrics(dir / name), "");
    }
    // A cover picture in the tag is passed over, not read.
    const std::string picture = std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\3" +
                                std::string(1, '\0') + noise.substr(0, 1u << 20);
    WriteFile(dir / "cover.mp3",
              Id3Tag(4, 0,
                     Id3Frame(4, "TIT2", Latin1("Covered")) + Id3Frame(4, "APIC", picture) +
                         Id3Frame(4, "USLT", Described("", "After the cover"))) +
                  Frames(40));
    {
        standin::TMediaSource source(dir / "cover.mp3");
        const auto facts = standin::ReadMediaFacts(source, standin::TMediaDetail::TagsAndAudio);
        EXPECT_EQ(facts.Tags.Title, "Covered");
        EXPECT_EQ(facts.Tags.Get(standin::TTagProperty::Lyrics).First, "After the cover");
        EXPECT_EQ(facts.SampleRate, 44100);
        EXPECT_LT(source.BytesRead(), 64u * 1024);
    }
    ExpectAsTagLibReads(dir / "cover.mp3");
    standin::TLibTrack track;
    EXPECT_FALSE(standin::ReadMediaFile(dir / "noise.mp3", track));
    // The cut MP3 is taken, its length measured to the end of the file.
    ASSERT_TRUE(standin::ReadMediaFile(dir / "cut.mp3", track));
    EXPECT_EQ(track.SampleRate, 44100);
    EXPECT_NEAR(track.TotalTimeMs, static_cast<double>(fs::file_size(dir / "cut.mp3")) * 8 / 32, 1);
}

// A file larger than 4 GiB (made sparse) whose tags lie past the first 4 GiB, in the moov atom
// that follows its audio: read at its own offset.
TEST(MediaFile, ReadsTagsPastFourGibibytes) {
    TTempDir dir;
    const fs::path path = dir / "long concert.m4a";
    WriteFile(path, M4a(false));
    {
        TagLib::FileRef file(path.c_str(), false);
        TagLib::PropertyMap properties;
        properties["TITLE"] = TagLib::StringList("Long Concert");
        properties["LYRICS"] = TagLib::StringList("Far away words");
        file.file()->setProperties(properties);
        ASSERT_TRUE(file.save());
    }
    // The tagged file's moov goes after an audio atom of 4.5 GiB (a 64-bit size).
    const std::string tagged = test::ReadFile(path);
    const auto be32 = [&tagged](std::size_t at) {
        std::size_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(tagged[at + i]);
        return value;
    };
    const std::size_t ftypEnd = be32(0);
    const std::size_t moovSize = be32(ftypEnd);
    ASSERT_EQ(tagged.substr(ftypEnd + 4, 4), "moov");
    const std::string moov = tagged.substr(ftypEnd, moovSize);
    constexpr std::uint64_t kAudio = (std::uint64_t{9} << 29);  // 4.5 GiB
    const std::string mdatHeader = Be(1, 4) + "mdat" + Be(kAudio + 16, 8);
    const fs::path big = dir / "big concert.m4a";
    {
        std::ofstream out(big, std::ios::binary);
        out << tagged.substr(0, ftypEnd) << mdatHeader;
    }
    fs::resize_file(big, ftypEnd + 16 + kAudio);
    {
        std::ofstream out(big, std::ios::binary | std::ios::app);
        out << moov;
    }
    ASSERT_GT(fs::file_size(big), std::uint64_t{4} << 30);
    EXPECT_EQ(standin::ReadLyrics(big), "Far away words");
    standin::TMediaSource source(big);
    const standin::TMediaFacts facts =
        standin::ReadMediaFacts(source, standin::TMediaDetail::TagsAndAudio);
    EXPECT_EQ(facts.Tags.Title, "Long Concert");
    EXPECT_EQ(facts.SampleRate, 44100);
    EXPECT_LT(source.BytesRead(), 256u * 1024);
}

TEST(MediaFile, ReadsOnlyRegularFiles) {
    TTempDir dir;
    fs::create_directories(dir / "folder.mp3");
    const fs::path pipe = dir / "pipe.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::ofstream(dir / "empty.mp3").flush();
    // None of them is taken, and the pipe, which no one writes, does not hold the read up.
    for (const char* name : {"folder.mp3", "pipe.mp3", "empty.mp3", "gone.mp3"}) {
        standin::TLibTrack track;
        EXPECT_FALSE(standin::ReadMediaFile(dir / name, track)) << name;
        EXPECT_EQ(standin::ReadLyrics(dir / name), "") << name;
    }
}

}  // namespace
}  // namespace lyra
