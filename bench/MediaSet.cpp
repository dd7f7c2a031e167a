/*
 * Builds benchmark media files byte by byte, deterministically, and writes them to disk. One
 * splitmix-style generator, seeded from the file number and kind, supplies every random byte, so
 * MediaBytes returns the same string for the same arguments. Because of this, the order in which
 * the builders draw from the generator fixes the output. Each format builder assembles tags and
 * containers from small big- and little-endian writers, then sizes its audio as whatever remains
 * of the requested size. WriteLargeM4a instead streams one repeated block, so the file is never
 * held in memory.
 */
#include "MediaSet.h"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace lyra::bench {

namespace {

// splitmix64: fast, deterministic, well spread.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed) : FState(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Each call advances the state by a fixed odd step and mixes it, so the sequence depends only
    // on the seed and on how many calls came before.
    std::uint64_t Next() {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Appends `count` bytes after what `out` already holds, taking the eight bytes of each word
    // lowest first. A last partial word is cut short: count 10 draws two words and keeps two bytes
    // of the second. Callers rely on it appending rather than overwriting.
    void Fill(std::string& out, std::size_t count) {
        const std::size_t start = out.size();
        out.resize(start + count);
        for (std::size_t i = 0; i < count; i += 8) {
            const std::uint64_t word = Next();
            for (std::size_t k = 0; k < 8 && i + k < count; ++k) {
                out[start + i + k] = static_cast<char>((word >> (8 * k)) & 0xFF);
            }
        }
    }

private:
    std::uint64_t FState;
};

// Appends the four bytes of `value` most significant first; Le32 and Le16 below write least
// significant first, for the RIFF chunks.
void Be32(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void Be16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}
void Le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void Le16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
// Writes 28 bits as four 7-bit bytes with the top bit clear, so 300 becomes 00 00 02 2C. Bits
// above the 28th are dropped.
void Synchsafe(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (7 * i)) & 0x7F);
}

// --- ID3 ----------------------------------------------------------------------------------------

// An ID3v2.3 frame: id, size, no flags, then `body`.
std::string Id3Frame(const char* id, const std::string& body) {
    // The 10-byte header is the four-character id, the body size as a plain big-endian count
    // rather than a synchsafe one, and two zero flag bytes.
    std::string frame(id, 4);
    Be32(frame, static_cast<std::uint32_t>(body.size()));
    frame += std::string(2, '\0');
    return frame + body;
}

// A text frame in ISO-8859-1 (the generated texts are ASCII).
std::string Id3Text(const char* id, const std::string& text) {
    // The leading zero byte is the encoding byte that precedes the frame's text.
    return Id3Frame(id, std::string(1, '\0') + text);
}

// Frames go out in a fixed order, and the year runs from 1970 to 2019 (number 123 gives 1993).
// Only even numbers draw from `random`, for the cover, so odd numbers leave the generator
// untouched.
std::string Id3v2Tag(const TMediaTags& tags, std::uint64_t number, TRandom& random) {
    std::string frames;
    frames += Id3Text("TIT2", tags.Title);
    frames += Id3Text("TPE1", tags.Artist);
    frames += Id3Text("TALB", tags.Album);
    frames += Id3Text("TRCK", std::to_string(tags.TrackNumber));
    frames += Id3Text("TCON", "(17)Rock");
    frames += Id3Text("TYER", std::to_string(1970 + number % 50));
    if (!tags.Lyrics.empty()) {
        // A lyrics frame holds an encoding byte, a three-letter language, an empty descriptor
        // ended by a zero, and then the text.
        frames +=
            Id3Frame("USLT", std::string(1, '\0') + "eng" + std::string(1, '\0') + tags.Lyrics);
    }
    if (number % 2 == 0) {
        // A cover of 40 KiB, as ripped albums carry: the tag then reaches past the first blocks.
        std::string picture = std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + '\3' +
                              std::string(1, '\0') + "\xFF\xD8\xFF\xE0";
        // The fixed prefix holds the encoding byte, the MIME type, a picture type byte, an empty
        // description and four fixed bytes; the 40 KiB of random bytes are appended after it.
        random.Fill(picture, 40 * 1024);
        frames += Id3Frame("APIC", picture);
    }
    frames += std::string(1024, '\0');  // padding, as taggers leave room to grow
    std::string tag = "ID3";
    tag += '\3';
    tag += '\0';
    tag += '\0';
    // The header's size counts the frames and padding but not the 10-byte header itself.
    Synchsafe(tag, static_cast<std::uint32_t>(frames.size()));
    return tag + frames;
}

