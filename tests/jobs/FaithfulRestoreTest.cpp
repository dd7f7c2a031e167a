// A backup and a restore into the same library bring back what the user had: the details of every
// track that a script may set (and only the files when asked), the names of URL tracks, cloud
// tracks recorded, named and put back into their playlists, built-in and smart playlists left as
// they were. On libraries built here and on real Library XML files whose media are pointed at
// playable copies.
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryXml.h"
#include "jobs/BackupThread.h"
#include "jobs/RestoreThread.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;
using standin::TLibPlaylist;
using standin::TLibrary;
using standin::TLibTrack;

// A value a user keeps in the library besides the file, as text to compare; nothing when the
// value is the application's own (a computed rating), which is not counted.
struct TField {
    const char* Name;
    std::function<std::optional<std::string>(const TLibTrack&)> Value;
};

std::optional<std::string> Date(const std::optional<std::int64_t>& utc) {
    return utc ? std::to_string(*utc) : std::string();
}

const std::vector<TField>& Fields() {
    static const std::vector<TField> fields = {
        {"PlayedCount", [](const TLibTrack& t) { return std::to_string(t.PlayCount); }},
        // A rating the application computed is its own to compute again.
        {"Rating",
         [](const TLibTrack& t) {
             return t.RatingComputed ? std::nullopt : std::optional(std::to_string(t.Rating));
         }},
        {"PlayedDate", [](const TLibTrack& t) { return Date(t.PlayDate); }},
        {"SkippedCount", [](const TLibTrack& t) { return std::to_string(t.SkipCount); }},
        {"SkippedDate", [](const TLibTrack& t) { return Date(t.SkipDate); }},
        {"Comment", [](const TLibTrack& t) { return t.Comment; }},
        {"Enabled", [](const TLibTrack& t) { return std::string(t.Disabled ? "no" : "yes"); }},
        {"AlbumArtist", [](const TLibTrack& t) { return t.AlbumArtist; }},
        {"SortName", [](const TLibTrack& t) { return t.SortName; }},
        {"SortArtist", [](const TLibTrack& t) { return t.SortArtist; }},
        {"SortAlbum", [](const TLibTrack& t) { return t.SortAlbum; }},
        {"SortAlbumArtist", [](const TLibTrack& t) { return t.SortAlbumArtist; }},
        {"BPM", [](const TLibTrack& t) { return std::to_string(t.BPM); }},
        {"Genre", [](const TLibTrack& t) { return t.Genre; }},
        {"Composer", [](const TLibTrack& t) { return t.Composer; }},
        {"Grouping", [](const TLibTrack& t) { return t.Grouping; }},
        {"Year", [](const TLibTrack& t) { return std::to_string(t.Year); }},
        {"TrackNumber", [](const TLibTrack& t) { return std::to_string(t.TrackNumber); }},
        {"DiscNumber", [](const TLibTrack& t) { return std::to_string(t.DiscNumber); }},
        {"Compilation", [](const TLibTrack& t) { return std::string(t.Compilation ? "1" : ""); }},
        {"AlbumRating",
         [](const TLibTrack& t) {
             return t.AlbumRatingComputed ? std::nullopt
                                          : std::optional(std::to_string(t.AlbumRating));
         }},
        {"VolumeAdjustment",
         [](const TLibTrack& t) { return std::to_string(t.VolumeAdjustment * 100 / 255); }},
        {"Show", [](const TLibTrack& t) { return t.Show; }},
        {"EpisodeID", [](const TLibTrack& t) { return t.EpisodeID; }},
        {"VideoKind",
         [](const TLibTrack& t) { return std::to_string(static_cast<int>(t.VideoKind)); }},
    };
    return fields;
}

// Name, artist and album: how a track of the library before is found after.
std::string Key(const TLibTrack& track) {
    return track.Name + "\x1F" + track.Artist + "\x1F" + track.Album;
}

// The library's tracks as they are now (copies: a restore changes and deletes the originals).
std::vector<TLibTrack> TracksOf(TLibrary& library) {
    std::vector<TLibTrack> tracks;
    for (const auto& entry : library.ItemsOf(*library.Master())) tracks.push_back(*entry.Track);
    return tracks;
}

