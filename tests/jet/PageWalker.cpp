/*
 * Reads a Jet file's raw bytes on its own terms, so that tests can compare the engine with what is
 * actually stored. TFileView cuts the file into pages and a data page into rows through its slot
 * table. ParseTable joins a table definition's linked pages and decodes it; its TParsedTable then
 * drives CrackRow, which splits a row into per-column bytes. MapPages expands a usage map, and
 * LongValue follows long-value rows. WalkIndex is the only function that calls the engine's own
 * reader, for index trees.
 */
#include "jet/PageWalker.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "storage/jet/File.h"
#include "storage/jet/IndexReader.h"
#include "storage/jet/Pager.h"
#include "support/TestSupport.h"
#include "text/PathText.h"
#include "text/Unicode.h"

namespace lyra::jet::test {
namespace {

// All multi-byte fields are little-endian.
std::uint16_t U16(TByteSpan b, std::size_t o) {
    return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8U));
}
std::uint32_t U32(TByteSpan b, std::size_t o) {
    return static_cast<std::uint32_t>(b[o]) | (static_cast<std::uint32_t>(b[o + 1]) << 8U) |
           (static_cast<std::uint32_t>(b[o + 2]) << 16U) |
           (static_cast<std::uint32_t>(b[o + 3]) << 24U);
}
TRowPointer Pointer(std::uint32_t encoded) {
    // The top 24 bits are the page and the low byte the row: 0x00000A03 is page 10, row 3.
    return {encoded >> 8U, static_cast<std::uint8_t>(encoded & 0xFFU)};
}

// Byte widths of the fixed column type codes, 0 for any other code; CrackRow uses it only for
// columns flagged fixed.
std::size_t FixedSize(std::uint8_t type) {
    switch (type) {
        case 0x02:
            return 1;
        case 0x03:
            return 2;
        case 0x04:
        case 0x06:
            return 4;
        case 0x05:
        case 0x07:
        case 0x08:
            return 8;
        case 0x0F:
            return 16;
        default:
            return 0;
    }
}

// A name as table definitions store it (byte length, UTF-16LE), advancing `offset` past it.
std::string ReadName(TByteSpan b, std::size_t& offset) {
    // The length is in bytes: 6 gives three code units and moves offset forward by 8.
    const std::uint16_t length = U16(b, offset);
    std::u16string name;
    for (std::size_t i = 0; i < length; i += 2)
        name.push_back(static_cast<char16_t>(U16(b, offset + 2 + i)));
    offset += 2U + length;
    return Utf16ToUtf8(name);
}

}  // namespace

std::string HexOf(TByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4U]);
        text.push_back(kDigits[byte & 15U]);
    }
    return text;
}

TFileView TFileView::Load(const std::string& path) {
    const std::string content = lyra::test::ReadFile(PathFromUtf8(path));
    return TFileView(TBytes(content.begin(), content.end()));
}

TByteSpan TFileView::Page(std::uint32_t number) const {
    // Page numbers at or beyond PageCount() throw std::out_of_range.
    if (number >= PageCount()) throw std::out_of_range("page " + std::to_string(number));
    return {FBytes.data() + static_cast<std::size_t>(number) * kPageSize, kPageSize};
}

std::vector<TFileView::TSlot> TFileView::Slots(std::uint32_t number) const {
    const TByteSpan page = Page(number);
    std::vector<TSlot> slots;
    const std::uint16_t count = U16(page, datapage::kRowCount);
    // Rows fill the page from its end downward, so each slot's row runs from its start up to the
    // previous slot's start, or to the page end for slot 0. If slot 0 starts 96 bytes before the
    // end and slot 1 starts 100 bytes before that, the rows are 96 and 100 bytes long.
    std::size_t end = kPageSize;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t word = U16(page, datapage::kSlots + 2U * i);
        // The low 13 bits are the row's start. The whole word is kept in the slot so that callers
        // can see its flag bits, and deleted slots still get a span.
        const std::size_t start = word & 0x1FFFU;
        slots.push_back({word, page.subspan(start, end - start)});
        end = start;
    }
    return slots;
}

TByteSpan TFileView::Row(TRowPointer pointer) const {
    const auto slots = Slots(pointer.Page);
    // Row numbers index the slot table, deleted slots included.
    if (pointer.Row >= slots.size()) throw std::out_of_range("no such row");
    return slots[pointer.Row].Bytes;
}

