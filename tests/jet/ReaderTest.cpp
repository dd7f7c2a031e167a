// Reading real Jet 4 files: every fixture, and the features particular files show.
#include <algorithm>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "storage/jet/Check.h"
#include "storage/jet/Cursor.h"
#include "storage/jet/Dump.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

using test::LoadJetFixture;
using test::OpenBytes;

// The rows of a table as printed by the dump, one string per row.
std::vector<std::string> Rows(TDatabaseFile& database, const std::string& table) {
    // Dumps the whole table into a string, then keeps only the lines that begin with "[", which
    // are the printed rows; every other line of the dump is dropped, so tests compare row contents
    // alone.
    std::ostringstream out;
    DumpTable(database, *database.FindTable(table), out);
    std::vector<std::string> rows;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) rows.push_back(line);
    }
    return rows;
}

class FixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, ReadsEveryTableWithoutProblems) {
    const auto database = OpenBytes(LoadJetFixture(GetParam()), GetParam());
    // CheckDatabase reads every table; the report must hold no problems, and any it does hold are
    // printed with the failure.
    const TCheckReport report = CheckDatabase(*database);
    EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.Problems);
    EXPECT_GE(report.Tables, 4u);  // at least the system tables every Jet file has
    EXPECT_GT(report.Rows, 0u);
}

// The generator turns each file name into a test name through TestName, since test names may only
// contain letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Jet4, FixtureTest, ::testing::ValuesIn(test::JetFixtureNames()),
                         [](const auto& param) { return test::TestName(param.param); });

TEST(Reader, ListsTheCatalogsTablesAndFindsThemWithoutRegardToCase) {
    const auto database = OpenBytes(LoadJetFixture("snapshot-1k.mdb"));
    std::vector<std::string> names;
    // Tables(false) leaves out system tables, as MSysObjects is found below but not listed; the
    // expected order is not alphabetical, so the list keeps the order Tables gives.
    for (const TCatalogEntry* table : database->Tables(false)) names.push_back(table->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Track", "Playlist", "PlaylistTrack", "Backup"}));
    // The lookup ignores case but returns the entry with its stored spelling, and a near name such
    // as "Tracks" finds nothing.
    ASSERT_NE(database->FindTable("pLAYLISTtrack"), nullptr);
    EXPECT_EQ(database->FindTable("pLAYLISTtrack")->Name, "PlaylistTrack");
    EXPECT_EQ(database->FindTable("Tracks"), nullptr);
    EXPECT_TRUE(database->FindTable("MSysObjects")->IsSystem());
    // An unknown name makes TableDef throw, where FindTable returns nullptr instead.
    EXPECT_THROW((void)database->TableDef("NoSuchTable"), EDatabaseError);
}

TEST(Reader, ParsesATableDefinitionCompletely) {
    const auto database = OpenBytes(LoadJetFixture("snapshot-1k.mdb"));
    const auto def = database->TableDef("Track");
    // Columns is indexed by position: 0 is the AutoNumber key, 42 a Memo and 69 the last column.
    ASSERT_EQ(def->Columns.size(), 70u);
    EXPECT_EQ(def->Columns[0].Name, "ID");
    EXPECT_TRUE(def->Columns[0].IsAutoNumber());
    EXPECT_EQ(def->Columns[42].Name, "Lyrics");
    EXPECT_EQ(def->Columns[42].Type, TColumnType::Memo);
    EXPECT_EQ(def->Columns[69].Name, "BackupLocation");
    EXPECT_EQ(def->Columns[69].Length, 510);
    EXPECT_EQ(def->RowCount, 1000u);
    EXPECT_EQ(def->LongValueMaps.size(), 5u);  // Comment, Lyrics, Description, LongDescription, URL
    std::vector<std::string> indexes;
    for (const TLogicalIndex& index : def->Indexes) indexes.push_back(index.Name);
    // Sorted first, so the test does not depend on the order of Indexes.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::string>{"EpisodeID", "ID", "PrimaryKey"}));
    const auto primary = std::find_if(def->Indexes.begin(), def->Indexes.end(),
                                      [](const TLogicalIndex& i) { return i.IsPrimaryKey(); });
    ASSERT_NE(primary, def->Indexes.end());
    EXPECT_EQ(primary->Name, "PrimaryKey");
    // RealIndex is a position in RealIndexes; at throws when it is out of range, so a broken link
    // fails the test.
    const TRealIndex& real = def->RealIndexes.at(primary->RealIndex);
    EXPECT_TRUE(real.IsUnique());
    ASSERT_EQ(real.Columns.size(), 1u);
    EXPECT_EQ(real.Columns[0].Number, def->Columns[0].Number);
}

TEST(Reader, JoinsATableDefinitionSpreadOverTwoPages) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__test2V2000.mdb"));
    const auto def = database->TableDef("MSP_PROJECTS");
    // Both definition pages are recorded, and all 74 columns, the last one included, come out of
    // the joined definition.
    EXPECT_EQ(def->Pages.size(), 2u);
    ASSERT_EQ(def->Columns.size(), 74u);
    EXPECT_EQ(def->Columns.back().Name, "RESERVED_BINARY_DATA");
    EXPECT_EQ(def->Columns.back().Type, TColumnType::OLE);
    ASSERT_EQ(def->Indexes.size(), 2u);
    EXPECT_EQ(Rows(*database, "MSP_PROJECTS").size(), 1u);
}