// For each field, how many tracks of `before` have the same value after (tracks matched by name,
// artist and album, the n-th of a key with the n-th), and how many there were.
struct TShare {
    std::size_t Kept = 0;
    std::size_t Total = 0;
    // Of those, the tracks whose value is not what a new track has (a play count, a comment ...).
    std::size_t SetKept = 0;
    std::size_t Set = 0;
    [[nodiscard]] double Percent() const { return Total == 0 ? 100.0 : 100.0 * Kept / Total; }
};
std::map<std::string, TShare> KeptShares(const std::vector<TLibTrack>& before,
                                         const std::vector<TLibTrack>& after) {
    std::map<std::string, std::vector<const TLibTrack*>> found;
    for (const TLibTrack& track : after) found[Key(track)].push_back(&track);
    std::map<std::string, std::size_t> used;
    std::map<std::string, TShare> shares;
    for (const TLibTrack& track : before) {
        const std::string key = Key(track);
        const auto& candidates = found[key];
        const std::size_t n = used[key]++;
        const TLibTrack* match = n < candidates.size() ? candidates[n] : nullptr;
        for (const TField& field : Fields()) {
            const std::optional<std::string> value = field.Value(track);
            TShare& share = shares[field.Name];
            if (!value) continue;
            const bool set = value != field.Value(TLibTrack{});
            const bool kept = match != nullptr && field.Value(*match) == value;
            share.Total += 1;
            share.Kept += kept;
            share.Set += set;
            share.SetKept += set && kept;
        }
    }
    return shares;
}

// A library of tracks carrying what users keep: counts, ratings, dates, comments, a disabled
// track, album artists, sort names, BPM, a TV episode; two streams.
void FillDetailedLibrary(TTestLibrary& library) {
    for (int i = 1; i <= 30; ++i) {
        const std::string n = std::to_string(i);
        auto track = library.AddFile("Song " + n, i % 3 == 0 ? "Both" : "Artist " + n,
                                     "Album " + std::to_string(i % 4), "song" + n + ".mp3");
        track->PlayCount = i * 3;
        track->PlayDate = 1'500'000'000 + i * 86'400;
        track->SkipCount = i % 5;
        if (i % 5 != 0) track->SkipDate = 1'510'000'000 + i * 3'600;
        track->Rating = (i % 6) * 20;
        track->AlbumRating = i % 2 == 0 ? 60 : 0;
        track->Comment = "comment " + n;
        track->Disabled = i == 7;
        track->AlbumArtist = "Album Artist " + std::to_string(i % 4);
        track->SortName = "Sort " + n;
        track->SortArtist = "Sort Artist " + n;
        track->SortAlbum = "Sort Album";
        track->SortAlbumArtist = "Sort Album Artist";
        track->BPM = 90 + i;
        track->Genre = i % 2 == 0 ? "Jazz" : "Rock";
        track->Composer = "Composer " + n;
        track->Grouping = "Group";
        track->Year = 1970 + i;
        track->TrackNumber = i;
        track->TrackCount = 30;
        track->DiscNumber = 1;
        track->DiscCount = 2;
        track->Compilation = i % 10 == 0;
        track->VolumeAdjustment = 51;  // 20 per cent
        track->Bookmarkable = i == 4;
        if (i == 5) {
            track->Show = "A show";
            track->EpisodeID = "S01E05";
            track->Season = 1;
            track->EpisodeOrder = 5;
            track->VideoKind = ITVideoKind::ITVideoKindTVShow;
        }
    }
    auto radio = library.AddUrl("Radio Paradise", "http://stream.example/paradise");
    radio->Genre = "Eclectic";
    radio->Artist = "Radio";
    radio->PlayCount = 12;
    auto podcast = library.AddUrl("Episode 1", "http://feed.example/episode1.mp3");
    podcast->Podcast = true;
    podcast->Album = "A podcast";
    podcast->Description = "The first episode";
}

class FaithfulRestoreTest : public ::testing::Test {
protected:
    FaithfulRestoreTest() : FLibrary(FDir / "media") { TUtility::SetLanguageId(1033); }

