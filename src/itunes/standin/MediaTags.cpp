/*
 * Identifies a media file from its first 12 bytes and fills a TMediaFacts with its tags and audio
 * properties. WAV, AIFF, Ogg Vorbis and MP4 are recognised by signature; any other file is read as
 * an optional ID3v2 tag followed by FLAC or, failing that, MPEG audio. Every byte comes through
 * the TMediaSource, and each reader asks only for the places its format keeps tags and stream
 * facts: headers, chunk and atom tables, the end tags, the first and last frames or pages. Only
 * TagsAndAudio fills length, bitrate and sample rate; Lyrics also skips reading the end of the
 * file where it can.
 */
#include "itunes/standin/MediaTags.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "itunes/standin/MediaSource.h"

namespace lyra::standin {

namespace {

// How far the first MPEG frame is looked for after the ID3v2 tag, and the last one before the end
// tags. Encoders put frames right there; a file whose frames are not there is not searched.
constexpr std::uint64_t kFrameSearchBytes = 64 * 1024;
// How much of the end an Ogg file's last page header is looked for in (a page is at most 65,307
// bytes).
constexpr std::size_t kOggTailBytes = 72 * 1024;
// The largest MP4 "moov" atom read (its sample tables grow with the length of the audio).
constexpr std::uint64_t kMaxMoovBytes = 64 * 1024 * 1024;

// Out-of-range reads give 0, so the parsers below can index short or cut-off buffers without
// checking their size first.
std::uint8_t Byte(std::string_view data, std::size_t at) {
    return at < data.size() ? static_cast<std::uint8_t>(data[at]) : 0;
}
// Bytes past the end of `data` are left out, not taken as zero: Be on a 2-byte view with count 4
// gives a 16-bit value.
std::uint64_t Be(std::string_view data, std::size_t at, std::size_t count = 4) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && at + i < data.size(); ++i) {
        value = (value << 8) | Byte(data, at + i);
    }
    return value;
}
// Missing high bytes count as zero here, since each byte is shifted by its own position.
std::uint64_t Le(std::string_view data, std::size_t at, std::size_t count = 4) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && at + i < data.size(); ++i) {
        value |= static_cast<std::uint64_t>(Byte(data, at + i)) << (8 * i);
    }
    return value;
}
// False when `at` lies past the end, where substr would throw; at the very end only an empty
// `what` matches.
bool At(std::string_view data, std::size_t at, std::string_view what) {
    return at <= data.size() && data.substr(at, what.size()) == what;
}

// --- The tags at both ends
// ------------------------------------------------------------------------

// Where the ID3v1 tag starts, if the file ends with one (not the end of an APE footer).
std::optional<std::uint64_t> FindId3v1(TMediaSource& source) {
    const std::uint64_t size = source.Size();
    if (size < 128) return std::nullopt;
    // One 8-byte read at size-131 covers both checks: its bytes 3..5 are the first three of the
    // last 128. For a 1000-byte file it reads 869..876 and wants TAG at 872; files of 128 to 130
    // bytes get only the plain check.
    if (size >= 131) {
        const std::string_view bytes = source.Bytes(size - 131, 8);
        if (At(bytes, 3, "TAG") && bytes != "APETAGEX") return size - 128;
        return std::nullopt;
    }
    if (source.Bytes(size - 128, 3) == "TAG") return size - 128;
    return std::nullopt;
}

// Where an APE footer lies: right before the ID3v1 tag, or at the end.
std::optional<std::uint64_t> FindApeFooter(TMediaSource& source,
                                           std::optional<std::uint64_t> id3v1) {
    // The footer is the 32 bytes ending at `end`, beginning with the APETAGEX preamble.
    const std::uint64_t end = id3v1 ? *id3v1 : source.Size();
    if (end < 32) return std::nullopt;
    if (source.Bytes(end - 32, 8) == "APETAGEX") return end - 32;
    return std::nullopt;
}

// --- MPEG audio
// -----------------------------------------------------------------------------------

struct TFrameHeader {
    bool Valid = false;
    int Version = 0;  // 0: MPEG-1, 1: MPEG-2, 2: MPEG-2.5
    int Layer = 0;
    int Bitrate = 0;  // kbit/s
    int SampleRate = 0;
    int SamplesPerFrame = 0;
    // Bytes in the whole frame, header and padding included: the next frame starts this far on.
    std::uint64_t Length = 0;
};

bool IsFrameSync(std::uint8_t first, std::uint8_t second) {
    // A second byte of 0xFF is refused, so runs of 0xFF filler are not taken for frames.
    return first == 0xFF && second != 0xFF && (second & 0xE0) == 0xE0;
}

