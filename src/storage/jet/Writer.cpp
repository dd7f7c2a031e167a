/*
 * Writes rows into the tables of a Jet 4 file within one transaction and keeps the file's maps,
 * counters and indexes in step. TWriteTransaction reads the free-page map of page 1 once, hands
 * pages out and takes them back, and keeps one TTableWriter per folded table name. On Finish it
 * lets every table write out, then rewrites the global map and flushes. A TTableWriter keeps a
 * table's page lists, counters and index entries in memory. Insert, Update and Delete check every
 * key before any byte changes; Sync and FinishIndex later write maps, counters and index trees.
 */
#include "storage/jet/Writer.h"

#include <algorithm>
#include <cstring>

#include "storage/jet/Cursor.h"
#include "storage/jet/DataPage.h"
#include "storage/jet/IndexReader.h"
#include "storage/jet/TextCodec.h"
#include "storage/jet/UsageMapEncoder.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

constexpr std::size_t kFlushThreshold = 1024;  // dirty pages (4 MiB) before they are written out
constexpr std::uint32_t kGlobalMapPage = 1;
constexpr std::size_t kUniqueCountAt = 4;  // inside each real index's 12-byte counter block
// Passed to the key encoder for a key column that has no value, so AppendColumn always gets a
// reference.
const TValue kNull;

// Folds only ASCII A-Z. Other bytes, UTF-8 included, compare exactly in FColumnByName and FTables.
std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The column types this engine writes: every type it reads but Numeric and Complex.
bool Supported(TColumnType type) {
    return IsKnownColumnType(type) && type != TColumnType::Numeric && type != TColumnType::Complex;
}

// --- Data pages being filled
// ----------------------------------------------------------------------

std::uint16_t Get16(const TPageBytes& page, std::size_t at) {
    // Little-endian, as every 16-bit field of a page is stored.
    return static_cast<std::uint16_t>(page[at] | (page[at + 1] << 8U));
}
void Put16(TPageBytes& page, std::size_t at, std::uint16_t value) {
    page[at] = static_cast<std::uint8_t>(value);
    page[at + 1] = static_cast<std::uint8_t>(value >> 8U);
}

// A page must go through this before AppendRow. A row count of 0 makes LowestRow answer the page
// end, and the stored free space caps FreeSpaceOf.
void InitDataPage(TPageBytes& page, std::uint32_t owner) {
    page.fill(0);
    page[0] = kPageData;
    page[1] = kPageMarker;
    Put16(page, datapage::kFreeSpace, static_cast<std::uint16_t>(datapage::kInitialFreeSpace));
    PutU32(page, datapage::kOwner, owner);
}

// Where the lowest row of a data page starts: rows are packed down from the end in slot order.
std::size_t LowestRow(const TPageBytes& page) {
    const std::uint16_t rows = Get16(page, datapage::kRowCount);
    if (rows == 0) return kPageSize;
    // The slots are in row order, so the last slot holds the lowest row. The mask strips the flag
    // bits that share the slot word.
    return Get16(page, datapage::kSlots + 2U * (rows - 1U)) & datapage::kOffsetMask;
}

std::size_t FreeSpaceOf(const TPageBytes& page) {
    const std::uint16_t rows = Get16(page, datapage::kRowCount);
    const std::size_t table = datapage::kSlots + 2U * rows;
    const std::size_t lowest = LowestRow(page);
    // The gap between the end of the slot table and the lowest row, capped by the page's own
    // free-space field. When the two meet, the result is 0.
    return lowest > table ? std::min<std::size_t>(lowest - table, Get16(page, datapage::kFreeSpace))
                          : 0;
}

bool RowFits(const TPageBytes& page, std::size_t length) {
    // The 2 extra bytes are the new slot entry. A page also takes no more rows once its slot count
    // reaches the limit.
    return Get16(page, datapage::kRowCount) < datapage::kMaxRows && length + 2 <= FreeSpaceOf(page);
}

// The caller must check RowFits first, because nothing here checks the size. On an empty page a
// 100-byte row goes to offset 3996 in slot 0. The returned slot is the old row count.
std::uint8_t AppendRow(TPageBytes& page, TByteSpan row, std::uint16_t flags) {
    const std::uint16_t rows = Get16(page, datapage::kRowCount);
    const std::size_t at = LowestRow(page) - row.size();
    std::memcpy(page.data() + at, row.data(), row.size());
    Put16(page, datapage::kSlots + 2U * rows, static_cast<std::uint16_t>(at | flags));
    const auto count = static_cast<std::uint16_t>(rows + 1);
    Put16(page, datapage::kRowCount, count);
    // The stored free space becomes the gap left after the new slot entry and the new row.
    Put16(page, datapage::kFreeSpace,
          static_cast<std::uint16_t>(at - (datapage::kSlots + 2U * count)));
    return static_cast<std::uint8_t>(rows);
}

void SetSlotFlags(TPageBytes& page, std::uint8_t slot, std::uint16_t flags) {
    const std::size_t at = datapage::kSlots + 2U * slot;
    // Flags are ORed in, so this never clears a flag already set.
    Put16(page, at, static_cast<std::uint16_t>(Get16(page, at) | flags));
}

// Keeps the list sorted and free of duplicates; binary_search and the map writers depend on both.
void InsertSorted(std::vector<std::uint32_t>& pages, std::uint32_t page) {
    const auto at = std::lower_bound(pages.begin(), pages.end(), page);
    if (at == pages.end() || *at != page) pages.insert(at, page);
}

void EraseSorted(std::vector<std::uint32_t>& pages, std::uint32_t page) {
    const auto at = std::lower_bound(pages.begin(), pages.end(), page);
    if (at != pages.end() && *at == page) pages.erase(at);
}

// Sets bit `bit` of `bytes` from `offset` on.
void SetBit(std::uint8_t* bytes, std::size_t bit) {
    // Bit b lands in byte b / 8 at bit b % 8, counted from the pointer given.
    bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (1U << (bit % 8)));
}

