// A small, independent reader of Jet 4 structures for the tests of the writing side: it decodes
// pages, table definitions, usage maps, long values and index trees of files we wrote (or of the
// fixtures), and checks the invariants readers rely on. It trusts its input far more than the
// engine's reader does; it is not a second reader for users' files.
// Thread affinity: the test's thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/Format.h"

namespace lyra::jet::test {

// Lowercase hex of some bytes, for readable comparisons.
[[nodiscard]] std::string HexOf(TByteSpan bytes);

class TFileView {
public:
    explicit TFileView(TBytes bytes) : FBytes(std::move(bytes)) {}
    static TFileView Load(const std::string& path);

    [[nodiscard]] std::uint32_t PageCount() const {
        return static_cast<std::uint32_t>(FBytes.size() / kPageSize);
    }
    [[nodiscard]] TByteSpan Page(std::uint32_t number) const;
    [[nodiscard]] const TBytes& Bytes() const { return FBytes; }

    struct TSlot {
        std::uint16_t Word = 0;  // offset with its flag bits
        TByteSpan Bytes;
    };
    // The row slots of a data page, in slot order.
    [[nodiscard]] std::vector<TSlot> Slots(std::uint32_t page) const;
    [[nodiscard]] TByteSpan Row(TRowPointer pointer) const;

private:
    TBytes FBytes;
};

struct TParsedColumn {
    std::uint8_t Type = 0;
    std::uint16_t Number = 0;
    std::uint16_t VarIndex = 0;
    std::uint16_t FixedOffset = 0;
    std::uint16_t Length = 0;
    std::uint8_t Flags = 0;
    std::uint8_t ExtFlags = 0;
    std::string Name;
};

struct TParsedRealIndex {
    std::vector<std::pair<std::uint16_t, bool>> Columns;  // number, ascending
    TRowPointer UsageMap;
    std::uint32_t Root = 0;
    std::uint8_t Flags = 0;
    std::uint32_t UniqueKeys = 0;
};

struct TParsedLogicalIndex {
    std::string Name;
    std::uint32_t Number = 0;
    std::uint32_t Real = 0;
    std::uint8_t Kind = 0;
};

struct TParsedTable {
    std::uint32_t Length = 0;
    std::uint32_t RowCount = 0;
    std::uint32_t LastAutoNumber = 0;
    std::uint8_t Type = 0;
    std::uint16_t MaxColumns = 0;
    std::uint16_t VariableCount = 0;
    TRowPointer OwnedMap;
    TRowPointer FreeMap;
    std::vector<TParsedColumn> Columns;  // sorted by number
    std::vector<TParsedRealIndex> RealIndexes;
    std::vector<TParsedLogicalIndex> LogicalIndexes;  // sorted by number
    struct TLongValueMaps {
        std::uint16_t Column = 0;
        TRowPointer Owned;
        TRowPointer Free;
    };
    std::vector<TLongValueMaps> LongValueMaps;
    std::vector<std::uint32_t> Pages;  // the TDEF pages
};

[[nodiscard]] TParsedTable ParseTable(const TFileView& file, std::uint32_t page);

// The pages a usage map lists (inline or reference).
[[nodiscard]] std::vector<std::uint32_t> MapPages(const TFileView& file, TRowPointer map);

// A row's columns: nullopt for NULL; Yes/No columns give one byte 0/1; text is returned as stored.
struct TCrackedRow {
    std::vector<bool> Present;
    std::vector<TBytes> Values;
};
[[nodiscard]] TCrackedRow CrackRow(const TParsedTable& table, TByteSpan row);

// The value of a Memo/OLE column from its in-row bytes (header + inline data).
[[nodiscard]] TBytes LongValue(const TFileView& file, TByteSpan header);

// Text as stored (compressed or not) to UTF-8.
[[nodiscard]] std::string StoredTextToUtf8(TByteSpan stored);

struct TIndexWalk {
    std::vector<std::pair<TBytes, TRowPointer>> Entries;  // in leaf-chain order
    std::vector<std::uint32_t> Pages;                     // every page of the tree
    std::vector<std::string> Problems;                    // broken invariants, empty when sound
    std::size_t Levels = 0;
};
// Walks an index from its root with the engine's tree reader (ReadIndexTree), which checks page
// types and owners, entry bitmaps and free space, the order of entries, that node entries name the
// last entry of their child, child tails, the leaf chain and the sibling links of node pages.
[[nodiscard]] TIndexWalk WalkIndex(const TFileView& file, std::uint32_t root, std::uint32_t owner);

}  // namespace lyra::jet::test
