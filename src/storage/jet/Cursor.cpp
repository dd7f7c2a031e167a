/*
 * Walks the rows of one table, either page by page through its owned-pages map or through a given
 * list of row pointers, and decodes their columns. Next and Seek both reach a row through
 * EnterSlot, which follows overflow pointers to where the row's bytes lie. Crack then records each
 * column's offset and length once per row, and Value, StoredBytes and the text accessors decode
 * from those extents on demand. FRow and FScratch are shared state that each move or long-value
 * read resets, so spans handed out describe the current row only. FindTableRows uses the cursor as
 * a fallback when no suitable index exists.
 */
#include "storage/jet/Cursor.h"

#include <algorithm>
#include <cstring>

#include "storage/jet/CycleGuard.h"
#include "storage/jet/IndexKey.h"
#include "storage/jet/IndexReader.h"
#include "storage/jet/TextCodec.h"
#include "storage/jet/UsageMap.h"

namespace lyra::jet {
namespace {

// Builds a little-endian 16-bit word byte by byte, so it needs no alignment and gives the same
// value on any host.
std::uint16_t Load16(const std::uint8_t* at) noexcept {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8U));
}
// Copies sizeof(T) bytes with memcpy, which avoids unaligned access; the bytes are taken in the
// host's byte order.
template <typename T>
T Load(const std::uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

TTableCursor::TTableCursor(TDatabaseFile& database, std::shared_ptr<const TTableDef> def)
    : FDatabase(database), FDef(std::move(def)) {
    try {
        // Only the map's page list is kept, and FNextPage indexes it as Next walks. Errors are
        // rethrown with the table named, keeping their file, page and offset.
        FPages = ReadUsageMap(FDatabase.Pager(), FDef->OwnedPages).Pages;
    } catch (const ECorruptDatabase& error) {
        throw ECorruptDatabase(error.File(), error.Page(), error.Offset(),
                               "table \"" + FDef->Name + "\", owned-pages map: " + error.Reason());
    }
    // There is one field and one Yes/No entry per column of the definition, indexed by column
    // position; Crack overwrites them for every row.
    FFields.resize(FDef->Columns.size());
    FBits.resize(FDef->Columns.size());
}

TTableCursor::TTableCursor(TDatabaseFile& database, std::shared_ptr<const TTableDef> def,
                           std::vector<TRowPointer> rows)
    : FDatabase(database), FDef(std::move(def)), FRestricted(true), FRows(std::move(rows)) {
    // FPages stays empty here, and Next's restricted branch reaches rows only through Seek, never
    // through NextPage.
    FFields.resize(FDef->Columns.size());
    FBits.resize(FDef->Columns.size());
}

bool TTableCursor::NextPage() {
    TPager& pager = FDatabase.Pager();
    while (FNextPage < FPages.size()) {
        const std::uint32_t number = FPages[FNextPage];
        // Read the run of consecutive pages that starts here in one go.
        std::uint32_t run = 1;
        // Counts how many listed pages follow `number` without a gap, up to kMaxReadAhead. For
        // example, listed pages 10, 11, 12, 20 give a run of 3 from page 10. Only one page is
        // consumed per pass; the next call counts its own run.
        while (FNextPage + run < FPages.size() && run < TPager::kMaxReadAhead &&
               FPages[FNextPage + run] == number + run) {
            ++run;
        }
        pager.Prefetch(number, run);
        ++FNextPage;
        TPageRef page = pager.Page(number);
        // A page the map lists must be a data page; one that belongs to another table holds none
        // of this table's rows and is skipped (and counted, for the check).
        TDataPageView view(*page, number, pager.FileName());
        if (view.Owner() != FDef->Page) {
            ++FStrayPages;
            continue;
        }
        FPage = std::move(page);
        FView.emplace(view);
        FNextSlot = 0;
        return true;
    }
    // With no page left the view is cleared, so any later Next comes straight back here and keeps
    // returning false.
    FPage.reset();
    FView.reset();
    return false;
}

bool TTableCursor::Next() {
    // Cleared first so that field access is refused after a false return.
    FOnRow = false;
    if (FRestricted) {
        // Each listed pointer is tried once. A pointer that Seek rejects, being stale or outside
        // this table, is passed over without error.
        while (FNextRow < FRows.size()) {
            if (Seek(FRows[FNextRow++])) {
                ++FRowsRead;
                return true;
            }
        }
        return false;
    }
    while (true) {
        // No view means no page has been entered yet, or the current one has run out of slots.
        if (!FView || FNextSlot >= FView->SlotCount()) {
            if (!NextPage()) return false;
            continue;
        }
        const auto slot = static_cast<std::uint16_t>(FNextSlot++);
        // The slot index has already advanced, so slots that EnterSlot refuses are simply skipped.
        if (!EnterSlot(slot)) continue;
        Crack();
        FOnRow = true;
        ++FRowsRead;
        return true;
    }
}

bool TTableCursor::Seek(TRowPointer position) {
    FOnRow = false;
    TPager& pager = FDatabase.Pager();
    // Page 0 and pages past the file's end are rejected without being read.
    if (position.Page == 0 || position.Page >= pager.PageCount()) return false;
    TPageRef page = pager.Page(position.Page);
    TDataPageView view(*page, position.Page, pager.FileName());
    // A slot number past the page's slot count gives false, as does a page owned by another table.
    if (view.Owner() != FDef->Page || position.Row >= view.SlotCount()) return false;
    FPage = std::move(page);
    FView.emplace(view);
    // Next continues from the slot after this one, on this page.
    FNextSlot = std::uint32_t{position.Row} + 1;
    if (!EnterSlot(position.Row)) return false;
    Crack();
    FOnRow = true;
    return true;
}

bool TTableCursor::EnterSlot(std::uint16_t slot) {
    const std::uint16_t word = FView->SlotWord(slot);
    if ((word & datapage::kDeletedFlag) != 0) return false;  // deleted, or a moved row's body
    // FPosition keeps the listed slot even after overflow hops move FRow, FRowPage and FStoredAt
    // elsewhere; the slot number is narrowed to a byte.
    FPosition = {FView->Number(), static_cast<std::uint8_t>(slot)};
    FRowPage = FPage;
    FRowPageNumber = FView->Number();
    FRowOffset = FView->RowOffset(slot);
    FRow = FView->Row(slot);
    // Without the overflow flag the row lives in its own slot, so StoredAt equals Position.
    FStoredAt = FPosition;
    if ((word & datapage::kOverflowFlag) == 0) return true;

    // The slot holds a pointer to where the row lives now; follow it (possibly more than once).
    TPager& pager = FDatabase.Pager();
    TCycleGuard guard;
    for (int hop = 0;; ++hop) {
        if (FRow.size() < 4) FailRow(0, "overflow slot too short for a row pointer");
        // The pointer fills the slot's first four bytes, and DecodeRowPointer turns them into a
        // page and row.
        const TRowPointer target = DecodeRowPointer(Load<std::uint32_t>(FRow.data()));
        if (guard.Revisits(target.Encode())) FailRow(0, "overflow pointers form a cycle");
        // `hop` counts the pointers already followed; at 64 the loop fails before taking another,
        // so at most kMaxOverflowHops pointers are followed.
        if (hop == kMaxOverflowHops) FailRow(0, "overflow pointers chain too many times");
        if (target.Page == 0 || target.Page >= pager.PageCount()) {
            FailRow(0, "overflow pointer leads to page " + std::to_string(target.Page) +
                           ", outside the file");
        }
        TPageRef page = pager.Page(target.Page);
        const TDataPageView view(*page, target.Page, pager.FileName());
        if (view.Owner() != FDef->Page) {
            FailRow(0, "overflow pointer leads to page " + std::to_string(target.Page) +
                           ", which belongs to another table");
        }
        FRow = view.Row(target.Row);  // checks that the slot exists
        const std::uint16_t targetWord = view.SlotWord(target.Row);
        FRowPage = std::move(page);
        FRowPageNumber = target.Page;
        FRowOffset = view.RowOffset(target.Row);
        FStoredAt = target;
        // A target marked deleted holds the row's bytes: moved bodies carry that flag, which is
        // why Next skips them at their own slot. Only an overflow flag without the deleted flag
        // chains to another pointer.
        const bool moreOverflow = (targetWord & datapage::kOverflowFlag) != 0 &&
                                  (targetWord & datapage::kDeletedFlag) == 0;
        if (!moreOverflow) return true;
    }
}

void TTableCursor::FailRow(std::size_t at, const std::string& what) const {
    // The offset is measured in the page holding the row's bytes, while the message names the
    // listed slot; the two differ after an overflow hop.
    throw ECorruptDatabase(FDatabase.FileName(), FRowPageNumber,
                           static_cast<std::uint32_t>(FRowOffset + at),
                           "table \"" + FDef->Name + "\", row " + std::to_string(FPosition.Row) +
                               " of page " + std::to_string(FPosition.Page) + ": " + what);
}

void TTableCursor::Crack() {
    const std::uint8_t* row = FRow.data();
    const std::size_t length = FRow.size();
    // A row opens with a 16-bit column count and ends with a null mask holding one bit per counted
    // column.
    if (length < 2) FailRow(0, "row too short to hold its column count");
    const std::size_t columnCount = Load16(row);
    // Rounds up to whole bytes: 10 columns give (10+7)/8 = 2 mask bytes.
    const std::size_t maskLength = (columnCount + 7) / 8;
    if (2 + maskLength > length) {
        FailRow(0, "null mask of " + std::to_string(columnCount) +
                       " columns does not fit a row of " + std::to_string(length) + " bytes");
    }
    const std::size_t maskAt = length - maskLength;
    std::size_t dataEnd = maskAt;
    std::size_t varCount = 0;
    if (FDef->VarColumnCount > 0) {
        if (maskAt < 4) FailRow(maskAt, "row too short for its variable column count");
        // The count sits in the two bytes before the mask, and entry i lies at maskAt-4-2i.
        varCount = Load16(row + maskAt - 2);
        // Entries 0..varCount (the last one marks the end of the variable data) lie backwards
        // from just before the count.
        if (4 + 2 * varCount + 2 > maskAt) {
            FailRow(maskAt - 2, "variable column count " + std::to_string(varCount) +
                                    " does not fit in the row");
        }
        // With maskAt 40 and varCount 3, entries lie at 36, 34, 32 and 30, so fixed and variable
        // data end at 30. The check above keeps the last entry at offset 2 or beyond, clear of the
        // column count.
        dataEnd = maskAt - 4 - 2 * varCount;
    }
    const std::uint8_t* mask = row + maskAt;
    const auto varEntry = [&](std::size_t index) {
        return static_cast<std::size_t>(Load16(row + maskAt - 4 - 2 * index));
    };

    for (std::size_t i = 0; i < FDef->Columns.size(); ++i) {
        const TColumnDef& column = FDef->Columns[i];
        TField& field = FFields[i];
        field = TField{};
        // A column numbered at or past the row's own count reads as a clear bit.
        const bool bit = column.Number < columnCount &&
                         (mask[column.Number / 8] & (1U << (column.Number % 8))) != 0;
        // A Yes/No value is the mask bit itself, so the column is always present. Its field keeps
        // offset and length 0.
        if (column.Type == TColumnType::Boolean) {
            FBits[i] = bit ? 1 : 0;
            field.Present = true;
            continue;
        }
        if (!bit) continue;  // NULL, or a column added after the row was written
        if (column.IsFixed()) {
            // Fixed data starts right after the 2-byte column count.
            const std::size_t at = 2 + std::size_t{column.FixedOffset};
            const std::size_t size = column.FixedSize();
            if (at + size > dataEnd) {
                FailRow(at, "column \"" + column.Name + "\" (" + std::to_string(size) +
                                " bytes at " + std::to_string(at) +
                                ") lies outside the row's fixed data (" + std::to_string(dataEnd) +
                                " bytes)");
            }
            field = {static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(size), true};
            continue;
        }
        if (column.VarIndex >= varCount) continue;  // added after the row was written
        // A column's bytes run from its entry to the next one, which is why varCount+1 entries
        // exist.
        const std::size_t start = varEntry(column.VarIndex);
        const std::size_t end = varEntry(column.VarIndex + std::size_t{1});
        // An extent must start past the column count, must not run backwards, and must end by
        // dataEnd.
        if (start < 2 || start > end || end > dataEnd) {
            FailRow(maskAt - 4 - 2 * std::size_t{column.VarIndex},
                    "column \"" + column.Name + "\" has the impossible extent " +
                        std::to_string(start) + ".." + std::to_string(end) + " (row data ends at " +
                        std::to_string(dataEnd) + ")");
        }
        field = {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end - start), true};
    }
}

