// The on-disk constants of the Jet 4 format that the engine reads and writes, named beside the
// structure they belong to: page types, the header page, data pages and their row slots, table
// definitions, usage maps and long values; and the row pointer, the 4-byte address of a row. Every
// constant is a fact of the file format: changing one makes files that other readers cannot read.
// Thread affinity: any thread; constants and plain values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lyra::jet {

inline constexpr std::size_t kPageSize = 4096;

// A row's address: page and slot. Stored little-endian as (page << 8) | row in rows, table
// definitions and long-value headers; index entries store it big-endian (see IndexKey.h).
struct TRowPointer {
    std::uint32_t Page = 0;
    std::uint8_t Row = 0;

    [[nodiscard]] constexpr std::uint32_t Encode() const noexcept { return (Page << 8U) | Row; }
    [[nodiscard]] constexpr bool IsNull() const noexcept { return Page == 0 && Row == 0; }
    friend constexpr bool operator==(const TRowPointer&, const TRowPointer&) = default;
    friend constexpr auto operator<=>(const TRowPointer&, const TRowPointer&) = default;
};

// Page numbers fit in 24 bits of a row pointer.
inline constexpr std::uint32_t kMaxPageNumber = 0xFFFFFF;

// The General sort order (LCID 0x0409, legacy version 0), as text columns and the database
// header name it.
inline constexpr std::uint8_t kGeneralSortOrder[] = {0x09, 0x04, 0x00, 0x00};
// The same as a column's sort order and version: the only order whose text keys this engine forms.
inline constexpr std::uint16_t kGeneralLcid = 0x0409;

// Byte 0 of every page. Stored on disk: do not renumber.
enum class TPageType : std::uint8_t {
    Header = 0x00,       // page 0 only
    Data = 0x01,         // table rows, long values ("LVAL"), usage-map rows, page 1
    TableDef = 0x02,     // a table definition and its continuation pages
    IndexNode = 0x03,    // an inner page of an index B-tree
    IndexLeaf = 0x04,    // a leaf page of an index B-tree
    UsageBitmap = 0x05,  // one bitmap page of a reference usage map
};

// The type byte of each kind of page, and byte 1, which is 0x01 on every page.
inline constexpr std::uint8_t kPageDatabase = static_cast<std::uint8_t>(TPageType::Header);
inline constexpr std::uint8_t kPageData = static_cast<std::uint8_t>(TPageType::Data);
inline constexpr std::uint8_t kPageTableDefinition = static_cast<std::uint8_t>(TPageType::TableDef);
inline constexpr std::uint8_t kPageIndexNode = static_cast<std::uint8_t>(TPageType::IndexNode);
inline constexpr std::uint8_t kPageIndexLeaf = static_cast<std::uint8_t>(TPageType::IndexLeaf);
inline constexpr std::uint8_t kPageUsageBitmap = static_cast<std::uint8_t>(TPageType::UsageBitmap);
inline constexpr std::uint8_t kPageMarker = 0x01;

// --- Page 0: the header page ---------------------------------------------------------------------
namespace header {
inline constexpr std::size_t kEngineName = 0x04;     // "Standard Jet DB\0"
inline constexpr std::size_t kVersion = 0x14;        // 0x00 Jet 3, 0x01 Jet 4, 0x02+ ACE
inline constexpr std::size_t kMaskedStart = 0x18;    // start of the RC4-masked region
inline constexpr std::size_t kMaskedLength = 128;    // Jet 4 masks 0x18..0x97
inline constexpr std::size_t kCodePage = 0x3C;       // u16
inline constexpr std::size_t kEncryptionKey = 0x3E;  // u32; non-zero: pages 1.. are RC4-encrypted
inline constexpr std::size_t kPassword = 0x42;       // 40 bytes, masked by the creation date
inline constexpr std::size_t kPasswordLength = 40;
inline constexpr std::size_t kSortOrder = 0x6E;     // u16 LCID, u8 0, u8 sort version
inline constexpr std::size_t kCreationDate = 0x72;  // double
inline constexpr std::uint8_t kVersionJet3 = 0x00;
inline constexpr std::uint8_t kVersionJet4 = 0x01;
}  // namespace header

