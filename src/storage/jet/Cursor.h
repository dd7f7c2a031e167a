// TTableCursor: walks the live rows of one table and decodes their values. Row order is the order
// in which rows were inserted: the table's data pages in the order of its owned-pages map
// (ascending page numbers), and on each page the row slots in slot order; a row that an update
// moved elsewhere (an overflow slot) is returned at its original slot, deleted rows and moved row
// bodies are skipped. Rows are cracked once (null mask, column extents) and values decoded on
// demand. Thread affinity: the database file's thread. Ownership: borrows the TDatabaseFile, which
// must outlive the cursor; shares the table definition.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/jet/DataPage.h"
#include "storage/jet/DatabaseFile.h"
#include "storage/jet/TableDef.h"
#include "storage/jet/Value.h"
#include "text/Error.h"

namespace lyra::jet {

class TTableCursor {
public:
    // Reads the table's owned-pages map. Throws ECorruptDatabase.
    TTableCursor(TDatabaseFile& database, std::shared_ptr<const TTableDef> def);
    // A cursor whose Next() walks only the rows listed at `rows`, in that order, passing over
    // those that hold no live row (what an index names may be stale in a damaged file). Reads no
    // map.
    TTableCursor(TDatabaseFile& database, std::shared_ptr<const TTableDef> def,
                 std::vector<TRowPointer> rows);

    // Moves to the next live row. False when there is none left (then no field may be read).
    // Throws ECorruptDatabase naming the file, page, offset, table and what is wrong.
    [[nodiscard]] bool Next();

    // Moves to the row listed at `position` (following overflow pointers). False when that slot
    // holds no live row, or the page is no data page of this table. Next() afterwards goes on
    // from there. Throws ECorruptDatabase.
    [[nodiscard]] bool Seek(TRowPointer position);

    [[nodiscard]] const TTableDef& Def() const noexcept { return *FDef; }
    // The bytes the current row takes where it is stored.
    [[nodiscard]] std::size_t RowLength() const noexcept { return FRow.size(); }
    [[nodiscard]] std::size_t ColumnCount() const noexcept { return FDef->Columns.size(); }
    // Where the current row is listed (its slot, before following an overflow pointer).
    [[nodiscard]] TRowPointer Position() const noexcept { return FPosition; }
    // Where the current row's bytes lie (after following overflow pointers; else Position()).
    [[nodiscard]] TRowPointer StoredAt() const noexcept { return FStoredAt; }

    // Whether column `column` (position in column order) of the current row is NULL. Yes/No columns
    // are never NULL.
    [[nodiscard]] bool IsNull(std::size_t column) const {
        CheckColumn(column);
        return !FFields[column].Present;
    }
    // The value of column `column` of the current row, typed by the column's type (unknown types
    // as bytes). Long values are read in full. Throws ECorruptDatabase.
    [[nodiscard]] TValue Value(std::size_t column);
    // Appends the text of a Text or Memo column to `out` (nothing for NULL); EDatabaseError for
    // other types.
    void AppendText(std::size_t column, std::string& out);
    void AppendTextUtf16(std::size_t column, std::u16string& out);

    // The bytes of a column as the row stores them (the 12-byte header and what follows it for
    // long values; empty for NULL and Yes/No).
    [[nodiscard]] TByteSpan StoredBytes(std::size_t column) const;

    // Data pages that the owned-pages map lists but that belong to another table (skipped).
    [[nodiscard]] std::uint32_t StrayPages() const noexcept { return FStrayPages; }
    // Pages that the owned-pages map lists (data pages and any others).
    [[nodiscard]] std::size_t ListedPages() const noexcept { return FPages.size(); }
    // Whether the cursor walks a list of rows, and how many.
    [[nodiscard]] bool Restricted() const noexcept { return FRestricted; }
    [[nodiscard]] std::size_t RestrictedRows() const noexcept { return FRows.size(); }
    // Rows returned so far.
    [[nodiscard]] std::uint64_t RowsRead() const noexcept { return FRowsRead; }

    // Overflow pointers are followed at most this many times for one row.
    static constexpr int kMaxOverflowHops = 64;

private:
    struct TField {
        std::uint16_t Offset = 0;  // inside the row
        std::uint16_t Length = 0;
        bool Present = false;  // not NULL
    };

    bool NextPage();
    // Sets the current row to the bytes behind slot `slot` of the current page, following overflow
    // pointers. False for a slot that holds no live row.
    bool EnterSlot(std::uint16_t slot);
    void Crack();
    [[noreturn]] void FailRow(std::size_t at, const std::string& what) const;
    [[nodiscard]] TByteSpan FieldBytes(std::size_t column) const;
    void CheckColumn(std::size_t column) const {
        if (!FOnRow || column >= FFields.size()) RefuseColumn(column);
    }
    [[noreturn]] void RefuseColumn(std::size_t column) const;
    // The stored bytes of a Text or Memo column (a Memo's read into FScratch); empty for NULL.
    TByteSpan StoredText(std::size_t column);
    // Stored bytes of a long value into FScratch.
    TByteSpan LongValueBytes(std::size_t column);
    [[noreturn]] void Rethrow(const ECorruptDatabase& error, std::size_t column) const;

    TDatabaseFile& FDatabase;
    std::shared_ptr<const TTableDef> FDef;
    std::vector<std::uint32_t> FPages;
    std::size_t FNextPage = 0;
    TPageRef FPage;
    std::optional<TDataPageView> FView;
    std::uint32_t FNextSlot = 0;
    TPageRef FRowPage;  // the page that holds the current row's bytes
    std::uint32_t FRowPageNumber = 0;
    std::size_t FRowOffset = 0;  // offset of the row in that page
    TByteSpan FRow;
    TRowPointer FPosition;
    TRowPointer FStoredAt;
    std::vector<TField> FFields;
    std::vector<std::uint8_t> FBits;  // Yes/No values
    TBytes FScratch;
    std::uint32_t FStrayPages = 0;
    std::uint64_t FRowsRead = 0;
    bool FOnRow = false;
    bool FRestricted = false;
    std::vector<TRowPointer> FRows;  // with RestrictTo: the rows to walk
    std::size_t FNextRow = 0;
};

// The rows of the table `def` of `database` whose column at position `column` holds `key`, in the
// order "select *" lists them (none for a NULL key): through an index on that column alone when
// the table has one whose keys this engine forms, else by reading the table. Throws
// ECorruptDatabase, and EDatabaseError for a column whose values cannot be compared.
[[nodiscard]] std::vector<TRowPointer> FindTableRows(TDatabaseFile& database,
                                                     const std::shared_ptr<const TTableDef>& def,
                                                     std::size_t column, const TValue& key);

}  // namespace lyra::jet
