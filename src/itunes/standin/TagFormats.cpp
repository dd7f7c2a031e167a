/*
 * Reads the metadata tags of media files into TTagValues: ID3v2, ID3v1, APE, Xiph comments, RIFF
 * INFO lists and MP4 item lists. Each reader fills the basic fields (Title, Artist, Album,
 * Comment, Genre, Year, Track) and records named properties through TTagValues::Add and Mark; Add
 * keeps only the first value of a property, so whatever reaches it first wins. ReadId3v2 parses
 * the tag header and hands the frames to TId3v2Reader. That reader fetches bytes lazily through
 * TTagBytes, so frames it skips are never read from the source. It renames frames to their version
 * 2.4 names, undoes unsynchronisation and compression, and decodes text to UTF-8 with Decode. The
 * other readers collect items by upper-case key first and only then fill the fields, joining
 * several values with spaces (with ", " for MP4 texts).
 */
#include "itunes/standin/TagFormats.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

#include "itunes/standin/MediaSource.h"
#include "text/Unicode.h"

namespace lyra::standin {

namespace {

// Whether frame name `id` is `literal`: a comparison of a known number of bytes, done in place (a
// tag's frames are each compared with a dozen names).
template <std::size_t N>
bool IsId(std::string_view id, const char (&literal)[N]) noexcept {
    // N counts the literal's terminating NUL, so N - 1 is the name's length; the size test comes
    // first so memcmp never reads past a shorter id.
    return id.size() == N - 1 && std::memcmp(id.data(), literal, N - 1) == 0;
}

// Whether `id` is one of `names`.
template <std::size_t N>
bool IsAnyOf(std::string_view id, const std::string_view (&names)[N]) noexcept {
    // A linear scan, enough for the handful of names in each list; memcmp runs only when the sizes
    // match.
    return std::any_of(std::begin(names), std::end(names), [id](std::string_view name) {
        return name.size() == id.size() && std::memcmp(name.data(), id.data(), id.size()) == 0;
    });
}

// --- Bytes and numbers
// ----------------------------------------------------------------------------

std::uint8_t Byte(std::string_view data, std::size_t at) {
    // A read past the end gives 0 instead of touching memory. This is what lets Be, Le, Synchsafe
    // and ParseId3Header work on short buffers without checks of their own.
    return at < data.size() ? static_cast<std::uint8_t>(data[at]) : 0;
}

// `count` bytes at `at` as an unsigned big-endian (or little-endian) number; missing bytes read
// as nothing (a number of fewer bytes), as short reads give.
std::uint32_t Be(std::string_view data, std::size_t at, std::size_t count = 4) {
    // Example: the bytes 00 00 01 02 with count 4 give 0x0102 = 258. When only two bytes remain at
    // `at`, only those two are shifted in, which gives a number of two bytes.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && at + i < data.size(); ++i) {
        value = (value << 8) | Byte(data, at + i);
    }
    return value;
}
std::uint32_t Le(std::string_view data, std::size_t at, std::size_t count = 4) {
    // Byte i lands in bits 8*i, so the bytes 02 01 give 0x0102 = 258.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && at + i < data.size(); ++i) {
        value |= static_cast<std::uint32_t>(Byte(data, at + i)) << (8 * i);
    }
    return value;
}

// A synchsafe integer (7 bits a byte); read as a plain big-endian one when a byte has its high bit
// set, as some writers put plain numbers there.
std::uint32_t Synchsafe(std::string_view data, std::size_t at) {
    // The bytes available at `at`, at most four. With fewer, the shifts shrink so that the last
    // byte read is still the low seven bits.
    const std::size_t count = std::min<std::size_t>(4, data.size() > at ? data.size() - at : 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = Byte(data, at + i);
        // Example: 00 00 02 01 gives 2 << 7 | 1 = 257. Any byte of 0x80 or more cannot belong to a
        // synchsafe number, so all four bytes are read again as plain big-endian.
        if ((byte & 0x80) != 0) return Be(data, at, 4);
        sum |= static_cast<std::uint32_t>(byte) << ((count - 1 - i) * 7);
    }
    return sum;
}

// The number a text starts with (white space, a sign, digits), as strtol reads it, cut to 32 bits.
std::int32_t LeadingInt(std::string_view text) {
    // strtol needs a NUL-terminated string, so at most 64 characters are copied. Text without a
    // leading number reads as 0: "" and "abc" give 0, while "2004-05-01" gives 2004 and "3/12"
    // gives 3.
    std::string copy(text.substr(0, 64));
    errno = 0;
    const long value = std::strtol(copy.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(value);
}
// Whether the whole text is a decimal number that fits (the genre numbers of ID3v2 text).
bool WholeInt(std::string_view text, int& number) {
    std::string copy(text.substr(0, 64));
    // A text over 64 characters is cut by the copy, so the size test rejects it along with the
    // empty text.
    if (copy.size() != text.size() || copy.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, 10);
    // Rejects an out-of-range value (errno), text without digits, anything after the digits and
    // the two extreme int values. So "17" gives 17, while "17 ", "(17)" and "" fail.
    if (errno != 0 || end == copy.c_str() || *end != '\0' || value <= INT_MIN || value >= INT_MAX) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

std::string Upper(std::string_view text) {
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are left as they are, so
    // keys compare as ASCII.
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Texts joined by `separator`.
std::string Join(const std::vector<std::string>& texts, std::string_view separator) {
    // The separator goes only between texts, so an empty vector gives "". Empty texts still get
    // separators: "a", "", "b" joined by " " give "a  b".
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

// --- Text
// -----------------------------------------------------------------------------------------

enum class TEncoding : std::uint8_t { Latin1 = 0, Utf16 = 1, Utf16Be = 2, Utf8 = 3, Utf16Le = 4 };

// Bytes 0 to 4 map to the enum values of the same number; every byte above 4 reads as Utf16Be.
TEncoding EncodingOf(std::uint8_t byte) {
    return byte <= 4 ? static_cast<TEncoding>(byte) : TEncoding::Utf16Be;
}
bool IsSingleByte(TEncoding encoding) {
    // Single-byte encodings end a field with one NUL; the UTF-16 ones with two.
    return encoding == TEncoding::Latin1 || encoding == TEncoding::Utf8;
}

// Where the run of bytes from `at` that need no conversion ends: the first byte that is NUL or
// not ASCII (with `stopAtNul` false, the first that is not ASCII). Eight bytes at a time.
std::size_t AsciiRunEnd(std::string_view text, std::size_t at, bool stopAtNul) {
    // kHigh picks the top bit of each byte. The test (word - kOnes) & ~word & kHigh, a known
    // idiom, is nonzero exactly when some byte of the word is zero. memcpy reads the eight bytes
    // without needing aligned memory.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        const std::uint64_t zero = stopAtNul ? (word - kOnes) & ~word & kHigh : 0;
        // The word loop only skips blocks that are wholly plain ASCII. The byte loop below then
        // finds the exact stopping byte within the block that broke the loop, or within the tail
        // of fewer than eight bytes.
        if (((word & kHigh) | zero) != 0) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80 &&
           (!stopAtNul || text[at] != '\0')) {
        ++at;
    }
    return at;
}

std::string FromLatin1(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    // Each ASCII run is copied whole. Each byte of 0x80 or more becomes two UTF-8 bytes: 0xE9
    // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. Decoding ends at the first NUL or at the end
    // of the bytes.
    for (std::size_t run = 0;;) {
        const std::size_t end = AsciiRunEnd(bytes, run, true);
        text.append(bytes.substr(run, end - run));
        if (end == bytes.size() || bytes[end] == '\0') return text;
        const auto c = static_cast<unsigned char>(bytes[end]);
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
        run = end + 1;
    }
}

// Whether `text` is well-formed UTF-8 (a fast pass over ASCII, the full check past it).
bool IsUtf8(std::string_view text) {
    // An ASCII prefix is valid UTF-8 and ends on a character boundary, so only the bytes after it
    // go through IsValidUtf8.
    const std::size_t ascii = AsciiRunEnd(text, 0, false);
    return ascii == text.size() || IsValidUtf8(text.substr(ascii));
}

// UTF-16 code units (their byte order known) as UTF-8, up to the first NUL; empty when a
// surrogate is unpaired.
std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    // Units are taken two bytes at a time; an odd trailing byte is ignored. The first zero unit
    // ends the text.
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<std::uint8_t>(bytes[i]);
        const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
        const auto unit = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
        if (unit == 0) break;
        units.push_back(unit);
    }
    // A high surrogate (D800 to DBFF) must be followed by a low one (DC00 to DFFF), and a low one
    // may not stand alone. One broken pair empties the whole text instead of leaving part of it.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xD800 && units[i] < 0xDC00) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) {
                return {};
            }
            ++i;
        } else if (units[i] >= 0xDC00 && units[i] < 0xE000) {
            return {};
        }
    }
    return Utf16ToUtf8(units);
}

