// The database builder: a file with rows keeps every structure that readers and the engine rely
// on (checked by an independent walk of its pages), and the builder refuses what the engine would.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/PageWalker.h"
#include "jet/SampleDatabase.h"
#include "storage/jet/DatabaseBuilder.h"
#include "storage/jet/IndexKey.h"
#include "storage/jet/RowEncoder.h"
#include "storage/jet/TdefEncoder.h"
#include "storage/jet/UsageMapEncoder.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

using test::TFileView;
using test::TParsedTable;

struct TCatalogEntry {
    std::string Name;
    std::uint32_t Page = 0;
    bool System = false;
};

// Parses the catalog table whose definition sits on page 2 and walks the pages of its owned map
// slot by slot, keeping only rows whose column 3 reads 1 as a 16-bit value; column 0 gives the
// definition page, column 2 the name and column 7 the System flag. Entries come in map-page then
// slot order, so the tests below take back() as the last table the builder wrote.
std::vector<TCatalogEntry> Catalog(const TFileView& file) {
    const TParsedTable objects = test::ParseTable(file, 2);
    std::vector<TCatalogEntry> tables;
    for (const std::uint32_t page : test::MapPages(file, objects.OwnedMap)) {
        for (const auto& slot : file.Slots(page)) {
            const test::TCrackedRow row = test::CrackRow(objects, slot.Bytes);
            const TByteReader id(row.Values[0], "", 0);
            const TByteReader type(row.Values[3], "", 0);
            const TByteReader flags(row.Values[7], "", 0);
            // Rows of any other type are skipped, so only these entries reach the count of seven
            // checked below.
            if (type.I16(0) != 1) continue;
            tables.push_back({test::StoredTextToUtf8(row.Values[2]),
                              static_cast<std::uint32_t>(id.I32(0)), flags.U32(0) != 0});
        }
    }
    return tables;
}

// The pages holding a usage map's bitmaps, when it is a reference map.
std::vector<std::uint32_t> BitmapPages(const TFileView& file, TRowPointer map) {
    const TByteSpan row = file.Row(map);
    std::vector<std::uint32_t> pages;
    // An inline map holds no page numbers, so it yields an empty list.
    if (row[0] != usagemap::kReference) return pages;
    // Reads the row after its first byte as 32-bit page numbers; a tail shorter than four bytes is
    // ignored, so a 10-byte row gives the words at offsets 1 and 5 and drops byte 9.
    for (std::size_t at = 1; at + 4 <= row.size(); at += 4) {
        const std::uint32_t page = TByteReader(row, "", 0).U32(at);
        // Zero words are skipped, so unused reference slots never count page 0 as a bitmap page.
        if (page != 0) pages.push_back(page);
    }
    return pages;
}

