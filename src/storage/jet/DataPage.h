// A read-only view of one data page (type 0x01): its owner, its row slots and the bytes of each
// row. Rows are packed from the end of the page towards the slot table: row i runs from its own
// offset up to the offset of row i-1 (the page end for row 0). Every extent is checked before it is
// handed out. Thread affinity: any thread; the view borrows the page bytes and the file name, which
// must outlive it.
#pragma once

#include <cstdint>
#include <string>

#include "storage/jet/Coding.h"
#include "storage/jet/Format.h"
#include "storage/jet/Pager.h"

namespace lyra::jet {

class TDataPageView {
public:
    // Checks the page type and that the slot table fits the page; ECorruptDatabase otherwise.
    TDataPageView(const TPageBytes& bytes, std::uint32_t number, const std::string& file);

    [[nodiscard]] std::uint32_t Number() const noexcept { return FReader.PageNumber(); }
    // The owning table's definition page, datapage::kLongValueOwner on long-value pages, 0 on map
    // pages.
    [[nodiscard]] std::uint32_t Owner() const { return FReader.U32(datapage::kOwner); }
    [[nodiscard]] std::uint16_t SlotCount() const noexcept { return FSlotCount; }
    // The raw slot word: offset in the low 13 bits, flags above. `slot` < SlotCount().
    [[nodiscard]] std::uint16_t SlotWord(std::uint16_t slot) const {
        return FReader.U16(datapage::kSlots + 2U * slot);
    }
    [[nodiscard]] bool IsDeleted(std::uint16_t slot) const {
        return (SlotWord(slot) & datapage::kDeletedFlag) != 0;
    }
    [[nodiscard]] bool IsOverflow(std::uint16_t slot) const {
        return (SlotWord(slot) & datapage::kOverflowFlag) != 0;
    }
    // The bytes of row `slot` (flags ignored). Throws ECorruptDatabase when the slot does not exist
    // or its extent overlaps the slot table, runs past the page or past the row before it.
    [[nodiscard]] TByteSpan Row(std::uint16_t slot) const;
    // Offset of row `slot` inside the page (for messages).
    [[nodiscard]] std::uint16_t RowOffset(std::uint16_t slot) const {
        return static_cast<std::uint16_t>(SlotWord(slot) & datapage::kOffsetMask);
    }
    [[nodiscard]] const TByteReader& Reader() const noexcept { return FReader; }

private:
    TByteReader FReader;
    std::uint16_t FSlotCount = 0;
};

}  // namespace lyra::jet
