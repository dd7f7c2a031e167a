// Damaged files: each edit of a valid file's bytes must give one clear ECorruptDatabase that names
// the file, the page and what is wrong, and never a crash, an endless loop or a read out of bounds
// (this suite also runs under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <functional>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "storage/jet/Cursor.h"
#include "storage/jet/Format.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

using test::TJetEditor;

// The file offset of a long value's in-row header in table Track of the snapshot fixture, for the
// first value stored in the form `kind`; and the row pointer it holds.
struct TLongValueSite {
    std::size_t Header = 0;
    TRowPointer First;
    std::uint32_t Length = 0;
};

TLongValueSite FindLongValue(TJetEditor& edit, std::uint8_t kind) {
    const auto database = test::OpenBytes(edit.Bytes());
    TTableCursor cursor(*database, database->TableDef("Track"));
    for (std::size_t index = 0; cursor.Next(); ++index) {
        for (std::size_t i = 0; i < cursor.ColumnCount(); ++i) {
            const TColumnDef& column = cursor.Def().Columns[i];
            if (!column.IsLongValue() || cursor.IsNull(i) || cursor.StoredBytes(i)[3] != kind) {
                continue;
            }
            const auto row = edit.Row("Track", index);
            const std::size_t at = edit.ColumnAt("Track", column.Name, row);
            return {at, DecodeRowPointer(edit.GetU32(at + 4)), edit.GetU32(at) & 0x3FFFFFFF};
        }
    }
    throw std::logic_error("no long value of that form");
}

// The file offset of row `row` of page `page`.
std::size_t RowStart(TJetEditor& edit, TRowPointer at) {
    const std::size_t base = at.Page * kPageSize;
    return base + (edit.GetU16(base + datapage::kSlots + 2U * at.Row) & datapage::kOffsetMask);
}

struct TCorruption {
    const char* Name;
    // Damages the bytes; returns the page the error must name.
    std::function<std::uint32_t(TJetEditor&)> Edit;
    const char* Reason;  // a part of the message
};