// A fixed 128-byte trailer: "TAG", three 30-byte text fields, a 4-byte year and a 28-byte comment.
// Then come a zero byte and a track byte, the ID3v1.1 layout, and last the genre byte.
std::string Id3v1Tag(const TMediaTags& tags) {
    std::string tag = "TAG";
    // Truncates `text` to `length` bytes or pads it with zeros up to that width, so every field
    // keeps its width.
    const auto field = [&tag](const std::string& text, std::size_t length) {
        tag += text.substr(0, length) + std::string(length - std::min(length, text.size()), '\0');
    };
    field(tags.Title, 30);
    field(tags.Artist, 30);
    field(tags.Album, 30);
    field("1999", 4);
    field("", 28);
    tag += '\0';
    // Only the low byte of the track survives, so track 300 is stored as 44.
    tag += static_cast<char>(tags.TrackNumber & 0xFF);
    tag += '\x11';  // Rock
    return tag;
}

// --- MPEG audio ---------------------------------------------------------------------------------

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo, no padding: 417 bytes a frame.
constexpr std::size_t kFrameLength = 417;
// The side-information bytes that follow the 4-byte frame header; the "Info" header is placed
// right after them.
constexpr std::size_t kSideInfo = 32;

// Frames of random audio filling `length` bytes (a last part that is no whole frame is zeros), the
// first one carrying the "Info" header of a constant-bitrate file.
std::string Frames(std::size_t length, TRandom& random) {
    // Only whole frames are written. A length of 100000 gives 239 frames (99663 bytes) and 337
    // trailing zeros.
    const std::size_t count = length / kFrameLength;
    std::string audio;
    audio.reserve(length);
    for (std::size_t i = 0; i < count; ++i) {
        audio += "\xFF\xFB\x90\x44";
        random.Fill(audio, kFrameLength - 4);
    }
    if (count > 0) {
        std::string info = "Info";
        Be32(info, 3);  // frame and byte counts present
        Be32(info, static_cast<std::uint32_t>(count));
        Be32(info, static_cast<std::uint32_t>(count * kFrameLength));
        // The Info header lands at offset 36 of the first frame, over random bytes, and the side
        // information before it is zeroed. Its byte count is the frame count times 417.
        audio.replace(4 + kSideInfo, info.size(), info);
        std::fill(audio.begin() + 4, audio.begin() + 4 + kSideInfo, '\0');
    }
    // Pads up to `length`; when `length` is under one frame, the whole result is zeros.
    audio.append(length - audio.size(), '\0');
    return audio;
}

std::string Mp3(const TMediaTags& tags, std::size_t size, std::uint64_t number, bool id3v2,
                TRandom& random) {
    // The ID3v2 tag is built first, so a cover draws from `random` before the frames do.
    std::string head = id3v2 ? Id3v2Tag(tags, number, random) : std::string();
    // Every file with an ID3v2 tag ends in an ID3v1 tag, while plain files get one only for even
    // numbers. The frames fill exactly what the tags leave of `size`.
    const std::string tail = id3v2 || number % 2 == 0 ? Id3v1Tag(tags) : std::string();
    return head + Frames(size - head.size() - tail.size(), random) + tail;
}

// --- MP4 ----------------------------------------------------------------------------------------

std::string Atom(const char* name, const std::string& payload) {
    std::string atom;
    // The 32-bit size counts the atom's own 8-byte header, so a 10-byte payload gives size 18.
    Be32(atom, static_cast<std::uint32_t>(8 + payload.size()));
    return atom + std::string(name, 4) + payload;
}

