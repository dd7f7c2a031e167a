// Reading media files when the stand-in adds them: what our stream gives TagLib must be what
// TagLib reads from the file by itself, for small files, for tags larger than the stream's blocks
// and for audio that reaches across them; and nothing that is not a regular file is read.
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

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
        const auto lyrics = properties.find("LYRICS");
        EXPECT_EQ(track.Lyrics.value_or(""),
                  lyrics == properties.end() ? "" : Utf8(lyrics->second.front()));
        const TagLib::AudioProperties& audio = *expected.audioProperties();
        EXPECT_EQ(track.TotalTimeMs, audio.lengthInMilliseconds());
        EXPECT_EQ(track.BitRate, audio.bitrate());
        EXPECT_EQ(track.SampleRate, audio.sampleRate());
        EXPECT_EQ(track.Size, static_cast<std::int64_t>(fs::file_size(path)));
        EXPECT_EQ(standin::ReadLyrics(path), track.Lyrics.value_or(""));
    }
    standin::TLibTrack longTrack;
    ASSERT_TRUE(standin::ReadMediaFile(longAudio, longTrack));
    EXPECT_GT(fs::file_size(longAudio), 200000u);
    EXPECT_NEAR(longTrack.TotalTimeMs, 52000, 1000);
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