// Stored text in `encoding` as UTF-8, up to its first NUL. Text that is not valid in its encoding
// (a UTF-16 text without its byte order mark, broken UTF-8) reads as empty.
std::string Decode(std::string_view bytes, TEncoding encoding) {
    // Empty bytes give an empty text whatever the encoding.
    if (bytes.empty()) return {};
    switch (encoding) {
        case TEncoding::Latin1:
            return FromLatin1(bytes);
        case TEncoding::Utf8: {
            // The check covers every byte, including any after the NUL. Broken bytes behind the
            // terminator therefore still give an empty text.
            if (!IsUtf8(bytes)) return {};
            return std::string(bytes.substr(0, bytes.find('\0')));
        }
        case TEncoding::Utf16: {
            // Encoding 1 needs a byte order mark: FF FE means little-endian and FE FF means
            // big-endian; the mark itself is dropped. TextValues works around fields that come
            // without a mark.
            if (bytes.size() < 2) return {};
            const auto first = static_cast<std::uint8_t>(bytes[0]);
            const auto second = static_cast<std::uint8_t>(bytes[1]);
            if (first == 0xFF && second == 0xFE) return FromUtf16(bytes.substr(2), false);
            if (first == 0xFE && second == 0xFF) return FromUtf16(bytes.substr(2), true);
            return {};
        }
        case TEncoding::Utf16Le:
            return FromUtf16(bytes, false);
        case TEncoding::Utf16Be:
            return FromUtf16(bytes, true);
    }
    // Reached only with a value outside the five enumerators.
    return {};
}

// Splits `data` at the text delimiter of `encoding` (one NUL, or two at an even offset), keeping
// empty pieces between delimiters; at most `most` pieces (0: no limit), the last one taking the
// rest.
std::vector<std::string_view> SplitFields(std::string_view data, TEncoding encoding,
                                          std::size_t most = 0) {
    // Example: Latin-1 "a\0\0b" gives "a", "", "b". With two-byte units a delimiter counts only at
    // an even offset, so the zero half of a unit such as 41 00 never splits a field. A trailing
    // delimiter adds no empty last piece, and empty data gives no pieces.
    std::vector<std::string_view> pieces;
    const std::size_t width = IsSingleByte(encoding) ? 1 : 2;
    std::size_t start = 0;
    for (std::size_t at = 0; at + width <= data.size(); at += width) {
        // With `most` set, splitting stops once most - 1 pieces exist and the rest becomes the
        // last piece. With most = 2, "desc\0text\0more" gives "desc" and "text\0more".
        if (most != 0 && pieces.size() + 1 >= most) break;
        if (data[at] != '\0' || (width == 2 && data[at + 1] != '\0')) continue;
        pieces.push_back(data.substr(start, at - start));
        start = at + width;
        at = start - width;  // the loop adds the width back
    }
    if (start < data.size()) pieces.push_back(data.substr(start));
    return pieces;
}

// --- Genres
// ---------------------------------------------------------------------------------------

constexpr std::string_view kGenres[] = {"Blues",
                                        "Classic Rock",
                                        "Country",
                                        "Dance",
                                        "Disco",
                                        "Funk",
                                        "Grunge",
                                        "Hip-Hop",
                                        "Jazz",
                                        "Metal",
                                        "New Age",
                                        "Oldies",
                                        "Other",
                                        "Pop",
                                        "R&B",
                                        "Rap",
                                        "Reggae",
                                        "Rock",
                                        "Techno",
                                        "Industrial",
                                        "Alternative",
                                        "Ska",
                                        "Death Metal",
                                        "Pranks",
                                        "Soundtrack",
                                        "Euro-Techno",
                                        "Ambient",
                                        "Trip-Hop",
                                        "Vocal",
                                        "Jazz-Funk",
                                        "Fusion",
                                        "Trance",
                                        "Classical",
                                        "Instrumental",
                                        "Acid",
                                        "House",
                                        "Game",
                                        "Sound Clip",
                                        "Gospel",
                                        "Noise",
                                        "Alternative Rock",
                                        "Bass",
                                        "Soul",
                                        "Punk",
                                        "Space",
                                        "Meditative",
                                        "Instrumental Pop",
                                        "Instrumental Rock",
                                        "Ethnic",
                                        "Gothic",
                                        "Darkwave",
                                        "Techno-Industrial",
                                        "Electronic",
                                        "Pop-Folk",
                                        "Eurodance",
                                        "Dream",
                                        "Southern Rock",
                                        "Comedy",
                                        "Cult",
                                        "Gangsta",
                                        "Top 40",
                                        "Christian Rap",
                                        "Pop/Funk",
                                        "Jungle",
                                        "Native American",
                                        "Cabaret",
                                        "New Wave",
                                        "Psychedelic",
                                        "Rave",
                                        "Showtunes",
                                        "Trailer",
                                        "Lo-Fi",
                                        "Tribal",
                                        "Acid Punk",
                                        "Acid Jazz",
                                        "Polka",
                                        "Retro",
                                        "Musical",
                                        "Rock & Roll",
                                        "Hard Rock",
                                        "Folk",
                                        "Folk Rock",
                                        "National Folk",
                                        "Swing",
                                        "Fast Fusion",
                                        "Bebop",
                                        "Latin",
                                        "Revival",
                                        "Celtic",
                                        "Bluegrass",
                                        "Avant-garde",
                                        "Gothic Rock",
                                        "Progressive Rock",
                                        "Psychedelic Rock",
                                        "Symphonic Rock",
                                        "Slow Rock",
                                        "Big Band",
                                        "Chorus",
                                        "Easy Listening",
                                        "Acoustic",
                                        "Humour",
                                        "Speech",
                                        "Chanson",
                                        "Opera",
                                        "Chamber Music",
                                        "Sonata",
                                        "Symphony",
                                        "Booty Bass",
                                        "Primus",
                                        "Porn Groove",
                                        "Satire",
                                        "Slow Jam",
                                        "Club",
                                        "Tango",
                                        "Samba",
                                        "Folklore",
                                        "Ballad",
                                        "Power Ballad",
                                        "Rhythmic Soul",
                                        "Freestyle",
                                        "Duet",
                                        "Punk Rock",
                                        "Drum Solo",
                                        "A Cappella",
                                        "Euro-House",
                                        "Dancehall",
                                        "Goa",
                                        "Drum & Bass",
                                        "Club-House",
                                        "Hardcore Techno",
                                        "Terror",
                                        "Indie",
                                        "Britpop",
                                        "Worldbeat",
                                        "Polsk Punk",
                                        "Beat",
                                        "Christian Gangsta Rap",
                                        "Heavy Metal",
                                        "Black Metal",
                                        "Crossover",
                                        "Contemporary Christian",
                                        "Christian Rock",
                                        "Merengue",
                                        "Salsa",
                                        "Thrash Metal",
                                        "Anime",
                                        "Jpop",
                                        "Synthpop",
                                        "Abstract",
                                        "Art Rock",
                                        "Baroque",
                                        "Bhangra",
                                        "Big Beat",
                                        "Breakbeat",
                                        "Chillout",
                                        "Downtempo",
                                        "Dub",
                                        "EBM",
                                        "Eclectic",
                                        "Electro",
                                        "Electroclash",
                                        "Emo",
                                        "Experimental",
                                        "Garage",
                                        "Global",
                                        "IDM",
                                        "Illbient",
                                        "Industro-Goth",
                                        "Jam Band",
                                        "Krautrock",
                                        "Leftfield",
                                        "Lounge",
                                        "Math Rock",
                                        "New Romantic",
                                        "Nu-Breakz",
                                        "Post-Punk",
                                        "Post-Rock",
                                        "Psytrance",
                                        "Shoegaze",
                                        "Space Rock",
                                        "Trop Rock",
                                        "World Music",
                                        "Neoclassical",
                                        "Audiobook",
                                        "Audio Theatre",
                                        "Neue Deutsche Welle",
                                        "Podcast",
                                        "Indie Rock",
                                        "G-Funk",
                                        "Dubstep",
                                        "Garage Rock",
                                        "Psybient"};

