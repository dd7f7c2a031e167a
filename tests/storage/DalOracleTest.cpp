// TDal's records against an independent reader: every field of every Track, Playlist and Backup
// row of the snapshot fixture, and every membership, must be what mdb-reader (npm, through
// tools/oracle/dump.mjs) reads from the same columns, NULL read as the field's initial value.
// Skipped with a message when Node.js or the npm package is missing.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "storage/Dal.h"
#include "storage/jet/Dump.h"
#include "storage/jet/Value.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/PathText.h"
#include "text/Unicode.h"

namespace lyra {
namespace {

const std::filesystem::path kOracle = lyra::test::SourceDir() / "tools" / "oracle";
const std::filesystem::path kFixture = lyra::test::Fixture("jet4/snapshot-1k.mdb");

// The row lines mdb-reader prints for `table`, NULL read as the fields' initial values.
std::vector<std::string> OracleRows(const std::string& table) {
    using lyra::test::ShellQuote;
    // Runs dump.mjs under Node on the fixture for one table with NULLs printed as defaults. The
    // two paths are shell-quoted so that folders with spaces stay one argument each. The table
    // name is passed as given.
    const lyra::test::TCommandResult result = lyra::test::RunCommand(
        "node " + ShellQuote(PathToUtf8(kOracle / "dump.mjs")) + " " +
        ShellQuote(PathToUtf8(kFixture)) + " " + table + " --nulls-as-defaults");
    std::vector<std::string> rows;
    // A failed run gives no rows at all. The count assertions in the tests then stop the
    // comparison instead of matching against partial output.
    if (result.ExitCode != 0) return rows;
    for (const std::string& line : lyra::test::Lines(result.Output)) {
        // Only lines beginning with "[" are row lines. Any other output of the script is skipped.
        if (line.starts_with("[")) rows.push_back(line);
    }
    return rows;
}

// One record as a row line of the dump.
class TRow {
public:
    // Each field call first runs Next, which writes "[" before the first value and ", " before
    // every later one. Line then closes the row with "]". For example, Int(1).Text("a") gives [1,
    // "a"]. A row with no fields gives just "]".
    TRow& Text(const std::string& value) {
        Next();
        // The UTF-8 field is converted to UTF-16 and written with jet's JSON string writer, so its
        // quoting and escaping follow jet's dump format.
        jet::WriteJsonString(FOut, Utf8ToUtf16(value));
        return *this;
    }
    TRow& Int(std::int64_t value) {
        Next();
        FOut << value;
        return *this;
    }
    // An enumeration, which the file holds as a signed Long.
    TRow& Enum(std::uint32_t value) { return Int(static_cast<std::int32_t>(value)); }
    TRow& Bool(bool value) {
        Next();
        FOut << (value ? "true" : "false");
        return *this;
    }
    TRow& Double(double value) {
        Next();
        jet::WriteJsonNumber(FOut, value);
        return *this;
    }
    TRow& Date(double days) {
        Next();
        // A date is written in quotes as jet::FormatDateTime renders its day count.
        FOut << '"' << jet::FormatDateTime(days) << '"';
        return *this;
    }
    [[nodiscard]] std::string Line() const { return FOut.str() + "]"; }

private:
    void Next() {
        FOut << (FFirst ? "[" : ", ");
        FFirst = false;
    }
    std::ostringstream FOut;
    bool FFirst = true;
};

// The call order is the column order of the dump's Track rows. Lines are compared as whole
// strings, so a field out of place fails the row.
std::string TrackRow(const TTrack& t) {
    TRow r;
    // Index_ is held as decimal text but stored as an integer. An empty Index_ (a NULL column) is
    // printed as 0 to match --nulls-as-defaults.
    r.Int(t.ID).Text(t.Name_).Int(t.Index_.empty() ? 0 : std::stoll(t.Index_)).Int(t.SourceID);
    r.Int(t.PlaylistID).Int(t.TrackID).Int(t.TrackDatabaseID).Enum(t.Kind).Text(t.Album);
    r.Text(t.Artist).Int(t.BitRate).Int(t.BPM).Text(t.Comment).Bool(t.Compilation);
    r.Text(t.Composer).Date(t.DateAdded).Int(t.DiscCount).Int(t.DiscNumber).Int(t.Duration);
    r.Bool(t.Enabled).Text(t.EQ).Int(t.Finish).Text(t.Genre).Text(t.Grouping);
    r.Text(t.KindAsString).Date(t.ModificationDate).Int(t.PlayedCount).Date(t.PlayedDate);
    r.Int(t.PlayOrderIndex).Int(t.Rating).Int(t.SampleRate).Int(t.Size_).Int(t.Start);
    r.Text(t.Time_).Int(t.TrackCount).Int(t.TrackNumber).Int(t.VolumeAdjustment).Int(t.Year_);
    r.Text(t.Location).Bool(t.Podcast).Bool(t.RememberBookmark).Bool(t.ExcludeFromShuffle);
    r.Text(t.Lyrics).Text(t.Category).Text(t.Description).Text(t.LongDescription);
    r.Int(t.BookmarkTime).Enum(t.VideoKind).Int(t.SkippedCount).Date(t.SkippedDate);
    r.Bool(t.PartOfGaplessAlbum).Text(t.AlbumArtist).Text(t.Show).Int(t.SeasonNumber);
    r.Text(t.EpisodeID).Int(t.EpisodeNumber).Int(t.Size64High).Int(t.Size64Low).Bool(t.Unplayed);
    r.Text(t.SortAlbum).Text(t.SortAlbumArtist).Text(t.SortArtist).Text(t.SortComposer);
    r.Text(t.SortName).Text(t.SortShow).Int(t.AlbumRating).Enum(t.AlbumRatingKind);
    r.Enum(t.RatingKind).Text(t.URL).Text(t.BackupLocation);
    return r.Line();
}

std::string PlaylistRow(const TPlaylist& p) {
    TRow r;
    r.Int(p.ID).Text(p.Name_).Int(p.Index_).Int(p.SourceID).Int(p.PlaylistID).Int(p.TrackID);
    r.Int(p.TrackDatabaseID).Enum(p.Kind).Int(p.Duration).Bool(p.Shuffle).Double(p.Size_);
    r.Enum(p.SongRepeat).Text(p.Time_).Bool(p.Visible).Bool(p.Shared).Bool(p.Smart);
    r.Enum(p.SpecialKind).Int(p.Parent).Text(p.Artist).Bool(p.Compilation).Text(p.Composer);
    r.Int(p.DiscCount).Int(p.DiscNumber).Text(p.Genre).Int(p.Year_);
    return r.Line();
}

std::string BackupRow(const TBackup& b) {
    TRow r;
    r.Int(b.ID).Text(b.Name_).Date(b.BackupTime).Text(b.Creator);
    // The backup type enumeration is printed as its integer value.
    r.Int(static_cast<int>(b.BackupType)).Text(b.Location).Int(b.TrackCount);
    r.Double(b.TrackSize).Int(b.PlaylistCount);
    return r.Line();
}

class DalOracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lyra::test::HaveMdbReader()) {
            // The fixture skips the test, rather than failing it, when the external reader cannot
            // run.
            GTEST_SKIP() << "Node.js or the npm package mdb-reader is missing (run tools/deps.sh)";
        }
    }
};