std::string Zeros(std::size_t count) { return std::string(count, '\0'); }

// A metadata item holding one data atom, whose text is preceded by a type word and a zero word.
std::string IlstText(const char* name, const std::string& text) {
    std::string data;
    Be32(data, 1);  // UTF-8
    Be32(data, 0);
    return Atom(name, Atom("data", data + text));
}

std::string Moov(const TMediaTags& tags, std::uint64_t number, std::uint64_t audioBytes,
                 TRandom& random) {
    constexpr std::uint32_t kRate = 44100;
    // 128 kbit/s: the duration the audio's size gives.
    const auto samples = static_cast<std::uint32_t>(audioBytes * 8 * kRate / 128000);

    std::string mvhd = Zeros(12);
    Be32(mvhd, kRate);
    Be32(mvhd, samples);
    Be32(mvhd, 0x00010000);
    Be16(mvhd, 0x0100);
    mvhd += Zeros(10 + 36 + 24);
    Be32(mvhd, 2);

    std::string mdhd = Zeros(12);
    Be32(mdhd, kRate);
    Be32(mdhd, samples);
    Be16(mdhd, 0x55C4);  // "und"
    Be16(mdhd, 0);
    std::string hdlr = Zeros(8) + "soun" + Zeros(12) + "SoundHandler" + Zeros(1);

    // The sample description, with its esds in the long length form that the application writes.
    std::string esds = Zeros(4);
    esds += "\x03\x80\x80\x80\x22";
    Be16(esds, 1);
    esds += '\0';
    esds += "\x04\x80\x80\x80\x14\x40\x15";
    esds += Zeros(3);
    Be32(esds, 128000);
    Be32(esds, 128000);
    esds += "\x05\x80\x80\x80\x02\x12\x10\x06\x80\x80\x80\x01\x02";
    std::string mp4a = Zeros(6);
    Be16(mp4a, 1);
    mp4a += Zeros(8);
    Be16(mp4a, 2);
    Be16(mp4a, 16);
    Be16(mp4a, 0);
    Be16(mp4a, 0);
    Be32(mp4a, kRate << 16);
    mp4a += Atom("esds", esds);
    std::string stsd = Zeros(4);
    Be32(stsd, 1);
    stsd += Atom("mp4a", mp4a);
    // The sample tables are zero-filled, so they list no samples.
    const std::string emptyTable = Zeros(8);
    const std::string stbl = Atom("stsd", stsd) + Atom("stts", emptyTable) +
                             Atom("stsc", emptyTable) + Atom("stsz", Zeros(12)) +
                             Atom("stco", emptyTable);
    std::string dref = Zeros(4);
    Be32(dref, 1);
    dref += Atom("url ", std::string("\0\0\0\1", 4));
    const std::string minf =
        Atom("smhd", Zeros(8)) + Atom("dinf", Atom("dref", dref)) + Atom("stbl", stbl);
    const std::string mdia = Atom("mdhd", mdhd) + Atom("hdlr", hdlr) + Atom("minf", minf);
    std::string tkhd = std::string("\0\0\0\7", 4) + Zeros(80);
    const std::string trak = Atom("tkhd", tkhd) + Atom("mdia", mdia);

    std::string ilst = IlstText("\xA9nam", tags.Title) +
                       IlstText(
                           "\xA9"
                           "ART",
                           tags.Artist) +
                       IlstText(
                           "\xA9"
                           "alb",
                           tags.Album) +
                       IlstText("\xA9gen", "Rock") +
                       IlstText(
                           "\xA9"
                           "day",
                           std::to_string(1970 + number % 50));
    std::string trkn;
    Be32(trkn, 0);
    Be32(trkn, 0);
    Be16(trkn, 0);
    Be16(trkn, static_cast<std::uint16_t>(tags.TrackNumber));
    Be16(trkn, 12);
    Be16(trkn, 0);
    ilst += Atom("trkn", Atom("data", trkn));
    if (!tags.Lyrics.empty()) ilst += IlstText("\xA9lyr", tags.Lyrics);
    // As in the ID3 tag, only even numbers add a cover and draw 40 KiB from `random`. This makes
    // the moov size differ between even and odd numbers, but it never varies with the audio size.
    if (number % 2 == 0) {
        std::string cover;
        Be32(cover, 13);  // JPEG
        Be32(cover, 0);
        cover += "\xFF\xD8\xFF\xE0";
        random.Fill(cover, 40 * 1024);
        ilst += Atom("covr", Atom("data", cover));
    }
    const std::string metaHdlr = Zeros(8) + "mdir" + "appl" + Zeros(9);
    // The four zero bytes before the handler are the meta atom's version and flags.
    const std::string meta = Zeros(4) + Atom("hdlr", metaHdlr) + Atom("ilst", ilst);
    return Atom("moov", Atom("mvhd", mvhd) + Atom("trak", trak) +
                            Atom("udta", Atom("meta", meta) + Atom("free", Zeros(1024))));
}