// Valid is set only when every field is usable and, with `checkNext`, the following frame agrees;
// a header that fails partway still carries the fields decoded before the failure.
TFrameHeader FrameHeader(TMediaSource& source, std::uint64_t offset, bool checkNext) {
    static constexpr int kBitrates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static constexpr int kSampleRates[3][4] = {
        {44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};
    static constexpr int kSamplesPerFrame[3][2] = {{384, 384}, {1152, 1152}, {1152, 576}};
    static constexpr int kPadding[3] = {4, 1, 1};

    TFrameHeader header;
    const std::string bytes(source.Bytes(offset, 4));
    if (bytes.size() < 4 || !IsFrameSync(Byte(bytes, 0), Byte(bytes, 1))) return header;
    const int versionBits = (Byte(bytes, 1) >> 3) & 3;
    if (versionBits == 1) return header;
    // Version bits 3, 2 and 0 give indices 0, 1 and 2; 1 has no entry in the tables and ends the
    // decode.
    header.Version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    const int layerBits = (Byte(bytes, 1) >> 1) & 3;
    if (layerBits == 0) return header;
    // Layer bits 3, 2 and 1 give layers 1, 2 and 3.
    header.Layer = 4 - layerBits;
    // MPEG-2 and 2.5 share the second row of the bitrate table and the second column of samples
    // per frame.
    const int versionIndex = header.Version == 0 ? 0 : 1;
    const int layerIndex = header.Layer - 1;
    header.Bitrate = kBitrates[versionIndex][layerIndex][(Byte(bytes, 2) >> 4) & 15];
    if (header.Bitrate == 0) return header;
    header.SampleRate = kSampleRates[header.Version][(Byte(bytes, 2) >> 2) & 3];
    if (header.SampleRate == 0) return header;
    header.SamplesPerFrame = kSamplesPerFrame[layerIndex][versionIndex];
    // Samples per frame times kbit/s times 125 (1000 bits to 8-bit bytes) over the rate: 1152 ×
    // 128 × 125 / 44100 gives 417 in integer division, 418 with the padding bit.
    header.Length = static_cast<std::uint64_t>(header.SamplesPerFrame) *
                    static_cast<std::uint64_t>(header.Bitrate) * 125 /
                    static_cast<std::uint64_t>(header.SampleRate);
    // The padding bit adds 4 bytes for layer 1 and 1 byte otherwise.
    if ((Byte(bytes, 2) & 2) != 0)
        header.Length += static_cast<std::uint64_t>(kPadding[layerIndex]);
    if (checkNext) {
        // The next frame must follow right after this one, of the same version, layer and rate.
        const std::string_view next = source.Bytes(offset + header.Length, 4);
        // With no next header inside the file the frame stays not valid, so the file's final frame
        // never passes this check itself; LastFrame therefore reports the start of a checked
        // frame's successor.
        if (next.size() < 4) return header;
        constexpr std::uint64_t kMask = 0xFFFE0C00;
        if ((Be(bytes, 0) & kMask) != (Be(next, 0) & kMask)) return header;
    }
    header.Valid = true;
    return header;
}

// The first frame at or after `from`, looked for up to `limit`.
std::optional<std::uint64_t> NextFrame(TMediaSource& source, std::uint64_t from,
                                       std::uint64_t limit) {
    // Windows of up to 4097 bytes overlap by one byte (`at` moves on by size − 1), so a sync pair
    // split across two windows is still seen.
    for (std::uint64_t at = from; at < limit;) {
        const std::string window(source.Bytes(
            at, static_cast<std::size_t>(std::min<std::uint64_t>(limit - at, 4096) + 1)));
        // Fewer than 2 bytes means the file ended before `limit`.
        if (window.size() < 2) return std::nullopt;
        for (std::size_t i = 0; i + 1 < window.size(); ++i) {
            if (IsFrameSync(Byte(window, i), Byte(window, i + 1)) &&
                FrameHeader(source, at + i, true).Valid) {
                return at + i;
            }
        }
        at += window.size() - 1;
    }
    return std::nullopt;
}

// Where the last frame starts: found as the frame whose successor follows right after it, looked
// for backwards from `end` (the bytes from `end` on count as none) down to `floor`.
std::optional<std::uint64_t> LastFrame(TMediaSource& source, std::uint64_t end,
                                       std::uint64_t floor) {
    if (end <= floor) return std::nullopt;
    // One tail read from `floor` to the end serves this window and every header FrameHeader reads
    // while checking candidates.
    source.HoldTail(static_cast<std::size_t>(source.Size() - floor));
    const std::string window(source.Bytes(floor, static_cast<std::size_t>(end - floor)));
    // Scanning down, the first frame that passes the next-frame check is the one before the last;
    // its end, which is the last frame's start, is returned. The final byte is paired with 0 and
    // so can never match.
    for (std::size_t i = window.size(); i-- > 0;) {
        const std::uint8_t next = i + 1 < window.size() ? Byte(window, i + 1) : 0;
        if (!IsFrameSync(Byte(window, i), next)) continue;
        const TFrameHeader header = FrameHeader(source, floor + i, true);
        if (header.Valid) return floor + i + header.Length;
    }
    return std::nullopt;
}

// Length, bitrate and sample rate of the frames that start after `audioStart` and end before
// `audioEnd`.
void ReadMpegAudio(TMediaSource& source, std::uint64_t audioStart, std::uint64_t audioEnd,
                   TMediaFacts& facts) {
    const std::optional<std::uint64_t> first =
        NextFrame(source, audioStart, std::min(source.Size(), audioStart + kFrameSearchBytes));
    if (!first) return;
    const TFrameHeader header = FrameHeader(source, *first, false);
    // The whole first frame is read, since a VBR header sits inside it.
    const std::string frame(source.Bytes(*first, static_cast<std::size_t>(header.Length)));
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    if (std::size_t at = frame.find("Xing");
        at != std::string::npos || (at = frame.find("Info")) != std::string::npos) {
        // The counts at +8 and +12 are read only when both low flag bits in the byte at +7 are
        // set; otherwise frames stays 0 and the constant-bitrate estimate below is used.
        if (frame.size() >= at + 16 && (Byte(frame, at + 7) & 3) == 3) {
            frames = Be(frame, at + 8);
            bytes = Be(frame, at + 12);
        }
    } else if ((at = frame.find("VBRI")) != std::string::npos && frame.size() >= at + 32) {
        // A VBRI header keeps the frame count at +14 and the byte count at +10.
        frames = Be(frame, at + 14);
        bytes = Be(frame, at + 10);
    }
    if (frames > 0 && bytes > 0 && header.SamplesPerFrame > 0 && header.SampleRate > 0) {
        // 1152 samples at 44100 are 26.122 ms a frame; 1000 frames give 26,122 ms, and 417,959
        // bytes give 3,343,672 bits / 26,122.4 ms, which rounds to 128 kbit/s.
        const double perFrame = header.SamplesPerFrame * 1000.0 / header.SampleRate;
        const double length = perFrame * static_cast<double>(frames);
        facts.LengthMs = static_cast<std::int32_t>(length + 0.5);
        facts.Bitrate = static_cast<std::int32_t>(static_cast<double>(bytes) * 8.0 / length + 0.5);
    } else if (header.Bitrate > 0) {
        // Without counts the first frame's bitrate stands for the whole stream, and the length
        // comes from the bytes between the first frame and the end of the last.
        facts.Bitrate = header.Bitrate;
        const std::uint64_t floor =
            std::max(*first, audioEnd > kFrameSearchBytes ? audioEnd - kFrameSearchBytes : 0);
        const std::optional<std::uint64_t> last = LastFrame(source, audioEnd, floor);
        // Past the stretch looked at, the audio is taken to run to the end tags.
        const std::uint64_t streamEnd =
            last ? *last + FrameHeader(source, *last, false).Length : audioEnd;
        if (streamEnd > *first) {
            // Bits over kbit/s give milliseconds: 1,600,000 bytes at 128 kbit/s are 12,800,000 /
            // 128 = 100,000 ms.
            facts.LengthMs = static_cast<std::int32_t>(
                static_cast<double>(streamEnd - *first) * 8.0 / facts.Bitrate + 0.5);
        }
    }
    // Set whenever a first frame was found, even with no length; with none it stays 0, which
    // ReadMediaFile takes as no playable sound.
    facts.SampleRate = header.SampleRate;
}

void ReadMpeg(TMediaSource& source, bool hasId3v2, TTagValues id3v2, std::uint64_t audioStart,
              TMediaDetail detail, TMediaFacts& facts) {
    facts.Container = TContainer::Mpeg;
    // Valid is set before any frame is looked for, so for a file with no frames only SampleRate
    // tells that no audio was found.
    facts.Valid = true;
    if (detail == TMediaDetail::Lyrics && hasId3v2) {
        // The properties come from the ID3v2 tag: the end of the file is not needed.
        facts.Tags = std::move(id3v2);
        return;
    }
    const bool withAudio = detail == TMediaDetail::TagsAndAudio;
    // One tail read covers the ID3v1 tag and an APE footer right before it.
    source.HoldTail(TMediaSource::kTailBytes);
    const std::optional<std::uint64_t> id3v1 = FindId3v1(source);
    const std::optional<std::uint64_t> apeFooter = FindApeFooter(source, id3v1);
    TTagValues ape, v1;
    std::optional<std::uint64_t> apeStart;
    // ReadApe gives where the APE tag begins; that, not the footer, bounds the audio below.
    if (apeFooter) apeStart = ReadApe(source, *apeFooter, ape);
    if (id3v1) ReadId3v1(source.Bytes(*id3v1, 128), v1);
    // The basic fields from the first tag that has each; the properties from the first tag the
    // file has, whatever it holds.
    const auto properties = hasId3v2    ? id3v2.Properties
                            : apeFooter ? ape.Properties
                                        : v1.Properties;
    // Without an ID3v2 tag the merge starts from an empty tag, so APE fields win over ID3v1 ones.
    facts.Tags = hasId3v2 ? std::move(id3v2) : TTagValues{};
    MergeTag(facts.Tags, ape);
    MergeTag(facts.Tags, v1);
    facts.Tags.Properties = properties;
    if (!withAudio) return;
    // The last frame is looked for before the end tags (leaving out the byte right before them).
    std::uint64_t audioEnd = source.Size();
    if (apeStart) {
        // An APE tag at offset 0 gives an end of 0, and then no length is worked out.
        audioEnd = *apeStart > 0 ? *apeStart - 1 : 0;
    } else if (id3v1) {
        audioEnd = *id3v1 - 1;
    }
    ReadMpegAudio(source, audioStart, audioEnd, facts);
}

// --- FLAC
// -----------------------------------------------------------------------------------------

void ReadFlac(TMediaSource& source, bool hasId3v2, TTagValues id3v2, std::uint64_t flacStart,
              TMediaDetail detail, TMediaFacts& facts) {
    facts.Container = TContainer::Flac;
    const bool withAudio = detail == TMediaDetail::TagsAndAudio;
    std::optional<std::uint64_t> id3v1;
    // Only for Lyrics is the end left unread, and then no ID3v1 tag is merged.
    if (detail != TMediaDetail::Lyrics) {
        source.HoldTail(TMediaSource::kTailBytes);
        id3v1 = FindId3v1(source);
    }
    std::string streamInfo;
    std::string comment;
    // Blocks start after the four-byte fLaC marker; each header is one byte of last-block flag and
    // type, then a 24-bit big-endian length.
    std::uint64_t position = flacStart + 4;
    for (bool first = true;; first = false) {
        const std::string header(source.Bytes(position, 4));
        if (header.size() < 4) return;
        const int type = Byte(header, 0) & 0x7F;
        const bool last = (Byte(header, 0) & 0x80) != 0;
        const std::uint64_t length = Be(header, 1, 3);
        // The first block must be type 0 and only types 1 and 3 may be empty; these failures and a
        // block running past the file end the read with Valid false.
        if (first && type != 0) return;
        if (length == 0 && type != 1 && type != 3) return;
        if (position + 4 + length > source.Size()) return;
        // Only the first block of type 0 and of type 4 is kept.
        if (type == 0 && streamInfo.empty()) streamInfo = source.Bytes(position + 4, length);
        if (type == 4 && comment.empty()) comment = source.Bytes(position + 4, length);
        // After the last block, `position` is where the audio frames begin.
        position += 4 + length;
        if (last) break;
    }
    facts.Valid = true;
    TTagValues xiph, v1;
    if (!comment.empty()) ReadXiphComment(comment, xiph);
    if (id3v1) ReadId3v1(source.Bytes(*id3v1, 128), v1);
    // Each field from the first tag that has it; the properties from the Vorbis comment alone.
    const auto properties = xiph.Properties;
    facts.Tags = std::move(xiph);
    if (hasId3v2) MergeTag(facts.Tags, id3v2);
    MergeTag(facts.Tags, v1);
    facts.Tags.Properties = properties;
    // The fields below end at byte 18 of the stream info.
    if (!withAudio || streamInfo.size() < 18) return;
    // The audio runs from the end of the metadata to the ID3v1 tag or the end of the file.
    const std::uint64_t streamLength = (id3v1 ? *id3v1 : source.Size()) - position;
    // These four bytes hold the rate in their top 20 bits and, in their low 4 bits, the top of the
    // 36-bit sample count whose low 32 bits follow at 14.
    const std::uint64_t flags = Be(streamInfo, 10);
    const auto sampleRate = static_cast<std::int32_t>(flags >> 12);
    const std::uint64_t samples = ((flags & 0xF) << 32) | Be(streamInfo, 14);
    facts.SampleRate = sampleRate;
    if (samples > 0 && sampleRate > 0) {
        // 441,000 samples at 44,100 Hz are 10,000 ms; 2,000,000 audio bytes then give 16,000,000
        // bits / 10,000 ms = 1,600 kbit/s.
        const double length = static_cast<double>(samples) * 1000.0 / sampleRate;
        facts.LengthMs = static_cast<std::int32_t>(length + 0.5);
        facts.Bitrate =
            static_cast<std::int32_t>(static_cast<double>(streamLength) * 8.0 / length + 0.5);
    }
}

// --- Ogg Vorbis
// -----------------------------------------------------------------------------------

struct TOggPage {
    bool Valid = false;
    bool Last = false;  // the last page of its stream
    std::int64_t Granule = 0;
    std::uint64_t Size = 0;              // the header with its segment table, and the data
    std::vector<std::uint64_t> Packets;  // the sizes of the packets (or their parts) it holds
    bool LastComplete = true;            // its last packet ends on this page
};

TOggPage OggPage(TMediaSource& source, std::uint64_t offset) {
    TOggPage page;
    const std::string header(source.Bytes(offset, 27));
    // Any header short of 27 bytes or without OggS leaves the page not valid, which ends the
    // caller's page walk.
    if (header.size() != 27 || !header.starts_with("OggS")) return page;
    // The flag of value 4 in the header-type byte marks the stream's last page.
    page.Last = (Byte(header, 5) & 4) != 0;
    page.Granule = static_cast<std::int64_t>(Le(header, 6, 8));
    const std::size_t segments = Byte(header, 26);
    const std::string table(source.Bytes(offset + 27, segments));
    // A page with no segments is refused.
    if (segments < 1 || table.size() != segments) return page;
    std::uint64_t data = 0;
    std::uint64_t packet = 0;
    // A packet ends at the first lacing value below 255: 255, 255, 10 give one packet of 520; 255,
    // 255 give 510 bytes that go on to the next page, with LastComplete false.
    for (const char c : table) {
        const auto lacing = static_cast<std::uint8_t>(c);
        data += lacing;
        packet += lacing;
        if (lacing < 255) {
            page.Packets.push_back(packet);
            packet = 0;
        }
    }
    page.LastComplete = packet == 0;
    if (!page.LastComplete) page.Packets.push_back(packet);
    page.Size = 27 + segments + data;
    page.Valid = true;
    return page;
}

void ReadOggVorbis(TMediaSource& source, TMediaDetail detail, TMediaFacts& facts) {
    const bool withAudio = detail == TMediaDetail::TagsAndAudio;
    facts.Container = TContainer::OggVorbis;
    // The first three packets (identification, comments, setup), page after page: a packet whose
    // page ends before it does goes on as the first packet of the next page.
    std::array<std::string, 3> packets;
    std::size_t next = 0;  // the number of the next page's first packet
    std::int64_t firstGranule = -1;
    // Pages are walked from the start until the three header packets are complete, a page is not
    // valid, or the stream's last page is reached.
    for (std::uint64_t offset = 0; next < packets.size();) {
        const TOggPage page = OggPage(source, offset);
        if (!page.Valid) break;
        // The first page's granule is the base that the last page's granule is measured from.
        if (firstGranule < 0) firstGranule = page.Granule;
        // The packets fill the end of the page, so their start is the page end minus their sizes.
        std::uint64_t at = offset + page.Size;
        for (const std::uint64_t size : page.Packets) at -= size;
        for (std::size_t i = 0; i < page.Packets.size(); ++i) {
            if (next + i < packets.size()) {
                packets[next + i] += source.Bytes(at, static_cast<std::size_t>(page.Packets[i]));
            }
            at += page.Packets[i];
        }
        // An unfinished last packet is not counted, so the next page's first packet is appended to
        // the same slot.
        next += page.Packets.size() - (page.LastComplete ? 0 : 1);
        offset += page.Size;
        if (page.Last) break;
    }
    // Without a comment packet in second place the file is not taken: Valid stays false.
    if (!packets[1].starts_with("\x03vorbis")) return;
    facts.Valid = true;
    // Skips the packet's 7-byte type and marker.
    ReadXiphComment(std::string_view(packets[1]).substr(7), facts.Tags);
    if (!withAudio) return;
    const std::string& identification = packets[0];
    if (identification.size() < 28 || !identification.starts_with("\x01vorbis")) return;
    // Sample rate at 12, nominal bitrate in bit/s at 20, both little-endian.
    const auto sampleRate = static_cast<std::int32_t>(Le(identification, 12));
    const auto nominal = static_cast<std::int32_t>(Le(identification, 20));
    facts.SampleRate = sampleRate;
    // The last page's position in samples, from the last "OggS" near the end.
    source.HoldTail(kOggTailBytes);
    const std::uint64_t tailStart =
        source.Size() - std::min<std::uint64_t>(source.Size(), kOggTailBytes);
    const std::string tail(
        source.Bytes(tailStart, static_cast<std::size_t>(source.Size() - tailStart)));
    const std::size_t last = tail.rfind("OggS");
    if (last != std::string::npos && firstGranule >= 0 && sampleRate > 0) {
        const TOggPage lastPage = OggPage(source, tailStart + last);
        // An unreadable last page counts as granule 0, so samples is not positive and no length is
        // set.
        const std::int64_t lastGranule = lastPage.Valid ? lastPage.Granule : 0;
        const std::int64_t samples = lastGranule - firstGranule;
        if (lastGranule >= 0 && samples > 0) {
            // A granule of 441,000 over a first of 0 at 44,100 Hz gives 10,000 ms.
            const double length = static_cast<double>(samples) * 1000.0 / sampleRate;
            // The bitrate counts the file's bytes less the three header packets, page headers
            // included.
            std::uint64_t audio = source.Size();
            for (const std::string& packet : packets) {
                audio -= std::min<std::uint64_t>(audio, packet.size());
            }
            facts.LengthMs = static_cast<std::int32_t>(length + 0.5);
            facts.Bitrate =
                static_cast<std::int32_t>(static_cast<double>(audio) * 8.0 / length + 0.5);
        }
    }
    if (facts.Bitrate == 0 && nominal > 0) {
        // Used only when no length-based bitrate was found: 128,000 bit/s give 128.
        facts.Bitrate = static_cast<std::int32_t>(nominal / 1000.0 + 0.5);
    }
}

// --- RIFF (WAV and AIFF)
// --------------------------------------------------------------------------

struct TChunk {
    std::string Name;
    std::uint64_t Offset = 0;  // of its data
    std::uint64_t Size = 0;
    // 1 when a pad byte after odd-sized data was skipped.
    std::uint64_t Padding = 0;
};

bool IsChunkName(std::string_view name) {
    // Four bytes from 32 to 127; anything else ends the chunk list.
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 127;
           });
}