// --- ID3v2
// ----------------------------------------------------------------------------------------

// What the tag's header says.
struct TId3Header {
    int Version = 4;  // 2, 3 or 4: the frame layout
    // The flag for the whole tag. Parse undoes it for versions 2.2 and 2.3; for version 2.4 Frame
    // undoes it frame by frame.
    bool Unsynchronised = false;
    bool Extended = false;
    bool Footer = false;
    std::uint32_t Size = 0;  // of what follows the header (frames and padding); 0 when invalid
    // The bytes the tag takes in the file: a 10-byte header, the frames and padding, and a 10-byte
    // footer when flagged. Size 1000 with a footer gives 1020. The sum is 64-bit, so it cannot
    // overflow.
    [[nodiscard]] std::uint64_t Complete() const { return 10 + Size + (Footer ? 10 : 0); }
};

TId3Header ParseId3Header(std::string_view bytes) {
    TId3Header header;
    const std::uint8_t major = Byte(bytes, 3);
    // Byte 3 is the major version: 0, 1 and 2 read as the version 2.2 layout, 3 as 2.3, and
    // anything above 3 as 2.4.
    header.Version = major < 3 ? 2 : major == 3 ? 3 : 4;
    const std::uint8_t flags = Byte(bytes, 5);
    header.Unsynchronised = (flags & 0x80) != 0;
    header.Extended = (flags & 0x40) != 0;
    header.Footer = (flags & 0x10) != 0;
    for (std::size_t i = 6; i < 10; ++i) {
        // A size byte with its high bit set leaves Size at 0. ReadId3v2 then reads no frames, but
        // Complete still counts the 10 header bytes.
        if (Byte(bytes, i) >= 0x80) return header;  // a size byte out of range: no frames
    }
    // Four synchsafe bytes, 28 bits in all: 00 00 02 01 gives 2 << 7 | 1 = 257.
    header.Size = (static_cast<std::uint32_t>(Byte(bytes, 6)) << 21) |
                  (static_cast<std::uint32_t>(Byte(bytes, 7)) << 14) |
                  (static_cast<std::uint32_t>(Byte(bytes, 8)) << 7) | Byte(bytes, 9);
    return header;
}

// Removes the zero byte that unsynchronisation put after every 0xFF.
std::string Resynchronise(std::string_view data) {
    // Only the zero directly after an 0xFF is dropped: FF 00 E0 becomes FF E0, and FF 00 00
    // becomes FF 00. A final 0xFF is kept.
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += data[i];
        if (static_cast<std::uint8_t>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0) {
            ++i;
        }
    }
    return out;
}