// 32 bytes in all, built once during static initialization and shared by M4a and WriteLargeM4a.
const std::string kFtyp = Atom("ftyp", std::string("M4A \0\0\0\0M4A mp42isom\0\0\0\0", 24));

std::string M4a(const TMediaTags& tags, std::size_t size, std::uint64_t number, TRandom& random) {
    // The moov atom's size does not depend on the audio's size: make it once to learn it.
    TRandom probe(0);
    // The separate probe generator leaves the caller's `random` untouched, so the real moov and
    // the audio draw the same bytes they would without the probe.
    const std::size_t moovSize = Moov(tags, number, 0, probe).size();
    // Whatever remains after ftyp, moov and the 8-byte mdat header becomes audio, so `size` must
    // exceed their sum.
    const std::size_t audio = size - kFtyp.size() - moovSize - 8;
    const std::string moov = Moov(tags, number, audio, random);
    std::string mdat;
    // The mdat size includes its own 8-byte header.
    Be32(mdat, static_cast<std::uint32_t>(audio + 8));
    mdat += "mdat";
    random.Fill(mdat, audio);
    // Even numbers put moov before mdat and odd numbers after it; the total is `size` either way.
    return number % 2 == 0 ? kFtyp + moov + mdat : kFtyp + mdat + moov;
}

// --- WAV ----------------------------------------------------------------------------------------

std::string Chunk(const char* name, const std::string& data) {
    // A RIFF chunk stores the size of the unpadded data. A zero pad byte follows odd lengths so
    // the next chunk starts at an even offset.
    std::string chunk(name, 4);
    Le32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk += data;
    if (data.size() % 2 != 0) chunk += '\0';
    return chunk;
}

std::string Wav(const TMediaTags& tags, std::size_t size, std::uint64_t number, TRandom& random) {
    std::string fmt;
    // The fields are PCM, two channels, 44100 Hz, 176400 bytes a second, and 4-byte blocks of two
    // 16-bit samples.
    Le16(fmt, 1);  // PCM
    Le16(fmt, 2);
    Le32(fmt, 44100);
    Le32(fmt, 44100 * 4);
    Le16(fmt, 4);
    Le16(fmt, 16);
    std::string info = "INFO";
    info += Chunk("INAM", tags.Title + std::string(1, '\0'));
    info += Chunk("IART", tags.Artist + std::string(1, '\0'));
    info += Chunk("IPRD", tags.Album + std::string(1, '\0'));
    std::string extra = Chunk("LIST", info);
    if (number % 2 == 0) {
        TRandom none(0);
        TMediaTags withoutCover = tags;
        // Passing number | 1 makes the number odd, so Id3v2Tag adds no cover and never draws from
        // `none`. The lyrics are still written.
        extra += Chunk("id3 ", Id3v2Tag(withoutCover, number | 1, none));
    }
    // 12 bytes for "RIFF", its size and "WAVE"; 8 for each of the fmt and data chunk headers; plus
    // the fmt body and the extra chunks.
    const std::size_t fixed = 12 + 8 + fmt.size() + 8 + extra.size();
    std::size_t audio = size - fixed;
    // The audio is cut to whole 4-byte sample frames. For example, 70003 bytes become 70000, and
    // the 3 left over become zeros at the end of the file.
    audio -= audio % 4;
    std::string data;
    random.Fill(data, audio);
    // The data chunk precedes LIST and "id3 ", and its length is a multiple of 4, so it takes no
    // pad byte.
    std::string body = "WAVE" + Chunk("fmt ", fmt) + Chunk("data", data) + extra;
    body.append(size - 8 - body.size(), '\0');  // the few bytes a sample frame left over
    std::string riff = "RIFF";
    // The RIFF size excludes the 8 bytes of "RIFF" and the size field itself.
    Le32(riff, static_cast<std::uint32_t>(body.size()));
    return riff + body;
}

}  // namespace

