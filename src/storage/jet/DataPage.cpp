/*
 * Builds a checked, read-only view over one data page's bytes. The constructor checks the type
 * byte and the row count before anything else is read. Row then turns a slot number into the byte
 * span of that row. It takes the row's start from its own slot word and its end from the previous
 * slot's word, and refuses any extent that is out of order or leaves the page.
 */
#include "storage/jet/DataPage.h"

namespace lyra::jet {

TDataPageView::TDataPageView(const TPageBytes& bytes, std::uint32_t number, const std::string& file)
    : FReader(bytes, file, number) {
    const std::uint8_t type = FReader.U8(0);
    if (type != static_cast<std::uint8_t>(TPageType::Data)) {
        FReader.Fail(0, "expected a data page, found page type " + std::to_string(type));
    }
    FSlotCount = FReader.U16(datapage::kRowCount);
    // Bounding the count here keeps every later slot-table read (SlotWord of any slot below
    // FSlotCount) inside the page.
    if (FSlotCount > datapage::kMaxSlots) {
        FReader.Fail(datapage::kRowCount,
                     "row count " + std::to_string(FSlotCount) + " does not fit in the page");
    }
}

TByteSpan TDataPageView::Row(std::uint16_t slot) const {
    const std::size_t slotAt = datapage::kSlots + 2U * slot;
    if (slot >= FSlotCount) {
        FReader.Fail(datapage::kRowCount, "row " + std::to_string(slot) +
                                              " does not exist (the page has " +
                                              std::to_string(FSlotCount) + " rows)");
    }
    const std::size_t start = RowOffset(slot);
    // Rows are packed downward, so a row ends where the previous slot's row begins. Example: slot
    // 0 at offset 4000 spans 4000..kPageSize, and slot 1 at offset 3900 spans 3900..4000.
    const std::size_t end =
        slot == 0 ? kPageSize
                  : static_cast<std::size_t>(SlotWord(static_cast<std::uint16_t>(slot - 1)) &
                                             datapage::kOffsetMask);
    const std::size_t slotTableEnd = datapage::kSlots + 2U * FSlotCount;
    // A start inside the slot table, or beyond the end taken from the previous slot, means the
    // slot words are out of order.
    if (start < slotTableEnd || start > end || end > kPageSize) {
        FReader.Fail(slotAt, "row " + std::to_string(slot) + " has an impossible extent " +
                                 std::to_string(start) + ".." + std::to_string(end) +
                                 " (rows lie between " + std::to_string(slotTableEnd) +
                                 " and the previous row)");
    }
    return FReader.Bytes().subspan(start, end - start);
}

}  // namespace lyra::jet
