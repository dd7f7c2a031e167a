/*
 * Builds the bytes of usage maps: an inline row whose bitmap counts pages from a start page, a
 * reference row that lists bitmap page numbers, and the bitmap pages themselves. EncodeUsageMap
 * picks the form that fits a sorted page list and calls `allocate` for each bitmap page it needs.
 * EncodeGlobalMap does the same for the free-page map of page 1, where every page past the end of
 * the file is marked free. Each function only returns bytes in a TUsageMapImage; the caller places
 * them in the file.
 */
#include "storage/jet/UsageMapEncoder.h"

#include <algorithm>

#include "storage/jet/Format.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// Bit b lands in byte offset + b / 8 at bit b % 8, least significant bit first: bit 10 from offset
// 5 sets mask 0x04 in byte 6.
void SetBit(TBytes& bytes, std::size_t offset, std::size_t bit) {
    bytes[offset + bit / 8] =
        static_cast<std::uint8_t>(bytes[offset + bit / 8] | (1U << (bit % 8)));
}

}  // namespace

TBytes EncodeInlineMap(std::uint32_t start, std::span<const std::uint32_t> pages) {
    TBytes row(kUsageMapRowSize, 0);
    // Row layout: type in byte 0, start page in bytes 1 to 4, then 64 bitmap bytes from byte 5
    // that cover 512 pages.
    row[0] = usagemap::kInline;
    PutU32(row, 1, start);
    for (const std::uint32_t page : pages) {
        // The subtraction runs only once page >= start, so it cannot wrap. With start 8, page 519
        // is bit 511 and page 520 is refused.
        if (page < start || page - start >= kInlineMapPages) {
            throw EInvalidArgument("jet: page " + std::to_string(page) +
                                   " lies outside an inline usage map starting at " +
                                   std::to_string(start));
        }
        SetBit(row, 5, page - start);
    }
    return row;
}

TBytes EncodeReferenceMap(std::span<const std::uint32_t> bitmapPages) {
    // Only 17 four-byte slots fit after the type byte, and each slot covers one bitmap page.
    if (bitmapPages.size() > kReferenceMapSlots) {
        throw EInvalidArgument("jet: a usage map cannot cover more than " +
                               std::to_string(kReferenceMapSlots * usagemap::kPagesPerBitmapPage) +
                               " pages");
    }
    TBytes row(kUsageMapRowSize, 0);
    row[0] = usagemap::kReference;
    // Slot j sits at byte 1 + 4j. Slots with no page, and unused trailing slots, stay 0.
    for (std::size_t j = 0; j < bitmapPages.size(); ++j) PutU32(row, 1 + 4 * j, bitmapPages[j]);
    return row;
}

TBytes EncodeBitmapPage(std::uint32_t index, std::span<const std::uint32_t> pages,
                        std::uint32_t setFrom) {
    TBytes image(kPageSize, 0);
    image[0] = kPageUsageBitmap;
    image[1] = kPageMarker;
    // The arithmetic is done in 64 bits so that index times the pages per bitmap page cannot
    // overflow 32 bits.
    const std::uint64_t first = static_cast<std::uint64_t>(index) * usagemap::kPagesPerBitmapPage;
    const std::uint64_t end = first + usagemap::kPagesPerBitmapPage;
    for (const std::uint32_t page : pages) {
        // Pages outside this bitmap page's range are skipped, so callers can pass the whole list
        // to every bitmap page.
        if (page >= first && page < end) SetBit(image, usagemap::kBitmapPageHeader, page - first);
    }
    // When setFrom falls inside this range, every page from it to the end of the range is marked.
    // For example, index 0 with setFrom 100 sets bits 100 to 32,735. The global map uses this for
    // pages past the end of the file.
    for (std::uint64_t page = std::max<std::uint64_t>(first, setFrom); page < end; ++page) {
        SetBit(image, usagemap::kBitmapPageHeader, page - first);
    }
    return image;
}

TUsageMapImage EncodeUsageMap(std::span<const std::uint32_t> pages,
                              const std::function<std::uint32_t()>& allocate) {
    TUsageMapImage image;
    // Start at page 0 while the map reaches that far, as the engine does; else at the first page.
    std::uint32_t start = 0;
    // Start is the first page rounded down to a multiple of 8. For {3, 600} that is 0, and 600
    // does not fit, so the map becomes a reference map. For {1000, 1400} the start is 1000 and the
    // map stays inline.
    if (!pages.empty() && pages.back() >= kInlineMapPages) start = pages.front() & ~7U;
    // With a sorted list, start <= front <= back, so this subtraction never wraps.
    if (pages.empty() || pages.back() - start < kInlineMapPages) {
        image.Row = EncodeInlineMap(start, pages);
        return image;
    }
    // One slot per range up to the last page's: a last page of 40,000 gives 40000 / 32736 + 1 = 2
    // slots.
    const std::size_t needed = pages.back() / usagemap::kPagesPerBitmapPage + 1;
    std::vector<std::uint32_t> bitmapPages(needed, 0);
    for (std::size_t j = 0; j < needed; ++j) {
        const std::uint64_t first = j * usagemap::kPagesPerBitmapPage;
        // lower_bound finds the first listed page at or after this range's start. A range with no
        // pages keeps slot 0 and gets no bitmap page.
        const auto in = std::lower_bound(pages.begin(), pages.end(), first);
        if (in == pages.end() || *in >= first + usagemap::kPagesPerBitmapPage)
            continue;  // nothing there
        // One allocate call per non-empty range, in ascending range order. EncodeReferenceMap
        // refuses more than 17 slots only after these calls.
        bitmapPages[j] = allocate();
        image.BitmapPages.emplace_back(bitmapPages[j],
                                       EncodeBitmapPage(static_cast<std::uint32_t>(j), pages));
    }
    image.Row = EncodeReferenceMap(bitmapPages);
    return image;
}

std::size_t GlobalMapBitmapPageCount(std::uint32_t pageCount) {
    // At most 512 pages fit inline, so no bitmap page is needed. Above that, the count rounds up:
    // 40,000 pages need 2.
    if (pageCount <= kInlineMapPages) return 0;
    return (pageCount + usagemap::kPagesPerBitmapPage - 1) / usagemap::kPagesPerBitmapPage;
}

TUsageMapImage EncodeGlobalMap(std::uint32_t pageCount, std::span<const std::uint32_t> freePages,
                               std::span<const std::uint32_t> bitmapPages) {
    // The caller must supply exactly as many bitmap pages as the file size calls for.
    if (bitmapPages.size() != GlobalMapBitmapPageCount(pageCount)) {
        throw EInvalidArgument(
            "jet: the global usage map of " + std::to_string(pageCount) + " pages needs " +
            std::to_string(GlobalMapBitmapPageCount(pageCount)) + " bitmap pages");
    }
    TUsageMapImage image;
    if (bitmapPages.empty()) {
        // The inline global map always starts at page 0.
        image.Row = EncodeInlineMap(0, freePages);
        // Pages past the end of the file are marked free: with pageCount 300, bits 300 to 511 are
        // set.
        for (std::size_t page = pageCount; page < kInlineMapPages; ++page)
            SetBit(image.Row, 5, page);
        return image;
    }
    image.Row = EncodeReferenceMap(bitmapPages);
    for (std::size_t j = 0; j < bitmapPages.size(); ++j) {
        image.BitmapPages.emplace_back(
            bitmapPages[j], EncodeBitmapPage(static_cast<std::uint32_t>(j), freePages, pageCount));
    }
    return image;
}

}  // namespace lyra::jet