// Reads a usage map row: its state and the pages it lists below `limit` (for the global map, the
// pages past the end of the file that it calls free are not pages of the file).
TMapState ReadMapRow(TPager& pager, TRowPointer location, std::vector<std::uint32_t>& pages,
                     bool global) {
    pages.clear();
    // Page 0 never holds a map row, and a row past the file's end cannot be read.
    if (location.Page == 0 || location.Page >= pager.PageCount()) {
        throw ECorruptDatabase(pager.FileName(), location.Page, 0,
                               "usage map row lies outside the file");
    }
    const TPageRef ref = pager.Page(location.Page);
    const TDataPageView view(*ref, location.Page, pager.FileName());
    const TByteSpan row = view.Row(location.Row);
    const TByteReader reader = view.Reader().Sub(view.RowOffset(location.Row), row.size());
    TMapState state;
    state.Location = location;
    state.RowLength = row.size();
    // A row too short to hold the type byte and the start field is refused before either is read.
    if (row.size() < usagemap::kInlineBitmap) reader.Fail(0, "usage map row too short");
    state.Type = row[0];
    const std::uint32_t pageCount = pager.PageCount();
    // For the global map, bits for pages at or past the file's end mean "free beyond the file" and
    // are dropped. For any other map such a page is reported as damage.
    const auto take = [&](std::uint64_t page, std::size_t at, const TByteReader& where) {
        if (page < pageCount) {
            pages.push_back(static_cast<std::uint32_t>(page));
        } else if (!global) {
            where.Fail(
                at, "usage map lists page " + std::to_string(page) + ", past the end of the file");
        }
    };
    if (state.Type == usagemap::kInline) {
        state.Start = reader.U32(1);
        for (std::size_t byte = usagemap::kInlineBitmap; byte < row.size(); ++byte) {
            if (row[byte] == 0) continue;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (((static_cast<unsigned>(row[byte]) >> bit) & 1U) != 0) {
                    // Computed in 64 bits so that a large start plus the bit offset cannot wrap.
                    take(std::uint64_t{state.Start} + (byte - usagemap::kInlineBitmap) * 8 + bit,
                         byte, reader);
                }
            }
        }
    } else if (state.Type == usagemap::kReference) {
        for (std::size_t at = 1; at + 4 <= row.size(); at += 4) {
            const std::uint32_t bitmapPage = reader.U32(at);
            // Every slot is recorded, zeros included, so that WriteMap can reuse each bitmap page
            // in the same slot.
            state.BitmapPages.push_back(bitmapPage);
            if (bitmapPage == 0) continue;
            if (bitmapPage >= pageCount) reader.Fail(at, "usage map bitmap page past the end");
            const TPageRef bits = pager.Page(bitmapPage);
            const TByteReader bitsReader(*bits, pager.FileName(), bitmapPage);
            if ((*bits)[0] != kPageUsageBitmap) bitsReader.Fail(0, "expected a usage bitmap page");
            const std::uint64_t first =
                std::uint64_t{usagemap::kPagesPerBitmapPage} * ((at - 1) / 4);
            for (std::size_t byte = usagemap::kBitmapPageHeader; byte < kPageSize; ++byte) {
                const std::uint8_t value = (*bits)[byte];
                if (value == 0) continue;
                for (unsigned bit = 0; bit < 8; ++bit) {
                    if (((static_cast<unsigned>(value) >> bit) & 1U) != 0) {
                        take(first + (byte - usagemap::kBitmapPageHeader) * 8 + bit, byte,
                             bitsReader);
                    }
                }
            }
        }
    } else {
        reader.Fail(0, "unknown usage map type " + std::to_string(state.Type));
    }
    // Callers run binary_search and lower_bound over this list, so it is returned sorted.
    std::sort(pages.begin(), pages.end());
    return state;
}

// Overwrites the map's row in its page.
void PutMapRow(TPager& pager, const TMapState& map, const TBytes& row) {
    TPageBytes& page = pager.Modify(map.Location.Page);
    const std::size_t at =
        Get16(page, datapage::kSlots + 2U * map.Location.Row) & datapage::kOffsetMask;
    // The row is overwritten in place, so the new bytes must be as long as the old row and lie
    // inside the page. The slot offset is read from the page each time.
    if (at + map.RowLength > kPageSize || row.size() != map.RowLength) {
        throw ECorruptDatabase(pager.FileName(), map.Location.Page, static_cast<std::uint32_t>(at),
                               "usage map row does not fit where it lies");
    }
    std::memcpy(page.data() + at, row.data(), row.size());
}

}  // namespace

// --- The parts of a table writer
// --------------------------------------------------------------------

struct TTableWriter::TIndexState {
    // Position of this index among the real indexes; it selects the index's counter block in the
    // table definition.
    std::size_t Number = 0;  // the real index
    std::string Name;
    // The root page stays the same when the tree is rebuilt.
    std::uint32_t Root = 0;
    TRowPointer UsageMap;
    bool Unique = false;
    bool IgnoreNulls = false;
    bool Required = false;
    // Positions of the key columns in the table's column order, one per key part; ColumnNames and
    // KeyColumns follow the same order.
    std::vector<std::size_t> Positions;
    std::vector<std::string> ColumnNames;
    std::vector<TIndexKeyColumn> KeyColumns;
    // Until the tree is read (Loaded), Entries holds only the entries this transaction added; most
    // transactions only add keys after the last one (AutoNumbers), and those go to the end of the
    // tree without reading the rest of it.
    bool Loaded = false;
    bool Changed = false;
    // When false, MaxKey reflects only this transaction's entries; KnowMax then reads the tree's
    // last key.
    bool MaxKnown = false;  // MaxKey covers the tree too
    TIndexEntries Entries;
    // The tree's pages as read or last written; a rebuild frees all of them but the root.
    std::vector<std::uint32_t> OldPages;
    // An entry at position p for row r is gone when Removed[r] > p.
    std::unordered_map<std::uint32_t, std::size_t> Removed;
    std::optional<std::unordered_set<std::string>> Keys;  // unique indexes, built when needed
    // The largest key known. A key above it cannot collide, so CheckUnique skips reading the tree.
    // Removals never lower it, so it is an upper bound.
    TBytes MaxKey;
    bool HasMax = false;
};

struct TTableWriter::TLongValueState {
    std::uint16_t Column = 0;
    TMapState OwnedMap;
    TMapState FreeMap;
    std::vector<std::uint32_t> OwnedPages;
    std::vector<std::uint32_t> FreePages;
    // The long-value page that new long-value rows go to, or 0 until one is chosen or allocated.
    std::uint32_t Current = 0;
    // Set when OwnedPages or FreePages change, so that Sync rewrites both maps of this column.
    bool Changed = false;
};

class TTableWriter::TSink final : public ILongValueSink {
public:
    // Passes the long-value rows of the row encoder to PlaceLongValue by column number.
    explicit TSink(TTableWriter& owner) : FOwner(owner) {}
    TRowPointer AddLongValueRow(const TColumnLayout& column, TByteSpan row) override {
        return FOwner.PlaceLongValue(column.Number, row);
    }

private:
    TTableWriter& FOwner;
};