TEST(Reader, KeepsTheValuesOfRowsWrittenBeforeColumnsWereDeleted) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__delColTestV2000.mdb"));
    const auto def = database->TableDef("Table1");
    // The deleted columns leave gaps in the column numbers and slots in every row.
    EXPECT_GT(def->MaxColumns, def->Columns.size());
    // Each row still shows its values for the columns that remain.
    EXPECT_EQ(Rows(*database, "Table1"),
              (std::vector<std::string>{R"([0, 2, "foo", "foo2"])", R"([3, 5, "bar", "bar2"])"}));
}

TEST(Reader, SkipsDeletedRows) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__delTestV2000.mdb"));
    // Only the two rows that were not deleted come back.
    EXPECT_EQ(Rows(*database, "Table"),
              (std::vector<std::string>{R"(["z", "y"])", R"(["v", "u"])"}));
}

TEST(Reader, ReturnsMovedRowsAtTheirOriginalPlace) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__overflowTestV2000.mdb"));
    const auto def = database->TableDef("Table1");
    TTableCursor cursor(*database, def);
    std::vector<int> order;
    int moved = 0;
    while (cursor.Next()) {
        // Every row holds "rowNcolM" texts; N is the row's insertion number.
        for (std::size_t i = 0; i < cursor.ColumnCount(); ++i) {
            if (cursor.IsNull(i)) continue;
            // Byte 3 of the first non-NULL text is the digit N: "row3col1" gives '3' - '0' = 3;
            // only one digit is read, which is enough for seven rows.
            order.push_back(cursor.Value(i).AsText()[3] - '0');
            break;
        }
        // StoredAt differs from Position when the row's data lives somewhere other than the slot
        // the cursor visits.
        if (cursor.StoredAt() != cursor.Position()) ++moved;
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(moved, 2);  // rows 3 and 5 were moved by updates that made them longer
}

TEST(Reader, DecodesCompressedAndPlainUnicodeText) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__testUnicodeCompV2003.mdb"));
    const std::vector<std::string> rows = Rows(*database, "Table");
    // Eight rows; every row except the sixth is compared with its expected text.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], R"([1, "only ascii chars"])");
    EXPECT_EQ(rows[1], R"([2, "ääkkösiä"])");
    EXPECT_EQ(rows[2], R"([3, "Мир"])");
    EXPECT_EQ(rows[3],
              "[4, \"\u03F0\u03B1\u1F76 \u03C4\u1F79\u03C4' \u1F10\u03B3\u1F7C "
              "\u039A\u1F7B\u03F0\u03BB\u03C9\u03C0\u03B1\"]");
    EXPECT_EQ(rows[4], R"([5, "漢字仮名交じり文"])");
    EXPECT_EQ(rows[6], R"([7, "ümlaut"])");
}

TEST(Reader, ReadsNumericAndMemoColumns) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__fixedNumericTestV2000.mdb"));
    // The numeric columns come out of the dump as quoted strings, unlike the plain integers in the
    // other tables.
    EXPECT_EQ(Rows(*database, "test"),
              (std::vector<std::string>{R"(["some data", "1", "0", "0", "4", "-1", "1"])"}));
}

// Counts the long values of a table by the form they are stored in.
std::map<std::uint8_t, int> LongValueForms(TDatabaseFile& database, const std::string& table) {
    // The key is byte 3 of a long value's in-row bytes, which the test below compares with the
    // longvalue form constants; NULLs and columns that are not long values are skipped.
    std::map<std::uint8_t, int> forms;
    TTableCursor cursor(database, database.TableDef(table));
    while (cursor.Next()) {
        for (std::size_t i = 0; i < cursor.ColumnCount(); ++i) {
            if (!cursor.Def().Columns[i].IsLongValue() || cursor.IsNull(i)) continue;
            ++forms[cursor.StoredBytes(i)[3]];
        }
    }
    return forms;
}