    // Backs the library up into a new "DB Only" backup and returns its snapshot file.
    // (The library is the one of the most recent TTestLibrary.)
    fs::path Backup(TRecordingReporter& reporter, const std::string& name = "Sunday") {
        TBackup backup;
        backup.Name_ = name;
        backup.BackupTime = 45000.5;
        backup.BackupType = TBackupType::btDbOnly;
        backup.Location = PathToUtf8(FDir / "Backups" / name);
        TBackupThread job(reporter, backup, FastOptions());
        EXPECT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        return fs::path(backup.Location) / "iTunes.mdb";
    }
    void Restore(const fs::path& snapshot, TRecordingReporter& reporter,
                 TRestoreOptions options = {}) {
        TRestoreThread job(reporter, snapshot, FastOptions(), options);
        EXPECT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        EXPECT_TRUE(reporter.Violations().empty());
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
};

TEST_F(FaithfulRestoreTest, DetailsComeBackAndFilesOnlyGivesTheFilesAlone) {
    FillDetailedLibrary(FLibrary);
    const std::vector<TLibTrack> before = TracksOf(FLibrary.Library());
    TRecordingReporter made;
    const fs::path snapshot = Backup(made);

    TRecordingReporter restored;
    Restore(snapshot, restored);
    // Everything comes back: the restore asks its plain question, without numbers of a loss.
    EXPECT_EQ(restored.Shape(),
              (std::vector<std::string>{"ShowBegin", "ConfirmRestore", "ShowEnd"}));
    EXPECT_FALSE(restored.Forecast().LosesAnything());
    const std::vector<TLibTrack> after = TracksOf(FLibrary.Library());
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [field, share] : KeptShares(before, after)) {
        EXPECT_EQ(share.Kept, share.Total) << field;
    }
    // What a script cannot set is the application's: the date added is the restore's.
    EXPECT_NE(after[0].DateAdded, before[0].DateAdded);
    EXPECT_EQ(after[30].Name, "Radio Paradise");
    EXPECT_EQ(after[31].Description, "The first episode");
    EXPECT_FALSE(after[31].Podcast);  // not writable: the application decides
    EXPECT_EQ(after[3].Bookmarkable, true);
    EXPECT_EQ(after[0].VolumeAdjustment, 51);

    // Without details only the files and addresses come back, as the application reads them.
    TRecordingReporter filesOnly;
    Restore(snapshot, filesOnly, TRestoreOptions{false});
    const std::vector<TLibTrack> bare = TracksOf(FLibrary.Library());
    ASSERT_EQ(bare.size(), before.size());
    EXPECT_EQ(bare[0].PlayCount, 0);
    EXPECT_EQ(bare[0].Comment, "");
    EXPECT_FALSE(bare[6].Disabled);
    EXPECT_EQ(bare[30].Name, "http://stream.example/paradise");
    EXPECT_EQ(KeptShares(before, bare)["PlayedCount"].Kept, 0u);
}

TEST_F(FaithfulRestoreTest, DetailsTheApplicationRefusesAreNamedAndTheRestIsRestored) {
    FillDetailedLibrary(FLibrary);
    TRecordingReporter made;
    const fs::path snapshot = Backup(made);
    // The application keeps play counts locked for two tracks.
    FLibrary.FailCall("IITTrack.SetPlayedCount", 2);
    TRecordingReporter restored;
    Restore(snapshot, restored);
    EXPECT_FALSE(restored.Summary().SkippedAny());
    EXPECT_EQ(restored.Summary().Notes(),
              std::vector<std::string>{"The application refused some details of 2 tracks or "
                                       "playlists, which are restored without them: \"Song 1\", "
                                       "\"Song 2\""});
    const std::vector<TLibTrack> after = TracksOf(FLibrary.Library());
    EXPECT_EQ(after[0].PlayCount, 0);
    EXPECT_EQ(after[0].Comment, "comment 1");
    EXPECT_EQ(after[2].PlayCount, 9);
}

TEST_F(FaithfulRestoreTest, CloudTracksAreRecordedNamedAndPutBackIntoTheirPlaylists) {
    const auto file = FLibrary.AddFile("Here", "A", "B", "here.mp3");
    std::vector<std::shared_ptr<TLibTrack>> cloud;
    for (const char* name : {"Lontano", "Vento", "Mare"}) {
        auto track = std::make_shared<TLibTrack>();
        track->Name = name;
        track->Artist = "Bea Rossi";
        track->Album = "Cielo";
        track->Kind = ITTrackKind::ITTrackKindUnknown;
        track->TrackType = "Remote";
        track->PlayCount = 4;
        FLibrary.Library().AddTrack(track);
        cloud.push_back(track);
    }
    const auto mix = FLibrary.AddPlaylist("Mix");
    for (const auto& track : {cloud[0], file, cloud[1], cloud[2]}) FLibrary.Append(*mix, track);

    TRecordingReporter made;
    const fs::path snapshot = Backup(made);
    // Recorded and counted, and named as what a restore cannot bring back.
    EXPECT_EQ(made.Last().Backup.TrackCount, 4);
    EXPECT_EQ(made.Summary().Tracks, 4);
    const std::vector<std::string> names{"Lontano", "Vento", "Mare"};
    EXPECT_EQ(made.Skipped(TSkipReason::CloudTrack), names);
    EXPECT_EQ(made.Summary().Notes(),
              std::vector<std::string>{"The 3 cloud tracks are recorded in the backup with their "
                                       "details, but a restore cannot bring them back: they have "
                                       "no file on this computer."});

    // One of them has left the library since.
    FLibrary.Library().DeleteTrack(cloud[1]);
    TRecordingReporter restored;
    Restore(snapshot, restored);
    EXPECT_EQ(restored.Summary().Tracks, 1);
    EXPECT_EQ(restored.Skipped(TSkipReason::CloudTrack), names);
    EXPECT_EQ(restored.Summary().Notes(),
              (std::vector<std::string>{
                  "3 cloud tracks: add them again from the application.",
                  "2 of them are still in the library and are back in their playlists."}));
    // The cloud tracks the library still has are the same tracks, in their playlist again.
    EXPECT_FALSE(cloud[0]->Deleted);
    EXPECT_EQ(cloud[0]->PlayCount, 4);
    EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{"Mix: Lontano Here Mare"}));
}

