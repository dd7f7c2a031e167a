/*
 * Reads a table definition from its chain of pages into a TTableDef. JoinPages follows the
 * next-page links into one byte stream, checking page range, page type, cycles and length; Parse
 * then reads that stream section by section through a TByteReader. ReadTableDef turns any
 * corruption offset in the stream back into the real page and offset with Locate. The column type
 * helpers and the lookup of a column by name sit beside them.
 */
#include "storage/jet/TableDef.h"

#include <algorithm>

#include "storage/jet/Coding.h"
#include "storage/jet/CycleGuard.h"
#include "storage/jet/TextCodec.h"
#include "text/Error.h"

namespace lyra::jet {

// Lists every enum value, so a code cast from a stored byte that names none of them falls through
// to false.
bool IsKnownColumnType(TColumnType type) noexcept {
    switch (type) {
        case TColumnType::Boolean:
        case TColumnType::Byte:
        case TColumnType::Integer:
        case TColumnType::Long:
        case TColumnType::Currency:
        case TColumnType::Single:
        case TColumnType::Double:
        case TColumnType::DateTime:
        case TColumnType::Binary:
        case TColumnType::Text:
        case TColumnType::OLE:
        case TColumnType::Memo:
        case TColumnType::Guid:
        case TColumnType::Numeric:
        case TColumnType::Complex:
            return true;
    }
    return false;
}

// Numeric takes 17 bytes and Guid 16; variable types return 0, as does Yes/No, whose value the row
// holds in its null mask.
std::size_t FixedSizeOf(TColumnType type) noexcept {
    switch (type) {
        case TColumnType::Boolean:
            return 0;
        case TColumnType::Byte:
            return 1;
        case TColumnType::Integer:
            return 2;
        case TColumnType::Long:
        case TColumnType::Single:
        case TColumnType::Complex:
            return 4;
        case TColumnType::Currency:
        case TColumnType::Double:
        case TColumnType::DateTime:
            return 8;
        case TColumnType::Guid:
            return 16;
        case TColumnType::Numeric:
            return 17;
        case TColumnType::Binary:
        case TColumnType::Text:
        case TColumnType::OLE:
        case TColumnType::Memo:
            return 0;
    }
    return 0;
}

// Linear scan over the sorted columns; the first name SameName matches wins.
std::size_t TTableDef::FindColumn(std::string_view name) const {
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        if (SameName(Columns[i].Name, name)) return i;
    }
    return npos;
}

