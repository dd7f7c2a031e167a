// Reading a media file's tags and audio properties with TagLib, as the application does when it
// adds a file. TagLib reads through a stream of ours that serves its many small reads and seeks
// from a few aligned blocks read with pread: TagLib's own file stream goes through stdio, whose
// every seek is a system call that drops the buffer, and a file is looked at in a dozen places
// (the tags at both ends, the first and the last audio frames).
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include "itunes/standin/StandiniTunes.h"

namespace lyra::standin {

namespace {

// A read-only TagLib stream over a regular file, with a small cache of aligned blocks.
class TMediaStream final : public TagLib::IOStream {
public:
    // Opens `path` for reading; isOpen() is false when it is not a regular file that can be read.
    // Never blocks on a pipe or a device.
    explicit TMediaStream(const std::filesystem::path& path) : FName(path.string()) {
        FFile = ::open(FName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (FFile < 0) return;
        struct stat status {};
        if (::fstat(FFile, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(FFile);
            FFile = -1;
            return;
        }
        FLength = static_cast<long>(status.st_size);
        FModified = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    }
    ~TMediaStream() override {
        if (FFile >= 0) ::close(FFile);
    }
    TMediaStream(const TMediaStream&) = delete;
    TMediaStream& operator=(const TMediaStream&) = delete;

    // When the file was last written, in UTC seconds.
    [[nodiscard]] std::int64_t Modified() const noexcept { return FModified; }

    TagLib::FileName name() const override { return FName.c_str(); }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return FFile >= 0; }
    long tell() const override { return FPosition; }
    long length() override { return FLength; }
    void seek(long offset, Position from) override {
        const long base = from == Beginning ? 0 : from == Current ? FPosition : FLength;
        FPosition = std::max(0L, base + offset);
    }

    TagLib::ByteVector readBlock(unsigned long length) override {
        if (FFile < 0 || FPosition >= FLength) return {};
        const long wanted = static_cast<long>(
            std::min<unsigned long>(length, static_cast<unsigned long>(FLength - FPosition)));
        TagLib::ByteVector data(static_cast<unsigned int>(wanted), '\0');
        long done = 0;
        if (wanted > 2 * kBlockSize) {
            // A large block (a picture in the tags): straight from the file.
            done = ReadAt(FPosition, data.data(), wanted);
        } else {
            while (done < wanted) {
                const TBlock* block = BlockAt(FPosition + done);
                if (block == nullptr) break;
                const long offset = FPosition + done - block->Start;
                const long part = std::min(wanted - done, block->Length - offset);
                if (part <= 0) break;
                std::memcpy(data.data() + done, block->Data.data() + offset,
                            static_cast<std::size_t>(part));
                done += part;
            }
        }
        if (done < wanted) data.resize(static_cast<unsigned int>(done));
        FPosition += done;
        return data;
    }

    // Writing is never asked of a stream that only reads; these change nothing.
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}

private:
    static constexpr long kBlockSize = 16 * 1024;
    struct TBlock {
        long Start = -1;  // file offset, a multiple of kBlockSize; -1 while empty
        long Length = 0;  // bytes held (less than kBlockSize at the end of the file)
        std::array<char, kBlockSize> Data;
    };

    // Reads up to `length` bytes at `offset`; the count read.
    long ReadAt(long offset, char* buffer, long length) const {
        long done = 0;
        while (done < length) {
            const ssize_t got =
                ::pread(FFile, buffer + done, static_cast<std::size_t>(length - done),
                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

    // The cached block that holds `offset`, read when needed; null when nothing can be read there.
    const TBlock* BlockAt(long offset) {
        const long start = offset - offset % kBlockSize;
        for (const auto& block : FBlocks) {
            if (block && block->Start == start) return block.get();
        }
        auto& slot = FBlocks[FNextSlot];
        FNextSlot = (FNextSlot + 1) % FBlocks.size();
        if (!slot) slot = std::make_unique<TBlock>();
        slot->Start = start;
        slot->Length = ReadAt(start, slot->Data.data(), std::min(kBlockSize, FLength - start));
        if (slot->Length <= 0) {
            slot->Start = -1;
            return nullptr;
        }
        return slot.get();
    }

    std::string FName;
    int FFile = -1;
    long FLength = 0;
    long FPosition = 0;
    std::int64_t FModified = 0;
    // The blocks of the start and the end of the file, and the ones TagLib walks between them.
    std::array<std::unique_ptr<TBlock>, 4> FBlocks;
    std::size_t FNextSlot = 0;
};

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
    TMediaStream stream(path);
    if (!stream.isOpen()) return false;
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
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
    track.Size = stream.length();
    track.DateModified = stream.Modified();
    return true;
}

std::string ReadLyrics(const std::filesystem::path& path) {
    TMediaStream stream(path);
    if (!stream.isOpen()) return {};
    TagLib::FileRef file(&stream, false);
    if (file.isNull()) return {};
    return Property(file.file()->properties(), "LYRICS");
}

}  // namespace lyra::standin