// A library with the application's built-in lists, smart playlists inside folders and plain ones.
void FillPlaylists(TTestLibrary& library) {
    const auto one = library.AddFile("One", "A", "B", "one.mp3");
    const auto two = library.AddFile("Two", "A", "B", "two.mp3");
    auto memos = library.AddPlaylist("Voice Memos");
    memos->DistinguishedKind = 17;
    memos->SpecialKind = standin::SpecialKindOfDistinguished(17);
    auto downloaded = library.AddPlaylist("Downloaded");
    downloaded->DistinguishedKind = 65;
    downloaded->SpecialKind = standin::SpecialKindOfDistinguished(65);
    downloaded->Smart = true;
    library.AddSpecialPlaylist("Music", ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindMusic);
    const auto smartFolder = library.AddPlaylist("Smart things", nullptr, true);
    const auto rated = library.AddPlaylist("Top rated", smartFolder);
    rated->Smart = true;
    const auto nested = library.AddPlaylist("Nested", smartFolder, true);
    const auto recent = library.AddPlaylist("Recent", nested);
    recent->Smart = true;
    const auto plain = library.AddPlaylist("Plain inside", smartFolder);
    library.Append(*plain, two);
    library.Append(*plain, one);
    const auto plainNested = library.AddPlaylist("Plain nested", nested);
    library.Append(*plainNested, two);
    const auto plainFolder = library.AddPlaylist("Plain folder", nullptr, true);
    library.Append(*library.AddPlaylist("Only plain", plainFolder), one);
    plain->Shuffle = true;
    plain->SongRepeat = ITPlaylistRepeatMode::ITPlaylistRepeatModeAll;
}

TEST_F(FaithfulRestoreTest, BuiltInAndSmartPlaylistsStayAndFoldersAreFilledAgain) {
    FillPlaylists(FLibrary);
    const std::vector<std::string> before = FLibrary.Playlists();
    const auto smartFolder = FLibrary.Library().Playlists()[3];
    ASSERT_EQ(smartFolder->Name, "Smart things");
    TRecordingReporter made;
    const fs::path snapshot = Backup(made);
    EXPECT_EQ(made.Last().Backup.PlaylistCount, 8);  // every user playlist but the 3 built-ins

    TRecordingReporter restored;
    Restore(snapshot, restored);
    const std::vector<std::string> after = FLibrary.Playlists();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(std::count(after.begin(), after.end(), "Voice Memos [special]:"), 1);
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
              std::set<std::string>(before.begin(), before.end()));
    // The folder that holds smart playlists is the one the user had, with its smart playlists.
    EXPECT_FALSE(smartFolder->Deleted);
    const auto& lists = FLibrary.Library().Playlists();
    const auto plain = std::find_if(lists.begin(), lists.end(),
                                    [](const auto& p) { return p->Name == "Plain inside"; });
    ASSERT_NE(plain, lists.end());
    EXPECT_EQ((*plain)->Parent, smartFolder);
    EXPECT_TRUE((*plain)->Shuffle);
    EXPECT_EQ((*plain)->SongRepeat, ITPlaylistRepeatMode::ITPlaylistRepeatModeAll);
    EXPECT_FALSE(restored.Summary().SkippedAny());
    EXPECT_TRUE(restored.Summary().Notes().empty());
    EXPECT_EQ(restored.Summary().Playlists, 6);  // the 2 kept folders among them

    // Files only: the playlists come back all the same, without their settings.
    TRecordingReporter bare;
    Restore(snapshot, bare, TRestoreOptions{false});
    const auto again = std::find_if(lists.begin(), lists.end(),
                                    [](const auto& p) { return p->Name == "Plain inside"; });
    ASSERT_NE(again, lists.end());
    EXPECT_FALSE((*again)->Shuffle);
    EXPECT_EQ(FLibrary.Playlists().size(), before.size());
}

