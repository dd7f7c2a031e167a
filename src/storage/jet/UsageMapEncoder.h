// Usage maps: which pages belong to a table, to an index or to a long-value column, which data
// pages still have room, and (on page 1) which pages of the file are free. A map is one row of 69
// bytes on a data page. An inline map (type 0) holds a bitmap of 512 pages from a start page; a
// reference map (type 1) holds the numbers of up to 17 bitmap pages (type 0x05), each covering
// 32,736 pages, so that a map can describe a file of any size.
// Thread affinity: any thread; pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/Format.h"

namespace lyra::jet {

inline constexpr std::size_t kUsageMapRowSize = 69;
inline constexpr std::size_t kInlineMapPages = (kUsageMapRowSize - 5) * 8;     // 512
inline constexpr std::size_t kReferenceMapSlots = (kUsageMapRowSize - 1) / 4;  // 17

// The row of an inline map starting at `start` with the bits of `pages` set. Every page must lie
// in [start, start + 512) (EInvalidArgument otherwise).
[[nodiscard]] TBytes EncodeInlineMap(std::uint32_t start, std::span<const std::uint32_t> pages);

// The row of a reference map; bitmapPages[j] covers pages j * 32,736 onwards (0 = no page there).
[[nodiscard]] TBytes EncodeReferenceMap(std::span<const std::uint32_t> bitmapPages);

// Bitmap page number `index` of a reference map with the bits of `pages` set (pages outside its
// range are skipped) and, when `setFrom` is given, every page from `setFrom` on set as well.
[[nodiscard]] TBytes EncodeBitmapPage(std::uint32_t index, std::span<const std::uint32_t> pages,
                                      std::uint32_t setFrom = UINT32_MAX);

// A usage map in the form it fits: its row and, for a reference map, its bitmap pages.
struct TUsageMapImage {
    TBytes Row;
    std::vector<std::pair<std::uint32_t, TBytes>> BitmapPages;  // page number, image
};

// The map of `pages` (sorted, no duplicates): inline when they fit 512 pages from page 0, or from
// the first page rounded down to a multiple of 8, otherwise a reference map whose bitmap pages
// `allocate` provides (one call per page needed).
[[nodiscard]] TUsageMapImage EncodeUsageMap(std::span<const std::uint32_t> pages,
                                            const std::function<std::uint32_t()>& allocate);

// The global map of page 1 for a file of `pageCount` pages: a set bit means "free". `freePages`
// (sorted) lists the unused pages inside the file; every page past its end counts as free too.
// Inline when the file has at most 512 pages; otherwise a reference map whose bitmap pages
// `bitmapPages` gives (GlobalMapBitmapPageCount of them, all inside the file).
[[nodiscard]] TUsageMapImage EncodeGlobalMap(std::uint32_t pageCount,
                                             std::span<const std::uint32_t> freePages,
                                             std::span<const std::uint32_t> bitmapPages);
[[nodiscard]] std::size_t GlobalMapBitmapPageCount(std::uint32_t pageCount);

}  // namespace lyra::jet
