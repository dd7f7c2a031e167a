// Reading media files when the stand-in adds them: what our stream gives TagLib must be what
// TagLib reads from the file by itself, for small files, for tags larger than the stream's blocks
// and for audio that reaches across them; and nothing that is not a regular file is read.
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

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

    for (const fs::path& path : files) {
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
