// The writing commands of lyrasafe-cli: `library snapshot` of a library, `catalog list` of the
// user's catalog (made on first use, as the window program does), checked with `mdb check`.
#include <filesystem>

#include <gtest/gtest.h>

#include "CliRunner.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

using namespace lyra::test;

class CatalogCommandTest : public ::testing::Test {
protected:
    TTempDir FDir;
    std::map<std::string, std::string> FEnv{{"HOME", (FDir / "home").string()},
                                            {"XDG_DATA_HOME", (FDir / "data").string()},
                                            {"LANG", "en_US.UTF-8"},
                                            {"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}};
};

TEST_F(CatalogCommandTest, SnapshotOfTheDemoLibraryStoresItsTracksAndUserPlaylists) {
    const auto demo = RunCli({"library", "demo", (FDir / "demo").string()}, FEnv);
    ASSERT_EQ(demo.ExitCode, 0) << demo.Err;
    const std::string out = (FDir / "out.mdb").string();
    const auto snapshot = RunCli(
        {"library", "snapshot", out, "--library", (FDir / "demo" / "iTunes Library.xml").string()},
        FEnv);
    ASSERT_EQ(snapshot.ExitCode, 0) << snapshot.Err;
    // Every user playlist but the two built-in ones (Music, Podcasts).
    EXPECT_NE(snapshot.Out.find("Track: 32 rows\nPlaylist: 12 rows\nPlaylistTrack: "),
              std::string::npos)
        << snapshot.Out;
    EXPECT_NE(snapshot.Out.find("Backup: 0 rows\n"), std::string::npos) << snapshot.Out;
    const auto check = RunCli({"mdb", "check", out}, FEnv);
    EXPECT_EQ(check.ExitCode, 0) << check.Out;
    EXPECT_NE(check.Out.find("no problems found"), std::string::npos) << check.Out;
}

TEST_F(CatalogCommandTest, ListMakesTheCatalogOnFirstUseAndListsWhatItHolds) {
    const auto first = RunCli({"catalog", "list"}, FEnv);
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    EXPECT_EQ(first.Out, "");
    const auto catalog = FDir / "data" / "lyrasafe" / "Lyrasafe.mdb";
    ASSERT_TRUE(std::filesystem::is_regular_file(catalog));
    EXPECT_EQ(std::filesystem::file_size(catalog), 233'472U);
    // Rows put in with `mdb load`, through the shell for its standard input.
    const auto load = RunCommand(
        "printf '%s\\n' '{\"Name_\": \"Mine\", \"BackupTime\": \"2024-05-01T10:30:00.000\", "
        "\"Creator\": \"Ann\", \"BackupType\": 1, \"Location\": \"/b/Mine\", \"TrackCount\": 3, "
        "\"TrackSize\": 1234, \"PlaylistCount\": 2}' | " +
        ShellQuote(LYRA_CLI_PATH) + " mdb load " + ShellQuote(catalog.string()) + " Backup");
    ASSERT_EQ(load.ExitCode, 0);
    const auto listed = RunCli({"catalog", "list"}, FEnv);
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_EQ(listed.Out,
              "1\tMine\t2024-05-01T10:30:00+02:00\tAnn\tdb+files\t3\t1234\t2\t/b/Mine\n");
}

}  // namespace
}  // namespace lyra
