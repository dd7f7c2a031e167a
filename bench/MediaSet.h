// Media files for the benchmarks, made deterministically from a seed so that every run measures the
// same bytes: MP3 with and without an ID3v2 tag (constant-bitrate frames with an "Info" header,
// some with lyrics and a cover picture, an ID3v1 tag at the end), AAC in an MP4 container (the
// "moov" atom before or after the audio, tags in "ilst"), WAV (a LIST/INFO chunk, some with an
// "id3 " chunk), and random bytes that no tag reader can make sense of (a damaged file, or a kind
// the reader does not know). The audio itself is random bytes inside valid frames and atoms: what
// the tags and containers say is real, what they hold is not sound.
// Thread affinity: any. Ownership: values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lyra::bench {

enum class TMediaKind {
    Mp3WithId3v2,  // ID3v2.3 tag (lyrics in one file in ten, a cover in every other), frames, ID3v1
    Mp3Plain,      // frames only, an ID3v1 tag at the end of every other file
    M4a,           // ftyp, moov (ilst tags) and mdat; moov after mdat in every other file
    Wav,           // RIFF WAVE: fmt, data, LIST/INFO; an "id3 " chunk in every other file
    Random,        // random bytes
};

// The file name extension of a kind (".mp3", ".m4a", ".wav"; random bytes pose as ".mp3").
[[nodiscard]] const char* Extension(TMediaKind kind);
// What the music application calls a file of this kind.
[[nodiscard]] const char* KindText(TMediaKind kind);

// The tags a generated file carries.
struct TMediaTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    int TrackNumber = 0;
    std::string Lyrics;  // empty: none
};

// The bytes of a file of `kind` of exactly `size` bytes (at least 64 KiB) with `tags`. `number`
// picks the variant (every other file has a cover, moov at the end...) and seeds the random bytes.
[[nodiscard]] std::string MediaBytes(TMediaKind kind, std::size_t size, const TMediaTags& tags,
                                     std::uint64_t number);

// Writes an M4A file of `size` bytes (over 4 GiB is refused) to `path` without holding it in
// memory: the audio first, then the moov atom with `tags`, so that the tags lie past the first
// 2 GiB when the file is larger. The audio is one random block of 1 MiB repeated.
void WriteLargeM4a(const std::filesystem::path& path, std::uint64_t size, const TMediaTags& tags);

// Writes `bytes` to `path` (folders created). Throws std::runtime_error.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace lyra::bench
