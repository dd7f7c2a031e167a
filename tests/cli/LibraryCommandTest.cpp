#include <gtest/gtest.h>

#include "CliRunner.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

using namespace lyra::test;

TEST(LibraryCommand, DemoThenShow) {
    TTempDir dir;
    const auto demo = RunCli({"library", "demo", (dir / "demo").string()});
    ASSERT_EQ(demo.ExitCode, 0) << demo.Output;
    const std::string file = (dir / "demo" / "iTunes Library.xml").string();
    const auto shown = RunCli({"library", "show", "--library", file});
    ASSERT_EQ(shown.ExitCode, 0) << shown.Output;
    EXPECT_NE(shown.Output.find("Library: " + file), std::string::npos) << shown.Output;
    EXPECT_NE(shown.Output.find("Tracks: 32 (file 29, URL 3, other 0)"), std::string::npos)
        << shown.Output;
    EXPECT_NE(shown.Output.find("Playlists: 15 (library 1, plain 9, folder 2, smart 1, special 2)"),
              std::string::npos)
        << shown.Output;
    // The tree: a folder in a folder, each playlist with its count.
    EXPECT_NE(
        shown.Output.find("  Decades [folder] (6 tracks)\n    Eighties (2 tracks)\n"
                          "    Nineties [folder] (4 tracks)\n      Nineties Rock (2 tracks)\n"),
        std::string::npos)
        << shown.Output;
    EXPECT_NE(shown.Output.find("  Empty Playlist (0 tracks)\n"), std::string::npos);
}

TEST(LibraryCommand, WhichLibraryIsShown) {
    TTempDir dir;
    const std::string fixture = Fixture("itunes-xml/beets__itunes_library_windows.xml").string();
    // The environment names the library...
    auto shown = RunCli({"library", "show"}, {"LYRASAFE_LIBRARY=" + fixture});
    ASSERT_EQ(shown.ExitCode, 0) << shown.Output;
    EXPECT_NE(shown.Output.find("Tracks: 3 (file 3"), std::string::npos) << shown.Output;
    // ...and nothing names one: the demo library, created in the data folder on first use.
    shown =
        RunCli({"library", "show"}, {"LYRASAFE_LIBRARY=", "XDG_DATA_HOME=" + dir.Path().string()});
    ASSERT_EQ(shown.ExitCode, 0) << shown.Output;
    EXPECT_TRUE(
        std::filesystem::exists(dir / "Quorvel Lyrasafe" / "Demo Library" / "iTunes Library.xml"));
    EXPECT_NE(shown.Output.find("Tracks: 32"), std::string::npos) << shown.Output;
}

TEST(LibraryCommand, Errors) {
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
        const char* Text;
    };
    const TCase cases[] = {
        {{"library"}, 2, "library: say show or demo"},
        {{"library", "list"}, 2, "unknown action 'list'"},
        {{"library", "demo"}, 2, "give one folder"},
        {{"library", "show", "--verbose"}, 2, "unexpected argument '--verbose'"},
        {{"library", "show", "--library", "/nonexistent/lib.xml"},
         1,
         "no library file: /nonexistent/lib.xml"},
    };
    for (const TCase& c : cases) {
        const auto result = RunCli(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Output;
        EXPECT_NE(result.Output.find(c.Text), std::string::npos) << result.Output;
    }
}

}  // namespace
}  // namespace lyra
