// The writing commands of lyrasafe-cli: `library snapshot` of a library, `catalog list` of the
// user's catalog (made on first use, as the window program does), checked with `mdb check`, and
// `mdb load` of rows from standard input.
#include <filesystem>
#include <string>
#include <vector>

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

// `mdb load` reads standard input in blocks: lines of any length (one longer than a block), the
// last one without its end, blank lines and Windows line ends; rows naming their columns in any
// order, each set of columns prepared once. A bad line stops the load with its number, keeping
// nothing.
TEST_F(CatalogCommandTest, MdbLoadTakesLinesOfAnyLengthWithColumnsInAnyOrder) {
    const std::string file = (FDir / "loaded.mdb").string();
    ASSERT_EQ(RunCli({"mdb", "create", "snapshot", file}, FEnv).ExitCode, 0);
    const std::string longLyrics(3 * 1024 * 1024 / 2, 'l');
    const std::string input =
        "{\"Name_\": \"One\", \"Kind\": 1}\n"
        "\n"
        "{\"Kind\": 3, \"Name_\": \"Two\"}\r\n"
        "{\"Name_\": \"Three\", \"Kind\": 1, \"Lyrics\": \"" +
        longLyrics +
        "\"}\n"
        "{\"Kind\": 1, \"Name_\": \"Four\"}\n"
        "{\"Name_\": \"Five\", \"Kind\": 2}";
    const auto load = RunCli({"mdb", "load", file, "Track"}, FEnv, TCliInput{input, ""});
    ASSERT_EQ(load.ExitCode, 0) << load.Err;
    EXPECT_EQ(load.Out, "5 rows loaded into Track; last identity 5\n");
    const auto dump = RunCli({"mdb", "dump", file, "Track"}, FEnv);
    ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
    std::vector<std::string> rows;
    for (std::size_t at = 0; (at = dump.Out.find("\n[", at)) != std::string::npos; ++at) {
        rows.push_back(dump.Out.substr(at + 1, dump.Out.find('\n', at + 1) - at - 1));
    }
    ASSERT_EQ(rows.size(), 5u);
    const char* names[] = {"One", "Two", "Three", "Four", "Five"};
    const char* kinds[] = {"1", "3", "1", "1", "2"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // ID, Name_, Index_, SourceID, PlaylistID, TrackID, TrackDatabaseID, Kind, ...
        EXPECT_TRUE(rows[i].starts_with("[" + std::to_string(i + 1) + ", \"" + names[i] +
                                        "\", null, null, null, null, null, " + kinds[i] + ","))
            << rows[i].substr(0, 120);
    }
    EXPECT_NE(rows[2].find("\"" + longLyrics + "\""), std::string::npos);

    const auto bad = RunCli({"mdb", "load", file, "Track"}, FEnv,
                            TCliInput{"{\"Name_\": \"Six\"}\n{\"Name_\": \"Seven\"}\n"
                                      "{\"Name_\": \"Eight\", \"Nope\": 1}\n",
                                      ""});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_NE(bad.Err.find("line 3: table Track has no column Nope"), std::string::npos) << bad.Err;
    EXPECT_NE(RunCli({"mdb", "dump", file, "Track"}, FEnv).Out.find("\"rowCount\": 5"),
              std::string::npos);
}

}  // namespace
}  // namespace lyra