const TCorruption kCorruptions[] = {
    {"data page of the wrong type",
     [](TJetEditor& e) {
         const std::uint32_t page = e.DataPages("Track").front();
         e.PutU8(page * kPageSize, 0x07);
         return page;
     },
     "expected a data page"},
    {"row count past the page end",
     [](TJetEditor& e) {
         const std::uint32_t page = e.DataPages("Track").front();
         e.PutU16(page * kPageSize + datapage::kRowCount, 3000);
         return page;
     },
     "does not fit in the page"},
    {"row offset past the page end",
     [](TJetEditor& e) {
         const std::uint32_t page = e.DataPages("Track").front();
         e.PutU16(page * kPageSize + datapage::kSlots, 0x1FF0);
         return page;
     },
     "impossible extent"},
    {"row offset inside the slot table",
     [](TJetEditor& e) {
         const std::uint32_t page = e.DataPages("PlaylistTrack").front();
         e.PutU16(page * kPageSize + datapage::kSlots + 2, 0x0004);
         return page;
     },
     "impossible extent"},
    {"null mask larger than the row",
     [](TJetEditor& e) {
         const auto row = e.Row("Playlist", 2);
         e.PutU16(row.Start, 60000);
         return row.Page;
     },
     "null mask"},
    {"variable column outside the row",
     [](TJetEditor& e) {
         const auto row = e.RowWhere("Track", "ID", 5);
         const std::size_t mask = (e.GetU16(row.Start) + 7U) / 8U;
         e.PutU16(row.Start + row.Length - mask - 4, 0xFFF0);  // where Name_ starts
         return row.Page;
     },
     "impossible extent"},
    {"table definition of the wrong type",
     [](TJetEditor& e) {
         const std::uint32_t page = e.Def("Track").Page;
         e.PutU8(page * kPageSize, 0x01);
         return page;
     },
     "expected a table definition page"},
    {"table definition pages in a cycle",
     [](TJetEditor& e) {
         const std::uint32_t page = e.Def("Track").Page;
         e.PutU32(page * kPageSize + tdef::kNextPage, page);
         return page;
     },
     "cycle"},
    {"table definition continued past the end",
     [](TJetEditor& e) {
         const std::uint32_t page = e.Def("Track").Page;
         e.PutU32(page * kPageSize + tdef::kNextPage, 0x00FFFFFF);
         return page;
     },
     "lies outside the file"},
    {"more columns than the definition holds",
     [](TJetEditor& e) {
         const std::uint32_t page = e.Def("Backup").Page;
         e.PutU16(page * kPageSize + tdef::kColumnCount, 0xFFFF);
         return page;
     },
     "do not fit in the table definition"},
    {"long value chain in a cycle",
     [](TJetEditor& e) {
         const TLongValueSite site = FindLongValue(e, longvalue::kChain);
         e.PutU32(RowStart(e, site.First),
                  site.First.Encode());  // the first piece points to itself
         return site.First.Page;
     },
     "cycle"},
    {"long value chain ending early",
     [](TJetEditor& e) {
         const TLongValueSite site = FindLongValue(e, longvalue::kChain);
         e.PutU32(RowStart(e, site.First), 0);
         return site.First.Page;
     },
     "chain ends after"},
    {"long value row shorter than its length",
     [](TJetEditor& e) {
         const TLongValueSite site = FindLongValue(e, longvalue::kSingleRow);
         e.PutU32(site.Header, (site.Length + 100) | 0x40000000U);
         return site.First.Page;
     },
     "the value claims"},
    {"inline long value longer than its row",
     [](TJetEditor& e) {
         const TLongValueSite site = FindLongValue(e, longvalue::kInline);
         e.PutU32(site.Header, 3000 | 0x80000000U);
         return static_cast<std::uint32_t>(site.Header / kPageSize);
     },
     "inline long value claims"},
    {"long value outside the file",
     [](TJetEditor& e) {
         const TLongValueSite site = FindLongValue(e, longvalue::kSingleRow);
         e.PutU32(site.Header + 4, 0xFFFFFF00U);
         return 0u;  // no page holds the pointer's target: the message names the page it wants
     },
     "outside the file"},
    {"usage map listing pages past the end",
     [](TJetEditor& e) {
         const TRowPointer map = e.Def("Track").OwnedPages;
         const std::size_t at = RowStart(e, map);
         if (e.Bytes()[at] == usagemap::kInline) {
             e.PutU32(at + 1, 0x00FFFF00);
             return map.Page;
         }
         // A reference map: its first bitmap page now lies past the end.
         e.PutU32(at + 1, 0x00FFFFFF);
         return map.Page;
     },
     "past the end of the file"},
    {"usage map that points at itself",
     [](TJetEditor& e) {
         const TRowPointer map = e.Def("Track").OwnedPages;
         const std::size_t at = RowStart(e, map);
         if (e.Bytes()[at] == usagemap::kInline) {
             // An inline map has no page references: make it a reference map naming its own page.
             e.PutU8(at, usagemap::kReference);
         }
         e.PutU32(at + 1, map.Page);
         return map.Page;
     },
     "expected a usage bitmap page"},
    {"overflow pointer to itself",
     [](TJetEditor& e) {
         const auto row = e.Row("PlaylistTrack", 3);
         const std::size_t slot = row.Page * kPageSize + datapage::kSlots + 2U * row.Slot;
         e.PutU16(slot, static_cast<std::uint16_t>(e.GetU16(slot) | datapage::kOverflowFlag));
         e.PutU32(row.Start, TRowPointer{row.Page, static_cast<std::uint8_t>(row.Slot)}.Encode());
         return row.Page;
     },
     "cycle"},
    {"file cut inside a page",
     [](TJetEditor& e) {
         // The table's last data page is cut off; its usage map is the first to lead there (the
         // map's row for an inline map, its first bitmap page for a reference map).
         const std::uint32_t page = e.DataPages("PlaylistTrack").back();
         const TRowPointer map = e.Def("PlaylistTrack").OwnedPages;
         const std::size_t at = RowStart(e, map);
         const std::uint32_t holder =
             e.Bytes()[at] == usagemap::kInline ? map.Page : e.GetU32(at + 1);
         e.Bytes().resize(page * kPageSize + 1000);
         return holder;
     },
     "truncated file"},
    {"not a database at all",
     [](TJetEditor& e) {
         e.Bytes().assign(100, 'x');
         return 0u;
     },
     "too small"},
};

class CorruptionTest : public ::testing::TestWithParam<TCorruption> {};

TEST_P(CorruptionTest, GivesOneClearErrorNamingThePage) {
    const TCorruption& corruption = GetParam();
    TJetEditor edit(test::LoadJetFixture("snapshot-1k.mdb"));
    const std::uint32_t page = corruption.Edit(edit);
    try {
        const auto database = test::OpenBytes(edit.Bytes(), "damaged.mdb");
        (void)test::ReadEverything(*database);
        FAIL() << "no error";
    } catch (const ECorruptDatabase& error) {
        EXPECT_EQ(error.File(), "damaged.mdb");
        if (page != 0) {
            EXPECT_EQ(error.Page(), page) << error.what();
        }
        EXPECT_NE(error.Reason().find(corruption.Reason), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("page " + std::to_string(error.Page())),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, CorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const auto& param) { return test::TestName(param.param.Name); });

TEST(Corruption, AnUnreadableTableLeavesTheOthersReadable) {
    TJetEditor edit(test::LoadJetFixture("snapshot-1k.mdb"));
    edit.PutU8(edit.DataPages("Track").front() * kPageSize, 0x07);
    const auto database = test::OpenBytes(edit.Bytes());
    std::uint64_t rows = 0;
    for (const char* table : {"Playlist", "PlaylistTrack", "Backup"}) {
        TTableCursor cursor(*database, database->TableDef(table));
        while (cursor.Next()) ++rows;
    }
    EXPECT_EQ(rows, 10u + 3000u + 1u);
    TTableCursor track(*database, database->TableDef("Track"));
    EXPECT_THROW((void)track.Next(), ECorruptDatabase);
}

}  // namespace
}  // namespace lyra::jet
