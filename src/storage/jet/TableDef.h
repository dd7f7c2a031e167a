// A table definition as the file stores it (type 0x02 pages, possibly several joined): counters,
// the columns in column order, the real (physical) and logical indexes, the long-value column maps
// and the row pointers of the table's usage maps. Parsed once per table and shared; the writer
// mutates copies of these structures and encodes them back, so every field the format holds is
// kept. Thread affinity: any thread (plain values). Ownership: values; shared as shared_ptr<const
// TTableDef>.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/jet/Format.h"
#include "storage/jet/Pager.h"
#include "storage/jet/TableDesign.h"

namespace lyra::jet {

// True for the column type codes that this engine decodes.
[[nodiscard]] bool IsKnownColumnType(TColumnType type) noexcept;
// Bytes that a fixed column of this type takes in a row (Yes/No: 0); 0 for variable-only and
// unknown types.
[[nodiscard]] std::size_t FixedSizeOf(TColumnType type) noexcept;

struct TColumnDef {
    std::string Name;                      // UTF-8
    TColumnType Type = TColumnType::Long;  // may hold a code outside the enum; IsKnownColumnType
    std::uint16_t Number = 0;       // permanent column number: null-mask bit, index references
    std::uint16_t VarIndex = 0;     // variable columns: entry in the row's offset table
    std::uint16_t FixedOffset = 0;  // fixed columns: offset inside the row's fixed area
    std::uint16_t Length = 0;       // bytes (Text: 2 x characters; Memo and OLE: 0)
    std::uint8_t Flags = 0;         // tdef::column::k...Flag
    std::uint8_t ExtraFlags = 0;    // tdef::column::kCompressedUnicodeFlag
    std::uint16_t SortLcid = 0;     // Text and Memo: sort order
    std::uint8_t SortVersion = 0;
    std::uint8_t Precision = 0;         // Numeric
    std::uint8_t Scale = 0;             // Numeric
    std::uint16_t DefinitionIndex = 0;  // position of this definition in the stored list

    [[nodiscard]] bool IsFixed() const noexcept { return (Flags & tdef::column::kFixedFlag) != 0; }
    [[nodiscard]] bool IsAutoNumber() const noexcept {
        return (Flags & tdef::column::kAutoNumberFlag) != 0;
    }
    [[nodiscard]] bool IsCompressedUnicode() const noexcept {
        return (ExtraFlags & tdef::column::kCompressedUnicodeFlag) != 0;
    }
    [[nodiscard]] bool IsLongValue() const noexcept {
        return Type == TColumnType::Memo || Type == TColumnType::OLE;
    }
    // Bytes the value takes when the column is fixed: the type's size, or the stored length for
    // types without one (fixed-length Text, Binary, and codes we do not know). Yes/No: 0.
    [[nodiscard]] std::size_t FixedSize() const noexcept {
        if (Type == TColumnType::Boolean) return 0;
        const std::size_t size = FixedSizeOf(Type);
        return size != 0 ? size : Length;
    }
};

struct TIndexColumn {
    std::uint16_t Number = 0;  // TColumnDef::Number
    bool Ascending = true;
};

// A physical index: its B-tree and what it is sorted by.
struct TRealIndex {
    std::uint32_t Counter0 = 0;        // first counter of the table header's per-index block
    std::uint32_t UniqueKeyCount = 0;  // second counter
    std::vector<TIndexColumn> Columns;
    TRowPointer UsageMap;  // the index's owned pages
    std::uint32_t RootPage = 0;
    std::uint8_t Flags = 0;  // tdef::realindex::k...

    [[nodiscard]] bool IsUnique() const noexcept { return (Flags & tdef::realindex::kUnique) != 0; }
};

// A named index as users see it; several may share one real index.
struct TLogicalIndex {
    std::string Name;
    std::uint32_t Number = 0;
    std::uint32_t RealIndex = 0;        // entry of TTableDef::RealIndexes
    std::uint8_t Type = 0;              // 0 normal, 1 primary key, 2 foreign key
    std::uint8_t RelatedTableType = 0;  // foreign keys only
    std::int32_t RelatedIndex = -1;
    std::uint32_t RelatedTable = 0;
    std::uint8_t CascadeUpdate = 0;
    std::uint8_t CascadeDelete = 0;

    [[nodiscard]] bool IsPrimaryKey() const noexcept {
        return Type == tdef::logicalindex::kPrimaryKey;
    }
};

// The usage maps of one Memo or OLE column's long-value pages.
struct TLongValueMap {
    std::uint16_t ColumnNumber = 0;
    TRowPointer OwnedPages;
    TRowPointer FreeSpacePages;
};

struct TTableDef {
    std::string Name;                  // from the catalog
    std::uint32_t Page = 0;            // first definition page (the table's id in the catalog)
    std::vector<std::uint32_t> Pages;  // all definition pages, first one first
    std::uint32_t Length = 0;          // stored length of the joined definition
    std::uint32_t RowCount = 0;        // live rows, as the definition records them
    std::uint32_t LastAutoNumber = 0;
    std::uint8_t TableType = 0;    // tdef::kUserTable or tdef::kSystemTable
    std::uint16_t MaxColumns = 0;  // column slots in rows written now (deleted columns included)
    std::uint16_t VarColumnCount = 0;  // variable columns, deleted ones included
    TRowPointer OwnedPages;            // usage map of the table's data pages
    TRowPointer FreeSpacePages;        // usage map of data pages with room left
    std::vector<TColumnDef> Columns;   // in column order (by Number)
    std::vector<TRealIndex> RealIndexes;
    std::vector<TLogicalIndex> Indexes;
    std::vector<TLongValueMap> LongValueMaps;

    // The position of the column named `name` (case ignored), or npos.
    [[nodiscard]] std::size_t FindColumn(std::string_view name) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// Reads the definition that starts at `page`, following continuation pages. `name` is used in
// messages and kept in the result. Throws ECorruptDatabase naming the page and offset of anything
// that does not fit, including a cycle of continuation pages and a definition longer than
// kMaxTableDefPages pages.
[[nodiscard]] TTableDef ReadTableDef(TPager& pager, std::uint32_t page, std::string name);

inline constexpr std::size_t kMaxTableDefPages = 256;

}  // namespace lyra::jet