TEST(Reader, ReadsLongValuesInAllThreeForms) {
    const auto database = OpenBytes(LoadJetFixture("snapshot-1k.mdb"));
    const auto forms = LongValueForms(*database, "Track");
    // Each of the three storage forms occurs at least once in the table.
    EXPECT_GT(forms.count(longvalue::kInline), 0u);
    EXPECT_GT(forms.count(longvalue::kSingleRow), 0u);
    EXPECT_GT(forms.count(longvalue::kChain), 0u);
    // The longest lyrics (4,969 characters) span two long-value pages.
    std::size_t longest = 0;
    TTableCursor cursor(*database, database->TableDef("Track"));
    std::u16string text;
    while (cursor.Next()) {
        text.clear();
        // Column 42 is Lyrics; AppendTextUtf16 appends, hence the clear for each row, and the size
        // counts UTF-16 code units.
        cursor.AppendTextUtf16(42, text);
        longest = std::max(longest, text.size());
    }
    EXPECT_EQ(longest, 4969u);
}

TEST(Reader, ReadsAnEncryptedDatabaseLikeTheClearOne) {
    const test::TFileBytes clear = LoadJetFixture("mdb-reader__V2000.mdb");
    const auto plain = OpenBytes(clear);
    // Both files come from the same bytes; the second is encrypted with a chosen key, which its
    // header must report.
    const auto encrypted = OpenBytes(test::Encrypt(clear, 0x5EC2E7A1));
    EXPECT_EQ(encrypted->Header().EncryptionKey, 0x5EC2E7A1u);
    // Guards against an Encrypt that changes nothing, which would let the comparison below pass
    // trivially.
    EXPECT_NE(test::Encrypt(clear, 0x5EC2E7A1), clear);
    // Tables(true) includes system tables too; each table of the encrypted file is found by name
    // and must dump exactly like the clear one.
    for (const TCatalogEntry* table : plain->Tables(true)) {
        std::ostringstream a;
        std::ostringstream b;
        DumpTable(*plain, *table, a);
        DumpTable(*encrypted, *encrypted->FindTable(table->Name), b);
        EXPECT_EQ(a.str(), b.str()) << table->Name;
    }
}

TEST(Reader, NeedsNoPasswordToReadAProtectedDatabase) {
    const auto database = OpenBytes(LoadJetFixture("mdb-reader__V2000_with-password.mdb"));
    EXPECT_EQ(Rows(*database, "Table1").size(), 3u);
}

TEST(Reader, ParsesTheHeaderPage) {
    const auto database = OpenBytes(LoadJetFixture("jackcess__adox_jet4.mdb"));
    // The same fixture's unmasked header in the RC4 test gives this code page and sort order.
    EXPECT_EQ(database->Header().Version, header::kVersionJet4);
    EXPECT_EQ(database->Header().CodePage, 1252);
    EXPECT_EQ(database->Header().SortLcid, 0x0409);
    EXPECT_EQ(database->Header().EncryptionKey, 0u);
    EXPECT_GT(database->Header().CreationDate, 36000.0);  // after 1998
}

TEST(Reader, RefusesOtherVersionsAsNotSupportedAndOtherFilesAsCorrupt) {
    struct TCase {
        const char* Name;
        std::size_t At;
        std::uint8_t Value;
        bool Supported;  // false: ENotSupported; true: ECorruptDatabase
    };
    const TCase cases[] = {
        {"Jet 3", header::kVersion, header::kVersionJet3, false},
        {"ACE 12", header::kVersion, 0x02, false},
        {"no signature", header::kEngineName, 'X', true},
        {"not a header page", 0, 0x01, true},
    };
    for (const TCase& c : cases) {
        // Each case starts from a fresh copy, so exactly one byte differs from the fixture.
        test::TFileBytes bytes = LoadJetFixture("jackcess__adox_jet4.mdb");
        bytes[c.At] = c.Value;
        if (c.Supported) {
            try {
                (void)OpenBytes(bytes);
                ADD_FAILURE() << c.Name << ": opened";
            } catch (const ECorruptDatabase& error) {
                // Every corrupt case must name page 0, the header page, and give "not a Jet
                // database" as its reason.
                EXPECT_EQ(error.Page(), 0u) << c.Name;
                EXPECT_NE(error.Reason().find("not a Jet database"), std::string::npos) << c.Name;
            }
        } else {
            // Other versions are recognized and refused as unsupported rather than as corrupt.
            EXPECT_THROW((void)OpenBytes(bytes), ENotSupported) << c.Name;
        }
    }
}

}  // namespace
}  // namespace lyra::jet
