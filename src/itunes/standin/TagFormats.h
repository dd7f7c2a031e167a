// The tag formats of media files, read from their bytes: ID3v2 (versions 2.2 to 2.4, with
// unsynchronisation, extended headers and compressed frames), ID3v1, APEv2, Vorbis comments,
// RIFF INFO lists and MP4 "ilst" items. Each reader fills a TTagValues with what the music
// application takes from a tag: the basic fields (title, artist, album, comment, genre, year,
// track) and the first value of each property it reads beyond them (album artist, composer,
// grouping, track and disc numbers, BPM, compilation, lyrics), under the rules of TagLib 1.13,
// which the stand-in used before and whose reading its tests compare with this one: which frame
// or item gives a field, how text is decoded (text that is not valid in its encoding reads as
// empty), how numeric genres are named.
//
// Thread affinity: any thread; no state. Ownership: values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lyra::standin {

class TMediaSource;

// The properties the application reads beyond the basic fields, by their key in property maps.
enum class TTagProperty {
    AlbumArtist,   // ALBUMARTIST
    Composer,      // COMPOSER
    Grouping,      // GROUPING
    ContentGroup,  // CONTENTGROUP
    TrackNumber,   // TRACKNUMBER ("3" or "3/12")
    DiscNumber,    // DISCNUMBER
    Bpm,           // BPM
    Compilation,   // COMPILATION ("1" when set)
    Lyrics,        // LYRICS
};
inline constexpr std::size_t kTagPropertyCount = 9;

// The property of `key` (upper case, as property maps hold keys); false when it is none of ours.
[[nodiscard]] bool TagPropertyOfKey(std::string_view key, TTagProperty& property);

// What one tag holds, or the union of several.
struct TTagValues {
    std::string Title, Artist, Album, Comment, Genre;
    std::uint32_t Year = 0;
    std::uint32_t Track = 0;

    // A property as a tag's property map holds it: whether the key is there, and its first value.
    struct TProperty {
        bool Present = false;
        bool HasValue = false;
        std::string First;
    };
    std::array<TProperty, kTagPropertyCount> Properties;

    // Notes that `property` holds `value` after what it held already.
    void Add(TTagProperty property, std::string_view value);
    // Notes that the key of `property` is there, maybe without a value.
    void Mark(TTagProperty property);
    [[nodiscard]] const TProperty& Get(TTagProperty property) const {
        return Properties[static_cast<std::size_t>(property)];
    }
    // No title, artist, album, comment or genre, and year and track 0.
    [[nodiscard]] bool IsEmpty() const;
    // The property map a generic tag gives of its basic fields (TRACKNUMBER from Track).
    void AddBasicProperties();
};

// Fills the basic fields of `into` that it lacks from `from`: a text field that is empty, a number
// that is 0. Tags joined in order of preference this way give the basic fields of their union (the
// properties are not joined: each container takes them from one of its tags).
void MergeTag(TTagValues& into, const TTagValues& from);

// --- Readers ----------------------------------------------------------------------------------

// The ID3v2 tag whose header is at `offset` of `source` (the header's "ID3" has been seen); with
// `lyricsOnly`, only the frames that can give the lyrics. Returns the bytes it takes in the file,
// counting a footer and the duplicate tags that some writers put right after it; 0 when its
// header is not whole.
std::uint64_t ReadId3v2(TMediaSource& source, std::uint64_t offset, TTagValues& tag,
                        bool lyricsOnly = false);
// The 128 bytes of an ID3v1 tag ("TAG" first).
void ReadId3v1(std::string_view bytes, TTagValues& tag);
// The APEv2 tag whose 32-byte footer ("APETAGEX") is at `footer`. Returns where the tag starts
// (its header, when it has one).
std::uint64_t ReadApe(TMediaSource& source, std::uint64_t footer, TTagValues& tag);
// A Vorbis comment block (vendor string, then the fields), as FLAC and Ogg Vorbis hold it.
void ReadXiphComment(std::string_view data, TTagValues& tag);
// The data of a RIFF "LIST" chunk of type "INFO" ("INFO" first).
void ReadRiffInfo(std::string_view data, TTagValues& tag);
// The content of an MP4 "ilst" atom (its items, without the atom's own header).
void ReadMp4Items(std::string_view items, TTagValues& tag);

// The name of ID3v1 genre `index`; empty for an index past the list.
[[nodiscard]] std::string_view Id3v1Genre(int index);

}  // namespace lyra::standin
