// Changing a database: the rows of its tables inserted, updated and deleted inside one transaction,
// with everything that readers rely on kept true: each table's row count and last AutoNumber, its
// owned-pages and free-space usage maps (inline or reference maps), its long values (inline, one
// long-value row, or a chain), every index, and the global map of free pages.
//
// A transaction works on a private copy of the database (see Store.h), so it may change pages in
// place. Rows go to the last data page of the table that has room, or to a new page; long values
// to the last long-value page of their column. A deleted row keeps its bytes and is flagged deleted
// (0xC000); a row that grows on update moves to a new slot flagged as a moved body (0x8000) and
// leaves a pointer to it in its old slot (0x4000), so that every reader sees each live row once.
// Index entries are kept in memory while the transaction runs. When the transaction only added
// keys after an index's last one (AutoNumbers), they are written into the end of its tree, which is
// otherwise not read; any other change reads the tree's entries and builds the index anew, in the
// pages of its old tree, when the transaction finishes. Pages are reused when the global map calls them
// free and they hold nothing (all zeros), or when this transaction freed them; otherwise the file
// grows. Unique indexes refuse a second row with the same key when the statement runs.
//
// Tables are refused (ENotSupported) when they hold a column or an index this engine cannot keep
// correct: Decimal and unknown column types, GUID AutoNumbers, text indexes in a sort order other
// than General (legacy). System tables are never written.
//
// Thread affinity: the connection's thread. Ownership: a transaction borrows the database file
// (the working copy), which must outlive it; it owns its table writers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/jet/DatabaseFile.h"
#include "storage/jet/IndexBuilder.h"
#include "storage/jet/IndexKey.h"
#include "storage/jet/RowEncoder.h"
#include "storage/jet/TableDef.h"
#include "storage/jet/Value.h"

namespace lyra::jet {

class TWriteTransaction;

// A usage map as the writer keeps it: where its row lies and what form it has now.
struct TMapState {
    TRowPointer Location;
    std::size_t RowLength = 0;
    std::uint8_t Type = 0;
    std::uint32_t Start = 0;
    std::vector<std::uint32_t> BitmapPages;  // reference maps: one per 32,736 pages, 0 = none
};

class TTableWriter {
public:
    // Prepares changes to the table `def` describes. Throws ENotSupported (see above) and
    // EDatabaseError for a system table; ECorruptDatabase for maps it cannot read.
    TTableWriter(TWriteTransaction& transaction, std::shared_ptr<const TTableDef> def);
    ~TTableWriter();
    TTableWriter(const TTableWriter&) = delete;
    TTableWriter& operator=(const TTableWriter&) = delete;

    [[nodiscard]] const TTableDef& Def() const noexcept { return *FDef; }
    // The position of the column named `name` (case ignored); EDatabaseError when there is none.
    [[nodiscard]] std::size_t ColumnPosition(std::string_view name) const;

    // Inserts a row: one value per column in column order, nullptr for NULL (a Yes/No column then
    // stores No). A NULL AutoNumber takes the next number; a given one raises the counter when it
    // is larger. Returns the AutoNumber of the row (0 when the table has none). Throws
    // EValueRefused for a value its column cannot hold and EDatabaseError for a duplicate key in a
    // unique index or a NULL in a required one; nothing is written then.
    std::int32_t Insert(std::span<const TValue* const> values);

    // The live rows whose column `column` equals `key` (none for a NULL key), found through an
    // index on that column alone when there is one, else by reading the table.
    [[nodiscard]] std::vector<TRowPointer> FindRows(std::size_t column, const TValue& key);
    // Gives the row listed at `row` the values `values` in the columns `columns` (positions); the
    // other columns keep theirs. Errors as Insert; nothing is written then.
    void Update(TRowPointer row, std::span<const std::size_t> columns,
                std::span<const TValue* const> values);
    // Deletes the row listed at `row`.
    void Delete(TRowPointer row);

    // Writes the usage maps and counters, so that reading the table sees every change.
    void Sync();
    // Sync, and every changed index built anew.
    void Finish();

private:
    struct TIndexState;
    struct TLongValueState;
    class TSink;

