// Sizes, offsets and codes of the Jet 4 page layouts that the encoders write, in one place, and the
// row pointer that links rows, long values and usage maps. Every constant is a fact of the file
// format: changing one makes files that other readers cannot read.
// Thread affinity: any thread; constants and plain values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lyra::jet {

inline constexpr std::size_t kPageSize = 4096;

// Page types (byte 0 of a page); byte 1 is always 0x01.
inline constexpr std::uint8_t kPageDatabase = 0x00;
inline constexpr std::uint8_t kPageData = 0x01;  // rows, long values, usage maps, page 1
inline constexpr std::uint8_t kPageTableDefinition = 0x02;
inline constexpr std::uint8_t kPageIndexNode = 0x03;
inline constexpr std::uint8_t kPageIndexLeaf = 0x04;
inline constexpr std::uint8_t kPageUsageBitmap = 0x05;
inline constexpr std::uint8_t kPageMarker = 0x01;

// Data pages: header, then the row offset table growing up, rows packed down from the end.
inline constexpr std::size_t kDataFreeSpaceOffset = 2;
inline constexpr std::size_t kDataOwnerOffset = 4;  // TDEF page, "LVAL", 0 (maps) or 1 (page 1)
inline constexpr std::size_t kDataRowCountOffset = 12;
inline constexpr std::size_t kDataRowTableOffset = 14;
inline constexpr std::size_t kDataPageFreeSpace = kPageSize - kDataRowTableOffset;  // 4082 empty
inline constexpr std::size_t kMaxRowsPerPage = 255;
// The largest row a table may have (long values excluded), as the engine allows.
inline constexpr std::size_t kMaxRowSize = 4060;
// Owner field of long-value pages: the letters "LVAL".
inline constexpr std::uint32_t kLongValueOwner = 0x4C41564C;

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

// The General sort order (LCID 0x0409, legacy version 0), as text columns and the database
// header name it.
inline constexpr std::uint8_t kGeneralSortOrder[] = {0x09, 0x04, 0x00, 0x00};

// Page numbers fit in 24 bits of a row pointer.
inline constexpr std::uint32_t kMaxPageNumber = 0xFFFFFF;

}  // namespace lyra::jet