bool IsFrameIdText(std::string_view id) {
    // Four upper-case letters or digits. Frame uses this to tell whether a candidate size lands on
    // the next frame's name.
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// The version 2.4 name of a version 2.2 frame, for the frames the application reads.
std::string_view FromVersion22(std::string_view id) {
    // TYE and TRD both map to TDRC, so the year comes from whichever of them comes first in the
    // tag (Take fills Year only from the first frame of a name).
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"COM", "COMM"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
        {"TCP", "TCMP"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TPA", "TPOS"}, {"TRD", "TDRC"},
        {"TRK", "TRCK"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TXX", "TXXX"}, {"TYE", "TDRC"},
        {"ULT", "USLT"}, {"GP1", "GRP1"}, {"MVN", "MVNM"}, {"MVI", "MVIN"}, {"WFD", "WFED"},
        {"TT3", "TIT3"}, {"TOR", "TDOR"}, {"TDR", "TDRL"}};
    for (const auto& [old, current] : kNames) {
        if (id == old) return current;
    }
    return id;  // a frame the application does not read: named as it is
}

// The bytes of a tag after its header: in memory, or read from the file where they lie, so that
// the frames not read (a cover picture) are never read from the file.
class TTagBytes {
public:
    // The memory form: At returns views into `data`, which must outlive this object.
    explicit TTagBytes(std::string_view data) : FData(data), FSize(data.size()) {}
    // The source form: At reads through the source at `start`, so only the bytes asked for are
    // fetched.
    TTagBytes(TMediaSource& source, std::uint64_t start, std::size_t size)
        : FSource(&source), FStart(start), FSize(size) {}

    [[nodiscard]] std::size_t Size() const noexcept { return FSize; }
    // Up to `length` bytes at `at` (fewer at the tag's end); valid until the next call.
    [[nodiscard]] std::string_view At(std::size_t at, std::size_t length) {
        if (at >= FSize) return {};
        length = std::min(length, FSize - at);
        if (FSource == nullptr) return FData.substr(at, length);
        // A view from the source may be overwritten by the next read. That is why Frame copies the
        // frame header into a string before it calls At again.
        return FSource->Bytes(FStart + at, length);
    }

private:
    TMediaSource* FSource = nullptr;
    std::uint64_t FStart = 0;
    std::string_view FData;
    std::size_t FSize = 0;
};

class TId3v2Reader {
public:
    // The reader holds references to `header` and `tag`, so both must outlive it; ReadId3v2 keeps
    // both alive for the whole parse.
    TId3v2Reader(const TId3Header& header, TTagValues& tag, bool lyricsOnly)
        : FHeader(header), FTag(tag), FLyricsOnly(lyricsOnly) {}

    // Reads the frames of the tag (what follows its header).
    void Parse(TTagBytes tag) {
        // Declared outside the if: `tag` may be changed to view this string, so the string must
        // live until the loop is done.
        std::string resynchronised;
        if (FHeader.Unsynchronised && FHeader.Version <= 3) {
            // The whole tag was unsynchronised: undone before a frame can be found.
            resynchronised = Resynchronise(tag.At(0, tag.Size()));
            tag = TTagBytes(resynchronised);
        }
        std::size_t position = 0;
        std::size_t length = tag.Size();
        if (FHeader.Extended) {
            // The extended header is skipped by its own stated size. A size larger than the tag is
            // ignored, and the frames are then searched from the start.
            const std::uint32_t extended = Synchsafe(tag.At(0, 4), 0);
            if (extended <= tag.Size()) {
                position += extended;
                length -= extended;
            }
        }
        if (FHeader.Footer && length >= 10) length -= 10;
        const std::size_t headerSize = FHeader.Version == 2 ? 6 : 10;
        // A frame needs more than a frame header's bytes left. A zero byte where a frame name
        // should begin is taken as padding and ends the frames.
        while (position + headerSize < length) {
            if (tag.At(position, 1) == std::string_view("\0", 1)) break;  // padding
            const std::optional<std::size_t> size = Frame(tag, position);
            if (!size) break;  // a frame that cannot be read ends the tag
            // Frame returns the size of the frame's body, so the frame header's length is added to
            // reach the next frame.
            position += *size + headerSize;
        }
        Finish();
    }

private:
    // Reads the frame at `position` of `tag`; its size, or nothing when it cannot be read.
    std::optional<std::size_t> Frame(TTagBytes& tag, std::size_t position) {
        const int version = FHeader.Version;
        const std::size_t headerSize = version == 2 ? 6 : 10;
        // Counted to the tag's end, not to `length`. The size checks and the name look-ahead can
        // therefore see bytes that the loop itself would not enter.
        const std::size_t remaining = tag.Size() - position;
        // A copy, because the look-ahead in nameAt calls At again, and with a source that can
        // overwrite the view At returned.
        const std::string header(tag.At(position, headerSize));
        if (header.size() < headerSize) return std::nullopt;
        // Whether a frame name begins `offset` bytes after this frame's start.
        const auto nameAt = [&](std::size_t offset) {
            return offset < remaining && IsFrameIdText(tag.At(position + offset, 4));
        };
        std::string id = header.substr(0, version == 2 ? 3 : 4);
        std::uint32_t size = 0;
        bool compressed = false, encrypted = false, unsynchronised = false, lengthGiven = false;
        if (version == 2) {
            // Version 2.2 has a 6-byte header: a 3-character name and a 3-byte big-endian size,
            // and no flags.
            size = Be(header, 3, 3);
        } else if (version == 3) {
            // Version 2.3 uses a plain 4-byte size; its flag byte 9 marks compression (0x80) and
            // encryption (0x40).
            size = Be(header, 4);
            compressed = (Byte(header, 9) & 0x80) != 0;
            encrypted = (Byte(header, 9) & 0x40) != 0;
        } else {
            size = Synchsafe(header, 4);
            // Some writers put plain sizes in version 2.4 frames: take the size that leads to
            // the next frame.
            if (size > 127 && !nameAt(std::size_t{size} + 10)) {
                const std::uint32_t plain = Be(header, 4);
                if (nameAt(std::size_t{plain} + 10)) size = plain;
            }
            compressed = (Byte(header, 9) & 0x08) != 0;
            encrypted = (Byte(header, 9) & 0x04) != 0;
            unsynchronised = (Byte(header, 9) & 0x02) != 0;
            lengthGiven = (Byte(header, 9) & 0x01) != 0;
        }
        // A zero size, a body no larger than the 4-byte data length it claims to carry, or a body
        // past the tag's end all end the frames.
        if (size <= (lengthGiven ? 4U : 0U) || size > remaining) return std::nullopt;
        // A three-character name padded with NUL. It is renamed through the version 2.2 table and
        // then handled as a version 2.3 frame.
        if (version == 3 && id[3] == '\0') {
            // Version 2.2 frames in a version 2.3 tag, as one application writes them.
            id = std::string(FromVersion22(id.substr(0, 3)));
        }
        // A name with other characters is taken as the end of the frames, not as a frame to skip.
        if (!std::all_of(id.begin(), id.end(),
                         [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); })) {
            return std::nullopt;
        }
        // An encrypted frame is skipped by its size, and reading goes on with the next frame.
        if (encrypted) return size;  // not readable: passed over
        if (version == 2) {
            static constexpr std::string_view kDropped[] = {"CRM", "EQU", "LNK", "RVA",
                                                            "TIM", "TSI", "TDA"};
            if (IsAnyOf(id, kDropped)) {
                return size;  // a frame later versions dropped: passed over
            }
            id = std::string(FromVersion22(id));
        } else if (version == 3) {
            static constexpr std::string_view kDropped[] = {"EQUA", "RVAD", "TIME",
                                                            "TRDA", "TSIZ", "TDAT"};
            if (IsAnyOf(id, kDropped)) {
                return size;
            }
            // The version 2.3 date frames take their 2.4 names, so Take knows each value under one
            // name only.
            if (IsId(id, "TYER")) id = "TDRC";
            if (IsId(id, "TORY")) id = "TDOR";
        } else if (IsId(id, "TRDC")) {
            id = "TDRC";
        }
        // Unwanted frames, such as pictures, are passed over by size without reading their body.
        if (!Wanted(id)) return size;
        // With lyricsOnly set, only lyrics frames and user text frames (which may carry a LYRICS
        // key) are decoded.
        if (FLyricsOnly && !IsId(id, "USLT") && !IsId(id, "TXXX")) return size;

        // The fields as they stand in the tag, unless they must be undone first.
        std::string_view body = tag.At(position + headerSize, size);
        std::string resynchronised;
        // For version 2.4 unsynchronisation is undone frame by frame, from the tag's flag or the
        // frame's own flag. Parse has already undone it for earlier versions.
        if (version > 3 && (FHeader.Unsynchronised || unsynchronised)) {
            resynchronised = Resynchronise(body);
            body = resynchronised;
        }
        std::string inflated;
        std::string_view fields = body;
        // A 4-byte synchsafe data length comes first. A compressed body is inflated from what
        // follows it. Otherwise the fields are what follows, cut to that length.
        if (compressed || lengthGiven) {
            const std::uint32_t length = Synchsafe(body, 0);
            if (compressed) {
                // A compressed frame with nothing after its length is skipped.
                if (body.size() <= 4) return size;
                inflated = Inflate(body.substr(4), length);
                fields = inflated;
            } else {
                fields = body.substr(std::min<std::size_t>(4, body.size()), length);
            }
        }
        Take(id, fields);
        return size;
    }

    static bool Wanted(std::string_view id) {
        // `id` is never empty here: it has at least three characters from the frame header.
        return id.front() == 'T' || IsId(id, "COMM") || IsId(id, "USLT") || IsId(id, "GRP1") ||
               IsId(id, "MVNM") || IsId(id, "MVIN") || IsId(id, "WFED");
    }

    // Inflates a zlib stream, chunk by chunk, until its end. A stream that is corrupt or stops
    // short gives an empty text instead of partial output.
    static std::string Inflate(std::string_view data, std::uint32_t expected) {
        std::string out;
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) return out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        // The chunk is the expected length held between 1 KiB and 1 MiB. A wrong expected length
        // only changes how many rounds the loop takes.
        std::string chunk(std::min<std::size_t>(std::max<std::uint32_t>(expected, 1024), 1 << 20),
                          '\0');
        int result = Z_OK;
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = static_cast<uInt>(chunk.size());
            result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) break;
            out.append(chunk.data(), chunk.size() - stream.avail_out);
        }
        inflateEnd(&stream);
        return result == Z_STREAM_END || result == Z_OK ? out : std::string();
    }

    // The values of a text frame: its fields split at the delimiter, empty ones dropped (but the
    // first of TXXX, its description), UTF-16 fields without a byte order mark taking the first
    // field's.
    static std::vector<std::string> TextValues(std::string_view fields, bool userFrame) {
        // Example: Latin-1 bytes 00 "Rock" 00 "Pop" 00 give "Rock" and "Pop". A frame under two
        // bytes has no values.
        std::vector<std::string> values;
        if (fields.size() < 2) return values;
        const TEncoding encoding = EncodingOf(Byte(fields, 0));
        std::size_t length = fields.size() - 1;
        while (length > 0 && fields[length] == '\0') --length;
        const std::size_t width = IsSingleByte(encoding) ? 1 : 2;
        while (length % width != 0) ++length;
        const std::vector<std::string_view> pieces =
            SplitFields(fields.substr(1, length), encoding);
        std::uint16_t firstMark = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Empty fields are dropped, except the first field of a user text frame: that is its
            // description and must keep position 0.
            if (pieces[i].empty() && !(i == 0 && userFrame)) continue;
            TEncoding pieceEncoding = encoding;
            // Only the first field carries a byte order mark in some tags. A later field without
            // one takes the first field's byte order, since Decode gives "" for encoding 1 without
            // a mark.
            if (encoding == TEncoding::Utf16) {
                const auto mark = static_cast<std::uint16_t>(Be(pieces[i], 0, 2));
                if (i == 0) {
                    firstMark = mark;
                } else if (mark != 0xFEFF && mark != 0xFFFE) {
                    if (firstMark == 0xFEFF) pieceEncoding = TEncoding::Utf16Be;
                    if (firstMark == 0xFFFE) pieceEncoding = TEncoding::Utf16Le;
                }
            }
            values.push_back(Decode(pieces[i], pieceEncoding));
        }
        return values;
    }

    // A comment or lyrics frame: encoding, language, description and text.
    static std::optional<std::pair<std::string, std::string>> DescribedText(
        std::string_view fields) {
        // Byte 0 is the encoding and bytes 1 to 3 the language; the rest splits once into
        // description and text. Every path returns a pair, with empty strings for short or
        // undelimited frames, so Take can dereference the result.
        if (fields.size() < 5) return std::pair<std::string, std::string>();
        const TEncoding encoding = EncodingOf(Byte(fields, 0));
        const std::vector<std::string_view> pieces = SplitFields(fields.substr(4), encoding, 2);
        if (pieces.size() != 2) return std::pair<std::string, std::string>();
        // Both halves use the frame's encoding; in UTF-16 each half needs its own byte order mark.
        return std::pair{Decode(pieces[0], encoding), Decode(pieces[1], encoding)};
    }

    void Take(const std::string& id, std::string_view fields) {
        if (IsId(id, "COMM")) {
            const auto text = DescribedText(fields);
            // Every comment is kept; Finish chooses one once all frames are read.
            FComments.push_back(*text);
            return;
        }
        if (IsId(id, "USLT")) {
            const auto text = DescribedText(fields);
            const std::string key = Upper(text->first);
            // Only lyrics whose description is empty or "LYRICS" in any case count. Add keeps the
            // first of them.
            if (key.empty() || key == "LYRICS") FTag.Add(TTagProperty::Lyrics, text->second);
            return;
        }
        const bool user = IsId(id, "TXXX");
        std::vector<std::string> values = TextValues(fields, user);
        // The genre numbers written in parentheses are split out first, so the Genre text and
        // later frames both see plain fields.
        if (IsId(id, "TCON")) values = GenreFields(values);
        if (user) {
            TTagProperty property{};
            // The description, upper-cased, must be a known property key; the values after it are
            // added to that property. Example: TXXX "lyrics", "la la" adds Lyrics "la la". Unknown
            // descriptions are dropped.
            if (values.empty() || !TagPropertyOfKey(Upper(values.front()), property)) return;
            for (std::size_t i = 1; i < values.size(); ++i) FTag.Add(property, values[i]);
            return;
        }
        // The first frame of each name gives the basic fields.
        if (std::find(FSeen.begin(), FSeen.end(), id) != FSeen.end()) {
            AddProperty(id, values);
            return;
        }
        FSeen.push_back(id);
        if (IsId(id, "TIT2")) FTag.Title = Join(values, " ");
        if (IsId(id, "TPE1")) FTag.Artist = Join(values, " ");
        if (IsId(id, "TALB")) FTag.Album = Join(values, " ");
        if (IsId(id, "TDRC")) {
            // Only the first four characters count: "2004-05-01" gives 2004, and an empty frame
            // gives 0.
            FTag.Year = static_cast<std::uint32_t>(LeadingInt(Join(values, " ").substr(0, 4)));
        }
        if (IsId(id, "TRCK"))
            FTag.Track = static_cast<std::uint32_t>(LeadingInt(Join(values, " ")));
        if (IsId(id, "TCON")) FTag.Genre = GenreText(values);
        AddProperty(id, values);
    }

    void AddProperty(const std::string& id, const std::vector<std::string>& values) {
        // Frames that map to properties. Mark records the property as present even when the frame
        // has no values left after decoding.
        static constexpr std::pair<std::string_view, TTagProperty> kKeys[] = {
            {"TPE2", TTagProperty::AlbumArtist}, {"TCOM", TTagProperty::Composer},
            {"GRP1", TTagProperty::Grouping},    {"TRCK", TTagProperty::TrackNumber},
            {"TPOS", TTagProperty::DiscNumber},  {"TBPM", TTagProperty::Bpm},
            {"TCMP", TTagProperty::Compilation}};
        for (const auto& [frame, property] : kKeys) {
            if (id != frame) continue;
            FTag.Mark(property);
            for (const std::string& value : values) FTag.Add(property, value);
        }
    }

    // The fields of a genre frame as version 2.3 writers put them, "(17)(4)Disco": each number in
    // parentheses (unless the text after it is its name), then the text.
    static std::vector<std::string> GenreFields(const std::vector<std::string>& values) {
        // Example "(17)(4)Disco": code 17 is kept, because genre 17 ("Rock") is not the remaining
        // text "(4)Disco". Code 4 names "Disco", which equals what follows, so it is dropped. The
        // fields are "17" and "Disco", and GenreText makes "Rock Disco".
        std::vector<std::string> fields;
        for (std::string value : values) {
            std::size_t close = 0;
            while (value.starts_with('(') && (close = value.find(')', 1)) != std::string::npos) {
                const std::string code = value.substr(1, close - 1);
                value = value.substr(close + 1);
                int number = 0;
                // A number is compared with all the text after its parentheses, so only the last
                // code can match a name. RX and CR are kept as they are.
                if ((WholeInt(code, number) && number >= 0 && number <= 255 &&
                     Id3v1Genre(number) != value) ||
                    code == "RX" || code == "CR") {
                    fields.push_back(code);
                }
            }
            if (!value.empty()) fields.push_back(value);
        }
        return fields;
    }

    // The genre: the fields with numbers named, each name once.
    static std::string GenreText(const std::vector<std::string>& fields) {
        std::vector<std::string> genres;
        for (const std::string& field : fields) {
            if (field.empty()) continue;
            std::string genre = field;
            int number = 0;
            if (WholeInt(field, number) && number >= 0 && number <= 255) {
                genre = std::string(Id3v1Genre(number));
            }
            if (std::find(genres.begin(), genres.end(), genre) == genres.end()) {
                genres.push_back(std::move(genre));
            }
        }
        return Join(genres, " ");
    }

    // Runs after the last frame, when all comments are known.
    void Finish() {
        // The comment: the first one without a description, else the first one.
        for (const auto& [description, text] : FComments) {
            if (description.empty()) {
                FTag.Comment = text;
                return;
            }
        }
        if (!FComments.empty()) FTag.Comment = FComments.front().second;
    }

    const TId3Header& FHeader;
    TTagValues& FTag;
    const bool FLyricsOnly;
    std::vector<std::pair<std::string, std::string>> FComments;
    // Searched linearly; a tag has few distinct frame names.
    std::vector<std::string> FSeen;  // the frame names met so far
};

}  // namespace