void TTableCursor::RefuseColumn(std::size_t column) const {
    // CheckColumn sends both failures here, and the message tells which one applies: no current
    // row, or a column number out of range.
    if (!FOnRow) throw EDatabaseError("no current row (past the end of the table)");
    throw EDatabaseError("table \"" + FDef->Name + "\" has no column " + std::to_string(column) +
                         " (it has " + std::to_string(FFields.size()) + ")");
}

TByteSpan TTableCursor::StoredBytes(std::size_t column) const {
    CheckColumn(column);
    // NULL and Yes/No columns have zero-length fields, so they yield an empty span.
    return FieldBytes(column);
}

TByteSpan TTableCursor::FieldBytes(std::size_t column) const {
    const TField& field = FFields[column];
    return FRow.subspan(field.Offset, field.Length);
}

void TTableCursor::Rethrow(const ECorruptDatabase& error, std::size_t column) const {
    throw ECorruptDatabase(error.File(), error.Page(), error.Offset(),
                           "table \"" + FDef->Name + "\", column \"" + FDef->Columns[column].Name +
                               "\": " + error.Reason());
}

TByteSpan TTableCursor::LongValueBytes(std::size_t column) {
    try {
        FDatabase.ReadLongValue(FieldBytes(column), FScratch);
    } catch (const ECorruptDatabase& error) {
        // A nonzero page means the fault lies on one of the long value's own pages, already
        // located by the error, so only the column is added.
        if (error.Page() != 0) Rethrow(error, column);
        // A fault in the in-row header: name the row's page and the field's offset.
        throw ECorruptDatabase(
            error.File(), FRowPageNumber,
            static_cast<std::uint32_t>(FRowOffset + FFields[column].Offset + error.Offset()),
            "table \"" + FDef->Name + "\", column \"" + FDef->Columns[column].Name +
                "\": " + error.Reason());
    }
    // The result views FScratch, so the next long value read through this cursor reuses that
    // buffer.
    return FScratch;
}