TTableWriter::TTableWriter(TWriteTransaction& transaction, std::shared_ptr<const TTableDef> def)
    : FTransaction(transaction), FDef(std::move(def)) {
    // Runs first, so a table this engine does not write is refused before any map is read.
    CheckWritable();
    const TTableDef& table = *FDef;
    TPager& pager = FTransaction.Pager();

    FLayout.Name = table.Name;
    FLayout.VariableCount = table.VarColumnCount;
    FLayout.MaxColumns = table.MaxColumns;
    std::uint32_t fixedEnd = 0;
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        const TColumnDef& source = table.Columns[i];
        TColumnLayout column;
        column.Name = source.Name;
        column.Type = source.Type;
        column.Number = source.Number;
        column.VarIndex = source.VarIndex;
        column.FixedOffset = source.FixedOffset;
        column.FixedSize = source.IsFixed() ? static_cast<std::uint16_t>(source.FixedSize()) : 0;
        column.Length = source.Length;
        column.Flags = source.Flags;
        column.Compressed = source.IsCompressedUnicode();
        column.AutoNumber = source.IsAutoNumber() && source.Type == TColumnType::Long;
        if (source.IsFixed())
            fixedEnd = std::max<std::uint32_t>(fixedEnd, source.FixedOffset + column.FixedSize);
        // Only Long AutoNumbers count, and only the first one is used.
        if (column.AutoNumber && FAutoColumn == static_cast<std::size_t>(-1)) {
            FAutoColumn = i;
            FAutoColumnName = table.Name + "." + source.Name;
        }
        // emplace keeps the first column when two names fold alike.
        FColumnByName.emplace(Folded(source.Name), i);
        FLayout.Columns.push_back(std::move(column));
    }
    FLayout.FixedSize = static_cast<std::uint16_t>(fixedEnd);
    FEncoder = std::make_unique<TRowEncoder>(FLayout);
    FSink = std::make_unique<TSink>(*this);
    FRowCount = table.RowCount;
    FLastAutoNumber = table.LastAutoNumber;

    FOwnedMap = FTransaction.ReadMap(table.OwnedPages, FOwnedPages);
    FFreeMap = FTransaction.ReadMap(table.FreeSpacePages, FFreePages);
    // New rows go to the last page of the table that still has room.
    const auto isOurs = [&pager](std::uint32_t page, std::uint32_t owner) {
        const TPageRef bytes = pager.Page(page);
        return (*bytes)[0] == kPageData &&
               TByteReader(*bytes, pager.FileName(), page).U32(datapage::kOwner) == owner;
    };
    // Rows go to the highest page that is both owned and free, not to an early page with a gap.
    for (auto page = FFreePages.rbegin(); page != FFreePages.rend(); ++page) {
        if (std::binary_search(FOwnedPages.begin(), FOwnedPages.end(), *page) &&
            isOurs(*page, table.Page)) {
            FCurrentPage = *page;
            break;
        }
    }
    for (const TColumnDef& column : table.Columns) {
        if (!column.IsLongValue()) continue;
        const auto maps = std::find_if(
            table.LongValueMaps.begin(), table.LongValueMaps.end(),
            [&column](const TLongValueMap& m) { return m.ColumnNumber == column.Number; });
        if (maps == table.LongValueMaps.end()) continue;  // refused if a value ever needs pages
        auto state = std::make_unique<TLongValueState>();
        state->Column = column.Number;
        state->OwnedMap = FTransaction.ReadMap(maps->OwnedPages, state->OwnedPages);
        state->FreeMap = FTransaction.ReadMap(maps->FreeSpacePages, state->FreePages);
        for (auto page = state->FreePages.rbegin(); page != state->FreePages.rend(); ++page) {
            if (std::binary_search(state->OwnedPages.begin(), state->OwnedPages.end(), *page) &&
                isOurs(*page, datapage::kLongValueOwner)) {
                state->Current = *page;
                break;
            }
        }
        FLongValues.push_back(std::move(state));
    }

    for (std::size_t i = 0; i < table.RealIndexes.size(); ++i) {
        const TRealIndex& real = table.RealIndexes[i];
        auto index = std::make_unique<TIndexState>();
        index->Number = i;
        index->Name = "#" + std::to_string(i);
        // The index is named after the first logical index that uses it, or "#n" when none does.
        for (const TLogicalIndex& logical : table.Indexes) {
            if (logical.RealIndex == i) {
                index->Name = logical.Name;
                break;
            }
        }
        index->Root = real.RootPage;
        index->UsageMap = real.UsageMap;
        index->Unique = real.IsUnique();
        index->IgnoreNulls = (real.Flags & tdef::realindex::kIgnoreNulls) != 0;
        index->Required = (real.Flags & tdef::realindex::kRequired) != 0;
        const auto refuse = [&](const std::string& why) {
            throw ENotSupported(pager.FileName() + ": table \"" + table.Name + "\", index \"" +
                                index->Name + "\": " + why + "; the table cannot be written");
        };
        if (real.Columns.empty()) refuse("it sorts by no column");
        for (const TIndexColumn& part : real.Columns) {
            const auto column =
                std::find_if(table.Columns.begin(), table.Columns.end(),
                             [&part](const TColumnDef& c) { return c.Number == part.Number; });
            if (column == table.Columns.end()) refuse("it sorts by a column that does not exist");
            if (!IsIndexableType(column->Type) || !Supported(column->Type)) {
                refuse("its column \"" + column->Name + "\" has no key form this engine writes");
            }
            // The key encoder writes text only in the General order, so any other order would give
            // keys the tree does not sort by.
            if ((column->Type == TColumnType::Text || column->Type == TColumnType::Memo) &&
                (column->SortLcid != kGeneralLcid || column->SortVersion != 0)) {
                refuse("its column \"" + column->Name + "\" sorts in an order other than General");
            }
            index->Positions.push_back(static_cast<std::size_t>(column - table.Columns.begin()));
            index->ColumnNames.push_back(table.Name + "." + column->Name);
        }
        // Built in a second pass so that each key column pairs its type with the sort direction of
        // the same index part.
        for (std::size_t c = 0; c < index->Positions.size(); ++c) {
            index->KeyColumns.push_back({table.Columns[index->Positions[c]].Type,
                                         real.Columns[c].Ascending, index->ColumnNames[c]});
        }
        FIndexes.push_back(std::move(index));
    }
    // One scratch key buffer per index, reused by every statement.
    FKeys.resize(FIndexes.size());
    FOldKeys.resize(FIndexes.size());
}

TTableWriter::~TTableWriter() = default;

void TTableWriter::CheckWritable() const {
    const TTableDef& table = *FDef;
    const std::string where = FTransaction.Database().FileName() + ": table \"" + table.Name + "\"";
    // Rows of system tables are not written.
    if (table.TableType == tdef::kSystemTable) {
        throw EDatabaseError(where + " is a system table; its rows are the engine's own");
    }
    if (table.MaxColumns > kMaxColumns || table.Columns.size() > table.MaxColumns ||
        table.VarColumnCount > kMaxColumns) {
        throw ENotSupported(where + " has more columns than this engine writes");
    }
    for (const TColumnDef& column : table.Columns) {
        if (!Supported(column.Type)) {
            throw ENotSupported(where + ": column \"" + column.Name + "\" is of a type (" +
                                std::string(ColumnTypeName(column.Type)) +
                                ") this engine does not write; the table cannot be written");
        }
        if ((column.Flags & tdef::column::kGuidAutoFlag) != 0) {
            throw ENotSupported(where + ": column \"" + column.Name +
                                "\" is a Replication ID AutoNumber, which this engine does not "
                                "write; the table cannot be written");
        }
        // A column number or variable index outside the table's own counts is taken as damage, not
        // as an unsupported feature.
        if (column.Number >= table.MaxColumns ||
            (!column.IsFixed() && column.VarIndex >= table.VarColumnCount)) {
            throw ECorruptDatabase(FTransaction.Database().FileName(), table.Page, 0,
                                   "table \"" + table.Name + "\": column \"" + column.Name +
                                       "\" lies outside the row layout");
        }
    }
}

std::size_t TTableWriter::ColumnPosition(std::string_view name) const {
    // Folded lookup first; FindColumn is asked only when no folded name matches.
    if (const auto found = FColumnByName.find(Folded(name)); found != FColumnByName.end()) {
        return found->second;
    }
    const std::size_t position = FDef->FindColumn(name);
    if (position == TTableDef::npos) {
        throw EDatabaseError("table \"" + FDef->Name + "\" has no column \"" + std::string(name) +
                             "\"");
    }
    return position;
}

