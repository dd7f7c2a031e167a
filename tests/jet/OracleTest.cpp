// Every fixture, and an encrypted copy of one, dumped by our engine and by mdb-reader (npm, through
// tools/oracle/dump.mjs): the two must agree line for line, table by table. Rows are compared in
// storage order, the order in which mdb-reader lists them (it does not follow overflow pointers).
// Skipped with a message when Node.js or the npm package is missing (tools/deps.sh installs both).
#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "jet/WriteSample.h"
#include "storage/jet/Database.h"
#include "storage/jet/Dump.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

const std::filesystem::path kScript = lyra::test::SourceDir() / "tools" / "oracle" / "dump.mjs";

// A dump split into its tables' blocks of lines.
std::map<std::string, std::string> Blocks(const std::string& dump) {
    std::map<std::string, std::string> blocks;
    std::string current;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("{\"table\": ")) {
            const std::size_t end = line.find("\", \"system\"");
            current = line.substr(11, end - 11);
        }
        blocks[current] += line + "\n";
    }
    return blocks;
}

void Compare(const std::filesystem::path& path) {
    lyra::test::TTempDir dir;
    const auto errors = dir / "stderr.txt";
    using lyra::test::ShellQuote;
    const std::string theirs =
        lyra::test::RunCommand("node " + ShellQuote(PathToUtf8(kScript)) + " " +
                               ShellQuote(PathToUtf8(path)) + " --system 2>" +
                               ShellQuote(PathToUtf8(errors)))
            .Output;
    const std::string complaints = lyra::test::ReadFile(errors);
    const auto oracle = Blocks(theirs);

    const std::string content = lyra::test::ReadFile(path);
    const auto database =
        test::OpenBytes(test::TFileBytes(content.begin(), content.end()), PathToUtf8(path));
    std::size_t compared = 0;
    for (const TCatalogEntry* table : database->Tables(true)) {
        std::ostringstream ours;
        DumpTable(*database, *table, ours, TDumpOrder::Storage);
        const auto found = oracle.find(table->Name);
        if (found != oracle.end()) {
            EXPECT_EQ(ours.str(), found->second) << path.filename() << ", table " << table->Name;
            ++compared;
            continue;
        }
        // mdb-reader refuses tables with a column type it does not know (MSysAccessObjects.Data);
        // only such a table may be missing from its output.
        const auto def = database->TableDef(*table);
        const bool unknownType =
            std::any_of(def->Columns.begin(), def->Columns.end(),
                        [](const TColumnDef& c) { return !IsKnownColumnType(c.Type); });
        EXPECT_TRUE(unknownType) << path.filename() << ": mdb-reader did not dump table "
                                 << table->Name << ": " << complaints;
        EXPECT_NE(complaints.find(table->Name), std::string::npos);
    }
    EXPECT_EQ(compared, oracle.size()) << path.filename() << ": mdb-reader dumped other tables";
    EXPECT_GT(compared, 0u);
}

class OracleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OracleTest, DumpsEveryTableAsMdbReaderReadsIt) {
    if (!lyra::test::HaveMdbReader()) {
        GTEST_SKIP() << "Node.js or the npm package mdb-reader is missing (run tools/deps.sh)";
    }
    Compare(lyra::test::Fixture("jet4/" + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Jet4, OracleTest, ::testing::ValuesIn(test::JetFixtureNames()),
                         [](const auto& param) { return test::TestName(param.param); });

TEST(Oracle, ReadsAnEncryptedDatabaseAsMdbReaderReadsIt) {
    if (!lyra::test::HaveMdbReader()) {
        GTEST_SKIP() << "Node.js or the npm package mdb-reader is missing (run tools/deps.sh)";
    }
    lyra::test::TTempDir dir;
    const auto path = dir / "encrypted.mdb";
    test::WriteBytes(PathToUtf8(path),
                     test::Encrypt(test::LoadJetFixture("jackcess__test2V2000.mdb"), 0x6B39DAC7));
    Compare(path);
}

}  // namespace
}  // namespace lyra::jet

namespace lyra::jet {
namespace {

// The value of "key" in one line of mdb-json ("-" when it leaves the key out: NULL).
std::string JsonField(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "-";
    std::size_t from = at + key.size() + 3;
    if (line[from] != '"') return line.substr(from, line.find_first_of(",}", from) - from);
    std::string text;
    for (++from; from < line.size() && line[from] != '"'; ++from) {
        if (line[from] == '\\') ++from;
        text += line[from];
    }
    return text;
}

// mdbtools' view of the Songs table: "ID|Name|Plays|Code" per row, sorted.
std::vector<std::string> MdbToolsSongs(const std::filesystem::path& path) {
    const auto result =
        lyra::test::RunCommand("mdb-json " + lyra::test::ShellQuote(PathToUtf8(path)) + " Songs");
    std::vector<std::string> rows;
    for (const std::string& line : lyra::test::Lines(result.Output)) {
        if (line.find("\"ID\":") == std::string::npos) continue;
        rows.push_back(JsonField(line, "ID") + "|" + JsonField(line, "Name") + "|" +
                       JsonField(line, "Plays") + "|" + JsonField(line, "Code"));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Ours, the same way.
std::vector<std::string> OurSongs(const std::filesystem::path& path) {
    TConnection connection;
    connection.OpenFile(path);
    TCommand command(connection);
    command.SetCommandText("select * from Songs");
    std::vector<std::string> rows;
    for (TRecordset set = command.Query(); !set.Eof(); set.Next()) {
        const auto text = [&set](std::size_t i) {
            if (set.IsNull(i)) return std::string("-");
            const TValue value = set.Value(i);
            return value.Kind() == TValueKind::Text ? value.AsText()
                                                    : std::to_string(value.AsInt64());
        };
        rows.push_back(text(0) + "|" + text(1) + "|" + text(2) + "|" + text(7));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(Oracle, ReadsWhatTheWriterWroteAsMdbReaderAndMdbToolsReadIt) {
    lyra::test::TTempDir dir;
    const auto path = dir / "songs.mdb";
    test::MakeSongsDatabase(path);
    test::ChangeSongs(path, 1500);
    if (lyra::test::HaveMdbReader()) {
        Compare(path);
    } else {
        std::cerr << "mdb-reader is missing: not compared with it\n";
    }
    if (!lyra::test::HaveProgram("mdb-json")) GTEST_SKIP() << "mdbtools is missing";
    const std::vector<std::string> ours = OurSongs(path);
    EXPECT_EQ(MdbToolsSongs(path), ours);
    EXPECT_EQ(ours.size(), 1500U - 1500U / 11);
}

}  // namespace
}  // namespace lyra::jet