TValue TTableCursor::Value(std::size_t column) {
    CheckColumn(column);
    const TColumnDef& def = FDef->Columns[column];
    // Yes/No values come from FBits, never from field bytes.
    if (def.Type == TColumnType::Boolean) return TValue(FBits[column] != 0);
    if (!FFields[column].Present) return {};
    const TByteSpan bytes = FieldBytes(column);
    const std::size_t fixedSize = FixedSizeOf(def.Type);
    // A fixed-size type must match its size exactly. FixedSizeOf returns zero for types of varying
    // length, which skip this check.
    if (fixedSize != 0 && bytes.size() != fixedSize) {
        FailRow(FFields[column].Offset, "column \"" + def.Name + "\" holds " +
                                            std::to_string(bytes.size()) +
                                            " bytes; its type takes " + std::to_string(fixedSize));
    }
    const std::uint8_t* at = bytes.data();
    switch (def.Type) {
        case TColumnType::Byte:
            return TValue(std::int64_t{at[0]});
        case TColumnType::Integer:
            return TValue(std::int64_t{Load<std::int16_t>(at)});
        case TColumnType::Long:
        case TColumnType::Complex:
            return TValue(std::int64_t{Load<std::int32_t>(at)});
        case TColumnType::Currency:
            return TValue(TDecimal{FormatCurrency(Load<std::int64_t>(at))});
        case TColumnType::Single:
            return TValue(Load<float>(at));
        case TColumnType::Double:
            return TValue(Load<double>(at));
        case TColumnType::DateTime:
            return TValue(TDateTime{Load<double>(at)});
        case TColumnType::Guid: {
            TGuid guid;
            std::memcpy(guid.Bytes.data(), at, guid.Bytes.size());
            return TValue(guid);
        }
        case TColumnType::Numeric: {
            const std::array<std::uint32_t, 4> words = {
                Load<std::uint32_t>(at + 1), Load<std::uint32_t>(at + 5),
                Load<std::uint32_t>(at + 9), Load<std::uint32_t>(at + 13)};
            // The first byte's top bit is the sign, followed by four 32-bit words at offsets 1, 5,
            // 9 and 13, 17 bytes in all. The column's Scale is passed along.
            return TValue(TDecimal{FormatNumeric((at[0] & 0x80U) != 0, words, def.Scale)});
        }
        case TColumnType::Text:
        case TColumnType::Memo: {
            std::string text;
            AppendText(column, text);
            return TValue(std::move(text));
        }
        case TColumnType::OLE: {
            const TByteSpan value = LongValueBytes(column);
            return TValue(std::vector<std::uint8_t>(value.begin(), value.end()));
        }
        // Boolean never reaches this switch, having returned above. Binary and unknown types come
        // back as raw bytes.
        case TColumnType::Binary:
        case TColumnType::Boolean:
        default:
            return TValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
}

TByteSpan TTableCursor::StoredText(std::size_t column) {
    CheckColumn(column);
    const TColumnDef& def = FDef->Columns[column];
    if (def.Type != TColumnType::Text && def.Type != TColumnType::Memo) {
        throw EDatabaseError("column \"" + def.Name + "\" of table \"" + FDef->Name +
                             "\" holds no text");
    }
    if (!FFields[column].Present) return {};
    // A Memo field holds the long-value header, resolved through the database; a Text field holds
    // the stored bytes directly.
    return def.Type == TColumnType::Memo ? LongValueBytes(column) : FieldBytes(column);
}

void TTableCursor::AppendText(std::size_t column, std::string& out) {
    DecodeStoredTextUtf8(StoredText(column), out);
}

void TTableCursor::AppendTextUtf16(std::size_t column, std::u16string& out) {
    DecodeStoredText(StoredText(column), out);
}

std::vector<TRowPointer> FindTableRows(TDatabaseFile& database,
                                       const std::shared_ptr<const TTableDef>& def,
                                       std::size_t column, const TValue& key) {
    std::vector<TRowPointer> rows;
    // A NULL key matches nothing, not even NULL values.
    if (key.IsNull()) return rows;
    // at() throws std::out_of_range for a column position past the definition.
    const TColumnDef& columnDef = def->Columns.at(column);
    const std::string name = def->Name + "." + columnDef.Name;
    if (!IsIndexableType(columnDef.Type)) {
        throw EDatabaseError(name + ": rows cannot be chosen by a value of this column's type");
    }
    TIndexKeyEncoder encoder;
    // Text or Memo columns sorted by anything other than kGeneralLcid version 0 skip every index,
    // so their rows are found by reading the table.
    const bool textInOtherOrder =
        (columnDef.Type == TColumnType::Text || columnDef.Type == TColumnType::Memo) &&
        (columnDef.SortLcid != kGeneralLcid || columnDef.SortVersion != 0);
    for (const TRealIndex& index : def->RealIndexes) {
        // Only an index on this column alone with a root page is used. The first such index
        // answers, even when it yields no rows.
        if (index.Columns.size() != 1 || index.Columns[0].Number != columnDef.Number ||
            index.RootPage == 0 || textInOtherOrder) {
            continue;
        }
        TBytes sought;
        // The sought key is encoded in the index column's own direction, so it is compared against
        // entries of the same order.
        encoder.AppendColumn(sought, {columnDef.Type, index.Columns[0].Ascending, name}, key);
        rows = FindIndexRows(database.Pager(), index.RootPage, sought);
        // The order of the rows in the table, as a reading of it gives them.
        std::sort(rows.begin(), rows.end(), [](const TRowPointer& a, const TRowPointer& b) {
            return a.Page != b.Page ? a.Page < b.Page : a.Row < b.Row;
        });
        // std::unique removes only adjacent duplicates, which the sort has made adjacent, so an
        // index listing a row twice yields it once.
        rows.erase(std::unique(rows.begin(), rows.end(),
                               [](const TRowPointer& a, const TRowPointer& b) {
                                   return a.Page == b.Page && a.Row == b.Row;
                               }),
                   rows.end());
        return rows;
    }
    // No index to ask: read the table, comparing values the way an index would.
    const TIndexKeyColumn keyColumn{columnDef.Type, true, name};
    TBytes sought;
    encoder.AppendColumn(sought, keyColumn, key);
    TBytes candidate;
    TTableCursor cursor(database, def);
    while (cursor.Next()) {
        if (cursor.IsNull(column)) continue;
        candidate.clear();
        encoder.AppendColumn(candidate, keyColumn, cursor.Value(column));
        // Rows are reported at their listed position and in table order, matching what the index
        // path returns after its sort.
        if (candidate == sought) rows.push_back(cursor.Position());
    }
    return rows;
}

}  // namespace lyra::jet
