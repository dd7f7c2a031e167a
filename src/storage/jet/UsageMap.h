// Usage maps: the sets of pages that a table, an index or a long-value column owns, or that still
// have free space. A map is a row on a data page; an inline map (type 0) carries a bitmap starting
// at a first page, a reference map (type 1) lists bitmap pages (type 0x05) that each cover 32,736
// pages. Thread affinity: the pager's thread. Ownership: values.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/jet/Format.h"
#include "storage/jet/Pager.h"

namespace lyra::jet {

struct TUsageMap {
    TRowPointer Location;  // where the map row lives
    std::uint8_t Type = usagemap::kInline;
    std::uint32_t Start = 0;                 // inline maps: the page of bit 0
    std::uint32_t BitmapBytes = 0;           // inline maps: bytes of bitmap in the row
    std::vector<std::uint32_t> BitmapPages;  // reference maps: one entry per 32,736 pages, 0 = none
    std::vector<std::uint32_t> Pages;        // the pages in the map, ascending
};

// Reads the map whose row `location` points at. Every page it lists must lie inside the file, and
// every bitmap page of a reference map must be a bitmap page. Throws ECorruptDatabase naming the
// page and offset at fault.
[[nodiscard]] TUsageMap ReadUsageMap(TPager& pager, TRowPointer location);

}  // namespace lyra::jet