// --- Indexes
// ----------------------------------------------------------------------------------------

void TTableWriter::LoadIndex(TIndexState& index) {
    // Reading the tree happens at most once per index.
    if (index.Loaded) return;
    TIndexTree tree = ReadIndexTree(FTransaction.Pager(), index.Root, FDef->Page);
    if (!tree.Problems.empty()) {
        throw ECorruptDatabase(FTransaction.Database().FileName(), index.Root, 0,
                               "table \"" + FDef->Name + "\", index \"" + index.Name +
                                   "\" is damaged (" + tree.Problems.front() +
                                   "); the table cannot be written");
    }
    // With an empty tree, the added entries stay as they are. Otherwise the tree's entries come
    // first and the added ones are appended unsorted; FinishIndex sorts them.
    if (tree.Entries.Size() != 0) {
        // The tree's entries first, then those this transaction added.
        TIndexEntries added = std::move(index.Entries);
        index.Entries = std::move(tree.Entries);
        for (std::size_t i = 0; i < added.Size(); ++i)
            index.Entries.Add(added.Key(i), added.Row(i));
    }
    index.OldPages = std::move(tree.Pages);
    // The maximum is recomputed over every entry, the tree's included.
    for (std::size_t i = 0; i < index.Entries.Size(); ++i) {
        const TByteSpan key = index.Entries.Key(i);
        if (!index.HasMax || CompareIndexKeys(key, index.MaxKey) > 0) {
            index.MaxKey.assign(key.begin(), key.end());
            index.HasMax = true;
        }
    }
    // The key set is dropped because it may lack the tree's keys; CheckUnique rebuilds it when
    // needed.
    index.Keys.reset();
    index.MaxKnown = true;
    index.Loaded = true;
}

void TTableWriter::KnowMax(TIndexState& index) {
    if (index.MaxKnown) return;
    // Only the tree's last entry is read, which is much cheaper than LoadIndex.
    if (const auto last = LastIndexEntry(FTransaction.Pager(), index.Root)) {
        if (!index.HasMax || CompareIndexKeys(last->Key, index.MaxKey) > 0) {
            index.MaxKey = last->Key;
            index.HasMax = true;
        }
    }
    index.MaxKnown = true;
}

void TTableWriter::LoadIndexes() {
    for (auto& index : FIndexes) LoadIndex(*index);
}

bool TTableWriter::KeyOf(const TIndexState& index, std::span<const TValue* const> values,
                         TBytes& out) {
    out.clear();
    bool allNull = true;
    for (std::size_t c = 0; c < index.Positions.size(); ++c) {
        const TValue* value = values[index.Positions[c]];
        // A missing value and a NULL value are treated the same.
        if (value != nullptr && value->IsNull()) value = nullptr;
        // A Boolean key column never counts as NULL and never trips Required, so a key with a
        // Boolean part is never all NULL.
        if (value != nullptr || index.KeyColumns[c].Type == TColumnType::Boolean) allNull = false;
        if (value == nullptr && index.Required &&
            index.KeyColumns[c].Type != TColumnType::Boolean) {
            throw EDatabaseError(std::string(index.KeyColumns[c].Name) + ": the index \"" +
                                 index.Name + "\" needs a value in this column");
        }
        // Every part is appended, NULL ones included, so keys with NULL parts still sort and
        // compare.
        FKeyEncoder.AppendColumn(out, index.KeyColumns[c], value != nullptr ? *value : kNull);
    }
    return allNull;
}

bool TTableWriter::IsLive(const TIndexState& index, std::size_t position) const {
    if (index.Removed.empty()) return true;
    const auto found = index.Removed.find(index.Entries.Row(position).Encode());
    // An entry is dead only if its row was removed after the entry was added.
    return found == index.Removed.end() || position >= found->second;
}

void TTableWriter::CheckUnique(TIndexState& index, TByteSpan key, const TBytes* ownKey) {
    if (!index.Unique) return;
    // A key equal to the row's own old key is not a clash with itself.
    if (ownKey != nullptr && CompareIndexKeys(key, *ownKey) == 0) return;
    // An empty index, or a key beyond every key it holds (AutoNumbers): nothing to compare with.
    KnowMax(index);
    // A key above every key held, as a new AutoNumber usually is, needs no lookup.
    if (!index.HasMax || CompareIndexKeys(key, index.MaxKey) > 0) return;
    // Any other key needs every key of the tree, so the tree is read once and a set of live keys
    // is built.
    LoadIndex(index);
    if (!index.Keys) {
        index.Keys.emplace();
        index.Keys->reserve(index.Entries.Size());
        for (std::size_t i = 0; i < index.Entries.Size(); ++i) {
            if (!IsLive(index, i)) continue;
            const TByteSpan existing = index.Entries.Key(i);
            index.Keys->emplace(existing.begin(), existing.end());
        }
    }
    // This runs before anything is written, so a refused statement leaves the pages untouched.
    if (index.Keys->contains(std::string(key.begin(), key.end()))) {
        std::string columns;
        for (const std::string& name : index.ColumnNames) {
            columns += (columns.empty() ? "" : ", ") + name;
        }
        throw EDatabaseError(FDef->Name + ": the unique index \"" + index.Name +
                             "\" already holds a row with this value of " + columns +
                             " (nothing was written)");
    }
}

void TTableWriter::AddEntry(TIndexState& index, TByteSpan key, TRowPointer row) {
    index.Entries.Add(key, row);
    index.Changed = true;
    // The key set and the maximum are updated with each entry, so later checks in the same
    // transaction see it.
    if (index.Keys) index.Keys->emplace(key.begin(), key.end());
    if (!index.HasMax || CompareIndexKeys(key, index.MaxKey) > 0) {
        index.MaxKey.assign(key.begin(), key.end());
        index.HasMax = true;
    }
}

void TTableWriter::RemoveEntry(TIndexState& index, TByteSpan key, TRowPointer row) {
    // Each caller loads the index before removing from it, so the position recorded refers to the
    // full loaded list. The entry itself stays until FinishIndex filters it out.
    index.Removed[row.Encode()] = index.Entries.Size();
    index.Changed = true;
    if (index.Keys) index.Keys->erase(std::string(key.begin(), key.end()));
}

// --- Placing rows
// -----------------------------------------------------------------------------------

TRowPointer TTableWriter::PlaceRow(TByteSpan row, std::uint16_t flags) {
    // Dirty pages may be written out before this row's page is taken for change.
    FTransaction.MaybeFlush();
    TPager& pager = FTransaction.Pager();
    if (FCurrentPage == 0 || !RowFits(pager.Modify(FCurrentPage), row.size())) {
        // A full page leaves the free-space list; it stays in the owned list.
        if (FCurrentPage != 0) EraseSorted(FFreePages, FCurrentPage);
        FCurrentPage = FTransaction.Allocate();
        // The new page is owned by the table's definition page, and the maps are marked for Sync.
        InitDataPage(pager.Fresh(FCurrentPage), FDef->Page);
        InsertSorted(FOwnedPages, FCurrentPage);
        InsertSorted(FFreePages, FCurrentPage);
        FMapsChanged = true;
    }
    const std::uint8_t slot = AppendRow(pager.Modify(FCurrentPage), row, flags);
    return {FCurrentPage, slot};
}