// Both MP3 kinds and Random fall through to the default ".mp3".
const char* Extension(TMediaKind kind) {
    switch (kind) {
        case TMediaKind::M4a:
            return ".m4a";
        case TMediaKind::Wav:
            return ".wav";
        default:
            return ".mp3";
    }
}

const char* KindText(TMediaKind kind) {
    switch (kind) {
        case TMediaKind::M4a:
            return "AAC audio file";
        case TMediaKind::Wav:
            return "WAV audio file";
        default:
            return "MPEG audio file";
    }
}

std::string MediaBytes(TMediaKind kind, std::size_t size, const TMediaTags& tags,
                       std::uint64_t number) {
    // Adding the kind makes files with the same number but different kinds draw different bytes.
    TRandom random(number * 7919 + static_cast<std::uint64_t>(kind));
    switch (kind) {
        case TMediaKind::Mp3WithId3v2:
            return Mp3(tags, size, number, true, random);
        case TMediaKind::Mp3Plain:
            return Mp3(tags, size, number, false, random);
        case TMediaKind::M4a:
            return M4a(tags, size, number, random);
        case TMediaKind::Wav:
            return Wav(tags, size, number, random);
        case TMediaKind::Random: {
            std::string bytes;
            random.Fill(bytes, size);
            return bytes;
        }
    }
    // Reached only for a value outside the enumerators, which gets an empty string.
    return {};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Truncates an existing file; a new file gets mode 0644, less the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may store fewer bytes than asked, so the loop resumes where it stopped. A zero or
        // negative return closes the descriptor and throws.
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

void WriteLargeM4a(const std::filesystem::path& path, std::uint64_t size, const TMediaTags& tags) {
    // The mdat size field is 32 bits and must hold the audio plus 8.
    if (size >= (std::uint64_t{1} << 32)) throw std::runtime_error("a file under 4 GiB, please");
    // Number 1 is odd, so the moov carries no cover, and, as in M4a for odd numbers, it follows
    // the audio.
    TRandom random(4242);
    TRandom probe(0);
    const std::size_t moovSize = Moov(tags, 1, 0, probe).size();
    const std::uint64_t audio = size - kFtyp.size() - moovSize - 8;
    const std::string moov = Moov(tags, 1, audio, random);
    std::string block;
    // A single 1 MiB block is drawn once and written repeatedly; the last write takes only what is
    // left.
    random.Fill(block, std::size_t{1} << 20);

    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const auto put = [&](const char* data, std::size_t length) {
        while (length > 0) {
            const ssize_t written = ::write(fd, data, length);
            if (written <= 0) {
                ::close(fd);
                throw std::runtime_error("cannot write " + path.string());
            }
            data += written;
            length -= static_cast<std::size_t>(written);
        }
    };
    // ftyp and the mdat header go out in one write, before any audio.
    std::string head = kFtyp;
    Be32(head, static_cast<std::uint32_t>(audio + 8));
    head += "mdat";
    put(head.data(), head.size());
    for (std::uint64_t left = audio; left > 0;) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        put(block.data(), part);
        left -= part;
    }
    // The moov goes last, after all the audio, so its tags sit at the end of the file.
    put(moov.data(), moov.size());
    ::close(fd);
}

}  // namespace lyra::bench