TEST_F(FaithfulRestoreTest, ARealLibraryOfSmartPlaylistsInAFolderKeepsEveryOne) {
    TTestLibrary real(
        FDir / "media2",
        standin::LoadLibraryXml(
            SourceDir() / "tests/jobs/data/itunes_smartplaylist__library_onlysmartplaylists.xml"));
    const std::vector<std::string> before = real.Playlists();
    ASSERT_EQ(before.size(), 397u);  // and the library playlist
    TRecordingReporter made;
    const fs::path snapshot = Backup(made);
    TRecordingReporter restored;
    Restore(snapshot, restored);
    const std::vector<std::string> after = real.Playlists();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(std::multiset<std::string>(after.begin(), after.end()),
              std::multiset<std::string>(before.begin(), before.end()));
}

// A real Library XML file whose file tracks are pointed at playable copies (a second of silence
// tagged with the track's name, artist and album), backed up and restored into the same library:
// the share of tracks that keep each value. The figures go to the test's output.
struct TRealCase {
    const char* File;
    std::size_t CloudTracks;
};

TEST_F(FaithfulRestoreTest, RealLibrariesKeepTheirTracksDetails) {
    for (const TRealCase& c : {TRealCase{"libpytunes__Test_Library.xml", 7},
                               TRealCase{"beets__itunes_library_windows.xml", 0}}) {
        SCOPED_TRACE(c.File);
        auto library = standin::LoadLibraryXml(Fixture(std::string("itunes-xml/") + c.File));
        const fs::path media = FDir / "real" / c.File;
        std::size_t n = 0;
        for (const auto& entry : library->ItemsOf(*library->Master())) {
            TLibTrack& track = *entry.Track;
            if (track.Kind != ITTrackKind::ITTrackKindFile) continue;
            const fs::path copy = media / (std::to_string(++n) + ".mp3");
            standin::WriteSilentMp3(copy, track.Name, track.Artist, track.Album);
            library->Relocate(entry.Track, PathToUtf8(copy));
        }
        TTestLibrary real(media, library);
        const std::vector<TLibTrack> before = TracksOf(*library);
        TRecordingReporter made;
        const fs::path snapshot = Backup(made, std::to_string(n));
        // The files alone first, for comparison: what the application reads from them.
        TRecordingReporter bare;
        Restore(snapshot, bare, TRestoreOptions{false});
        std::map<std::string, TShare> filesOnly = KeptShares(before, TracksOf(*library));
        TRecordingReporter restored;
        Restore(snapshot, restored);
        const std::vector<TLibTrack> after = TracksOf(*library);
        EXPECT_EQ(after.size(), before.size());

        std::size_t cloud = 0;
        std::size_t urlNames = 0;
        std::size_t urls = 0;
        std::size_t podcasts = 0;
        std::size_t podcastsKept = 0;
        for (const TLibTrack& track : before) podcasts += track.Podcast;
        for (const TLibTrack& track : after) podcastsKept += track.Podcast;
        for (const TLibTrack& track : before) cloud += track.TrackType == "Remote";
        EXPECT_EQ(cloud, c.CloudTracks);
        std::multiset<std::string> names;
        for (const TLibTrack& track : after) {
            if (track.Kind == ITTrackKind::ITTrackKindURL) names.insert(track.Name);
        }
        for (const TLibTrack& track : before) {
            if (track.Kind != ITTrackKind::ITTrackKindURL) continue;
            ++urls;
            urlNames += names.contains(track.Name);
        }
        EXPECT_EQ(urlNames, urls);
        // Podcast is the application's to set: a podcast file or address it takes as a podcast
        // again only when it knows it as one.
        std::cout << c.File << ": " << before.size() << " tracks (" << cloud << " cloud, " << urls
                  << " URL; URL names kept " << urlNames << "; podcasts " << podcasts << ", after "
                  << podcastsKept << ")\n";
        for (const auto& [field, share] : KeptShares(before, after)) {
            std::cout << "  " << field << ": " << share.Kept << " of " << share.Total << " ("
                      << share.Percent() << " %), of the " << share.Set << " set " << share.SetKept
                      << "; files only " << filesOnly[field].Kept << " and "
                      << filesOnly[field].SetKept << "\n";
            EXPECT_GE(share.Percent(), 99.0) << field;
        }
    }
}

}  // namespace
}  // namespace lyra
