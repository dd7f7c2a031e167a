/*
 * Reads a usage map row from a data page and expands it into the ascending list of pages the map
 * marks. ReadUsageMap finds the row through TDataPageView and reads its type byte. It then hands
 * either the inline bitmap in the row, or each referenced bitmap page, to CollectBits. CollectBits
 * turns set bits into page numbers and rejects any page past the file's end. The pager supplies
 * the page count, the page data and the file name used in errors.
 */
#include "storage/jet/UsageMap.h"

#include "storage/jet/DataPage.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// Appends the page of every set bit of `bitmap` (bit i = page first + i).
void CollectBits(TByteSpan bitmap, std::uint64_t first, const TPager& pager, const TByteReader& at,
                 std::size_t bitmapOffset, std::vector<std::uint32_t>& out) {
    const std::uint32_t pageCount = pager.PageCount();
    for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
        if (bitmap[byte] == 0) continue;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bitmap[byte] & (1U << bit)) == 0) continue;
            // Bits run from the least significant up: with first 100, bit 3 of byte 2 is page 119.
            const std::uint64_t page = first + byte * 8 + bit;
            if (page >= pageCount) {
                // The bound check guards the narrowing to 32 bits before the pager is asked
                // whether the page falls where a truncated file ends.
                const bool cut =
                    page <= UINT32_MAX && pager.IsCutOff(static_cast<std::uint32_t>(page));
                // The error points at the bitmap byte holding the bit, measured from the start of
                // the reader's range.
                at.Fail(bitmapOffset + byte,
                        "usage map lists page " + std::to_string(page) +
                            (cut ? ", where the file ends part way (truncated file)"
                                 : ", past the end of the file (" + std::to_string(pageCount) +
                                       " pages)"));
            }
            out.push_back(static_cast<std::uint32_t>(page));
        }
    }
}

}  // namespace

TUsageMap ReadUsageMap(TPager& pager, TRowPointer location) {
    TUsageMap map;
    map.Location = location;
    // Page 0 is refused as a map location, as is any page past the file.
    if (location.Page == 0 || location.Page >= pager.PageCount()) {
        throw ECorruptDatabase(pager.FileName(), location.Page, 0,
                               "usage map row lies outside the file (" +
                                   std::to_string(pager.PageCount()) + " pages)");
    }
    const TPageRef page = pager.Page(location.Page);
    const TDataPageView view(*page, location.Page, pager.FileName());
    const TByteSpan row = view.Row(location.Row);
    const std::size_t rowAt = view.RowOffset(location.Row);
    const TByteReader reader = view.Reader().Sub(rowAt, row.size());
    map.Type = reader.U8(0);
    if (map.Type == usagemap::kInline) {
        map.Start = reader.U32(1);
        const TByteSpan bitmap = reader.Slice(
            usagemap::kInlineBitmap, row.size() - std::min(row.size(), usagemap::kInlineBitmap));
        map.BitmapBytes = static_cast<std::uint32_t>(bitmap.size());
        CollectBits(bitmap, map.Start, pager, reader, usagemap::kInlineBitmap, map.Pages);
    } else if (map.Type == usagemap::kReference) {
        // Entries are 4-byte page numbers starting at offset 1; a trailing partial entry is
        // ignored.
        for (std::size_t at = 1; at + 4 <= row.size(); at += 4) {
            const std::uint32_t bitmapPage = reader.U32(at);
            map.BitmapPages.push_back(bitmapPage);
            // A zero entry is still kept in BitmapPages so that later entries keep their
            // positions, but it covers no pages.
            if (bitmapPage == 0) continue;
            if (bitmapPage >= pager.PageCount()) {
                reader.Fail(at, "usage map bitmap page " + std::to_string(bitmapPage) +
                                    " lies past the end of the file");
            }
            const TPageRef bits = pager.Page(bitmapPage);
            const TByteReader bitsReader(*bits, pager.FileName(), bitmapPage);
            if (bitsReader.U8(0) != static_cast<std::uint8_t>(TPageType::UsageBitmap)) {
                bitsReader.Fail(0, "expected a usage bitmap page, found page type " +
                                       std::to_string(bitsReader.U8(0)));
            }
            // The entry's position fixes its range: the entry at offset 9 is the third, so its
            // bits start at page 2 * kPagesPerBitmapPage.
            const std::uint64_t first =
                std::uint64_t{usagemap::kPagesPerBitmapPage} * ((at - 1) / 4);
            // The bits run from the end of the bitmap page's header to the end of the page.
            CollectBits(bitsReader.Slice(usagemap::kBitmapPageHeader,
                                         kPageSize - usagemap::kBitmapPageHeader),
                        first, pager, bitsReader, usagemap::kBitmapPageHeader, map.Pages);
        }
    } else {
        reader.Fail(0, "unknown usage map type " + std::to_string(map.Type));
    }
    return map;
}

}  // namespace lyra::jet
