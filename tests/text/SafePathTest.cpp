// Files and folders below a backup folder reached without following a link below it: what is
// found, what is removed, and that nothing outside is ever touched through a link.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/SafePath.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// A backup folder (reached through a link, as a folder kept on another drive may be) holding a
// plain copy, a copy replaced by a link to a file outside, an artist folder replaced by a link to
// a folder outside, and an empty folder; and the outside files.
class SafePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::CanMakeSymlinks()) GTEST_SKIP() << test::kNoSymlinks;
        fs::create_directories(Dir / "real" / "Artist" / "Album");
        fs::create_directories(Dir / "real" / "Empty" / "Inside");
        fs::create_directories(Dir / "outside" / "Album");
        WriteFile(Dir / "real" / "Artist" / "Album" / "song.mp3", "copy");
        WriteFile(Dir / "outside" / "secret.mp3", "secret");
        WriteFile(Dir / "outside" / "Album" / "song.mp3", "original");
        fs::create_symlink(Dir / "outside" / "secret.mp3",
                           Dir / "real" / "Artist" / "Album" / "linked.mp3");
        fs::create_symlink(Dir / "outside", Dir / "real" / "Linked");
        fs::create_directory_symlink(Dir / "real", Base);
    }

    TTempDir Dir;
    fs::path Base = Dir / "backup";
};

TEST_F(SafePathTest, FindsOnlyRegularFilesReachedWithoutALink) {
    struct TCase {
        const char* Relative;
        bool Found;
    };
    const TCase cases[] = {
        {"Artist/Album/song.mp3", true},
        {"Artist/Album/linked.mp3", false},  // the copy is a link to a file outside
        {"Linked/Album/song.mp3", false},    // the artist folder is a link to a folder outside
        {"Linked/secret.mp3", false},
        {"Artist/Album", false},  // a folder is no copy
        {"Artist/Album/missing.mp3", false},
        {"Artist/../Artist/Album/song.mp3", false},  // not a plain path
        {"/etc/passwd", false},
        {"", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsRegularFileBelow(Base, c.Relative), c.Found) << c.Relative;
    }
}

TEST_F(SafePathTest, RemovesNothingThroughALink) {
    std::error_code error;
    EXPECT_FALSE(RemoveFileBelow(Base, "Linked/Album/song.mp3", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(RemoveFileBelow(Base, "Artist/Album/linked.mp3", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(RemoveEmptyFolderBelow(Base, "Linked/Album", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(RemoveFileBelow(Base, "Artist/Album/missing.mp3", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(RemoveFileBelow(Base, "Artist/Album", error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_FALSE(RemoveEmptyFolderBelow(Base, "Empty", error));
    EXPECT_EQ(error, std::errc::directory_not_empty);
    // The files outside and the links themselves are all still there.
    EXPECT_EQ(ReadFile(Dir / "outside" / "secret.mp3"), "secret");
    EXPECT_EQ(ReadFile(Dir / "outside" / "Album" / "song.mp3"), "original");
    EXPECT_TRUE(fs::is_symlink(Dir / "real" / "Artist" / "Album" / "linked.mp3"));
    EXPECT_TRUE(fs::exists(Dir / "outside" / "Album"));

    EXPECT_TRUE(RemoveFileBelow(Base, "Artist/Album/song.mp3", error)) << error.message();
    EXPECT_FALSE(fs::exists(Dir / "real" / "Artist" / "Album" / "song.mp3"));
    EXPECT_TRUE(RemoveEmptyFolderBelow(Base, "Empty/Inside", error)) << error.message();
    EXPECT_TRUE(RemoveEmptyFolderBelow(Base, "Empty", error)) << error.message();
    EXPECT_FALSE(fs::exists(Dir / "real" / "Empty"));
}

}  // namespace
}  // namespace lyra
