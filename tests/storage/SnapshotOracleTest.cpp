// Snapshots written by TDal from every Library XML fixture, through the stand-in application as a
// backup writes them, read back by the independent readers: mdb-reader dumps every table as our
// engine does, mdbtools lists as many rows, and the engine's check finds nothing wrong (label
// oracle: the comparisons are skipped when the readers are missing).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "itunes/standin/StandiniTunes.h"
#include "storage/Dal.h"
#include "storage/Templates.h"
#include "storage/jet/Check.h"
#include "storage/jet/DatabaseFile.h"
#include "storage/jet/Dump.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra {
namespace {

// The directory iterator gives no fixed order, so the names are sorted to keep the test list and
// its order stable.
std::vector<std::string> LibraryFixtures() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(test::Fixture("itunes-xml"))) {
        if (entry.path().extension() == ".xml")
            names.push_back(PathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SnapshotOracleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SnapshotOracleTest, ReadsTheSameInEveryReader) {
    test::TTempDir dir;
    const auto path = dir / "iTunes.mdb";
    WriteTemplate(TTemplate::Snapshot, path);
    {
        auto app = standin::TStandiniTunes::Open(test::Fixture("itunes-xml/" + GetParam()));
        TDal dal(path);
        dal.BeginTrans();
        const auto tracks = app->LibraryPlaylist()->Tracks();
        for (std::int32_t i = 1; i <= tracks->Count(); ++i) {
            // Only EValueRefused is absorbed. Any other error fails the test.
            try {
                (void)dal.InsertTrack(*tracks->Item(i), "");
            } catch (const EValueRefused&) {
                // Left out, as a backup leaves it out.
            }
        }
        const auto playlists = app->LibrarySource()->Playlists();
        for (std::int32_t i = 1; i <= playlists->Count(); ++i) {
            (void)dal.InsertPlaylist(*playlists->Item(i));
        }
        // A backup row carrying just the fixture name, so the Backup table is not empty.
        TBackup backup;
        backup.Name_ = GetParam();
        dal.InsertBackup(backup);
        dal.Commit();
    }
    // The file is reopened read-only, after the writer has been closed.
    jet::TDatabaseFile database(std::make_unique<jet::TDiskFile>(path, jet::TOpenMode::ReadOnly));
    for (const std::string& problem : jet::CheckDatabase(database).Problems)
        ADD_FAILURE() << problem;
    for (const char* table : {"Track", "Playlist", "PlaylistTrack", "Backup"}) {
        std::ostringstream ours;
        // Our engine's dump is taken in storage order, the order it is compared in against the
        // other reader's output.
        jet::DumpTable(database, *database.FindTable(table), ours, jet::TDumpOrder::Storage);
        if (test::HaveMdbReader()) {
            const auto theirs = test::RunCommand(
                "node " +
                test::ShellQuote(PathToUtf8(test::SourceDir() / "tools/oracle/dump.mjs")) + " " +
                test::ShellQuote(PathToUtf8(path)) + " " + table);
            // The comparisons run only when that reader is installed.
            EXPECT_EQ(ours.str(), theirs.Output) << table;
        }
        if (test::HaveProgram("mdb-json")) {
            // grep -c counts the output lines carrying an "ID" key, one for each row, and compares
            // that count with the table definition's row count.
            const auto json = test::RunCommand("mdb-json " + test::ShellQuote(PathToUtf8(path)) +
                                               " " + table + " | grep -c '\"ID\"'");
            EXPECT_EQ(std::stoul(json.Output), database.TableDef(table)->RowCount) << table;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Library, SnapshotOracleTest, ::testing::ValuesIn(LibraryFixtures()),
                         [](const auto& param) {
                             // Test names may hold only letters, digits and underscores, so
                             // everything else becomes '_': "My Library.xml" becomes
                             // "My_Library_xml".
                             std::string name = param.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace lyra
