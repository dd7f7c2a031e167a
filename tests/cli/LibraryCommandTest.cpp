/*
 * Runs the command-line program's library command as a separate process in a throwaway home and
 * data folder, and checks its exit codes and output text. Each test builds its environment from
 * the fixture's FEnv, so a library named outside that environment is not used.
 */
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

using namespace lyra::test;

// A user with an empty home and data folder who names no library.
class LibraryCommandTest : public ::testing::Test {
protected:
    TTempDir FDir;
    // HOME and XDG_DATA_HOME both point inside the temporary folder, so the demo library that the
    // program creates on first use lands under FDir/data and is removed along with FDir.
    std::map<std::string, std::string> FEnv{{"HOME", (FDir / "home").string()},
                                            {"XDG_DATA_HOME", (FDir / "data").string()},
                                            {"LANG", "en_US.UTF-8"}};
};

// The demo library is written first, and show then reads that same file through --library.
TEST_F(LibraryCommandTest, DemoThenShow) {
    const auto demo = RunCli({"library", "demo", (FDir / "demo").string()}, FEnv);
    ASSERT_EQ(demo.ExitCode, 0) << demo.Err;
    const std::string file = (FDir / "demo" / "iTunes Library.xml").string();
    EXPECT_EQ(demo.Out, "Demo library written: " + file + "\n");
    const auto shown = RunCli({"library", "show", "--library", file}, FEnv);
    ASSERT_EQ(shown.ExitCode, 0) << shown.Err;
    EXPECT_EQ(shown.Err, "");
    const std::string& out = shown.Out;
    EXPECT_NE(out.find("Library: " + file + "\n"), std::string::npos) << out;
    // The kinds of tracks add up to the total: 29 file + 3 URL + 0 other = 32.
    EXPECT_NE(out.find("Tracks: 32 (file 29, URL 3, other 0)\n"), std::string::npos) << out;
    // The kinds of playlists add up to the total: 1 library + 9 plain + 2 folder + 1 smart + 2
    // special = 15.
    EXPECT_NE(out.find("Playlists: 15 (library 1, plain 9, folder 2, smart 1, special 2)\n"),
              std::string::npos)
        << out;
    // The tree: a folder in a folder, each playlist with its count.
    EXPECT_NE(out.find("  Decades [folder] (6 tracks)\n    Eighties (2 tracks)\n"
                       "    Nineties [folder] (4 tracks)\n      Nineties Rock (2 tracks)\n"),
              std::string::npos)
        << out;
    // An empty playlist is still listed, with a count of 0.
    EXPECT_NE(out.find("  Empty Playlist (0 tracks)\n"), std::string::npos) << out;
}

TEST_F(LibraryCommandTest, WhichLibraryIsShown) {
    // The environment names the library...
    auto env = FEnv;
    // Only a copy of the environment gets the variable, so the second run below sees FEnv without
    // it.
    env["LYRASAFE_LIBRARY"] = Fixture("itunes-xml/beets__itunes_library_windows.xml").string();
    auto shown = RunCli({"library", "show"}, env);
    ASSERT_EQ(shown.ExitCode, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("Tracks: 3 (file 3"), std::string::npos) << shown.Out;
    // ...and when nothing names one, the demo library, created in the data folder on first use.
    shown = RunCli({"library", "show"}, FEnv);
    ASSERT_EQ(shown.ExitCode, 0) << shown.Err;
    EXPECT_TRUE(std::filesystem::exists(FDir / "data" / "lyrasafe" / "Demo Library" /
                                        "iTunes Library.xml"));
    EXPECT_NE(shown.Out.find("Tracks: 32"), std::string::npos) << shown.Out;
}

TEST_F(LibraryCommandTest, Errors) {
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
        const char* Text;
    };
    // Usage errors exit with 2 and a missing library file exits with 1; Text only has to appear
    // somewhere in stderr, not match it whole.
    const TCase cases[] = {
        {{"library"}, 2, "library: give an action: show, demo or snapshot"},
        {{"library", "list"}, 2, "unknown action 'list'"},
        {{"library", "demo"}, 2, "give the folder DIR"},
        {{"library", "demo", "a", "b"}, 2, "library demo: unexpected argument 'b'"},
        {{"library", "show", "--library"}, 2, "lyrasafe-cli: --library needs a FILE"},
        {{"library", "show", "--verbose"}, 2, "unexpected argument '--verbose'"},
        {{"library", "show", "--library", "/nonexistent/lib.xml"},
         1,
         "no library file: /nonexistent/lib.xml"},
    };
    for (const TCase& c : cases) {
        const auto result = RunCli(c.Args, FEnv);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
        // find is used instead of equality, so a prefix such as the program name may come before
        // Text.
        EXPECT_NE(result.Err.find(c.Text), std::string::npos) << result.Err;
    }
}

}  // namespace
}  // namespace lyra