TEST_F(DalOracle, LoadsEveryFieldAsAnIndependentReaderReadsIt) {
    TDal dal(kFixture);
    dal.Load();
    const std::vector<std::string> tracks = OracleRows("Track");
    // The snapshot fixture holds exactly 1000 Track rows. An empty oracle result stops the test
    // here.
    ASSERT_EQ(tracks.size(), 1000u);
    const auto loaded = dal.GetTracks();
    ASSERT_EQ(loaded.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Rows are compared position by position, so GetTracks must return records in the table's
        // row order. ASSERT ends the test at the first differing row.
        ASSERT_EQ(TrackRow(*loaded[i]), tracks[i]) << "track row " << i;
    }
    std::vector<std::string> playlists;
    // Playlists can only be listed one parent at a time. Walking these parent values therefore
    // gathers every playlist, and a parent missing from the list would leave the gathered rows
    // short of the dump's.
    std::vector<std::int32_t> parents = {0, 145839, 429040};  // the Parent values the file holds
    for (const std::int32_t parent : parents) {
        for (const TPlaylist* playlist : dal.GetPlaylistsByParent(parent)) {
            playlists.push_back(PlaylistRow(*playlist));
        }
    }
    std::vector<std::string> expected = OracleRows("Playlist");
    // Grouping by parent changes the order, so both sides are sorted and compared as sets of
    // lines.
    std::sort(playlists.begin(), playlists.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(playlists, expected);
    const auto backups = dal.LoadBackups();
    ASSERT_EQ(backups.size(), 1u);
    // The file holds a single Backup row, so its one line must equal the whole dump.
    EXPECT_EQ(std::vector<std::string>{BackupRow(backups.front())}, OracleRows("Backup"));
}

TEST_F(DalOracle, ListsEveryPlaylistsTracksInRowOrder) {
    TDal dal(kFixture);
    dal.Load();
    std::map<std::int32_t, std::vector<std::int32_t>> expected;
    for (const std::string& row : OracleRows("PlaylistTrack")) {
        std::int64_t id = 0;
        std::int64_t playlist = 0;
        std::int64_t track = 0;
        // Each PlaylistTrack row line is [id, playlist, track]. The assertion fails if any line
        // does not parse into exactly three integers.
        ASSERT_EQ(std::sscanf(row.c_str(), "[%" SCNd64 ", %" SCNd64 ", %" SCNd64 "]", &id,
                              &playlist, &track),
                  3);
        // Tracks are appended in dump row order within each playlist. That order is the one
        // GetTracksByPlaylist must reproduce.
        expected[static_cast<std::int32_t>(playlist)].push_back(static_cast<std::int32_t>(track));
    }
    // Ten playlists of the fixture have members.
    ASSERT_EQ(expected.size(), 10u);
    for (const auto& [playlist, ids] : expected) {
        std::vector<std::int32_t> loaded;
        for (const TTrack* track : dal.GetTracksByPlaylist(playlist)) loaded.push_back(track->ID);
        EXPECT_EQ(loaded, ids) << "playlist " << playlist;
    }
}

}  // namespace
}  // namespace lyra