TParsedTable ParseTable(const TFileView& file, std::uint32_t page) {
    TBytes stream;
    TParsedTable table;
    // Definition pages are chained by the next-page number at offset 4 and end at 0. The first
    // page is taken whole and each later one without its first 8 bytes, so every offset below is
    // into the joined stream.
    for (std::uint32_t next = page; next != 0;) {
        const TByteSpan bytes = file.Page(next);
        stream.insert(stream.end(), bytes.begin() + (stream.empty() ? 0 : 8), bytes.end());
        table.Pages.push_back(next);
        next = U32(bytes, 4);
    }
    const TByteSpan b = stream;
    table.Length = U32(b, 8);
    table.RowCount = U32(b, 16);
    table.LastAutoNumber = U32(b, 20);
    table.Type = b[40];
    table.MaxColumns = U16(b, 41);
    table.VariableCount = U16(b, 43);
    const std::uint16_t columns = U16(b, 45);
    const std::uint32_t logical = U32(b, 47);
    const std::uint32_t real = U32(b, 51);
    table.OwnedMap = Pointer(U32(b, 55));
    table.FreeMap = Pointer(U32(b, 59));
    // The sections follow in a fixed order, each moving o past itself: 12-byte real-index records,
    // 25-byte column records, column names, 52-byte real-index details, 28-byte logical-index
    // records, logical-index names, then 10-byte long-value map entries up to a 0xFFFF word.
    std::size_t o = 63;
    for (std::uint32_t i = 0; i < real; ++i, o += 12) {
        table.RealIndexes.emplace_back();
        table.RealIndexes.back().UniqueKeys = U32(b, o + 4);
    }
    for (std::uint16_t i = 0; i < columns; ++i, o += 25) {
        TParsedColumn column;
        column.Type = b[o];
        column.Number = U16(b, o + 5);
        column.VarIndex = U16(b, o + 7);
        column.Flags = b[o + 15];
        column.ExtFlags = b[o + 16];
        column.FixedOffset = U16(b, o + 21);
        column.Length = U16(b, o + 23);
        table.Columns.push_back(column);
    }
    for (TParsedColumn& column : table.Columns) column.Name = ReadName(b, o);
    for (TParsedRealIndex& index : table.RealIndexes) {
        // Each real index has ten 3-byte column slots: a column number followed by a flag byte.
        // 0xFFFF marks an unused slot.
        for (std::size_t k = 0; k < 10; ++k) {
            const std::uint16_t number = U16(b, o + 4 + 3 * k);
            if (number != 0xFFFF) index.Columns.emplace_back(number, b[o + 6 + 3 * k] != 0);
        }
        index.UsageMap = Pointer(U32(b, o + 34));
        index.Root = U32(b, o + 38);
        index.Flags = b[o + 46];
        o += 52;
    }
    for (std::uint32_t i = 0; i < logical; ++i, o += 28) {
        table.LogicalIndexes.push_back({"", U32(b, o + 4), U32(b, o + 8), b[o + 23]});
    }
    for (TParsedLogicalIndex& index : table.LogicalIndexes) index.Name = ReadName(b, o);
    while (U16(b, o) != 0xFFFF) {
        table.LongValueMaps.push_back({U16(b, o), Pointer(U32(b, o + 2)), Pointer(U32(b, o + 6))});
        o += 10;
    }
    // Names were attached in stored order, so sorting by number has to wait until after every
    // section has been read.
    std::sort(table.Columns.begin(), table.Columns.end(),
              [](const auto& x, const auto& y) { return x.Number < y.Number; });
    std::sort(table.LogicalIndexes.begin(), table.LogicalIndexes.end(),
              [](const auto& x, const auto& y) { return x.Number < y.Number; });
    return table;
}

std::vector<std::uint32_t> MapPages(const TFileView& file, TRowPointer map) {
    const TByteSpan row = file.Row(map);
    std::vector<std::uint32_t> pages;
    // A type-0 map row holds a start page and an inline bitmap in which bit n marks page start +
    // n: start 100 with first bitmap byte 05 gives pages 100 and 102.
    if (row[0] == 0) {
        const std::uint32_t start = U32(row, 1);
        for (std::size_t bit = 0; bit < (row.size() - 5) * 8; ++bit) {
            if ((row[5 + bit / 8] >> (bit % 8)) & 1U)
                pages.push_back(start + static_cast<std::uint32_t>(bit));
        }
        return pages;
    }
    // Otherwise the row lists bitmap pages, the j-th covering (kPageSize - 4) * 8 pages from j
    // times that count. A zero entry is skipped, but its range still counts toward later entries.
    for (std::size_t j = 0; 1 + 4 * j + 4 <= row.size(); ++j) {
        const std::uint32_t bitmapPage = U32(row, 1 + 4 * j);
        if (bitmapPage == 0) continue;
        const TByteSpan bitmap = file.Page(bitmapPage);
        // A listed page whose type byte is not a usage bitmap throws std::runtime_error.
        if (bitmap[0] != kPageUsageBitmap) throw std::runtime_error("not a bitmap page");
        for (std::size_t bit = 0; bit < (kPageSize - 4) * 8; ++bit) {
            if ((bitmap[4 + bit / 8] >> (bit % 8)) & 1U) {
                pages.push_back(static_cast<std::uint32_t>(j * (kPageSize - 4) * 8 + bit));
            }
        }
    }
    return pages;
}

