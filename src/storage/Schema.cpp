/*
 * Builds the table and index descriptions of the two database files from small column helpers.
 * Each helper fixes a column's type, its stored length and its flags. Each table is made by its
 * Make function and kept in a function-local static, so it is built once, on first use, and every
 * caller gets the same object by reference. TemplateTables picks which of those objects a template
 * holds. Within each column list, the order of the entries is the column order of the file.
 */
#include "storage/Schema.h"

#include <string_view>

namespace lyra {
namespace {

using jet::TColumnDesign;
using jet::TColumnType;
using jet::TIndexDesign;
using jet::TTableDesign;

constexpr std::uint16_t kTextLength = 510;  // Text(255): 255 UTF-16 code units

// Sets only name, type and length; every other field keeps the default of TColumnDesign. The
// wrappers below pass the stored length: 4 for Long, 8 for Double and Date, 1 for Yes/No,
// kTextLength for Text and 0 for Memo.
TColumnDesign Column(std::string name, TColumnType type, std::uint16_t length) {
    TColumnDesign column;
    column.Name = std::move(name);
    column.Type = type;
    column.Length = length;
    return column;
}

// Every table's ID column is made here. It is numbered automatically, marked Required, and indexed
// by PrimaryKey.
TColumnDesign AutoNumber(std::string name) {
    TColumnDesign column = Column(std::move(name), TColumnType::Long, 4);
    column.AutoNumber = true;
    column.Required = true;
    return column;
}
TColumnDesign Long(std::string name) { return Column(std::move(name), TColumnType::Long, 4); }
TColumnDesign Double(std::string name) { return Column(std::move(name), TColumnType::Double, 8); }
TColumnDesign Date(std::string name) { return Column(std::move(name), TColumnType::DateTime, 8); }
// Gives each Yes/No column the default value text "0", on top of the plain column.
TColumnDesign YesNo(std::string name) {
    TColumnDesign column = Column(std::move(name), TColumnType::Boolean, 1);
    column.DefaultValue = "0";
    return column;
}
// Text and Memo columns are compressed unless named otherwise.
TColumnDesign Text(std::string name, bool compressed = true) {
    TColumnDesign column = Column(std::move(name), TColumnType::Text, kTextLength);
    column.Compressed = compressed;
    return column;
}
TColumnDesign Memo(std::string name, bool compressed = true) {
    TColumnDesign column = Column(std::move(name), TColumnType::Memo, 0);
    column.Compressed = compressed;
    return column;
}

// The index named "PrimaryKey" over ID, shared by all five tables. Track's and Backup's second
// index on ID differs from it only in the last flag.
TIndexDesign PrimaryKey() { return {"PrimaryKey", {"ID"}, true, true}; }

// The entries must stay in the field order of TTrack, since readers take "select *" columns by
// position. Comment and Composer are the only Text or Memo columns left uncompressed. The indexes
// are the primary key, a second index on ID, and one on EpisodeID.
TTableDesign MakeTrack() {
    return {
        "Track",
        {AutoNumber("ID"),
         Text("Name_"),
         Long("Index_"),
         Long("SourceID"),
         Long("PlaylistID"),
         Long("TrackID"),
         Long("TrackDatabaseID"),
         Long("Kind"),
         Text("Album"),
         Text("Artist"),
         Long("BitRate"),
         Long("BPM"),
         Memo("Comment", false),
         YesNo("Compilation"),
         Text("Composer", false),
         Date("DateAdded"),
         Long("DiscCount"),
         Long("DiscNumber"),
         Long("Duration"),
         YesNo("Enabled"),
         Text("EQ"),
         Long("Finish"),
         Text("Genre"),
         Text("Grouping"),
         Text("KindAsString"),
         Date("ModificationDate"),
         Long("PlayedCount"),
         Date("PlayedDate"),
         Long("PlayOrderIndex"),
         Long("Rating"),
         Long("SampleRate"),
         Long("Size_"),
         Long("Start"),
         Text("Time_"),
         Long("TrackCount"),
         Long("TrackNumber"),
         Long("VolumeAdjustment"),
         Long("Year_"),
         Text("Location"),
         YesNo("Podcast"),
         YesNo("RememberBookmark"),
         YesNo("ExcludeFromShuffle"),
         Memo("Lyrics"),
         Text("Category"),
         Memo("Description"),
         Memo("LongDescription"),
         Long("BookmarkTime"),
         Long("VideoKind"),
         Long("SkippedCount"),
         Date("SkippedDate"),
         YesNo("PartOfGaplessAlbum"),
         Text("AlbumArtist"),
         Text("Show"),
         Long("SeasonNumber"),
         Text("EpisodeID"),
         Long("EpisodeNumber"),
         Long("Size64High"),
         Long("Size64Low"),
         YesNo("Unplayed"),
         Text("SortAlbum"),
         Text("SortAlbumArtist"),
         Text("SortArtist"),
         Text("SortComposer"),
         Text("SortName"),
         Text("SortShow"),
         Long("AlbumRating"),
         Long("AlbumRatingKind"),
         Long("RatingKind"),
         Memo("URL"),
         Text("BackupLocation")},
        {PrimaryKey(), {"ID", {"ID"}, true, false}, {"EpisodeID", {"EpisodeID"}, false, false}}};
}

// Twenty-five columns in the field order of TPlaylist, indexed only by the primary key.
TTableDesign MakePlaylist() {
    return {"Playlist",
            {AutoNumber("ID"),    Text("Name_"),     Long("Index_"),          Long("SourceID"),
             Long("PlaylistID"),  Long("TrackID"),   Long("TrackDatabaseID"), Long("Kind"),
             Long("Duration"),    YesNo("Shuffle"),  Double("Size_"),         Long("SongRepeat"),
             Text("Time_"),       YesNo("Visible"),  YesNo("Shared"),         YesNo("Smart"),
             Long("SpecialKind"), Long("Parent"),    Text("Artist"),          YesNo("Compilation"),
             Text("Composer"),    Long("DiscCount"), Long("DiscNumber"),      Text("Genre"),
             Long("Year_")},
            {PrimaryKey()}};
}

// Each row pairs a PlaylistID with a TrackID. Besides the primary key, it has a second index on ID
// and one each on PlaylistID and TrackID.
TTableDesign MakePlaylistTrack() {
    return {"PlaylistTrack",
            {AutoNumber("ID"), Long("PlaylistID"), Long("TrackID")},
            {PrimaryKey(),
             {"ID", {"ID"}, false, false},
             {"PlaylistID", {"PlaylistID"}, false, false},
             {"TrackID", {"TrackID"}, false, false}}};
}

// The only table in both templates. Creator and Location are stored uncompressed, and TrackSize is
// a Double rather than a Long.
TTableDesign MakeBackup() {
    return {"Backup",
            {AutoNumber("ID"), Text("Name_"), Date("BackupTime"), Text("Creator", false),
             Long("BackupType"), Text("Location", false), Long("TrackCount"), Double("TrackSize"),
             Long("PlaylistCount")},
            {PrimaryKey(), {"ID", {"ID"}, true, false}}};
}

// One row per media copy of a "DB and Files" backup, written as the copy was made: the Track row
// it belongs to, how many bytes were copied and a checksum of them ("xxh3-64:" and 16 hexadecimal
// digits). A table of our own: readers that know only the tables above pass it by.
TTableDesign MakeCopyChecksum() {
    // Bytes is a Double column, and Checksum is uncompressed text.
    return {"CopyChecksum",
            {AutoNumber("ID"), Long("TrackID"), Double("Bytes"), Text("Checksum", false)},
            {PrimaryKey()}};
}

}  // namespace

// A local static is initialised on the first call, once even when threads race, and lives to the
// end of the program. This is why the pointers TemplateTables hands out stay valid.
const jet::TTableDesign& TrackTableDesign() {
    static const TTableDesign design = MakeTrack();
    return design;
}
const jet::TTableDesign& PlaylistTableDesign() {
    static const TTableDesign design = MakePlaylist();
    return design;
}
const jet::TTableDesign& PlaylistTrackTableDesign() {
    static const TTableDesign design = MakePlaylistTrack();
    return design;
}
const jet::TTableDesign& BackupTableDesign() {
    static const TTableDesign design = MakeBackup();
    return design;
}

const jet::TTableDesign& CopyChecksumTableDesign() {
    static const TTableDesign design = MakeCopyChecksum();
    return design;
}

// Catalog gets Backup alone. Any other kind gets all five tables, with Backup fourth and
// CopyChecksum last.
std::vector<const jet::TTableDesign*> TemplateTables(TTemplate kind) {
    if (kind == TTemplate::Catalog) return {&BackupTableDesign()};
    return {&TrackTableDesign(), &PlaylistTableDesign(), &PlaylistTrackTableDesign(),
            &BackupTableDesign(), &CopyChecksumTableDesign()};
}

// Any kind but Catalog takes the larger size.
std::size_t TemplateFileSize(TTemplate kind) {
    return kind == TTemplate::Catalog ? 233'472 : 327'680;
}

}  // namespace lyra