// The chunks after the 12-byte file header, up to the first that is not whole.
std::vector<TChunk> Chunks(TMediaSource& source, bool bigEndian) {
    std::vector<TChunk> chunks;
    std::uint64_t offset = 12;
    while (offset + 8 <= source.Size()) {
        const std::string header(source.Bytes(offset, 8));
        const std::string name = header.substr(0, 4);
        // A 4-byte name and a 32-bit size: big-endian for AIFF, little-endian for WAV.
        const std::uint64_t size = bigEndian ? Be(header, 4) : Le(header, 4);
        if (!IsChunkName(name) || offset + 8 + size > source.Size()) break;
        TChunk chunk{name, offset + 8, size, 0};
        offset = chunk.Offset + size;
        // Data ending at an odd offset, say 1001, is followed by a pad byte only when byte 1001 is
        // zero or bytes 1002..1005 form a chunk name; otherwise the next chunk is taken to start
        // at 1001.
        if (offset % 2 == 1) {
            const std::string_view pad = source.Bytes(offset, 5);
            if (!pad.empty() && (pad[0] == '\0' || IsChunkName(pad.substr(1, 4)))) {
                chunk.Padding = 1;
                ++offset;
            }
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

const TChunk* FirstChunk(const std::vector<TChunk>& chunks, std::string_view name,
                         std::string_view otherName = {}) {
    for (const TChunk& chunk : chunks) {
        // The first chunk under either name; `otherName` lets a name be matched in both cases.
        if (chunk.Name == name || (!otherName.empty() && chunk.Name == otherName)) return &chunk;
    }
    return nullptr;
}

void ReadWav(TMediaSource& source, TMediaDetail detail, TMediaFacts& facts) {
    facts.Container = TContainer::Wav;
    facts.Valid = true;
    const bool withAudio = detail == TMediaDetail::TagsAndAudio;
    const std::vector<TChunk> chunks = Chunks(source, false);
    TTagValues id3v2, info;
    bool hasInfo = false;
    // The id3 chunk's data is an ID3v2 tag, read in place.
    const TChunk* id3 = FirstChunk(chunks, "ID3 ", "id3 ");
    if (id3 != nullptr) {
        (void)ReadId3v2(source, id3->Offset, id3v2, detail == TMediaDetail::Lyrics);
    }
    // An INFO list holds no lyrics.
    for (const TChunk& chunk : chunks) {
        // For Lyrics no INFO list is read.
        if (detail == TMediaDetail::Lyrics) break;
        if (chunk.Name != "LIST" || source.Bytes(chunk.Offset, 4) != "INFO") continue;
        ReadRiffInfo(std::string(source.Bytes(chunk.Offset, static_cast<std::size_t>(chunk.Size))),
                     info);
        hasInfo = true;
        break;
    }
    // The application's tag is the ID3v2 one (an INFO list gives no field of its own); the
    // properties come from the ID3v2 tag, else from the INFO list.
    const auto properties = id3 != nullptr || !hasInfo ? id3v2.Properties : info.Properties;
    facts.Tags = std::move(id3v2);
    facts.Tags.Properties = properties;
    if (!withAudio) return;
    const TChunk* format = FirstChunk(chunks, "fmt ");
    const TChunk* data = FirstChunk(chunks, "data");
    const TChunk* fact = FirstChunk(chunks, "fact");
    const std::string fmt =
        format != nullptr
            ? std::string(
                  source.Bytes(format->Offset,
                               static_cast<std::size_t>(std::min<std::uint64_t>(format->Size, 64))))
            : std::string();
    const std::uint64_t streamLength =
        data != nullptr ? (data->Size + data->Padding) & 0xFFFFFFFF : 0;
    const std::uint64_t totalSamples = fact != nullptr ? Le(source.Bytes(fact->Offset, 4), 0) : 0;
    if (fmt.size() < 16 || streamLength == 0) return;
    const auto formatTag = static_cast<std::int16_t>(Le(fmt, 0, 2));
    // Only format 1 is counted from its byte size; any other format needs the fact chunk's sample
    // count, or no audio properties are set.
    if (formatTag != 1 && totalSamples == 0) return;
    const auto channels = static_cast<std::int16_t>(Le(fmt, 2, 2));
    const auto sampleRate = static_cast<std::uint32_t>(Le(fmt, 4));
    const auto bits = static_cast<std::int16_t>(Le(fmt, 14, 2));
    facts.SampleRate = static_cast<std::int32_t>(sampleRate);
    std::uint64_t frames = 0;
    if (formatTag != 1) {
        frames = totalSamples;
    } else if (channels > 0 && bits > 0) {
        // Two channels of 16 bits take 4 bytes a frame: 1,764,000 bytes are 441,000 frames, 10,000
        // ms at 44,100 Hz, and 14,112,000 bits / 10,000 ms round to 1,411 kbit/s.
        frames = streamLength / static_cast<std::uint64_t>(channels * ((bits + 7) / 8));
    }
    if (frames > 0 && sampleRate > 0) {
        const double length = static_cast<double>(frames) * 1000.0 / sampleRate;
        facts.LengthMs = static_cast<std::int32_t>(length + 0.5);
        facts.Bitrate =
            static_cast<std::int32_t>(static_cast<double>(streamLength) * 8.0 / length + 0.5);
    } else if (const std::uint64_t byteRate = Le(fmt, 8); byteRate > 0) {
        facts.LengthMs = static_cast<std::int32_t>(
            static_cast<double>(streamLength) * 1000.0 / static_cast<double>(byteRate) + 0.5);
        facts.Bitrate =
            static_cast<std::int32_t>(static_cast<double>(byteRate) * 8.0 / 1000.0 + 0.5);
    }
}

// An 80-bit IEEE extended float, big-endian (an AIFF sample rate).
double Float80(std::string_view bytes) {
    const auto exponent = static_cast<int>(Be(bytes, 0, 2) & 0x7FFF);
    const std::uint64_t mantissa = Be(bytes, 2, 8);
    if (exponent == 0 && mantissa == 0) return 0;
    // 44,100 is stored as exponent 16,398 and mantissa 44,100 × 2^48; 2^(16398 − 16383 − 63) =
    // 2^−48 brings it back to 44,100.
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (Byte(bytes, 0) & 0x80) != 0 ? -value : value;
}

void ReadAiff(TMediaSource& source, TMediaDetail detail, TMediaFacts& facts) {
    const bool withAudio = detail == TMediaDetail::TagsAndAudio;
    facts.Container = TContainer::Aiff;
    facts.Valid = true;
    const std::vector<TChunk> chunks = Chunks(source, true);
    // An ID3v2 chunk goes straight into facts.Tags; no other tag is read from an AIFF file.
    if (const TChunk* chunk = FirstChunk(chunks, "ID3 ", "id3 ")) {
        (void)ReadId3v2(source, chunk->Offset, facts.Tags, detail == TMediaDetail::Lyrics);
    }
    if (!withAudio) return;
    const TChunk* common = FirstChunk(chunks, "COMM");
    const TChunk* sound = FirstChunk(chunks, "SSND");
    const std::string comm =
        common != nullptr
            ? std::string(
                  source.Bytes(common->Offset,
                               static_cast<std::size_t>(std::min<std::uint64_t>(common->Size, 64))))
            : std::string();
    const std::uint64_t streamLength =
        sound != nullptr ? (sound->Size + sound->Padding) & 0xFFFFFFFF : 0;
    if (comm.size() < 18 || streamLength == 0) return;
    // The frame count follows the 2-byte channel count; the 10-byte rate starts at 8.
    const std::uint64_t frames = Be(comm, 2);
    const double sampleRate = Float80(std::string_view(comm).substr(8, 10));
    if (sampleRate >= 1.0) facts.SampleRate = static_cast<std::int32_t>(sampleRate + 0.5);
    if (frames > 0 && facts.SampleRate > 0) {
        // The length uses the unrounded rate; SampleRate only gates it.
        const double length = static_cast<double>(frames) * 1000.0 / sampleRate;
        facts.LengthMs = static_cast<std::int32_t>(length + 0.5);
        facts.Bitrate =
            static_cast<std::int32_t>(static_cast<double>(streamLength) * 8.0 / length + 0.5);
    }
}

// --- MP4
// ------------------------------------------------------------------------------------------

// One atom of the tree: where its bytes lie in the buffer that holds it, and its children (for
// the atoms that hold others).
struct TAtom {
    std::string Name;
    std::size_t Offset = 0;  // of its header, in the buffer
    std::uint64_t Length = 0;
    std::vector<TAtom> Children;
};

bool IsContainer(std::string_view name) {
    // Only the atoms listed here are parsed for children; every other atom is a leaf.
    static constexpr std::string_view kContainers[] = {
        "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
    return std::find(std::begin(kContainers), std::end(kContainers), name) != std::end(kContainers);
}

// Parses the atom at `offset` of `buffer` with its children; false when the tree is broken there
// (a header cut off, a size below 8, a name of characters no atom has).
bool ParseAtom(std::string_view buffer, std::size_t offset, TAtom& atom, int depth) {
    atom.Offset = offset;
    // The depth limit bounds the recursion on nested containers.
    if (buffer.size() < offset + 8 || depth > 32) return false;
    atom.Length = Be(buffer, offset);
    std::size_t header = 8;
    // A size of 1 means a 64-bit size after the name and a 16-byte header; a size of 0 means the
    // atom runs to the end of the buffer.
    if (atom.Length == 1) {
        if (buffer.size() < offset + 16) return false;
        atom.Length = Be(buffer, offset + 8, 8);
        if (atom.Length > static_cast<std::uint64_t>(LONG_MAX)) return false;
        header = 16;
    } else if (atom.Length == 0) {
        atom.Length = buffer.size() - offset;
    }
    if (atom.Length < 8) return false;
    atom.Name = std::string(buffer.substr(offset + 4, 4));
    for (const char c : atom.Name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < ' ' || u > '~') && u != 0xA9) return false;
    }
    if (!IsContainer(atom.Name)) return true;
    std::size_t child = offset + header;
    if (atom.Name == "meta") {
        // A full atom (version and flags first), unless a child's name follows at once.
        const std::string_view next = buffer.substr(std::min(buffer.size(), child + 4), 4);
        if (next != "hdlr" && next != "ilst" && next != "mhdr" && next != "ctry" &&
            next != "lang") {
            child += 4;
        }
    } else if (atom.Name == "stsd") {
        // stsd has 8 bytes before its first entry.
        child += 8;
    }
    const std::uint64_t end = offset + atom.Length;
    // Children are parsed back to back; any broken child makes the whole tree broken.
    while (child < end) {
        TAtom& parsed = atom.Children.emplace_back();
        if (!ParseAtom(buffer, child, parsed, depth + 1)) return false;
        child += static_cast<std::size_t>(parsed.Length);
    }
    return true;
}

// Takes the first child with each name in turn; null as soon as one step is missing.
const TAtom* FindAtom(const TAtom& atom, std::initializer_list<std::string_view> path) {
    const TAtom* current = &atom;
    for (const std::string_view name : path) {
        const TAtom* next = nullptr;
        for (const TAtom& child : current->Children) {
            if (child.Name == name) {
                next = &child;
                break;
            }
        }
        if (next == nullptr) return nullptr;
        current = next;
    }
    return current;
}

void ReadMp4(TMediaSource& source, TMediaDetail detail, TMediaFacts& facts) {
    const bool withAudio = detail == TMediaDetail::TagsAndAudio;
    facts.Container = TContainer::Mp4;
    // The top-level atoms, by their headers alone, but for the moov atom, which is read whole.
    std::string moovBytes;
    std::uint64_t mdatLength = 0;
    // Walks the top-level atoms by their headers; a malformed header ends the read with Valid
    // false.
    for (std::uint64_t offset = 0; offset + 8 <= source.Size();) {
        const std::string header(source.Bytes(offset, 16));
        if (header.size() < 8) return;
        std::uint64_t length = Be(header, 0);
        if (length == 1) {
            if (header.size() < 16) return;
            length = Be(header, 8, 8);
            if (length > static_cast<std::uint64_t>(LONG_MAX)) return;
        } else if (length == 0) {
            length = source.Size() - offset;
        }
        if (length < 8) return;
        const std::string_view name = std::string_view(header).substr(4, 4);
        for (const char c : name) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < ' ' || u > '~') && u != 0xA9) return;
        }
        // mdat sizes, headers included, are summed for the bitrate fallback below.
        if (name == "mdat") mdatLength += length;
        if (IsContainer(name)) {
            // Only the first moov atom matters; other top-level containers are checked alike.
            if (length > kMaxMoovBytes) return;
            std::string bytes(source.Bytes(offset, static_cast<std::size_t>(length)));
            TAtom atom;
            if (!ParseAtom(bytes, 0, atom, 0)) return;
            if (name == "moov" && moovBytes.empty()) moovBytes = std::move(bytes);
        }
        offset += length;
    }
    if (moovBytes.empty()) return;
    TAtom moov;
    (void)ParseAtom(moovBytes, 0, moov, 0);
    facts.Valid = true;
    if (const TAtom* ilst = FindAtom(moov, {"udta", "meta", "ilst"})) {
        // The item list starts after a 16-byte header when its size field is 1.
        const std::size_t header = Be(moovBytes, ilst->Offset) == 1 ? 16 : 8;
        ReadMp4Items(std::string_view(moovBytes).substr(
                         ilst->Offset + header, static_cast<std::size_t>(ilst->Length) - header),
                     facts.Tags);
    }
    if (!withAudio) return;
    const auto bytesOf = [&](const TAtom& atom) {
        return std::string_view(moovBytes).substr(atom.Offset,
                                                  static_cast<std::size_t>(atom.Length));
    };
    const TAtom* track = nullptr;
    // The first trak whose handler names sound is used.
    for (const TAtom& child : moov.Children) {
        if (child.Name != "trak") continue;
        const TAtom* handler = FindAtom(child, {"mdia", "hdlr"});
        // A trak without mdia/hdlr ends the audio read; the tags already read are kept.
        if (handler == nullptr) return;
        if (At(bytesOf(*handler), 16, "soun")) {
            track = &child;
            break;
        }
    }
    if (track == nullptr) return;
    const TAtom* mdhd = FindAtom(*track, {"mdia", "mdhd"});
    if (mdhd == nullptr) return;
    const std::string_view header = bytesOf(*mdhd);
    std::uint64_t unit = 0;
    std::uint64_t duration = 0;
    // Version 1 of mdhd carries 64-bit time scale and duration; version 0 carries 32-bit ones.
    if (Byte(header, 8) == 1) {
        if (header.size() < 44) return;
        unit = Be(header, 28, 8);
        duration = Be(header, 36, 8);
    } else {
        if (header.size() < 32) return;
        unit = Be(header, 20);
        duration = Be(header, 24);
    }
    // The signed checks refuse values with the top bit set.
    if (unit > 0 && duration > 0 && static_cast<std::int64_t>(unit) > 0 &&
        static_cast<std::int64_t>(duration) > 0) {
        // A time scale of 44,100 and a duration of 441,000 give 10,000 ms.
        facts.LengthMs = static_cast<std::int32_t>(
            static_cast<double>(duration) * 1000.0 / static_cast<double>(unit) + 0.5);
    }
    const TAtom* stsd = FindAtom(*track, {"mdia", "minf", "stbl", "stsd"});
    if (stsd == nullptr) return;
    const std::string_view data = bytesOf(*stsd);
    if (At(data, 20, "mp4a")) {
        facts.SampleRate = static_cast<std::int32_t>(Be(data, 46));
        if (At(data, 56, "esds") && Byte(data, 64) == 0x03) {
            // The esds descriptors are walked by fixed steps, skipping a three-byte 0x80 run
            // before a descriptor's length where present.
            std::size_t at = 65;
            if (At(data, at, "\x80\x80\x80")) at += 3;
            at += 4;
            if (Byte(data, at) == 0x04) {
                at += 1;
                if (At(data, at, "\x80\x80\x80")) at += 3;
                at += 10;
                const std::uint64_t bitrate = Be(data, at);
                if (bitrate != 0 || facts.LengthMs <= 0) {
                    facts.Bitrate = static_cast<std::int32_t>(
                        (static_cast<double>(bitrate) + 500) / 1000.0 + 0.5);
                } else {
                    // With no bitrate in the descriptor, all mdat bits over the length: 1,600,000
                    // bytes in 100,000 ms give 12,800,000 / 100,000 = 128, truncated.
                    facts.Bitrate = static_cast<std::int32_t>(
                        mdatLength * 8 / static_cast<std::uint64_t>(facts.LengthMs));
                }
            }
        }
    } else if (At(data, 20, "alac") && stsd->Length == 88 && At(data, 56, "alac")) {
        facts.Bitrate = static_cast<std::int32_t>(static_cast<double>(Be(data, 80)) / 1000.0 + 0.5);
        facts.SampleRate = static_cast<std::int32_t>(Be(data, 84));
        if (facts.Bitrate == 0 && facts.LengthMs > 0) {
            // Same mdat fallback as for AAC when the stored bitrate is 0.
            facts.Bitrate = static_cast<std::int32_t>(mdatLength * 8 /
                                                      static_cast<std::uint64_t>(facts.LengthMs));
        }
    }
}

}  // namespace