    void CheckWritable() const;
    void LoadIndex(TIndexState& index);
    void LoadIndexes();
    // Makes MaxKey cover the tree's last key, reading only the tree's right edge.
    void KnowMax(TIndexState& index);
    // The key of `values` for `index` into `out`; true when every column of it is NULL.
    bool KeyOf(const TIndexState& index, std::span<const TValue* const> values, TBytes& out);
    void CheckUnique(TIndexState& index, TByteSpan key, const TBytes* ownKey);
    void AddEntry(TIndexState& index, TByteSpan key, TRowPointer row);
    void RemoveEntry(TIndexState& index, TByteSpan key, TRowPointer row);
    [[nodiscard]] bool IsLive(const TIndexState& index, std::size_t position) const;
    TRowPointer PlaceRow(TByteSpan row, std::uint16_t flags);
    TRowPointer PlaceLongValue(std::uint16_t column, TByteSpan row);
    void FinishIndex(TIndexState& index);

    TWriteTransaction& FTransaction;
    std::shared_ptr<const TTableDef> FDef;
    TTableLayout FLayout;
    std::unique_ptr<TRowEncoder> FEncoder;
    std::unique_ptr<TSink> FSink;
    std::size_t FAutoColumn = static_cast<std::size_t>(-1);
    std::string FAutoColumnName;  // "Table.Column", for what a refused value says
    std::uint32_t FRowCount = 0;
    std::uint32_t FLastAutoNumber = 0;
    TMapState FOwnedMap;
    TMapState FFreeMap;
    std::vector<std::uint32_t> FOwnedPages;  // sorted
    std::vector<std::uint32_t> FFreePages;   // sorted
    std::uint32_t FCurrentPage = 0;          // where rows go; 0: none yet
    std::vector<std::unique_ptr<TLongValueState>> FLongValues;
    std::vector<std::unique_ptr<TIndexState>> FIndexes;
    std::unordered_map<std::string, std::size_t> FColumnByName;  // folded name -> position
    bool FMapsChanged = false;
    bool FCountersChanged = false;
    TIndexKeyEncoder FKeyEncoder;
    std::vector<const TValue*> FValues;
    TValue FAutoValue;
    std::vector<TValue> FOldValues;
    std::vector<TBytes> FKept;
    std::vector<std::optional<TByteSpan>> FKeep;
    std::vector<TBytes> FKeys;
    std::vector<TBytes> FOldKeys;
    std::vector<bool> FSkip;
};

class TWriteTransaction {
public:
    // Changes to `database` (a working copy that nobody else reads). Reads the global map.
    explicit TWriteTransaction(TDatabaseFile& database);
    ~TWriteTransaction();
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;

    // The writer of table `name` (case ignored), made on first use. EDatabaseError when there is
    // no such table; see TTableWriter for the rest.
    [[nodiscard]] TTableWriter& Table(std::string_view name);
    // True once anything was changed.
    [[nodiscard]] bool Changed() const noexcept { return FChanged; }
    void MarkChanged() noexcept { FChanged = true; }

    // Makes every change so far visible to reads of the working copy (maps and counters).
    void Sync();
    // Writes everything (indexes, maps, counters, the global map) and flushes every page to the
    // file; the transaction is complete and may not be used for more changes.
    void Finish();

    // --- For the table writers ------------------------------------------------------------------
    [[nodiscard]] TDatabaseFile& Database() noexcept { return FDatabase; }
    [[nodiscard]] TPager& Pager() noexcept { return FDatabase.Pager(); }
    // A page to fill (Pager().Fresh is called on it): a free page that holds nothing, or a new one
    // at the end of the file.
    [[nodiscard]] std::uint32_t Allocate();
    // Gives a page back: it is cleared and becomes free.
    void Free(std::uint32_t page);
    // Writes changed pages out when many have gathered, so that memory stays small.
    void MaybeFlush();
    // Reads a usage map for changing it: its state and its pages (sorted).
    [[nodiscard]] TMapState ReadMap(TRowPointer location, std::vector<std::uint32_t>& pages);
    // Rewrites a usage map to hold exactly `pages` (sorted), in place, keeping its row's length.
    void WriteMap(TMapState& map, std::span<const std::uint32_t> pages);

private:
    void WriteGlobalMap();

    TDatabaseFile& FDatabase;
    std::map<std::string, std::unique_ptr<TTableWriter>> FTables;  // by folded name
    std::string FLastName;  // the name Table() was last asked for, as given
    TTableWriter* FLastTable = nullptr;
    TMapState FGlobal;
    std::set<std::uint32_t> FFree;       // free pages inside the file
    std::set<std::uint32_t> FFreedHere;  // freed (and cleared) by this transaction
    std::set<std::uint32_t> FKeptFree;   // called free by the map, but not empty: left alone
    bool FChanged = false;
    bool FFinished = false;
};

}  // namespace lyra::jet