// --- TTagValues
// -----------------------------------------------------------------------------------

bool TagPropertyOfKey(std::string_view key, TTagProperty& property) {
    // Keys are upper-case, so callers upper-case before the lookup. An unknown key returns false
    // and leaves `property` unchanged.
    static constexpr std::pair<std::string_view, TTagProperty> kKeys[] = {
        {"ALBUMARTIST", TTagProperty::AlbumArtist},
        {"COMPOSER", TTagProperty::Composer},
        {"GROUPING", TTagProperty::Grouping},
        {"CONTENTGROUP", TTagProperty::ContentGroup},
        {"TRACKNUMBER", TTagProperty::TrackNumber},
        {"DISCNUMBER", TTagProperty::DiscNumber},
        {"BPM", TTagProperty::Bpm},
        {"COMPILATION", TTagProperty::Compilation},
        {"LYRICS", TTagProperty::Lyrics}};
    for (const auto& [name, value] : kKeys) {
        if (key == name) {
            property = value;
            return true;
        }
    }
    return false;
}

// Present records that the property was met; only the first value is kept. A later value, even
// from another frame or format read into the same values, is ignored.
void TTagValues::Add(TTagProperty property, std::string_view value) {
    TProperty& entry = Properties[static_cast<std::size_t>(property)];
    entry.Present = true;
    if (entry.HasValue) return;
    entry.HasValue = true;
    entry.First = value;
}