// Walks a whole file: every table's data pages, long values and indexes, checked against what the
// table definition says, and the global map against the pages that are used.
TEST(DatabaseWithRows, KeepsEveryStructureReadersRelyOn) {
    const test::TSample& sample = test::Sample();
    const TFileView file(sample.File);
    // Pages 0 and 1 count as used from the start; page 1 row 0 is the global map read at the end
    // of this test.
    std::set<std::uint32_t> used = {0, 1};
    const std::vector<TCatalogEntry> catalog = Catalog(file);
    ASSERT_EQ(catalog.size(), 7U);  // four system tables and ours
    TIndexKeyEncoder keys;
    for (const TCatalogEntry& entry : catalog) {
        SCOPED_TRACE(entry.Name);
        const TParsedTable table = test::ParseTable(file, entry.Page);
        used.insert(table.Pages.begin(), table.Pages.end());
        // Every map must go through this lambda so that its own page and bitmap pages land in
        // `used`, or the final used-or-free check flags them.
        auto useMap = [&](TRowPointer map) {
            used.insert(map.Page);
            for (const std::uint32_t page : BitmapPages(file, map)) used.insert(page);
            return test::MapPages(file, map);
        };
        // Data pages: exactly the table's pages, with its rows in insertion order.
        const std::vector<std::uint32_t> owned = useMap(table.OwnedMap);
        const std::vector<std::uint32_t> free = useMap(table.FreeMap);
        // std::includes needs both lists sorted, as the results of MapPages are taken to be; every
        // free page must also be an owned page.
        EXPECT_TRUE(std::includes(owned.begin(), owned.end(), free.begin(), free.end()));
        std::vector<std::pair<TRowPointer, test::TCrackedRow>> rows;
        for (const std::uint32_t page : owned) {
            const TByteSpan bytes = file.Page(page);
            ASSERT_EQ(bytes[0], kPageData) << "page " << page;
            // The 32-bit word at offset 4 of each data page must name the table's definition page.
            ASSERT_EQ(TByteReader(bytes, "", page).U32(4), entry.Page) << "page " << page;
            used.insert(page);
            const auto slots = file.Slots(page);
            for (std::size_t s = 0; s < slots.size(); ++s) {
                // The two high bits of each slot word must be clear: no row in a freshly built
                // file carries slot flags.
                EXPECT_EQ(slots[s].Word & 0xC000U, 0U);
                // Rows are gathered in owned-page order, then slot order; the key check below
                // pairs rows[r] with sample.Rows[r], so this order must be the order the rows were
                // added.
                rows.emplace_back(TRowPointer{page, static_cast<std::uint8_t>(s)},
                                  test::CrackRow(table, slots[s].Bytes));
            }
        }
        EXPECT_EQ(table.RowCount, rows.size());
        // Long values: their pages are LVAL pages of the column's own map, and hold the values.
        for (const auto& maps : table.LongValueMaps) {
            const std::vector<std::uint32_t> pages = useMap(maps.Owned);
            const std::vector<std::uint32_t> spare = useMap(maps.Free);
            EXPECT_TRUE(std::includes(pages.begin(), pages.end(), spare.begin(), spare.end()));
            for (const std::uint32_t page : pages) {
                // Long value pages carry kLongValueOwner where data pages carry their table's
                // definition page.
                EXPECT_EQ(TByteReader(file.Page(page), "", page).U32(4), datapage::kLongValueOwner);
                used.insert(page);
            }
            // The position of the map's column in table.Columns; if no column has that number it
            // equals Columns.size().
            const auto position = static_cast<std::size_t>(
                std::find_if(table.Columns.begin(), table.Columns.end(),
                             [&maps](const auto& c) { return c.Number == maps.Column; }) -
                table.Columns.begin());
            for (const auto& [pointer, row] : rows) {
                if (!row.Present[position]) continue;
                const TByteReader header(row.Values[position], "", 0);
                // Inline values have no row pointer to check.
                if (header.U8(3) == longvalue::kInline) continue;
                // Bytes 4 to 7 of the header hold a row pointer; shifting out the low byte leaves
                // the page, so 0x00001203 gives page 0x12, row 3.
                EXPECT_TRUE(std::binary_search(pages.begin(), pages.end(), header.U32(4) >> 8U))
                    << "a long value outside its column's pages";
            }
        }
        // Indexes: sound trees over exactly the keys of the rows.
        const auto user =
            std::find_if(sample.Tables.begin(), sample.Tables.end(),
                         [&entry](const TTableDesign& t) { return t.Name == entry.Name; });
        for (const test::TParsedRealIndex& index : table.RealIndexes) {
            const test::TIndexWalk walk = test::WalkIndex(file, index.Root, entry.Page);
            // gtest evaluates the streamed message only on failure, so front() is never called on
            // an empty list.
            EXPECT_TRUE(walk.Problems.empty()) << walk.Problems.front();
            // Compared as whole vectors, so the walk's pages and the map's pages must match in
            // order as well as in content.
            EXPECT_EQ(walk.Pages, useMap(index.UsageMap));
            used.insert(walk.Pages.begin(), walk.Pages.end());
            std::set<TBytes> distinct;
            for (const auto& item : walk.Entries) distinct.insert(item.first);
            // UniqueKeys must equal the number of distinct keys in the tree, duplicates counted
            // once.
            EXPECT_EQ(index.UniqueKeys, distinct.size());
            // An index that ignores nulls may hold fewer entries than rows, so the
            // one-entry-per-row check applies only to the others.
            if ((index.Flags & tdef::realindex::kIgnoreNulls) == 0) {
                EXPECT_EQ(walk.Entries.size(), rows.size());
            }
            // Tables the sample did not describe have no given values to rebuild keys from.
            if (user == sample.Tables.end()) continue;
            // Our tables: the keys are those of the values we gave, row by row.
            const auto& values =
                sample.Rows[static_cast<std::size_t>(user - sample.Tables.begin())];
            ASSERT_EQ(values.size(), rows.size());
            std::vector<std::pair<TBytes, TRowPointer>> expected;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                TBytes key;
                for (const auto& [number, ascending] : index.Columns) {
                    // Each index column's value is appended to the key in index order; the column
                    // number indexes both table.Columns and values[r], so numbers and positions
                    // must agree.
                    keys.AppendColumn(
                        key, {static_cast<TColumnType>(table.Columns[number].Type), ascending, "k"},
                        values[r][number]);
                }
                expected.emplace_back(std::move(key), rows[r].first);
            }
            // Sorting by key, then by row pointer, orders equal keys by where their rows lie,
            // matching the walk's order.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(walk.Entries, expected);
            // Only an index on column 0 alone over more than 1000 rows is required to have node
            // pages.
            if (index.Columns.size() == 1 && index.Columns[0].first == 0 && rows.size() > 1000) {
                EXPECT_GE(walk.Levels, 2U);  // enough rows for node pages
            }
        }
        if (user != sample.Tables.end()) {
            // Starts at 0, so a table with no given rows expects LastAutoNumber 0.
            std::int64_t last = 0;
            for (const auto& row :
                 sample.Rows[static_cast<std::size_t>(user - sample.Tables.begin())]) {
                last = std::max(last, row[0].AsInt64());
            }
            EXPECT_EQ(table.LastAutoNumber, last);
        }
        if (entry.Name == "Everything") {
            // Its pages spread over more than an inline map covers.
            EXPECT_EQ(file.Row(table.OwnedMap)[0], usagemap::kReference);
        }
        if (entry.Name == "Wide") {
            EXPECT_EQ(table.Pages.size(), 2U);  // the definition continues on a second page
            EXPECT_EQ(table.Columns.size(), 121U);
            EXPECT_EQ(table.Columns.back().Name, "Measure number 120");
        }
    }
    // The global map: free means unused (and zero-filled); everything else is used by something.
    for (const std::uint32_t page : BitmapPages(file, {1, 0})) used.insert(page);
    std::set<std::uint32_t> free;
    for (const std::uint32_t page : test::MapPages(file, {1, 0})) {
        // The map may cover more pages than the file has; those beyond the end are dropped.
        if (page < file.PageCount()) free.insert(page);
    }
    for (std::uint32_t page = 0; page < file.PageCount(); ++page) {
        // Each page must be exactly one of used or free, never both and never neither.
        EXPECT_NE(used.count(page) == 1, free.count(page) == 1) << "page " << page;
        if (free.count(page) == 1) {
            const TByteSpan bytes = file.Page(page);
            EXPECT_TRUE(
                std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
    EXPECT_GT(file.PageCount(), 512U);  // so the global map is a reference map
}

// A two-column table whose Code index is unique only when asked, so the same design serves both
// the auto number tests and the duplicate test.
TTableDesign Simple(bool unique) {
    TColumnDesign id;
    id.Name = "ID";
    id.Type = TColumnType::Long;
    id.Length = 4;
    id.AutoNumber = true;
    id.Required = true;
    TColumnDesign code;
    code.Name = "Code";
    code.Type = TColumnType::Text;
    code.Length = 20;
    code.Required = true;
    return {"Simple",
            {id, code},
            {{"PrimaryKey", {"ID"}, true, true}, {"Code", {"Code"}, unique, false}}};
}

TEST(DatabaseBuilder, HandsOutAutoNumbersAndFollowsGivenOnes) {
    TMemoryPageSink sink;
    TDatabaseBuilder builder({Simple(false)}, {}, sink);
    // Looked up in lower case against "Simple", so a name that differs only in case still finds
    // the table.
    const std::size_t table = builder.TableIndex("simple");
    const TValue first[] = {TValue(), TValue::Text("a")};
    EXPECT_EQ(builder.AddRow(table, first), 1);
    const TValue given[] = {TValue::Integer(100), TValue::Text("b")};
    // A given ID is stored as given and moves the next number past it.
    EXPECT_EQ(builder.AddRow(table, given), 100);
    EXPECT_EQ(builder.AddRow(table, first), 101);
    const TValue lower[] = {TValue::Integer(50), TValue::Text("c")};
    // A given ID below the highest is stored but leaves the counter where it was, so the next
    // automatic number is 102, not 51.
    EXPECT_EQ(builder.AddRow(table, lower), 50);
    EXPECT_EQ(builder.AddRow(table, first), 102);
    builder.Finish();
    const TFileView file(sink.Take());
    const auto catalog = Catalog(file);
    // The catalog's last entry is the table the builder added after the system tables.
    const TParsedTable parsed = test::ParseTable(file, catalog.back().Page);
    EXPECT_EQ(parsed.RowCount, 5U);
    EXPECT_EQ(parsed.LastAutoNumber, 102U);
    // Still answers after Finish, and throws for a name no table has.
    EXPECT_THROW((void)builder.TableIndex("Missing"), EInvalidArgument);
}

TEST(DatabaseBuilder, RefusesARowBeforeStoringAnythingOfIt) {
    TMemoryPageSink sink;
    TDatabaseBuilder builder({Simple(false)}, {}, sink);
    const TValue missing[] = {TValue(), TValue()};
    // An empty TValue in the required Code column is refused.
    EXPECT_THROW((void)builder.AddRow(0, missing), EDatabaseError);  // Code is required
    const std::string tooLong(11, 'x');
    const TValue longer[] = {TValue(), TValue::Text(tooLong)};
    try {
        (void)builder.AddRow(0, longer);
        FAIL() << "a text longer than its column was stored";
    } catch (const EDatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("Simple.Code"), std::string::npos) << error.what();
    }
    const TValue good[] = {TValue(), TValue::Text("ok")};
    // Neither refused row used up an auto number, so the first stored row still gets 1.
    EXPECT_EQ(builder.AddRow(0, good), 1);  // the refused rows took no number
    builder.Finish();
    const TFileView file(sink.Take());
    EXPECT_EQ(test::ParseTable(file, Catalog(file).back().Page).RowCount, 1U);
}

TEST(DatabaseBuilder, RefusesADuplicateInAUniqueIndex) {
    TMemoryPageSink sink;
    TDatabaseBuilder builder({Simple(true)}, {}, sink);
    const TValue row[] = {TValue(), TValue::Text("Same")};
    const TValue sameButCase[] = {TValue(), TValue::Text("SAME")};  // keys ignore case
    builder.AddRow(0, row);
    builder.AddRow(0, sameButCase);
    // Both rows are accepted when added; the duplicate key is reported only by Finish.
    EXPECT_THROW((void)builder.Finish(), EDatabaseError);
}

TEST(DatabaseBuilder, RefusesTableDescriptionsTheEngineWould) {
    TMemoryPageSink sink;
    TTableDesign twice = Simple(false);
    // Two tables with one name, a table named like a system table and an index over a column that
    // does not exist are each refused when the builder is made.
    EXPECT_THROW(TDatabaseBuilder({twice, twice}, {}, sink), EInvalidArgument);
    TTableDesign system = Simple(false);
    system.Name = "MSysObjects";
    EXPECT_THROW(TDatabaseBuilder({system}, {}, sink), EInvalidArgument);
    TTableDesign badIndex = Simple(false);
    badIndex.Indexes.push_back({"Nowhere", {"Missing"}, false, false});
    EXPECT_THROW(TDatabaseBuilder({badIndex}, {}, sink), EInvalidArgument);
}

}  // namespace
}  // namespace lyra::jet
