// Files and folders below a backup folder reached without following a link below it: what is
// found, what is removed, and that nothing outside is ever touched through a link.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/PathText.h"
#include "text/SafePath.h"
#ifdef _WIN32
#include "text/WinApi.h"
#endif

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
    // One walk goes through the cases in turn, from folder to folder and past each link.
    TFolderWalk walk(Base);
    for (const TCase& c : cases) {
        EXPECT_EQ(IsRegularFileBelow(Base, c.Relative), c.Found) << c.Relative;
        // "copy": the copy's four bytes.
        const std::optional<std::uintmax_t> size =
            c.Found ? std::optional<std::uintmax_t>(4) : std::nullopt;
        EXPECT_EQ(RegularFileSizeBelow(Base, c.Relative), size) << c.Relative;
        EXPECT_EQ(walk.RegularFileSize(c.Relative), size) << c.Relative;
    }
}

// The removals made by the functions that walk from the base at each call, or by one
// TFolderWalk kept from call to call (true): both refuse and remove alike.
class SafeRemovalTest : public SafePathTest, public ::testing::WithParamInterface<bool> {
protected:
    bool RemoveFile(const fs::path& relative, std::error_code& error) {
        return GetParam() ? Walk.RemoveFile(relative, error)
                          : RemoveFileBelow(Base, relative, error);
    }
    bool RemoveFolder(const fs::path& relative, std::error_code& error) {
        return GetParam() ? Walk.RemoveEmptyFolder(relative, error)
                          : RemoveEmptyFolderBelow(Base, relative, error);
    }

    TFolderWalk Walk{Base};
};

INSTANTIATE_TEST_SUITE_P(EachCallOrOneWalk, SafeRemovalTest, ::testing::Bool());

TEST_P(SafeRemovalTest, RemovesNothingThroughALink) {
    std::error_code error;
    EXPECT_FALSE(RemoveFile("Linked/Album/song.mp3", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(RemoveFile("Artist/Album/linked.mp3", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(RemoveFolder("Linked/Album", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(RemoveFile("Artist/Album/missing.mp3", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(RemoveFile("Artist/Album", error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_FALSE(RemoveFolder("Empty", error));
    EXPECT_EQ(error, std::errc::directory_not_empty);
    EXPECT_FALSE(RemoveFile("Artist/../Artist/Album/song.mp3", error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    // The files outside and the links themselves are all still there.
    EXPECT_EQ(ReadFile(Dir / "outside" / "secret.mp3"), "secret");
    EXPECT_EQ(ReadFile(Dir / "outside" / "Album" / "song.mp3"), "original");
    EXPECT_TRUE(fs::is_symlink(Dir / "real" / "Artist" / "Album" / "linked.mp3"));
    EXPECT_TRUE(fs::exists(Dir / "outside" / "Album"));

    EXPECT_TRUE(RemoveFile("Artist/Album/song.mp3", error)) << error.message();
    EXPECT_FALSE(fs::exists(Dir / "real" / "Artist" / "Album" / "song.mp3"));
    EXPECT_TRUE(RemoveFolder("Empty/Inside", error)) << error.message();
    EXPECT_TRUE(RemoveFolder("Empty", error)) << error.message();
    EXPECT_FALSE(fs::exists(Dir / "real" / "Empty"));
}

// A folder that the walk holds open and that is then replaced by a link to a folder outside: the
// walk goes on in the folder it opened (moved away now), never through the link.
TEST_F(SafePathTest, AWalkNeverFollowsALinkPutInPlaceOfAFolderItHasOpen) {
    WriteFile(Dir / "real" / "Artist" / "Album" / "two.mp3", "copy two");
    WriteFile(Dir / "outside" / "Album" / "two.mp3", "original two");
    TFolderWalk walk(Base);
    std::error_code error;
    ASSERT_TRUE(walk.RemoveFile("Artist/Album/song.mp3", error)) << error.message();
    fs::rename(Dir / "real" / "Artist", Dir / "real" / "Moved");
    fs::create_directory_symlink(Dir / "outside", Dir / "real" / "Artist");

    (void)walk.RemoveFile("Artist/Album/two.mp3", error);
    EXPECT_EQ(ReadFile(Dir / "outside" / "Album" / "two.mp3"), "original two");
    EXPECT_EQ(ReadFile(Dir / "outside" / "Album" / "song.mp3"), "original");
    // A walk that starts anew meets the link and stops.
    TFolderWalk fresh(Base);
    EXPECT_FALSE(fresh.RemoveFile("Artist/Album/song.mp3", error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ReadFile(Dir / "outside" / "Album" / "song.mp3"), "original");
}

// Past 260 characters (where Windows needs a path's long form, and the C library's folder listing
// gives up) files are found, read and removed, and folders walked and removed, as anywhere else.
TEST(LongPaths, AreFoundReadWalkedAndRemoved) {
    const TTempDir dir;
    const fs::path relative =
        PathFromUtf8("d/" + std::string(120, 'x') + "/" + std::string(40, 'y') + "\u590f/" +
                     std::string(120, 'z') + "/song.mp3");
    ASSERT_GT((dir.Path() / relative).native().size(), 300u);
    fs::create_directories((dir.Path() / relative).parent_path());
    WriteFile(dir.Path() / relative, "copy");

    EXPECT_TRUE(IsRegularFileBelow(dir.Path(), relative));
    EXPECT_EQ(RegularFileSizeBelow(dir.Path(), relative), 4u);
    EXPECT_EQ(ReadFile(dir.Path() / relative), "copy");
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path() / "d")) {
        found.push_back(entry.path().lexically_relative(dir.Path()));
    }
    EXPECT_EQ(found.size(), 4u);
    EXPECT_NE(std::find(found.begin(), found.end(), relative), found.end());
    std::error_code error;
    EXPECT_TRUE(RemoveFileBelow(dir.Path(), relative, error)) << error.message();
    EXPECT_FALSE(fs::exists(dir.Path() / relative));
    WriteFile(dir.Path() / relative, "again");
    EXPECT_EQ(fs::remove_all(dir.Path() / "d"), 5u);
    EXPECT_FALSE(fs::exists(dir.Path() / "d"));
}

#ifdef _WIN32
TEST(LongPaths, WindowsTakesAbsolutePathsInTheLongForm) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Music\\a.mp3", L"\\\\?\\C:\\Music\\a.mp3"},
        {L"c:/Music/./x/../a.mp3", L"\\\\?\\c:\\Music\\a.mp3"},
        {L"\\\\server\\share\\Music\\a.mp3", L"\\\\?\\UNC\\server\\share\\Music\\a.mp3"},
        {L"\\\\?\\C:\\Music\\a.mp3", L"\\\\?\\C:\\Music\\a.mp3"},
        {L"Music\\a.mp3", L"Music\\a.mp3"},  // relative: as it is
        {L"C:a.mp3", L"C:a.mp3"},            // relative to the drive's current folder
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(win::Win32Path(path), expected);
}
#endif

}  // namespace
}  // namespace lyra