// Present without a value: the tag names the property but has given no value for it yet.
void TTagValues::Mark(TTagProperty property) {
    Properties[static_cast<std::size_t>(property)].Present = true;
}

bool TTagValues::IsEmpty() const {
    // Only the basic fields count; properties met alone leave the values empty.
    return Title.empty() && Artist.empty() && Album.empty() && Comment.empty() && Genre.empty() &&
           Year == 0 && Track == 0;
}

void TTagValues::AddBasicProperties() {
    // For readers that set Track without adding properties (ID3v1, RIFF INFO), the track number
    // also becomes the TrackNumber property. Add ignores it when a value is already there.
    if (Track != 0) Add(TTagProperty::TrackNumber, std::to_string(Track));
}

// Only empty texts and zero numbers of `into` are filled; properties are not merged. `into` with
// Title "A" and Year 0, merged with Title "B" and Year 1999, gives "A" and 1999.
void MergeTag(TTagValues& into, const TTagValues& from) {
    for (auto [field, other] : {std::pair{&into.Title, &from.Title},
                                {&into.Artist, &from.Artist},
                                {&into.Album, &from.Album},
                                {&into.Comment, &from.Comment},
                                {&into.Genre, &from.Genre}}) {
        if (field->empty()) *field = *other;
    }
    if (into.Year == 0) into.Year = from.Year;
    if (into.Track == 0) into.Track = from.Track;
}

// --- Readers
// --------------------------------------------------------------------------------------

std::uint64_t ReadId3v2(TMediaSource& source, std::uint64_t offset, TTagValues& tag,
                        bool lyricsOnly) {
    // Returns the bytes the tag takes from `offset`, so that a caller can skip to what follows; 0
    // when fewer than 10 bytes can be read.
    const std::string_view head = source.Bytes(offset, 10);
    if (head.size() < 10) return 0;
    const TId3Header header = ParseId3Header(head);
    // A header with an invalid size reads no frames, but the tag still counts as its header.
    if (header.Size != 0) {
        TId3v2Reader(header, tag, lyricsOnly).Parse(TTagBytes(source, offset + 10, header.Size));
    }
    // Tags written again right after this one (by faulty writers) count as part of it.
    std::uint64_t extra = 0;
    // Example: a tag of Size 1000 followed by an "ID3" header of Size 500 returns 1010 + 510 =
    // 1520. The frames of the later tags are not read.
    for (;;) {
        const std::string_view next = source.Bytes(offset + header.Complete() + extra, 10);
        if (next.size() < 10 || !next.starts_with("ID3")) break;
        extra += ParseId3Header(next).Complete();
    }
    return header.Complete() + extra;
}