namespace {

// The definition's pages joined into one stream: page 1 whole, then each continuation page without
// its 8-byte header.
struct TJoined {
    TBytes Bytes;
    // The pages in join order, first page first; Locate maps stream offsets back through them.
    std::vector<std::uint32_t> Pages;
};

TJoined JoinPages(TPager& pager, std::uint32_t first) {
    TJoined joined;
    TCycleGuard guard;
    std::uint32_t page = first;
    std::uint32_t from = 0;  // the page that pointed here, for messages
    while (true) {
        // Page 0 arrives here only as the first page, since a next-page value of 0 ends the chain
        // below.
        if (page >= pager.PageCount() || page == 0) {
            // The first page is blamed on itself at offset 0; a later one on the next-page field
            // of the page that named it.
            if (joined.Pages.empty()) {
                throw ECorruptDatabase(pager.FileName(), page, 0,
                                       "table definition page lies outside the file (" +
                                           std::to_string(pager.PageCount()) + " pages)");
            }
            throw ECorruptDatabase(
                pager.FileName(), from, tdef::kNextPage,
                "next table definition page " + std::to_string(page) + " lies outside the file");
        }
        if (guard.Revisits(page)) {
            throw ECorruptDatabase(pager.FileName(), from, tdef::kNextPage,
                                   "table definition pages form a cycle");
        }
        // Checked before reading, so at most kMaxTableDefPages pages are joined and one more link
        // raises.
        if (joined.Pages.size() == kMaxTableDefPages) {
            throw ECorruptDatabase(pager.FileName(), from, tdef::kNextPage,
                                   "table definition runs over more than " +
                                       std::to_string(kMaxTableDefPages) + " pages");
        }
        const TPageRef bytes = pager.Page(page);
        const TByteReader reader(*bytes, pager.FileName(), page);
        // Continuation pages must carry the table definition page type too.
        if (reader.U8(0) != static_cast<std::uint8_t>(TPageType::TableDef)) {
            reader.Fail(0, "expected a table definition page, found page type " +
                               std::to_string(reader.U8(0)));
        }
        // Joining the first page whole keeps its stream offsets equal to its page offsets, which
        // Locate relies on.
        const std::size_t skip = joined.Pages.empty() ? 0 : tdef::kContinuationHeader;
        joined.Bytes.insert(joined.Bytes.end(), bytes->begin() + static_cast<std::ptrdiff_t>(skip),
                            bytes->end());
        joined.Pages.push_back(page);
        from = page;
        page = reader.U32(tdef::kNextPage);
        if (page == 0) return joined;
    }
}

// Translates an offset in the joined stream back to the page and offset where the byte lies.
std::pair<std::uint32_t, std::uint32_t> Locate(const TJoined& joined, std::uint32_t offset) {
    constexpr std::uint32_t kPerContinuation = kPageSize - tdef::kContinuationHeader;
    if (offset < kPageSize || joined.Pages.size() == 1) {
        return {joined.Pages.front(), offset};
    }
    // Example: an offset of kPageSize + (kPageSize - kContinuationHeader) + 5 gives beyond =
    // (kPageSize - kContinuationHeader) + 5, index 2, and page offset kContinuationHeader + 5 on
    // the third page.
    const std::uint32_t beyond = offset - static_cast<std::uint32_t>(kPageSize);
    // Offsets beyond the last joined page are clamped to it.
    const std::size_t index =
        std::min<std::size_t>(1 + beyond / kPerContinuation, joined.Pages.size() - 1);
    return {joined.Pages[index],
            static_cast<std::uint32_t>(tdef::kContinuationHeader + beyond % kPerContinuation)};
}

// A name is a 2-byte byte count followed by that many UTF-16LE bytes; "Id" takes 2 + 4 bytes, and
// `at` moves past both.
std::string ReadName(const TByteReader& reader, std::size_t& at) {
    const std::uint16_t length = reader.U16(at);
    const TByteSpan bytes = reader.Slice(at + 2, length);
    at += 2U + length;
    return Utf16LeToUtf8(bytes);
}

// Fails unless `count` records of `size` bytes fit between `at` and the end of the definition.
void NeedRecords(const TByteReader& reader, std::size_t at, std::uint64_t count, std::size_t size,
                 const char* what) {
    // Comparing the product with the size first keeps the subtraction from wrapping; 3 records of
    // 12 bytes at offset 100 need a definition of at least 136 bytes.
    if (count * size > reader.Size() || at > reader.Size() - count * size) {
        reader.Fail(at, std::to_string(count) + " " + what + " do not fit in the table definition");
    }
}

// The stream is read in stored order: fixed header, one counter record per real index, column
// records, column names, real index records, logical index records, logical index names, then
// long-value maps; `at` advances through them, and the record sections are size-checked before
// they are read.
void Parse(const TByteReader& reader, TTableDef& def) {
    def.Length = reader.U32(tdef::kLength);
    def.RowCount = reader.U32(tdef::kRowCount);
    def.LastAutoNumber = reader.U32(tdef::kAutoNumber);
    def.TableType = reader.U8(tdef::kTableType);
    def.MaxColumns = reader.U16(tdef::kMaxColumns);
    def.VarColumnCount = reader.U16(tdef::kVarColumns);
    const std::uint16_t columnCount = reader.U16(tdef::kColumnCount);
    const std::uint32_t logicalCount = reader.U32(tdef::kLogicalIndexCount);
    const std::uint32_t realCount = reader.U32(tdef::kRealIndexCount);
    def.OwnedPages = DecodeRowPointer(reader.U32(tdef::kOwnedPages));
    def.FreeSpacePages = DecodeRowPointer(reader.U32(tdef::kFreeSpacePages));

    std::size_t at = tdef::kFixedHeader;
    NeedRecords(reader, at, realCount, tdef::kRealIndexCounterSize, "index counters");
    def.RealIndexes.resize(realCount);
    for (TRealIndex& index : def.RealIndexes) {
        index.Counter0 = reader.U32(at);
        index.UniqueKeyCount = reader.U32(at + 4);
        at += tdef::kRealIndexCounterSize;
    }

    namespace col = tdef::column;
    NeedRecords(reader, at, columnCount, tdef::kColumnSize, "column definitions");
    def.Columns.resize(columnCount);
    for (std::uint16_t i = 0; i < columnCount; ++i) {
        TColumnDef& column = def.Columns[i];
        column.Type = static_cast<TColumnType>(reader.U8(at + col::kType));
        column.Number = reader.U16(at + col::kNumber);
        column.VarIndex = reader.U16(at + col::kVarIndex);
        column.Flags = reader.U8(at + col::kFlags);
        column.ExtraFlags = reader.U8(at + col::kExtraFlags);
        column.FixedOffset = reader.U16(at + col::kFixedOffset);
        column.Length = reader.U16(at + col::kLength);
        // Numeric columns read precision and scale; every other type reads the sort LCID and, 3
        // bytes further on, its version.
        if (column.Type == TColumnType::Numeric) {
            column.Precision = reader.U8(at + col::kPrecision);
            column.Scale = reader.U8(at + col::kScale);
        } else {
            column.SortLcid = reader.U16(at + col::kSortOrder);
            column.SortVersion = reader.U8(at + col::kSortOrder + 3);
        }
        // Kept before the sort below, so a duplicate number can still be traced to its stored
        // record.
        column.DefinitionIndex = i;
        at += tdef::kColumnSize;
    }
    // All names follow all column records, in the same stored order.
    for (TColumnDef& column : def.Columns) column.Name = ReadName(reader, at);

    NeedRecords(reader, at, realCount, tdef::kRealIndexSize, "index definitions");
    namespace real = tdef::realindex;
    for (TRealIndex& index : def.RealIndexes) {
        for (std::size_t slot = 0; slot < tdef::kIndexColumnSlots; ++slot) {
            // Each slot is 3 bytes: a 2-byte column number, then a flag byte holding the ascending
            // bit.
            const std::size_t entry = at + real::kColumns + 3 * slot;
            const std::uint16_t number = reader.U16(entry);
            // Unused slots hold kNoColumn and are skipped, so Columns lists only used slots, in
            // slot order.
            if (number == tdef::kNoColumn) continue;
            index.Columns.push_back({number, (reader.U8(entry + 2) & real::kAscending) != 0});
        }
        index.UsageMap = DecodeRowPointer(reader.U32(at + real::kUsageMap));
        index.RootPage = reader.U32(at + real::kRootPage);
        index.Flags = reader.U8(at + real::kFlags);
        at += tdef::kRealIndexSize;
    }

    NeedRecords(reader, at, logicalCount, tdef::kLogicalIndexSize, "logical index definitions");
    namespace logical = tdef::logicalindex;
    def.Indexes.resize(logicalCount);
    for (TLogicalIndex& index : def.Indexes) {
        index.Number = reader.U32(at + logical::kNumber);
        index.RealIndex = reader.U32(at + logical::kRealIndex);
        index.RelatedTableType = reader.U8(at + logical::kRelatedTableType);
        index.RelatedIndex = reader.I32(at + logical::kRelatedIndex);
        index.RelatedTable = reader.U32(at + logical::kRelatedTable);
        index.CascadeUpdate = reader.U8(at + logical::kCascadeUpdate);
        index.CascadeDelete = reader.U8(at + logical::kCascadeDelete);
        index.Type = reader.U8(at + logical::kType);
        at += tdef::kLogicalIndexSize;
    }
    for (TLogicalIndex& index : def.Indexes) index.Name = ReadName(reader, at);

    // Long-value column maps, up to the FF FF terminator. A definition that ends without one has
    // none left to read: nothing that reading rows needs is missing.
    while (at + 2 <= reader.Size()) {
        const std::uint16_t number = reader.U16(at);
        if (number == tdef::kNoColumn) break;
        // Each map is 10 bytes: the column number, then the owned-pages and free-space row
        // pointers.
        def.LongValueMaps.push_back(
            {number, DecodeRowPointer(reader.U32(at + 2)), DecodeRowPointer(reader.U32(at + 6))});
        at += 10;
    }

    // Column order is the order of the permanent column numbers; two columns may not share one.
    std::stable_sort(def.Columns.begin(), def.Columns.end(),
                     [](const TColumnDef& a, const TColumnDef& b) { return a.Number < b.Number; });
    for (std::size_t i = 1; i < def.Columns.size(); ++i) {
        if (def.Columns[i].Number == def.Columns[i - 1].Number) {
            // The columns have moved, so the offset of the duplicate's number field is rebuilt
            // from its DefinitionIndex: header, counters, the records before it, then kNumber.
            reader.Fail(tdef::kFixedHeader + tdef::kRealIndexCounterSize * realCount +
                            tdef::kColumnSize * def.Columns[i].DefinitionIndex + col::kNumber,
                        "columns \"" + def.Columns[i - 1].Name + "\" and \"" + def.Columns[i].Name +
                            "\" share column number " + std::to_string(def.Columns[i].Number));
        }
    }
}

}  // namespace

TTableDef ReadTableDef(TPager& pager, std::uint32_t page, std::string name) {
    const TJoined joined = JoinPages(pager, page);
    TTableDef def;
    def.Name = std::move(name);
    def.Page = page;
    def.Pages = joined.Pages;
    // The reader names the first page; offsets it reports are stream offsets, not page offsets.
    const TByteReader reader(joined.Bytes, pager.FileName(), page);
    try {
        Parse(reader, def);
    } catch (const ECorruptDatabase& error) {
        const auto [where, offset] = Locate(joined, error.Offset());
        throw ECorruptDatabase(error.File(), where, offset,
                               "table \"" + def.Name + "\": " + error.Reason());
    }
    return def;
}

}  // namespace lyra::jet