// --- Data pages (type 0x01) --------------------------------------------------------------------
namespace datapage {
inline constexpr std::size_t kFreeSpace = 2;  // u16
inline constexpr std::size_t kOwner = 4;      // u32: the owning table's definition page, or "LVAL"
inline constexpr std::size_t kRowCount = 12;  // u16: number of row slots, live and deleted
inline constexpr std::size_t kSlots = 14;     // u16 per slot, slot 0 first
inline constexpr std::uint16_t kOffsetMask = 0x1FFF;
inline constexpr std::uint16_t kOverflowFlag = 0x4000;  // the slot holds a row pointer to the row
inline constexpr std::uint16_t kDeletedFlag = 0x8000;   // deleted, or the body of a moved row
inline constexpr std::uint32_t kLongValueOwner = 0x4C41564C;  // "LVAL" read as u32
inline constexpr std::size_t kMaxSlots = (kPageSize - kSlots) / 2;
inline constexpr std::size_t kInitialFreeSpace = kPageSize - kSlots;  // 4082 on an empty page
inline constexpr std::size_t kMaxRows = 255;      // rows the engine puts on one page
inline constexpr std::size_t kMaxRowSize = 4060;  // the largest row (long values not counted)
}  // namespace datapage

// --- Table definition pages (type 0x02); offsets into the joined definition bytes ---------------
namespace tdef {
inline constexpr std::size_t kNextPage = 4;            // u32: continuation page, 0 = last
inline constexpr std::size_t kContinuationHeader = 8;  // bytes of each continuation page skipped
inline constexpr std::size_t kLength = 8;              // u32: bytes of the whole definition
inline constexpr std::size_t kRowCount = 16;           // u32: live rows
inline constexpr std::size_t kAutoNumber = 20;         // u32: last AutoNumber value handed out
inline constexpr std::size_t kTableType = 40;          // u8: 0x4E user, 0x53 system
inline constexpr std::size_t kMaxColumns = 41;         // u16: column slots rows are written with
inline constexpr std::size_t kVarColumns = 43;         // u16
inline constexpr std::size_t kColumnCount = 45;        // u16
inline constexpr std::size_t kLogicalIndexCount = 47;  // u32
inline constexpr std::size_t kRealIndexCount = 51;     // u32
inline constexpr std::size_t kOwnedPages = 55;         // row pointer: owned-pages usage map
inline constexpr std::size_t kFreeSpacePages = 59;     // row pointer: free-space usage map
inline constexpr std::size_t kFixedHeader = 63;        // first byte after the fixed header
inline constexpr std::size_t kRealIndexCounterSize = 12;
inline constexpr std::size_t kColumnSize = 25;
inline constexpr std::size_t kRealIndexSize = 52;
inline constexpr std::size_t kLogicalIndexSize = 28;
inline constexpr std::size_t kIndexColumnSlots = 10;
inline constexpr std::uint16_t kNoColumn =
    0xFFFF;  // unused index column slot; end of long-value maps
inline constexpr std::uint8_t kUserTable = 0x4E;
inline constexpr std::uint8_t kSystemTable = 0x53;

// Offsets inside one 25-byte column definition.
namespace column {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kNumber = 5;      // u16: permanent column number (null-mask bit)
inline constexpr std::size_t kVarIndex = 7;    // u16: slot in the row's variable offset table
inline constexpr std::size_t kSortOrder = 11;  // Text/Memo: u16 LCID, u8, u8 version
inline constexpr std::size_t kPrecision = 11;  // Numeric
inline constexpr std::size_t kScale = 12;      // Numeric
inline constexpr std::size_t kFlags = 15;
inline constexpr std::size_t kExtraFlags = 16;
inline constexpr std::size_t kFixedOffset = 21;  // u16: offset inside the row's fixed area
inline constexpr std::size_t kLength = 23;       // u16
inline constexpr std::uint8_t kFixedFlag = 0x01;
inline constexpr std::uint8_t kUpdatableFlag = 0x02;  // set on every column (meaning disputed)
inline constexpr std::uint8_t kAutoNumberFlag = 0x04;
inline constexpr std::uint8_t kSystemFlag = 0x10;  // every column of a system table
inline constexpr std::uint8_t kSidFlag = 0x20;     // the SID columns of the system tables
inline constexpr std::uint8_t kGuidAutoFlag = 0x40;
inline constexpr std::uint8_t kHyperlinkFlag = 0x80;
inline constexpr std::uint8_t kCompressedUnicodeFlag = 0x01;  // in the extra flags
}  // namespace column

// Offsets inside one 52-byte real index definition.
namespace realindex {
inline constexpr std::size_t kColumns = 4;    // 10 x (u16 column number, u8 flags)
inline constexpr std::size_t kUsageMap = 34;  // row pointer
inline constexpr std::size_t kRootPage = 38;  // u32
inline constexpr std::size_t kFlags = 46;     // u8
inline constexpr std::uint8_t kAscending = 0x01;
inline constexpr std::uint8_t kUnique = 0x01;
inline constexpr std::uint8_t kIgnoreNulls = 0x02;
inline constexpr std::uint8_t kRequired = 0x08;
inline constexpr std::uint8_t kAlways = 0x80;  // set on every index since Jet 4
}  // namespace realindex

// Offsets inside one 28-byte logical index definition.
namespace logicalindex {
inline constexpr std::size_t kNumber = 4;             // u32
inline constexpr std::size_t kRealIndex = 8;          // u32
inline constexpr std::size_t kRelatedTableType = 12;  // u8
inline constexpr std::size_t kRelatedIndex = 13;      // i32
inline constexpr std::size_t kRelatedTable = 17;      // u32
inline constexpr std::size_t kCascadeUpdate = 21;     // u8
inline constexpr std::size_t kCascadeDelete = 22;     // u8
inline constexpr std::size_t kType = 23;              // u8: 0 normal, 1 primary key, 2 foreign key
inline constexpr std::uint8_t kNormal = 0x00;
inline constexpr std::uint8_t kPrimaryKey = 0x01;
inline constexpr std::uint8_t kForeignKey = 0x02;
}  // namespace logicalindex
}  // namespace tdef