namespace {

// ID3v1 text: Latin-1 up to its first NUL, without white space at either end.
std::string Id3v1Text(std::string_view bytes) {
    // Example: "Title   " gives "Title", and a field of only spaces gives "". FromLatin1 has
    // already cut the text at its first NUL.
    const std::string text = FromLatin1(bytes);
    constexpr std::string_view kSpace = "\t\n\f\r ";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

void ReadId3v1(std::string_view bytes, TTagValues& tag) {
    // A block under 128 bytes reads nothing. Its first three bytes are skipped; the fields follow
    // at fixed offsets.
    if (bytes.size() < 128) return;
    tag.Title = Id3v1Text(bytes.substr(3, 30));
    tag.Artist = Id3v1Text(bytes.substr(33, 30));
    tag.Album = Id3v1Text(bytes.substr(63, 30));
    tag.Year = static_cast<std::uint32_t>(LeadingInt(Id3v1Text(bytes.substr(93, 4))));
    // A zero at byte 125 and a nonzero byte at 126 mean the last comment bytes hold a track
    // number, so the comment is cut to 28 bytes. A track 0 cannot be told from a comment this way.
    if (bytes[125] == '\0' && bytes[126] != '\0') {
        tag.Comment = Id3v1Text(bytes.substr(97, 28));
        tag.Track = Byte(bytes, 126);
    } else {
        tag.Comment = Id3v1Text(bytes.substr(97, 30));
    }
    // A genre byte past the table gives an empty Genre.
    tag.Genre = std::string(Id3v1Genre(Byte(bytes, 127)));
    tag.AddBasicProperties();
}

std::uint64_t ReadApe(TMediaSource& source, std::uint64_t footer, TTagValues& tag) {
    // The footer is 32 bytes: the tag size (items plus footer) at 12, the item count at 16, and
    // flags at 20, whose high bit means a 32-byte header precedes the items.
    const std::string footerBytes(source.Bytes(footer, 32));
    const std::uint32_t tagSize = Le(footerBytes, 12);
    const std::uint32_t itemCount = Le(footerBytes, 16);
    const bool hasHeader = (Le(footerBytes, 20) & 0x80000000U) != 0;
    // Where the whole tag starts, header included. Example: a footer at 5000 with tagSize 200 and
    // a header gives 5032 - 232 = 4800.
    const std::uint64_t start = footer + 32 - (std::uint64_t{tagSize} + (hasHeader ? 32 : 0));
    // A size that cannot hold items, or that reaches before the file's start, stops the reading;
    // the computed start is still returned.
    if (tagSize <= 32 || tagSize > source.Size() || tagSize > footer + 32) return start;
    // The items end where the footer begins.
    const std::string data(source.Bytes(footer + 32 - tagSize, tagSize - 32));
    if (data.size() < 11) return start;

    // The text items by their key in upper case (a later item replaces an earlier one).
    struct TItem {
        bool Text = false;
        std::vector<std::string> Values;
    };
    std::vector<std::pair<std::string, TItem>> items;
    std::size_t position = 0;
    // Each item is a 4-byte little-endian value length, 4 flag bytes, a NUL-terminated key and the
    // value. The smallest item has 11 bytes (8 + a two-character key + NUL).
    for (std::uint32_t i = 0; i < itemCount && position + 11 <= data.size(); ++i) {
        const std::size_t nul = data.find('\0', position + 8);
        if (nul == std::string::npos) break;
        const std::size_t keyLength = nul - position - 8;
        const std::uint32_t valueLength = Le(data, position);
        const std::string_view key = std::string_view(data).substr(position + 8, keyLength);
        const bool printable = std::all_of(key.begin(), key.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126;
        });
        const std::string upper = Upper(key);
        // Keys of 2 to 255 printable characters are taken, except the reserved ones listed. A
        // rejected item is still stepped over, so the items after it are read.
        if (keyLength >= 2 && keyLength <= 255 && printable && upper != "ID3" && upper != "TAG" &&
            upper != "OGGS" && upper != "MP+") {
            TItem item;
            // Flag bits 1 and 2 both zero mean UTF-8 text. Other items are kept as non-text
            // without values, so they still replace an earlier item of the same key.
            item.Text = ((Le(data, position + 4) >> 1) & 3) == 0;
            if (item.Text) {
                const std::string_view value = std::string_view(data).substr(nul + 1, valueLength);
                std::size_t piece = 0;
                // A value may hold several texts separated by NUL; each decodes as UTF-8, and a
                // broken one gives "".
                for (std::size_t at = 0; at < value.size(); ++at) {
                    if (value[at] != '\0') continue;
                    item.Values.push_back(Decode(value.substr(piece, at - piece), TEncoding::Utf8));
                    piece = at + 1;
                }
                if (piece < value.size()) {
                    item.Values.push_back(Decode(value.substr(piece), TEncoding::Utf8));
                }
            }
            const auto same = std::find_if(items.begin(), items.end(),
                                           [&](const auto& entry) { return entry.first == upper; });
            if (same != items.end()) {
                same->second = std::move(item);
            } else {
                items.emplace_back(upper, std::move(item));
            }
        }
        // The 8 fixed bytes, the key, its NUL and the value. Key "Title" with a 4-byte value takes
        // 5 + 4 + 9 = 18 bytes.
        position += keyLength + valueLength + 9;
    }
    // Sorting by key fixes the order in which properties get their first value. "DISC" sorts
    // before "DISCNUMBER" and "ALBUM ARTIST" before "ALBUMARTIST", so the first of each pair wins
    // through Add.
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto find = [&](std::string_view key) -> const TItem* {
        for (const auto& [name, item] : items) {
            if (name == key) return &item;
        }
        return nullptr;
    };
    // Joins all values of a key; a non-text item gives "".
    const auto values = [&](std::string_view key) {
        const TItem* item = find(key);
        return item == nullptr ? std::string() : Join(item->Values, " ");
    };
    const auto first = [&](std::string_view key) {
        const TItem* item = find(key);
        return item == nullptr || !item->Text || item->Values.empty() ? std::string()
                                                                      : item->Values.front();
    };
    tag.Title = values("TITLE");
    tag.Artist = values("ARTIST");
    tag.Album = values("ALBUM");
    tag.Comment = values("COMMENT");
    tag.Genre = values("GENRE");
    // Only the first text value: "2004-05" gives 2004.
    tag.Year = static_cast<std::uint32_t>(LeadingInt(first("YEAR")));
    tag.Track = static_cast<std::uint32_t>(LeadingInt(first("TRACK")));
    for (const auto& [name, item] : items) {
        if (!item.Text) continue;
        std::string key = name;
        if (key == "TRACK") key = "TRACKNUMBER";
        if (key == "DISC") key = "DISCNUMBER";
        if (key == "ALBUM ARTIST") key = "ALBUMARTIST";
        TTagProperty property{};
        if (!TagPropertyOfKey(key, property)) continue;
        tag.Mark(property);
        for (const std::string& value : item.Values) tag.Add(property, value);
    }
    return start;
}

void ReadXiphComment(std::string_view data, TTagValues& tag) {
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    const auto field = [&](std::string_view key) -> const std::vector<std::string>* {
        for (const auto& [name, values] : fields) {
            if (name == key) return &values;
        }
        return nullptr;
    };
    // The comment starts with a little-endian vendor length and the vendor text, then the number
    // of entries. Each entry is a 4-byte length and "KEY=value".
    std::size_t position = 4 + std::size_t{Le(data, 0)};
    const std::uint32_t count = Le(data, position);
    position += 4;
    // Each entry needs at least 4 bytes, so a count that the data cannot hold stops before any
    // entry is read.
    if (data.size() < 8 || count > (data.size() - 8) / 4) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = Le(data, position);
        position += 4;
        // An entry whose length runs past the data stops the reading; the entries before it are
        // kept.
        if (position > data.size()) break;
        const std::string_view entry = data.substr(position, length);
        position += length;
        if (position > data.size()) break;
        const std::size_t separator = entry.find('=');
        // A key must have at least one character, all of them from 0x20 to 0x7D and none of them
        // '='.
        if (separator == std::string_view::npos || separator < 1) continue;
        const std::string_view key = entry.substr(0, separator);
        const bool validKey = std::all_of(key.begin(), key.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7D &&
                   c != '=';
        });
        if (!validKey) continue;
        const std::string upper = Upper(key);
        if (upper == "METADATA_BLOCK_PICTURE" || upper == "COVERART") continue;
        std::string value = Decode(entry.substr(separator + 1), TEncoding::Utf8);
        // Values that are empty or not valid UTF-8 are dropped. Values of one key, in any case,
        // are grouped in order under its first appearance.
        if (value.empty()) continue;
        auto found = std::find_if(fields.begin(), fields.end(),
                                  [&](const auto& known) { return known.first == upper; });
        if (found == fields.end()) {
            fields.emplace_back(upper, std::vector<std::string>{});
            found = fields.end() - 1;
        }
        found->second.push_back(std::move(value));
    }
    const auto joined = [&](std::string_view key) {
        const auto* values = field(key);
        return values == nullptr ? std::string() : Join(*values, " ");
    };
    const auto number = [&](std::string_view key, std::string_view otherKey) {
        const auto* values = field(key);
        if (values == nullptr) values = field(otherKey);
        // The first value of the key, else of the other key: "03/12" gives 3, and a missing key
        // gives 0.
        return values == nullptr ? 0U : static_cast<std::uint32_t>(LeadingInt(values->front()));
    };
    tag.Title = joined("TITLE");
    tag.Artist = joined("ARTIST");
    tag.Album = joined("ALBUM");
    // DESCRIPTION is used when present, even when COMMENT is also there.
    tag.Comment = field("DESCRIPTION") != nullptr ? joined("DESCRIPTION") : joined("COMMENT");
    tag.Genre = joined("GENRE");
    tag.Year = number("DATE", "YEAR");
    tag.Track = number("TRACKNUMBER", "TRACKNUM");
    for (const auto& [key, values] : fields) {
        TTagProperty property{};
        if (!TagPropertyOfKey(key, property)) continue;
        for (const std::string& value : values) tag.Add(property, value);
    }
}

void ReadRiffInfo(std::string_view data, TTagValues& tag) {
    std::vector<std::pair<std::string, std::string>> fields;
    // The first four bytes are the list type; sub-chunks follow, each a 4-byte id, a 4-byte
    // little-endian size and its data.
    for (std::size_t position = 4; position < data.size();) {
        const std::uint32_t size = Le(data, position + 4);
        // A chunk that claims more bytes than remain ends the list.
        if (data.size() < position + 8 || size > data.size() - position - 8) break;
        const std::string_view id = data.substr(position, 4);
        const bool validId = std::all_of(id.begin(), id.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 127;
        });
        if (validId) {
            // Texts decode as UTF-8, so invalid text reads as "". A later chunk of the same id
            // replaces an earlier one.
            std::string text = Decode(data.substr(position + 8, size), TEncoding::Utf8);
            const auto same = std::find_if(fields.begin(), fields.end(),
                                           [&](const auto& entry) { return entry.first == id; });
            if (same != fields.end()) {
                same->second = std::move(text);
            } else {
                fields.emplace_back(std::string(id), std::move(text));
            }
        }
        // Odd sizes are padded to even: a size of 5 advances 6 + 8 = 14 bytes.
        position += ((std::size_t{size} + 1) & ~std::size_t{1}) + 8;
    }
    const auto get = [&](std::string_view id) {
        for (const auto& [name, text] : fields) {
            if (name == id) return text;
        }
        return std::string();
    };
    tag.Title = get("INAM");
    tag.Artist = get("IART");
    tag.Album = get("IPRD");
    tag.Comment = get("ICMT");
    tag.Genre = get("IGNR");
    tag.Year = static_cast<std::uint32_t>(LeadingInt(get("ICRD")));
    tag.Track = static_cast<std::uint32_t>(LeadingInt(get("IPRT")));
    tag.AddBasicProperties();
}