TRowPointer TTableWriter::PlaceLongValue(std::uint16_t column, TByteSpan row) {
    const auto found =
        std::find_if(FLongValues.begin(), FLongValues.end(),
                     [column](const auto& state) { return state->Column == column; });
    if (found == FLongValues.end()) {
        throw ENotSupported(FTransaction.Database().FileName() + ": table \"" + FDef->Name +
                            "\" keeps no long-value pages for column number " +
                            std::to_string(column));
    }
    TLongValueState& state = **found;
    FTransaction.MaybeFlush();
    TPager& pager = FTransaction.Pager();
    if (state.Current == 0 || !RowFits(pager.Modify(state.Current), row.size())) {
        if (state.Current != 0) EraseSorted(state.FreePages, state.Current);
        state.Current = FTransaction.Allocate();
        // Long-value pages carry the "LVAL" owner instead of a table page.
        InitDataPage(pager.Fresh(state.Current), datapage::kLongValueOwner);
        InsertSorted(state.OwnedPages, state.Current);
        InsertSorted(state.FreePages, state.Current);
        state.Changed = true;
    }
    const std::uint8_t slot = AppendRow(pager.Modify(state.Current), row, 0);
    return {state.Current, slot};
}

// --- Statements
// -------------------------------------------------------------------------------------

std::int32_t TTableWriter::Insert(std::span<const TValue* const> values) {
    if (values.size() != FLayout.Columns.size()) {
        // One value pointer per column is needed, in column order; a null pointer means no value.
        throw EInvalidArgument("jet: a row of " + FDef->Name + " needs " +
                               std::to_string(FLayout.Columns.size()) + " values");
    }
    FValues.assign(values.begin(), values.end());
    std::int32_t autoNumber = 0;
    if (FAutoColumn != static_cast<std::size_t>(-1)) {
        const TValue* given = FValues[FAutoColumn];
        // Only a missing or NULL AutoNumber is generated, as the last value plus one; a value
        // given explicitly is stored as given.
        if (given == nullptr || given->IsNull()) {
            // The next value must still fit in a positive 32-bit Long.
            if (FLastAutoNumber >= static_cast<std::uint32_t>(INT32_MAX)) {
                throw EDatabaseError(FDef->Name + ": no AutoNumber value is left");
            }
            FAutoValue = TValue(static_cast<std::int64_t>(FLastAutoNumber) + 1);
            FValues[FAutoColumn] = &FAutoValue;
        }
        // The AutoNumber is converted as a Long column, so the value returned matches the value
        // stored.
        autoNumber = static_cast<std::int32_t>(
            StoredInteger(*FValues[FAutoColumn], TColumnType::Long, FAutoColumnName));
    }
    // Every key and constraint before anything is written.
    FSkip.assign(FIndexes.size(), false);
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TIndexState& index = *FIndexes[i];
        const bool allNull = KeyOf(index, FValues, FKeys[i]);
        // All-NULL keys of indexes that ignore NULLs get no entry. NULL keys are never checked for
        // uniqueness.
        FSkip[i] = allNull && index.IgnoreNulls;
        if (!allNull) CheckUnique(index, FKeys[i], nullptr);
    }
    // Encoding may already place long values through FSink before the row itself is placed.
    const TByteSpan row = FEncoder->Encode(FValues, *FSink);
    const TRowPointer where = PlaceRow(row, 0);
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        // Entries point at the row's address, which later updates keep even if the row's bytes
        // move.
        if (!FSkip[i]) AddEntry(*FIndexes[i], FKeys[i], where);
    }
    ++FRowCount;
    // An explicit value below the last leaves it as it was: with a last value of 10, an explicit 5
    // keeps 10 and 20 raises it to 20. The result is 0 for tables with no AutoNumber.
    if (autoNumber > 0 && static_cast<std::uint32_t>(autoNumber) > FLastAutoNumber) {
        FLastAutoNumber = static_cast<std::uint32_t>(autoNumber);
    }
    FCountersChanged = true;
    FTransaction.MarkChanged();
    return autoNumber;
}

std::vector<TRowPointer> TTableWriter::FindRows(std::size_t column, const TValue& key) {
    std::vector<TRowPointer> rows;
    // NULL matches nothing, as in an index.
    if (key.IsNull()) return rows;
    const TColumnLayout& layout = FLayout.Columns.at(column);
    const std::string name = FDef->Name + "." + layout.Name;
    for (auto& index : FIndexes) {
        // Only an index whose single key column is this column can answer; the first such index is
        // used.
        if (index->Positions.size() != 1 || index->Positions[0] != column) continue;
        TBytes sought;
        FKeyEncoder.AppendColumn(sought, index->KeyColumns[0], key);
        // The tree, unless it was read already; and the entries this transaction added.
        if (!index->Loaded) rows = FindIndexRows(FTransaction.Pager(), index->Root, sought);
        for (std::size_t i = 0; i < index->Entries.Size(); ++i) {
            if (IsLive(*index, i) && CompareIndexKeys(index->Entries.Key(i), sought) == 0) {
                rows.push_back(index->Entries.Row(i));
            }
        }
        return rows;
    }
    // No index to ask: read the table, comparing values the way an index would.
    Sync();
    const TIndexKeyColumn keyColumn{layout.Type, true, name};
    TBytes sought;
    FKeyEncoder.AppendColumn(sought, keyColumn, key);
    TBytes candidate;
    TTableCursor cursor(FTransaction.Database(), FDef);
    while (cursor.Next()) {
        if (cursor.IsNull(column)) continue;
        candidate.clear();
        FKeyEncoder.AppendColumn(candidate, keyColumn, cursor.Value(column));
        // Encoded keys are compared, so two values match exactly when an index would give them
        // equal keys.
        if (candidate == sought) rows.push_back(cursor.Position());
    }
    return rows;
}