// --- Usage maps --------------------------------------------------------------------------------
namespace usagemap {
inline constexpr std::uint8_t kInline = 0x00;     // u8 type, u32 first page, bitmap
inline constexpr std::uint8_t kReference = 0x01;  // u8 type, u32 bitmap page numbers
inline constexpr std::size_t kInlineBitmap = 5;
inline constexpr std::size_t kBitmapPageHeader = 4;  // bytes before the bitmap of a type 0x05 page
inline constexpr std::uint32_t kPagesPerBitmapPage = (kPageSize - kBitmapPageHeader) * 8;
}  // namespace usagemap

// --- Long values (Memo, OLE) -------------------------------------------------------------------
namespace longvalue {
inline constexpr std::size_t kHeaderSize = 12;  // u24 length, u8 kind, row pointer, u32 0
inline constexpr std::uint32_t kLengthMask = 0x3FFFFFFF;
inline constexpr std::uint8_t kKindMask = 0xC0;
inline constexpr std::uint8_t kInline = 0x80;     // the value follows the header in the row
inline constexpr std::uint8_t kSingleRow = 0x40;  // the value is one whole long-value row
inline constexpr std::uint8_t kChain = 0x00;      // rows of (next row pointer, piece)
inline constexpr std::size_t kPiecePointer = 4;
}  // namespace longvalue

// A row pointer as stored little-endian: the slot in the low byte, the page in the upper three.
[[nodiscard]] constexpr TRowPointer DecodeRowPointer(std::uint32_t raw) noexcept {
    return {raw >> 8U, static_cast<std::uint8_t>(raw & 0xFFU)};
}

}  // namespace lyra::jet
