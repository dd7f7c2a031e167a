// TTrack: one track of a snapshot as read back from its database (table Track). A plain record: the
// fields mirror the columns of Track one to one, in column order and under the column names, so the
// field order is part of the file format. Text is UTF-8; dates are OLE Automation dates (days since
// 1899-12-30, local time). A new record is all zero, empty and false; a loader overwrites only the
// fields whose column is not NULL. Text fields are TRecordText, which reads like std::string in
// less room: a restore holds every track of the library at once.
// Thread affinity: none (a value). Ownership: the TDal that loaded it.
#pragma once

#include <cstdint>

#include "storage/RecordText.h"

namespace lyra {

struct TTrack {
    std::int32_t ID = 0;
    TRecordText Name_;
    TRecordText Index_;  // the stored integer as decimal text
    std::int32_t SourceID = 0;
    std::int32_t PlaylistID = 0;
    std::int32_t TrackID = 0;
    std::int32_t TrackDatabaseID = 0;
    std::uint32_t Kind = 0;
    TRecordText Album;
    TRecordText Artist;
    std::int32_t BitRate = 0;
    std::int32_t BPM = 0;
    TRecordText Comment;
    bool Compilation = false;
    TRecordText Composer;
    double DateAdded = 0;
    std::int32_t DiscCount = 0;
    std::int32_t DiscNumber = 0;
    std::int32_t Duration = 0;
    bool Enabled = false;
    TRecordText EQ;
    std::int32_t Finish = 0;
    TRecordText Genre;
    TRecordText Grouping;
    TRecordText KindAsString;
    double ModificationDate = 0;
    std::int32_t PlayedCount = 0;
    double PlayedDate = 0;
    std::int32_t PlayOrderIndex = 0;
    std::int32_t Rating = 0;
    std::int32_t SampleRate = 0;
    std::int32_t Size_ = 0;
    std::int32_t Start = 0;
    TRecordText Time_;
    std::int32_t TrackCount = 0;
    std::int32_t TrackNumber = 0;
    std::int32_t VolumeAdjustment = 0;
    std::int32_t Year_ = 0;
    TRecordText Location;
    bool Podcast = false;
    bool RememberBookmark = false;
    bool ExcludeFromShuffle = false;
    TRecordText Lyrics;
    TRecordText Category;
    TRecordText Description;
    TRecordText LongDescription;
    std::int32_t BookmarkTime = 0;
    std::uint32_t VideoKind = 0;
    std::int32_t SkippedCount = 0;
    double SkippedDate = 0;
    bool PartOfGaplessAlbum = false;
    TRecordText AlbumArtist;
    TRecordText Show;
    std::int32_t SeasonNumber = 0;
    TRecordText EpisodeID;
    std::int32_t EpisodeNumber = 0;
    std::int32_t Size64High = 0;
    std::int32_t Size64Low = 0;
    bool Unplayed = false;
    TRecordText SortAlbum;
    TRecordText SortAlbumArtist;
    TRecordText SortArtist;
    TRecordText SortComposer;
    TRecordText SortName;
    TRecordText SortShow;
    std::int32_t AlbumRating = 0;
    std::uint32_t AlbumRatingKind = 0;
    std::uint32_t RatingKind = 0;
    TRecordText URL;
    TRecordText BackupLocation;  // copy's path inside the backup folder, '\' separated; or empty
};

}  // namespace lyra
