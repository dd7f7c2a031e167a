// TPlaylist: one playlist of a snapshot as read back from its database (table Playlist). A plain
// record whose fields mirror the columns of Playlist in order and by name. Text is UTF-8. Fields
// Artist to Year_ have columns but are never written by this program, so they read back empty.
// Thread affinity: none (a value). Ownership: the TDal that loaded it.
#pragma once

#include <cstdint>
#include <string>

namespace lyra {

struct TPlaylist {
    std::int32_t ID = 0;
    std::string Name_;
    std::int32_t Index_ = 0;
    std::int32_t SourceID = 0;
    std::int32_t PlaylistID = 0;
    std::int32_t TrackID = 0;
    std::int32_t TrackDatabaseID = 0;
    std::uint32_t Kind = 0;
    std::int32_t Duration = 0;
    bool Shuffle = false;
    double Size_ = 0;
    std::uint32_t SongRepeat = 0;
    std::string Time_;
    bool Visible = false;
    bool Shared = false;
    bool Smart = false;
    std::uint32_t SpecialKind = 0;  // 4 marks a folder
    std::int32_t Parent = 0;        // ID of the parent folder's row; 0 at the top level
    std::string Artist;
    bool Compilation = false;
    std::string Composer;
    std::int32_t DiscCount = 0;
    std::int32_t DiscNumber = 0;
    std::string Genre;
    std::int32_t Year_ = 0;
};

}  // namespace lyra