TCrackedRow CrackRow(const TParsedTable& table, TByteSpan row) {
    TCrackedRow cracked;
    const std::uint16_t count = U16(row, 0);
    // The null mask is the last (count + 7) / 8 bytes of the row.
    const std::size_t maskSize = (count + 7U) / 8U;
    const TByteSpan mask = row.subspan(row.size() - maskSize);
    std::vector<std::uint16_t> offsets;
    if (table.VariableCount != 0) {
        const std::size_t end = row.size() - maskSize;
        // Just below the mask sits the number of variable columns; below that, variables + 1
        // offsets run backward, and each value's length is the next offset minus its own.
        const std::uint16_t variables = U16(row, end - 2);
        for (std::size_t i = 0; i <= variables; ++i) offsets.push_back(U16(row, end - 4 - 2 * i));
    }
    for (const TParsedColumn& column : table.Columns) {
        // A column numbered at or past the row's column count reads as absent.
        const bool bit =
            column.Number < count && ((mask[column.Number / 8U] >> (column.Number % 8U)) & 1U);
        // Type 0x01 columns keep their value in the mask bit alone: they are always present, with
        // value 1 or 0.
        if (column.Type == 0x01) {
            cracked.Present.push_back(true);
            cracked.Values.push_back({static_cast<std::uint8_t>(bit ? 1 : 0)});
            continue;
        }
        cracked.Present.push_back(bit);
        if (!bit) {
            cracked.Values.emplace_back();
        } else if (column.Flags & 0x01U) {
            const TByteSpan value = row.subspan(2U + column.FixedOffset, FixedSize(column.Type));
            cracked.Values.emplace_back(value.begin(), value.end());
        } else {
            const TByteSpan value = row.subspan(
                offsets[column.VarIndex], offsets[column.VarIndex + 1U] - offsets[column.VarIndex]);
            cracked.Values.emplace_back(value.begin(), value.end());
        }
    }
    return cracked;
}

TBytes LongValue(const TFileView& file, TByteSpan header) {
    const std::uint32_t word = U32(header, 0);
    // The low 24 bits are the length and the top byte the storage form. 0x80 means the data lies
    // inline after the 12-byte header, 0x40 means one row holds all of it, and any other form is a
    // chain.
    const std::uint32_t length = word & 0xFFFFFFU;
    const std::uint8_t type = static_cast<std::uint8_t>(word >> 24U);
    if (type == 0x80) return TBytes(header.begin() + 12, header.begin() + 12 + length);
    TRowPointer pointer = Pointer(U32(header, 4));
    if (type == 0x40) {
        const TByteSpan row = file.Row(pointer);
        return TBytes(row.begin(), row.end());
    }
    TBytes value;
    // Each chained row starts with a 4-byte pointer to the next row, and a null pointer ends the
    // chain; the pointer bytes are not part of the value.
    while (!pointer.IsNull()) {
        const TByteSpan row = file.Row(pointer);
        value.insert(value.end(), row.begin() + 4, row.end());
        pointer = Pointer(U32(row, 0));
    }
    return value;
}

std::string StoredTextToUtf8(TByteSpan stored) {
    std::u16string text;
    // A leading FF FE marks compressed text: bytes are one-byte code units until a 00 byte
    // switches to two-byte units, and the next 00 switches back. FF FE 41 00 42 00 gives A, then
    // U+0042 from bytes 42 00.
    if (stored.size() >= 2 && stored[0] == 0xFF && stored[1] == 0xFE) {
        bool compressed = true;
        for (std::size_t i = 2; i < stored.size();) {
            if (stored[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                text.push_back(stored[i++]);
            } else {
                text.push_back(static_cast<char16_t>(U16(stored, i)));
                i += 2;
            }
        }
    } else {
        // Without the marker, the text is plain UTF-16LE, and an odd final byte is ignored.
        for (std::size_t i = 0; i + 1 < stored.size(); i += 2)
            text.push_back(static_cast<char16_t>(U16(stored, i)));
    }
    return Utf16ToUtf8(text);
}

TIndexWalk WalkIndex(const TFileView& file, std::uint32_t root, std::uint32_t owner) {
    // The engine's own tree reader, over a copy of the bytes.
    TMemFile bytes(file.Bytes(), "walked.mdb");
    TPager pager(bytes);
    const TIndexTree tree = ReadIndexTree(pager, root, owner);
    TIndexWalk walk;
    for (std::size_t i = 0; i < tree.Entries.Size(); ++i) {
        // Keys are copied into owned TBytes because the spans point into tree, which is destroyed
        // when the function returns.
        const TByteSpan key = tree.Entries.Key(i);
        walk.Entries.emplace_back(TBytes(key.begin(), key.end()), tree.Entries.Row(i));
    }
    walk.Pages = tree.Pages;
    walk.Problems = tree.Problems;
    walk.Levels = tree.Levels;
    return walk;
}

}  // namespace lyra::jet::test
