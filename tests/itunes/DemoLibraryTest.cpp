#include <map>
#include <set>

#include <gtest/gtest.h>

#include "StandinSupport.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryXml.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

using namespace lyra::test;

TEST(DemoLibrary, HoldsWhatTheProgramMustCopeWith) {
    TTempDir dir;
    const auto file = standin::CreateDemoLibrary(dir.Path());
    EXPECT_EQ(file, dir / standin::kLibraryFileName);
    auto app = standin::TStandiniTunes::Open(file);
    auto tracks = app->LibraryPlaylist()->Tracks();
    // At least 24 tracks must be present before the counts below mean anything; collections are
    // indexed from 1 to Count() inclusive.
    ASSERT_GE(tracks->Count(), 24);

    std::set<std::string> artists, albums;
    std::map<std::string, int> fileNames;
    int urls = 0, missing = 0, withLyrics = 0;
    for (int i = 1; i <= tracks->Count(); ++i) {
        auto track = tracks->Item(i);
        artists.insert(track->Artist());
        albums.insert(track->Album());
        // URL tracks have no file location, so they are counted and skipped before the file-track
        // query.
        if (track->Kind() == ITTrackKind::ITTrackKindURL) {
            ++urls;
            continue;
        }
        auto fileTrack = com::Query<IITFileOrCDTrack>(track);
        ASSERT_TRUE(fileTrack);
        const std::filesystem::path location = fileTrack->Location();
        if (!std::filesystem::exists(location)) {
            ++missing;
            continue;
        }
        // Counting by bare file name lets the check below see one name used in two folders.
        ++fileNames[location.filename().string()];
        if (!fileTrack->Lyrics().empty()) ++withLyrics;
        // The tags were written into the file and read back from it.
        EXPECT_GT(track->Duration(), 0) << location;
        EXPECT_GT(track->SampleRate(), 0) << location;
    }
    EXPECT_TRUE(artists.contains("AC/DC"));
    EXPECT_TRUE(albums.contains("What?"));
    EXPECT_TRUE(artists.contains(""));
    EXPECT_TRUE(albums.contains(""));
    EXPECT_TRUE(artists.contains("李白乐队"));
    EXPECT_TRUE(artists.contains("Les Éclairs"));
    EXPECT_GE(artists.size(), 6u);
    EXPECT_EQ(fileNames["01 Intro.mp3"], 2);  // same name, two folders
    EXPECT_GE(urls, 2);
    EXPECT_EQ(missing, 1);
    EXPECT_GE(withLyrics, 2);

    auto playlists = app->LibrarySource()->Playlists();
    int smart = 0, special = 0, folders = 0, nestedFolders = 0, empty = 0, withTwice = 0;
    // Index 1 is skipped; every later playlist must answer as a user playlist.
    for (int i = 2; i <= playlists->Count(); ++i) {
        auto playlist = com::Query<IITUserPlaylist>(playlists->Item(i));
        ASSERT_TRUE(playlist);
        const auto kind = playlist->SpecialKind();
        // A folder is checked first, then any other special kind, so smart counts only ordinary
        // playlists.
        if (kind == ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder) {
            ++folders;
            if (playlist->Parent()) ++nestedFolders;
        } else if (kind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone) {
            ++special;
        } else if (playlist->Smart()) {
            ++smart;
        }
        auto items = playlist->Tracks();
        if (items->Count() == 0) ++empty;
        std::set<std::int32_t> ids;
        for (int k = 1; k <= items->Count(); ++k) {
            // A failed insert means the track id is already in this playlist; each repeat adds
            // one.
            if (!ids.insert(items->Item(k)->TrackDatabaseID()).second) ++withTwice;
        }
    }
    EXPECT_GE(smart, 1);
    EXPECT_GE(special, 1);
    EXPECT_GE(folders, 2);
    EXPECT_GE(nestedFolders, 1);
    EXPECT_EQ(empty, 1);
    EXPECT_GE(withTwice, 1);
}

}  // namespace
}  // namespace lyra