void TTableWriter::Update(TRowPointer row, std::span<const std::size_t> columns,
                          std::span<const TValue* const> values) {
    const std::size_t count = FLayout.Columns.size();
    TTableCursor cursor(FTransaction.Database(), FDef);
    // A row that cannot be found is left alone without an error.
    if (!cursor.Seek(row)) return;
    const TRowPointer header = cursor.Position();
    // header is where the row is listed, and body is where its bytes lie; the two differ once a
    // row has moved.
    const TRowPointer body = cursor.StoredAt();
    const std::size_t oldLength = cursor.RowLength();

    std::vector<bool> assigned(count, false);
    FValues.assign(count, nullptr);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // FAutoColumn is the all-ones size when there is no AutoNumber, so no column index matches
        // it then.
        if (columns[k] == FAutoColumn) {
            throw EDatabaseError(FDef->Name + "." + FLayout.Columns[columns[k]].Name +
                                 ": an AutoNumber cannot be changed");
        }
        assigned[columns[k]] = true;
        FValues[columns[k]] = values[k];
    }
    // What the row holds now: fixed values as values, variable ones as their stored bytes.
    FOldValues.assign(count, TValue());
    FKept.resize(count);
    FKeep.assign(count, std::nullopt);
    std::vector<const TValue*> old(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        const TColumnLayout& column = FLayout.Columns[i];
        const bool keyColumn =
            std::any_of(FIndexes.begin(), FIndexes.end(), [i](const auto& index) {
                return std::find(index->Positions.begin(), index->Positions.end(), i) !=
                       index->Positions.end();
            });
        // Fixed and key columns are decoded: fixed ones are re-encoded from their values, and key
        // columns give the old keys.
        if (column.IsFixed() || keyColumn) {
            FOldValues[i] = cursor.Value(i);
            if (!FOldValues[i].IsNull()) old[i] = &FOldValues[i];
        }
        if (assigned[i]) continue;
        if (column.IsFixed()) {
            FValues[i] = old[i];
        } else if (!cursor.IsNull(i)) {
            const TByteSpan stored = cursor.StoredBytes(i);
            FKept[i].assign(stored.begin(), stored.end());
            FKeep[i] = TByteSpan(FKept[i]);
        }
    }
    // Keys that change, checked before anything is written.
    std::vector<bool> changes(FIndexes.size(), false);
    std::vector<bool> oldSkip(FIndexes.size(), false);
    std::vector<bool> newSkip(FIndexes.size(), false);
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TIndexState& index = *FIndexes[i];
        if (std::none_of(index.Positions.begin(), index.Positions.end(),
                         [&assigned](std::size_t p) { return assigned[p]; })) {
            continue;
        }
        const bool oldNull = KeyOf(index, old, FOldKeys[i]);
        const bool newNull = KeyOf(index, FValues, FKeys[i]);
        // Assigning the same key again changes nothing in the index.
        if (FOldKeys[i] == FKeys[i]) continue;
        LoadIndex(index);
        // The row's own old key is excluded from the clash test.
        if (!newNull) CheckUnique(index, FKeys[i], &FOldKeys[i]);
        changes[i] = true;
        oldSkip[i] = oldNull && index.IgnoreNulls;
        newSkip[i] = newNull && index.IgnoreNulls;
    }

    const TByteSpan encoded = FEncoder->Encode(FValues, *FSink, FKeep);
    TPager& pager = FTransaction.Pager();
    // A row that shrinks or keeps its size is padded to its old length and written over its old
    // bytes, so no other row moves.
    if (encoded.size() <= oldLength) {
        const TByteSpan padded = FEncoder->PadTo(oldLength);
        TPageBytes& page = pager.Modify(body.Page);
        const std::size_t at =
            Get16(page, datapage::kSlots + 2U * body.Row) & datapage::kOffsetMask;
        std::memcpy(page.data() + at, padded.data(), padded.size());
    } else {
        // The row grew: its body moves to a new slot and the slot it is listed at points there.
        const TRowPointer moved = PlaceRow(encoded, datapage::kDeletedFlag);
        TPageBytes& page = pager.Modify(header.Page);
        const std::size_t at =
            Get16(page, datapage::kSlots + 2U * header.Row) & datapage::kOffsetMask;
        if (header == body) {
            // The header must hold the 4-byte pointer to the new body.
            if (oldLength < 4) {
                throw EDatabaseError(FDef->Name + ": a row of " + std::to_string(oldLength) +
                                     " bytes cannot make room to grow");
            }
            // The old bytes are zeroed and the slot flagged as overflow, so the slot now holds
            // only the pointer.
            std::memset(page.data() + at, 0, oldLength);
            SetSlotFlags(page, header.Row, datapage::kOverflowFlag);
        }
        // The header keeps the address that indexes use; only its pointer changes.
        PutU32(std::span<std::uint8_t>(page), at, moved.Encode());
        if (header != body) {
            // The old body is dropped: flagged so that no reader lists it again.
            SetSlotFlags(pager.Modify(body.Page), body.Row, datapage::kOverflowFlag);
        }
    }
    // Index changes follow the write, and the header stays the row's address for the index.
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        if (!changes[i]) continue;
        if (!oldSkip[i]) RemoveEntry(*FIndexes[i], FOldKeys[i], header);
        if (!newSkip[i]) AddEntry(*FIndexes[i], FKeys[i], header);
    }
    FTransaction.MarkChanged();
}

void TTableWriter::Delete(TRowPointer row) {
    const std::size_t count = FLayout.Columns.size();
    TTableCursor cursor(FTransaction.Database(), FDef);
    if (!cursor.Seek(row)) return;
    const TRowPointer header = cursor.Position();
    const TRowPointer body = cursor.StoredAt();
    // RemoveEntry expects loaded indexes, so every tree is read before any entry is removed.
    LoadIndexes();
    FOldValues.assign(count, TValue());
    std::vector<const TValue*> old(count, nullptr);
    for (const auto& index : FIndexes) {
        for (const std::size_t p : index->Positions) {
            // Only key columns are decoded, each once, even when it appears in several indexes.
            if (old[p] != nullptr || cursor.IsNull(p)) continue;
            FOldValues[p] = cursor.Value(p);
            old[p] = &FOldValues[p];
        }
    }
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
        TIndexState& index = *FIndexes[i];
        const bool allNull = KeyOf(index, old, FOldKeys[i]);
        if (!(allNull && index.IgnoreNulls)) RemoveEntry(index, FOldKeys[i], header);
    }
    TPager& pager = FTransaction.Pager();
    // Both slots get both flags. The slot and its page space are not reused, and the free-space
    // map is left as it was.
    constexpr std::uint16_t kDeleted = datapage::kDeletedFlag | datapage::kOverflowFlag;
    SetSlotFlags(pager.Modify(header.Page), header.Row, kDeleted);
    if (body != header) SetSlotFlags(pager.Modify(body.Page), body.Row, kDeleted);
    --FRowCount;
    FCountersChanged = true;
    FTransaction.MarkChanged();
}

// --- Writing out
// ------------------------------------------------------------------------------------

namespace {

// Overwrites a 32-bit field of a table definition at `offset` of its joined bytes.
void PatchDefinition(TPager& pager, const TTableDef& def, std::size_t offset, std::uint32_t value) {
    // The definition's joined bytes run across its pages: the first page holds bytes 0 to 4095,
    // and each later page adds kPerContinuation bytes after its header.
    constexpr std::size_t kPerContinuation = kPageSize - tdef::kContinuationHeader;
    std::size_t page = 0;
    std::size_t at = offset;
    if (offset >= kPageSize) {
        // An offset of 4096 + k * kPerContinuation + r lies on page 1 + k at kContinuationHeader +
        // r.
        page = 1 + (offset - kPageSize) / kPerContinuation;
        at = tdef::kContinuationHeader + (offset - kPageSize) % kPerContinuation;
    }
    // A field must lie within one page of the definition; a field cut by a page end is refused as
    // well.
    if (page >= def.Pages.size() || at + 4 > kPageSize) {
        throw ECorruptDatabase(pager.FileName(), def.Page, static_cast<std::uint32_t>(offset),
                               "table \"" + def.Name + "\": its definition is too short");
    }
    PutU32(std::span<std::uint8_t>(pager.Modify(def.Pages[page])), at, value);
}

}  // namespace