void ReadMp4Items(std::string_view items, TTagValues& tag) {
    // What each item holds, by its name; a later item of a name replaces an earlier one.
    struct TItem {
        std::vector<std::string> Texts;  // text items
        int First = 0, Second = 0;       // number pairs, numbers and flags
        enum class TKind { Text, Pair, Number, Flag } Kind = TKind::Text;
    };
    std::vector<std::pair<std::string, TItem>> found;
    const auto put = [&](const std::string& name, TItem item) {
        const auto same = std::find_if(found.begin(), found.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        if (same != found.end()) {
            same->second = std::move(item);
        } else {
            found.emplace_back(name, std::move(item));
        }
    };
    for (std::size_t position = 0; position + 8 <= items.size();) {
        // Each atom begins with a 4-byte big-endian length and a 4-byte name. A length of 1 means
        // a 64-bit length after the name (a 16-byte header); 0 means the atom runs to the end.
        std::uint64_t length = Be(items, position);
        const std::size_t header = length == 1 ? 16 : 8;
        if (length == 1)
            length = (std::uint64_t{Be(items, position + 8)} << 32) | Be(items, position + 12);
        if (length == 0) length = items.size() - position;
        // An atom shorter than its own header, or longer than what remains, ends the list.
        if (length < 8 || length > items.size() - position) break;
        const std::string name(items.substr(position + 4, 4));
        const std::string_view atom = items.substr(position, static_cast<std::size_t>(length));
        position += static_cast<std::size_t>(length);
        // The item's "data" atoms: (type, payload).
        std::vector<std::pair<std::uint32_t, std::string_view>> data;
        for (std::size_t at = header; at < atom.size();) {
            const std::uint32_t dataLength = Be(atom, at);
            // Child atoms are read while they are "data" atoms. Each has its type at byte 8 and
            // its payload from byte 16; a length under 16 gives an empty payload.
            if (dataLength < 12) break;
            if (atom.substr(at + 4, 4) != "data") break;
            const std::uint32_t type = Be(atom, at + 8);
            data.emplace_back(type, atom.substr(at + 16, dataLength >= 16 ? dataLength - 16 : 0));
            at += dataLength;
        }
        // The listed item names are not read at all.
        if (name == "----" || name == "covr" || name == "purl" || name == "egid" ||
            name == "plID" || name == "rtng" || name == "tves" || name == "tvsn" ||
            name == "stik" || name == "pgap" || name == "pcst" || name == "hdvd" ||
            name == "shwm" || name == "\xA9mvi" || name == "\xA9mvc") {
            continue;
        }
        if (data.empty()) continue;
        const std::string_view payload = data.front().second;
        TItem item;
        if (name == "trkn" || name == "disk") {
            item.Kind = TItem::TKind::Pair;
            // Two 16-bit numbers at payload offsets 2 and 4. The payload 00 00 00 03 00 0C gives 3
            // and 12, later written as "3/12".
            item.First = static_cast<std::int16_t>(Be(payload, 2, 2));
            item.Second = static_cast<std::int16_t>(Be(payload, 4, 2));
        } else if (name == "cpil") {
            item.Kind = TItem::TKind::Flag;
            // Any nonzero first byte sets the flag.
            item.First = !payload.empty() && payload[0] != '\0' ? 1 : 0;
        } else if (name == "tmpo") {
            item.Kind = TItem::TKind::Number;
            item.First = static_cast<std::int16_t>(Be(payload, 0, 2));
        } else if (name == "gnre") {
            // A 1-based genre number, stored under the name Genre is read from. Payload 00 12 (18)
            // gives table entry 17, "Rock"; 0 or less is dropped. Being stored under that name, it
            // replaces or is replaced by a text genre item.
            const int index = static_cast<std::int16_t>(Be(payload, 0, 2));
            if (index <= 0) continue;
            item.Texts.emplace_back(Id3v1Genre(index - 1));
            put("\xA9gen", std::move(item));
            continue;
        } else {
            for (const auto& [type, bytes] : data) {
                // Only data atoms of type 1 count as text; an item with none is dropped.
                if (type == 1) item.Texts.push_back(Decode(bytes, TEncoding::Utf8));
            }
            if (item.Texts.empty()) continue;
        }
        put(name, std::move(item));
    }

    const auto get = [&](std::string_view name) -> const TItem* {
        for (const auto& [key, item] : found) {
            if (key == name) return &item;
        }
        return nullptr;
    };
    const auto text = [&](std::string_view name, std::string_view separator) {
        const TItem* item = get(name);
        return item == nullptr ? std::string() : Join(item->Texts, separator);
    };
    // Several texts of one item join with ", ", unlike the other readers.
    tag.Title = text("\xA9nam", ", ");
    tag.Artist = text(
        "\xA9"
        "ART",
        ", ");
    tag.Album = text(
        "\xA9"
        "alb",
        ", ");
    tag.Comment = text(
        "\xA9"
        "cmt",
        ", ");
    tag.Genre = text("\xA9gen", ", ");
    tag.Year =
        static_cast<std::uint32_t>(LeadingInt(text("\xA9"
                                                   "day",
                                                   " ")));
    // The track number comes from the first number of the pair item, not from text.
    if (const TItem* track = get("trkn")) tag.Track = static_cast<std::uint32_t>(track->First);

    // Pairs become "n/m", or "n" when the second number is 0; numbers and flags become decimals.
    // Text items are marked and then add each text, the first one winning.
    static constexpr std::pair<std::string_view, TTagProperty> kKeys[] = {
        {"aART", TTagProperty::AlbumArtist}, {"\xA9wrt", TTagProperty::Composer},
        {"\xA9grp", TTagProperty::Grouping}, {"trkn", TTagProperty::TrackNumber},
        {"disk", TTagProperty::DiscNumber},  {"tmpo", TTagProperty::Bpm},
        {"cpil", TTagProperty::Compilation}, {"\xA9lyr", TTagProperty::Lyrics}};
    for (const auto& [name, property] : kKeys) {
        const TItem* item = get(name);
        if (item == nullptr) continue;
        switch (item->Kind) {
            case TItem::TKind::Pair:
                tag.Add(property, std::to_string(item->First) +
                                      (item->Second != 0 ? "/" + std::to_string(item->Second)
                                                         : std::string()));
                break;
            case TItem::TKind::Number:
            case TItem::TKind::Flag:
                tag.Add(property, std::to_string(item->First));
                break;
            case TItem::TKind::Text:
                tag.Mark(property);
                for (const std::string& value : item->Texts) tag.Add(property, value);
                break;
        }
    }
}

std::string_view Id3v1Genre(int index) {
    // An index outside the table gives an empty name. This lookup serves the ID3v1 genre byte, the
    // genre numbers of ID3v2 text, and the MP4 genre number minus one.
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(kGenres)) return {};
    return kGenres[index];
}

}  // namespace lyra::standin
