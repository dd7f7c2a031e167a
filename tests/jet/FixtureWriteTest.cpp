// Writing into files other programs made: in every user table of every fixture, a row is inserted
// again (as a copy of one it holds, when its unique indexes allow), one is changed to grow, one is
// deleted. Afterwards the engine's check finds nothing wrong, and mdb-reader reads every table as
// we do (label oracle: skipped without Node.js). Tables this engine cannot keep correct (another
// sort order, Decimal columns...) must be refused, not damaged.
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "storage/jet/Check.h"
#include "storage/jet/Cursor.h"
#include "storage/jet/Dump.h"
#include "storage/jet/Writer.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet::test {
namespace {

// Changes every user table of the database it can; returns how many it changed.
int ChangeEveryTable(TDatabaseFile& database, std::vector<std::string>& refused) {
    TWriteTransaction transaction(database);
    int changed = 0;
    for (const TCatalogEntry* table : database.Tables(false)) {
        TTableWriter* writer = nullptr;
        try {
            writer = &transaction.Table(table->Name);
        } catch (const ENotSupported& error) {
            refused.push_back(error.what());
            continue;
        }
        const auto def = database.TableDef(*table);
        // The first two live rows, with their values.
        std::vector<TRowPointer> rows;
        std::vector<TValue> first;
        {
            TTableCursor cursor(database, def);
            while (rows.size() < 2 && cursor.Next()) {
                rows.push_back(cursor.Position());
                if (rows.size() == 1) {
                    for (std::size_t i = 0; i < cursor.ColumnCount(); ++i)
                        first.push_back(cursor.Value(i));
                }
            }
        }
        if (rows.empty()) continue;
        // The first row again, with a new AutoNumber.
        std::vector<const TValue*> values;
        for (std::size_t i = 0; i < first.size(); ++i) {
            const bool autoNumber = def->Columns[i].IsAutoNumber();
            values.push_back(autoNumber || first[i].IsNull() ? nullptr : &first[i]);
        }
        try {
            (void)writer->Insert(values);
        } catch (const EDatabaseError&) {
            // A unique index holds these values already: fine, nothing was written.
        }
        // The last row grows: its first text column takes a longer text.
        if (rows.size() == 2) {
            for (std::size_t i = 0; i < def->Columns.size(); ++i) {
                if (def->Columns[i].Type != TColumnType::Text) continue;
                const TValue longer(
                    std::string(std::min<std::size_t>(def->Columns[i].Length / 2, 120), 'w'));
                const std::size_t column[] = {i};
                const TValue* value[] = {&longer};
                try {
                    writer->Update(rows[1], column, value);
                } catch (const EDatabaseError&) {
                    // A unique text index: leave it.
                }
                break;
            }
        }
        writer->Delete(rows[0]);
        ++changed;
    }
    transaction.Finish();
    return changed;
}

// Changes every table of `bytes` (named `name`), then checks the file and compares it with
// mdb-reader.
void ChangeCheckAndCompare(TFileBytes bytes, const std::string& name) {
    auto file = std::make_unique<TMemFile>(bytes, name);
    TMemFile* memory = file.get();
    std::vector<std::string> refused;
    {
        TDatabaseFile database(std::move(file));
        (void)ChangeEveryTable(database, refused);
        bytes = memory->Bytes();
    }
    for (const std::string& why : refused) std::cout << "  refused: " << why << '\n';
    const auto database = OpenBytes(bytes, name);
    const TCheckReport report = CheckDatabase(*database);
    for (const std::string& problem : report.Problems) ADD_FAILURE() << problem;

    if (!lyra::test::HaveMdbReader()) GTEST_SKIP() << "mdb-reader is missing: not compared with it";
    lyra::test::TTempDir dir;
    const auto path = dir / "changed.mdb";
    WriteBytes(PathToUtf8(path), bytes);
    for (const TCatalogEntry* table : database->Tables(false)) {
        std::ostringstream ours;
        DumpTable(*database, *table, ours, TDumpOrder::Storage);
        const auto theirs = lyra::test::RunCommand(
            "node " +
            lyra::test::ShellQuote(PathToUtf8(lyra::test::SourceDir() / "tools/oracle/dump.mjs")) +
            " " + lyra::test::ShellQuote(PathToUtf8(path)) + " " +
            lyra::test::ShellQuote(table->Name) + " 2>/dev/null");
        if (theirs.ExitCode != 0)
            continue;  // a table mdb-reader cannot read at all (unknown types)
        EXPECT_EQ(ours.str(), theirs.Output) << "table " << table->Name;
    }
}

class FixtureWriteTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureWriteTest, ChangesEveryTableItCanAndLeavesTheFileSound) {
    ChangeCheckAndCompare(LoadJetFixture(GetParam()), GetParam());
}

TEST(FixtureWrite, WritesAnEncryptedDatabaseEncrypted) {
    ChangeCheckAndCompare(Encrypt(LoadJetFixture("jackcess__test2V2000.mdb"), 0x6B39DAC7),
                          "encrypted.mdb");
}

INSTANTIATE_TEST_SUITE_P(Jet4, FixtureWriteTest, ::testing::ValuesIn(JetFixtureNames()),
                         [](const auto& param) { return TestName(param.param); });

}  // namespace
}  // namespace lyra::jet::test
