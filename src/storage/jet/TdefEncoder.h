// Table definitions: how a table's columns sit in its rows (the layout) and the table definition
// (TDEF) byte stream that describes the table, its counters, indexes and usage maps. The stream
// starts on the table's first TDEF page and continues on further pages when it is longer than one
// page; the table's number in the catalog is the number of that first page.
// Thread affinity: any thread; pure functions over plain values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/Format.h"
#include "storage/jet/TableDesign.h"

namespace lyra::jet {

// The limits the engine sets on names and columns.
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::size_t kMaxColumns = 255;
inline constexpr std::size_t kMaxIndexColumns = 10;

struct TColumnLayout {
    std::string Name;
    TColumnType Type = TColumnType::Long;
    std::uint16_t Number = 0;       // the column's number: its null-mask bit
    std::uint16_t VarIndex = 0;     // variable columns: slot in the offset table
    std::uint16_t FixedOffset = 0;  // fixed columns: offset in the fixed area
    std::uint16_t FixedSize = 0;    // bytes in the fixed area (0 for Yes/No and variable columns)
    std::uint16_t Length = 0;       // the stored length (bytes; 510 for Text(255))
    std::uint8_t Flags = 0;
    bool Compressed = false;  // Unicode compression allowed
    bool AutoNumber = false;

    [[nodiscard]] bool IsFixed() const noexcept { return (Flags & tdef::column::kFixedFlag) != 0; }
    [[nodiscard]] bool IsLongValue() const noexcept {
        return Type == TColumnType::Memo || Type == TColumnType::OLE;
    }
    [[nodiscard]] bool IsText() const noexcept {
        return Type == TColumnType::Text || Type == TColumnType::Memo;
    }
};

struct TTableLayout {
    std::string Name;
    std::vector<TColumnLayout> Columns;  // in column-number order
    std::uint16_t VariableCount = 0;     // slots of the variable offset table (deleted ones too)
    std::uint16_t FixedSize = 0;         // bytes of the fixed area
    std::uint16_t MaxColumns = 0;        // column slots rows carry; 0: one per column

    [[nodiscard]] std::size_t ColumnSlots() const noexcept {
        return MaxColumns != 0 ? MaxColumns : Columns.size();
    }
    [[nodiscard]] std::size_t NullMaskSize() const noexcept { return (ColumnSlots() + 7) / 8; }
    // The position of a column by name (case-insensitive), or Columns.size() when absent.
    [[nodiscard]] std::size_t Find(std::string_view name) const;
};

// Lays out a table: column numbers in order, fixed columns packed in order, variable columns in
// order. Raises EInvalidArgument for a design the engine would refuse (no columns, too many, a name
// that is empty, too long or used twice, a Text length outside 1..255 characters) and
// ENotSupported for a column type we do not write (Decimal, Complex).
[[nodiscard]] TTableLayout LayoutTable(const TTableDesign& design, bool system = false);

struct TIndexColumnRef {
    std::uint16_t Number = 0;  // column number
    bool Ascending = true;
};

struct TRealIndexDef {
    std::vector<TIndexColumnRef> Columns;
    TRowPointer UsageMap;        // the index's owned pages
    std::uint32_t RootPage = 0;  // fixed for the index's life
    std::uint8_t Flags = tdef::realindex::kAlways;
    std::uint32_t UniqueKeys = 0;  // distinct keys, a statistic the engine keeps
};

struct TLogicalIndexDef {
    std::string Name;
    std::uint32_t Number = 0;
    std::uint32_t RealIndex = 0;
    std::uint8_t Kind = tdef::logicalindex::kNormal;
};

struct TLongValueMapDef {
    std::uint16_t ColumnNumber = 0;
    TRowPointer OwnedPages;
    TRowPointer FreeSpacePages;
};

struct TTableDefinition {
    TTableLayout Layout;
    bool System = false;
    std::uint32_t RowCount = 0;
    std::uint32_t LastAutoNumber = 0;  // the last value handed out
    TRowPointer OwnedPages;
    TRowPointer FreeSpacePages;
    std::vector<TRealIndexDef> RealIndexes;
    std::vector<TLogicalIndexDef> LogicalIndexes;  // in index-number order
    std::vector<TLongValueMapDef> LongValueMaps;   // one per Memo/OLE column
};

// The logical TDEF stream: bytes 0..7 (page header) are filled per page by
// SplitTableDefinition. Its length does not depend on counters or pointers, so the pages a table
// needs are known before anything is written.
[[nodiscard]] TBytes EncodeTableDefinition(const TTableDefinition& definition);

// How many pages a TDEF stream of `length` bytes takes.
[[nodiscard]] std::size_t TableDefinitionPageCount(std::size_t length);

// The page images of a TDEF stream, one per page of `pages` (first page first); each carries the
// page header with its free space and the link to the next page. Requires
// pages.size() == TableDefinitionPageCount(stream.size()).
[[nodiscard]] std::vector<TBytes> SplitTableDefinition(TByteSpan stream,
                                                       std::span<const std::uint32_t> pages);

}  // namespace lyra::jet
