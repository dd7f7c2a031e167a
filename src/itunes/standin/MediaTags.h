// What a media file says of itself: the tags the music application shows and its audio
// properties, read from where each container keeps them and nowhere else:
// - MPEG audio (and files of no known container): an ID3v2 tag at the start, an APEv2 and an ID3v1
//   tag at the end; the first frame (searched for in a bounded stretch after the ID3v2 tag), its
//   Xing, Info or VBRI header, and else the last frame (searched for in a bounded stretch before
//   the end tags);
// - MP4 (AAC, Apple Lossless): the atom tree, the "ilst" items, the sound track's mdhd and stsd;
// - FLAC: its metadata blocks (STREAMINFO, the Vorbis comment), an ID3v2 and an ID3v1 tag;
// - Ogg Vorbis: the first three packets and the last page's header;
// - WAV and AIFF: the chunk list, the INFO list and the ID3 chunk, the format and sound chunks.
// The container is known by the file's first bytes, not its name. So a file costs a few small
// reads whatever it holds: a damaged file or one of an unknown kind is never searched through.
// Where a file holds several tags, each basic field (title, artist...) comes from the first tag
// that has it (ID3v2, then APE, then ID3v1; in FLAC the Vorbis comment first), and the other
// properties (lyrics, album artist...) from one tag: the first one the file has (MPEG), the Vorbis
// comment (FLAC), the ID3v2 tag, else the INFO list (WAV, whose basic fields come from its ID3v2
// tag alone): TagLib's rules, which the stand-in followed when it read tags through TagLib.
// Thread affinity: any thread; no state. Ownership: values.
#pragma once

#include <cstdint>

#include "itunes/standin/TagFormats.h"

namespace lyra::standin {

class TMediaSource;

enum class TContainer { Unknown, Mpeg, Mp4, Flac, OggVorbis, Wav, Aiff };

struct TMediaFacts {
    TContainer Container = TContainer::Unknown;
    // False for a file whose container is broken (an MP4 atom of no size, a FLAC file whose first
    // block is not its stream information...): nothing is read from it.
    bool Valid = false;
    TTagValues Tags;
    // Audio properties (when asked for): 0 when not known. A sample rate of 0 means that the file
    // holds no sound the application can play.
    std::int32_t LengthMs = 0;
    std::int32_t Bitrate = 0;  // kbit/s
    std::int32_t SampleRate = 0;
};

// How much of a file is read.
enum class TMediaDetail {
    Lyrics,        // the lyrics alone (only the tag that gives them is read)
    Tags,          // the tags
    TagsAndAudio,  // the tags and the audio properties
};

// Reads what `detail` asks for of `source`.
[[nodiscard]] TMediaFacts ReadMediaFacts(TMediaSource& source, TMediaDetail detail);

}  // namespace lyra::standin