// Writes only what changed since the last call and clears each flag, so calling it again is cheap;
// FindRows and Finish both call it.
void TTableWriter::Sync() {
    TPager& pager = FTransaction.Pager();
    if (FMapsChanged) {
        FTransaction.WriteMap(FOwnedMap, FOwnedPages);
        FTransaction.WriteMap(FFreeMap, FFreePages);
        FMapsChanged = false;
    }
    for (auto& state : FLongValues) {
        if (!state->Changed) continue;
        FTransaction.WriteMap(state->OwnedMap, state->OwnedPages);
        FTransaction.WriteMap(state->FreeMap, state->FreePages);
        state->Changed = false;
    }
    if (FCountersChanged) {
        PatchDefinition(pager, *FDef, tdef::kRowCount, FRowCount);
        PatchDefinition(pager, *FDef, tdef::kAutoNumber, FLastAutoNumber);
        FCountersChanged = false;
    }
}

void TTableWriter::FinishIndex(TIndexState& index) {
    TPager& pager = FTransaction.Pager();
    // Counter blocks follow the fixed header, one per real index, and the unique-key count lies 4
    // bytes into each block.
    const std::size_t countAt =
        tdef::kFixedHeader + tdef::kRealIndexCounterSize * index.Number + kUniqueCountAt;
    if (!index.Loaded) {
        // Only added entries: after the tree's last one, they go to the end of it.
        index.Entries.Sort();
        const auto last = LastIndexEntry(pager, index.Root);
        std::uint32_t distinct = 0;
        for (std::size_t i = 0; i < index.Entries.Size(); ++i) {
            const TByteSpan before =
                i != 0 ? index.Entries.Key(i - 1) : (last ? TByteSpan(last->Key) : TByteSpan());
            // Counts keys not equal to the one before, the tree's last key included. With a tree
            // ending in K and K, K, L added, only L counts, so the count grows by 1.
            if ((i == 0 && !last) || CompareIndexKeys(before, index.Entries.Key(i)) != 0)
                ++distinct;
        }
        // When the append succeeds, the count is patched to the old count plus the new keys, and
        // the tree is not rebuilt.
        if (AppendToIndexTree(pager, index.Root, index.Entries)) {
            PatchDefinition(pager, *FDef, countAt,
                            FDef->RealIndexes[index.Number].UniqueKeyCount + distinct);
            index.Changed = false;
            return;
        }
        LoadIndex(index);  // it does not fit there: build the whole tree anew
    }
    // Dead entries are dropped before the rebuild, and with them the positions that Removed refers
    // to.
    if (!index.Removed.empty()) {
        TIndexEntries live;
        for (std::size_t i = 0; i < index.Entries.Size(); ++i) {
            if (IsLive(index, i)) live.Add(index.Entries.Key(i), index.Entries.Row(i));
        }
        index.Entries = std::move(live);
        index.Removed.clear();
        index.Keys.reset();
    }
    TIndexEntries& sorted = index.Entries;
    sorted.Sort();
    PatchDefinition(
        pager, *FDef,
        tdef::kFixedHeader + tdef::kRealIndexCounterSize * index.Number + kUniqueCountAt,
        sorted.UniqueKeys());
    // The new tree takes the pages of the old one (the root never moves).
    for (const std::uint32_t page : index.OldPages) {
        // Freed pages go first to this transaction's Allocate, which BuildIndex calls next, so the
        // new tree mostly reuses them.
        if (page != index.Root) FTransaction.Free(page);
    }
    const TIndexImage image =
        BuildIndex(sorted, index.Root, FDef->Page, [this] { return FTransaction.Allocate(); });
    for (const auto& [number, bytes] : image.Pages) {
        // A large tree may be written out in batches while its pages are copied in.
        FTransaction.MaybeFlush();
        std::memcpy(pager.Fresh(number).data(), bytes.data(), kPageSize);
    }
    std::vector<std::uint32_t> mapPages;
    TMapState map = FTransaction.ReadMap(index.UsageMap, mapPages);
    // The index's usage map is rewritten to list exactly the pages of the new tree.
    FTransaction.WriteMap(map, image.PageNumbers);
    index.OldPages = image.PageNumbers;
    index.Changed = false;
}

void TTableWriter::Finish() {
    // Maps and counters are written before the trees are rebuilt or appended to.
    Sync();
    for (auto& index : FIndexes) {
        if (index->Changed) FinishIndex(*index);
    }
}

// --- The transaction
// --------------------------------------------------------------------------------

TWriteTransaction::TWriteTransaction(TDatabaseFile& database) : FDatabase(database) {
    std::vector<std::uint32_t> free;
    // Read as the global map, so bits for pages past the end of the file are dropped, not refused.
    FGlobal = ReadMapRow(Pager(), {kGlobalMapPage, 0}, free, true);
    // FFree is ordered, so Allocate takes the lowest free page first.
    FFree.insert(free.begin(), free.end());
}

TWriteTransaction::~TWriteTransaction() = default;

TTableWriter& TWriteTransaction::Table(std::string_view name) {
    if (FFinished) throw EInvalidArgument("jet: the transaction is finished");
    // A repeat call with the exact same name skips folding and the hash lookup.
    if (FLastTable != nullptr && name == FLastName) return *FLastTable;  // the same table again
    const std::string key = Folded(name);
    auto found = FTables.find(key);
    if (found == FTables.end()) {
        // Each writer is built once per folded name and held by unique_ptr, so references handed
        // out stay valid until the transaction ends.
        auto writer = std::make_unique<TTableWriter>(*this, FDatabase.TableDef(name));
        found = FTables.emplace(key, std::move(writer)).first;
    }
    FLastName = name;
    FLastTable = found->second.get();
    return *FLastTable;
}

std::uint32_t TWriteTransaction::Allocate() {
    TPager& pager = Pager();
    while (!FFree.empty()) {
        const std::uint32_t page = *FFree.begin();
        FFree.erase(FFree.begin());
        // A page freed in this transaction is taken without checking it.
        bool usable = FFreedHere.erase(page) != 0;
        if (!usable) {
            // The map calls it free; take it only if nothing is in it, so that a map that is wrong
            // can never make us overwrite a page in use.
            const TPageRef bytes = pager.Page(page);
            usable =
                std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; });
        }
        if (usable) {
            (void)pager.Fresh(page);
            return page;
        }
        // A page the map calls free that is not all zero is never used, but it is still written as
        // free by WriteGlobalMap.
        FKeptFree.insert(page);
    }
    // With nothing free, the file grows by one page.
    const std::uint32_t page = pager.PageCount();
    // Row pointers hold page numbers in 24 bits, so no page may pass kMaxPageNumber.
    if (page > kMaxPageNumber)
        throw EDatabaseError(FDatabase.FileName() + ": the database is full");
    (void)pager.Fresh(page);
    return page;
}

void TWriteTransaction::Free(std::uint32_t page) {
    (void)Pager().Fresh(page);
    FFree.insert(page);
    // Recorded so that Allocate reuses it without the all-zero check.
    FFreedHere.insert(page);
}

void TWriteTransaction::MaybeFlush() {
    if (Pager().DirtyCount() >= kFlushThreshold) Pager().Flush();
}

TMapState TWriteTransaction::ReadMap(TRowPointer location, std::vector<std::uint32_t>& pages) {
    return ReadMapRow(Pager(), location, pages, false);
}