TMediaFacts ReadMediaFacts(TMediaSource& source, TMediaDetail detail) {
    TMediaFacts facts;
    if (!source.IsOpen()) return facts;
    // Twelve bytes settle the container; a shorter file matches none and falls to the MPEG branch.
    const std::string head(source.Bytes(0, 12));
    if (head.starts_with("RIFF") && At(head, 8, "WAVE")) {
        ReadWav(source, detail, facts);
    } else if (head.starts_with("FORM") && (At(head, 8, "AIFF") || At(head, 8, "AIFC"))) {
        ReadAiff(source, detail, facts);
    } else if (head.starts_with("OggS")) {
        ReadOggVorbis(source, detail, facts);
    } else if (At(head, 4, "ftyp") || At(head, 4, "moov")) {
        ReadMp4(source, detail, facts);
    } else {
        // Everything else: an ID3v2 tag at the start is read first, and what follows it chooses
        // between FLAC and MPEG, MPEG taking any file not recognised.
        TTagValues id3v2;
        const bool hasId3v2 = head.starts_with("ID3");
        const std::uint64_t audioStart =
            hasId3v2 ? ReadId3v2(source, 0, id3v2, detail == TMediaDetail::Lyrics) : 0;
        if (source.Bytes(audioStart, 4) == "fLaC") {
            ReadFlac(source, hasId3v2, std::move(id3v2), audioStart, detail, facts);
        } else {
            ReadMpeg(source, hasId3v2, std::move(id3v2), audioStart, detail, facts);
        }
    }
    return facts;
}

}  // namespace lyra::standin