void TWriteTransaction::WriteMap(TMapState& map, std::span<const std::uint32_t> pages) {
    TPager& pager = Pager();
    TBytes row(map.RowLength, 0);
    if (map.Type == usagemap::kInline) {
        const std::size_t bits = (map.RowLength - usagemap::kInlineBitmap) * 8;
        std::uint32_t start = map.Start;
        // The map keeps its start while every page fits after it. The subtraction runs only once
        // front >= start, so it cannot wrap.
        bool fits = pages.empty() || (pages.front() >= start && pages.back() - start < bits);
        if (!fits) {
            // Otherwise the map restarts at 0 when the last page fits, or else at the first page
            // rounded down to a multiple of 8.
            start = pages.back() < bits ? 0 : (pages.front() & ~7U);
            fits = pages.back() - start < bits;
        }
        if (fits) {
            row[0] = usagemap::kInline;
            PutU32(row, 1, start);
            for (const std::uint32_t page : pages)
                SetBit(row.data() + usagemap::kInlineBitmap, page - start);
            map.Start = start;
            PutMapRow(pager, map, row);
            return;
        }
        // The map becomes a reference map in the same row, so the row length stays the same for
        // PutMapRow.
        map.Type = usagemap::kReference;
        map.BitmapPages.clear();
    }
    const std::size_t slots = (map.RowLength - 1) / 4;
    map.BitmapPages.resize(slots, 0);
    // A page beyond the last slot's range cannot be listed, and this is checked before any bitmap
    // page is allocated.
    if (!pages.empty() && pages.back() / usagemap::kPagesPerBitmapPage >= slots) {
        throw EDatabaseError(FDatabase.FileName() +
                             ": the table has grown past what its usage map can list");
    }
    auto next = pages.begin();
    for (std::size_t j = 0; j < slots; ++j) {
        const std::uint64_t first = std::uint64_t{j} * usagemap::kPagesPerBitmapPage;
        // next moves forward range by range, so each page of the sorted list is visited once.
        const auto end = std::lower_bound(next, pages.end(), first + usagemap::kPagesPerBitmapPage);
        // Bitmap pages already in a slot are reused. A new one is allocated only for a range that
        // has pages.
        if (next != end && map.BitmapPages[j] == 0) map.BitmapPages[j] = Allocate();
        if (map.BitmapPages[j] != 0) {
            TPageBytes& bits = pager.Fresh(map.BitmapPages[j]);
            bits[0] = kPageUsageBitmap;
            bits[1] = kPageMarker;
            for (auto page = next; page != end; ++page) {
                SetBit(bits.data() + usagemap::kBitmapPageHeader,
                       static_cast<std::size_t>(*page - first));
            }
        }
        next = end;
    }
    row[0] = usagemap::kReference;
    for (std::size_t j = 0; j < slots; ++j) PutU32(row, 1 + 4 * j, map.BitmapPages[j]);
    PutMapRow(pager, map, row);
}

void TWriteTransaction::WriteGlobalMap() {
    TPager& pager = Pager();
    const auto freePages = [this] {
        // Pages kept aside as not empty still count as free in the map.
        std::vector<std::uint32_t> pages(FFree.begin(), FFree.end());
        pages.insert(pages.end(), FKeptFree.begin(), FKeptFree.end());
        std::sort(pages.begin(), pages.end());
        return pages;
    };
    TBytes row(FGlobal.RowLength, 0);
    if (FGlobal.Type == usagemap::kInline) {
        const std::size_t bits = (FGlobal.RowLength - usagemap::kInlineBitmap) * 8;
        const std::uint32_t count = pager.PageCount();
        // The inline form stays while the file ends within its 512 pages. Free pages below Start
        // cannot be shown and are skipped.
        if (count <= FGlobal.Start + bits) {
            row[0] = usagemap::kInline;
            PutU32(row, 1, FGlobal.Start);
            std::uint8_t* bitmap = row.data() + usagemap::kInlineBitmap;
            for (const std::uint32_t page : freePages()) {
                if (page >= FGlobal.Start) SetBit(bitmap, page - FGlobal.Start);
            }
            // Every bit for pages past the end of the file is set.
            for (std::size_t page = std::max<std::size_t>(count, FGlobal.Start);
                 page < FGlobal.Start + bits; ++page) {
                SetBit(bitmap, page - FGlobal.Start);
            }
            PutMapRow(pager, FGlobal, row);
            return;
        }
        FGlobal.Type = usagemap::kReference;
        FGlobal.BitmapPages.clear();
    }
    const std::size_t slots = (FGlobal.RowLength - 1) / 4;
    FGlobal.BitmapPages.resize(slots, 0);
    // The bitmap pages are pages of the file too: allocate until they cover it, themselves
    // included.
    for (;;) {
        const std::size_t needed =
            (pager.PageCount() + usagemap::kPagesPerBitmapPage - 1) / usagemap::kPagesPerBitmapPage;
        if (needed > slots) throw EDatabaseError(FDatabase.FileName() + ": the database is full");
        bool added = false;
        for (std::size_t j = 0; j < needed; ++j) {
            if (FGlobal.BitmapPages[j] == 0) {
                FGlobal.BitmapPages[j] = Allocate();
                added = true;
            }
        }
        if (!added) break;
    }
    const std::uint32_t count = pager.PageCount();
    // Taken after the bitmap pages are allocated, so those pages are no longer listed as free.
    const std::vector<std::uint32_t> free = freePages();
    for (std::size_t j = 0; j < slots; ++j) {
        if (FGlobal.BitmapPages[j] == 0) continue;
        const std::uint64_t first = std::uint64_t{j} * usagemap::kPagesPerBitmapPage;
        TPageBytes& bits = pager.Fresh(FGlobal.BitmapPages[j]);
        bits[0] = kPageUsageBitmap;
        bits[1] = kPageMarker;
        std::uint8_t* bitmap = bits.data() + usagemap::kBitmapPageHeader;
        for (auto page = std::lower_bound(free.begin(), free.end(), first);
             page != free.end() && *page < first + usagemap::kPagesPerBitmapPage; ++page) {
            SetBit(bitmap, static_cast<std::size_t>(*page - first));
        }
        // Pages from the end of the file to the end of this range are marked free.
        for (std::uint64_t page = std::max<std::uint64_t>(first, count);
             page < first + usagemap::kPagesPerBitmapPage; ++page) {
            SetBit(bitmap, static_cast<std::size_t>(page - first));
        }
    }
    row[0] = usagemap::kReference;
    for (std::size_t j = 0; j < slots; ++j) PutU32(row, 1 + 4 * j, FGlobal.BitmapPages[j]);
    PutMapRow(pager, FGlobal, row);
}

void TWriteTransaction::Sync() {
    for (auto& [name, table] : FTables) table->Sync();
    FDatabase.AfterChange();
}

void TWriteTransaction::Finish() {
    if (FFinished) return;
    for (auto& [name, table] : FTables) table->Finish();
    // Runs after every table is finished, because table writes allocate and free pages that this
    // map must record.
    WriteGlobalMap();
    Pager().Flush();
    FDatabase.AfterChange();
    // Set last, so a Finish that throws can be called again and repeats the whole sequence.
    FFinished = true;
}

}  // namespace lyra::jet
