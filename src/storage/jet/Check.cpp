/*
 * Checks a Jet database file and collects each problem as a sentence. CheckDatabase reads each
 * catalog table with a cursor into one reused TCheckedRow, which keeps text in a shared buffer.
 * For an indexed table, AddExpectedEntries forms, for each row, the key each index should hold and
 * records where the row is listed. CheckIndexes then walks each index tree and matches its entries
 * to those expected keys through a TRowFinder. CheckPages finally compares page headers with the
 * owned-pages maps and the global usage map. A table that throws ECorruptDatabase or ENotSupported
 * yields one problem, and the check goes on with the next table.
 */
#include "storage/jet/Check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "storage/jet/Cursor.h"
#include "storage/jet/DataPage.h"
#include "storage/jet/IndexKey.h"
#include "storage/jet/IndexReader.h"
#include "storage/jet/UsageMap.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// Matches by the column's Number, not by its position in def.Columns.
bool HasColumn(const TTableDef& def, std::uint16_t number) {
    return std::any_of(def.Columns.begin(), def.Columns.end(),
                       [number](const TColumnDef& c) { return c.Number == number; });
}

// Looks for three kinds of reference that lead nowhere and appends one sentence for each. It never
// stops early, so one definition can yield several problems.
void CheckDefinition(const TTableDef& def, std::vector<std::string>& problems) {
    const std::string table = "table \"" + def.Name + "\": ";
    for (const TLogicalIndex& index : def.Indexes) {
        // RealIndex is a position in def.RealIndexes, so a value equal to its size is already out
        // of range.
        if (index.RealIndex >= def.RealIndexes.size()) {
            problems.push_back(table + "index \"" + index.Name + "\" refers to physical index " +
                               std::to_string(index.RealIndex) + ", which does not exist");
        }
    }
    for (std::size_t i = 0; i < def.RealIndexes.size(); ++i) {
        for (const TIndexColumn& column : def.RealIndexes[i].Columns) {
            if (!HasColumn(def, column.Number)) {
                problems.push_back(table + "physical index " + std::to_string(i) +
                                   " sorts by column number " + std::to_string(column.Number) +
                                   ", which does not exist");
            }
        }
    }
    for (const TLongValueMap& map : def.LongValueMaps) {
        const auto column =
            std::find_if(def.Columns.begin(), def.Columns.end(),
                         [&map](const TColumnDef& c) { return c.Number == map.ColumnNumber; });
        // A missing column and a column that exists but holds no long values give the same
        // sentence.
        if (column == def.Columns.end() || !column->IsLongValue()) {
            problems.push_back(table + "long-value map for column number " +
                               std::to_string(map.ColumnNumber) +
                               ", which is no Memo or OLE column");
        }
    }
}

// Two lowercase digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff"; an empty span gives
// "".
std::string Hex(TByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4U];
        text += kDigits[byte & 0x0FU];
    }
    return text;
}

// Whether this engine forms the keys of `index` (and so can compare them with the rows).
bool CanFormKeys(const TTableDef& def, const TRealIndex& index) {
    // Every key column must pass, and the first one that fails decides. The column must exist, be
    // indexable and of a known type other than Numeric and Complex. A Text or Memo column must
    // also carry exactly the sort LCID and version tested below.
    for (const TIndexColumn& part : index.Columns) {
        const auto column =
            std::find_if(def.Columns.begin(), def.Columns.end(),
                         [&part](const TColumnDef& c) { return c.Number == part.Number; });
        if (column == def.Columns.end() || !IsIndexableType(column->Type)) return false;
        if (column->Type == TColumnType::Numeric || column->Type == TColumnType::Complex ||
            !IsKnownColumnType(column->Type)) {
            return false;
        }
        if ((column->Type == TColumnType::Text || column->Type == TColumnType::Memo) &&
            (column->SortLcid != 0x0409 || column->SortVersion != 0)) {
            return false;
        }
    }
    return true;
}

// All bits set; in EntryOfRow it marks a row for which no entry is expected, either because its
// key could not be formed or because its key was all NULL in an index that ignores NULLs.
constexpr std::uint32_t kNoEntry = static_cast<std::uint32_t>(-1);

// The rows of a table, found by where they are listed. In table order the rows come sorted by
// page and slot (a damaged file may list them otherwise: then a sorted copy is kept), so the rows
// of one page lie together, and a row is mostly found at its slot number from the page's first.
class TRowFinder {
public:
    // FOrder starts as the identity and is sorted only when the rows are out of order. stable_sort
    // keeps duplicate pointers in read order. FPageStart gets one slot per page from the first to
    // the last, plus an end marker. For rows on pages 7, 7, 9 it is [0, 2, 2, 3]: page 8 is an
    // empty range.
    explicit TRowFinder(const std::vector<TRowPointer>& rows) {
        const std::size_t count = rows.size();
        FOrder.resize(count);
        for (std::size_t i = 0; i < count; ++i) FOrder[i] = static_cast<std::uint32_t>(i);
        if (!std::is_sorted(rows.begin(), rows.end())) {
            std::stable_sort(
                FOrder.begin(), FOrder.end(),
                [&rows](std::uint32_t a, std::uint32_t b) { return rows[a] < rows[b]; });
        }
        FCodes.resize(count);
        for (std::size_t i = 0; i < count; ++i) FCodes[i] = rows[FOrder[i]].Encode();
        // With no rows FPageStart stays empty, so Find returns an empty range for every pointer.
        if (count == 0) return;
        FFirstPage = rows[FOrder.front()].Page;
        const std::uint32_t lastPage = rows[FOrder.back()].Page;
        FPageStart.assign(std::size_t{lastPage - FFirstPage} + 2, 0);
        std::size_t at = 0;
        for (std::size_t page = 0; page + 1 < FPageStart.size(); ++page) {
            FPageStart[page] = static_cast<std::uint32_t>(at);
            while (at < count && rows[FOrder[at]].Page == FFirstPage + page) ++at;
        }
        FPageStart.back() = static_cast<std::uint32_t>(count);
    }

    // The rows listed at `row` (more than one only in a damaged file), as a range of positions
    // for At().
    [[nodiscard]] std::pair<std::size_t, std::size_t> Find(TRowPointer row) const {
        // Pages outside the listed range give an empty range. Requiring offset + 1 below the size
        // makes sure both FPageStart[offset] and FPageStart[offset + 1] exist.
        if (row.Page < FFirstPage || row.Page - FFirstPage + std::size_t{1} >= FPageStart.size()) {
            return {0, 0};
        }
        const std::size_t lo = FPageStart[row.Page - FFirstPage];
        const std::size_t hi = FPageStart[row.Page - FFirstPage + 1];
        const std::uint32_t code = row.Encode();
        // The fast path works when the page's listed slots run 0, 1, 2, … without gaps: slot 1 is
        // then at lo + 1. The neighbour tests reject the guess if the same pointer is listed
        // twice, so duplicates fall through to the full search.
        const std::size_t guess = lo + row.Row;
        if (guess < hi && FCodes[guess] == code && (guess + 1 == hi || FCodes[guess + 1] != code) &&
            (guess == lo || FCodes[guess - 1] != code)) {
            return {guess, guess + 1};
        }
        // equal_range needs FCodes sorted within [lo, hi). The result may be empty, or may hold
        // several positions in a damaged file.
        const auto begin = FCodes.begin();
        const auto range = std::equal_range(begin + static_cast<std::ptrdiff_t>(lo),
                                            begin + static_cast<std::ptrdiff_t>(hi), code);
        return {static_cast<std::size_t>(range.first - begin),
                static_cast<std::size_t>(range.second - begin)};
    }
    // The position in the rows read of the i-th row in sorted order.
    [[nodiscard]] std::size_t At(std::size_t i) const { return FOrder[i]; }

private:
    std::vector<std::uint32_t> FOrder;      // positions of the rows, sorted by where they are
    std::vector<std::uint32_t> FCodes;      // their row pointers, encoded, in that order
    std::vector<std::uint32_t> FPageStart;  // per page from FFirstPage: its first in FCodes
    // FPageStart[k] belongs to page FFirstPage + k.
    std::uint32_t FFirstPage = 0;
};

// One index of a table, with the entries its rows call for, gathered as the rows are read.
struct TIndexCheck {
    const TRealIndex* Real = nullptr;
    std::string Where;  // "table ...: index ...: "
    bool Keys = false;  // whether this engine forms its keys
    // Rows whose key columns are all NULL get no expected entry when this is set.
    bool IgnoreNulls = false;
    std::vector<std::size_t> Positions;  // of the columns it sorts by
    std::vector<TIndexKeyColumn> Columns;
    TIndexEntries Expected;                 // in row order
    // Once the rows have been read, this holds one value per row for every index with Keys.
    // CheckIndexes indexes it by the row's position in its `rows`.
    std::vector<std::uint32_t> EntryOfRow;  // per row read: its entry in Expected, or kNoEntry
    std::vector<std::string> KeyProblems;   // rows whose key could not be formed
};

// Builds one check per physical index, in the same order. Each takes the name of the first logical
// index that refers to it, or "#i" if none does. When Keys is false, Positions, Columns and
// IgnoreNulls are left unset, and that index is only walked.
std::vector<TIndexCheck> PrepareIndexChecks(const TTableDef& def) {
    std::vector<TIndexCheck> checks(def.RealIndexes.size());
    const std::string table = "table \"" + def.Name + "\": ";
    for (std::size_t i = 0; i < def.RealIndexes.size(); ++i) {
        const TRealIndex& real = def.RealIndexes[i];
        TIndexCheck& check = checks[i];
        check.Real = &real;
        std::string name = "#" + std::to_string(i);
        for (const TLogicalIndex& logical : def.Indexes) {
            if (logical.RealIndex == i) {
                name = logical.Name;
                break;
            }
        }
        check.Where = table + "index \"" + name + "\": ";
        check.Keys = CanFormKeys(def, real);
        if (!check.Keys) continue;
        for (const TIndexColumn& part : real.Columns) {
            // Positions are positions in def.Columns, which are the column positions TCheckedRow
            // uses.
            for (std::size_t c = 0; c < def.Columns.size(); ++c) {
                if (def.Columns[c].Number == part.Number) {
                    check.Positions.push_back(c);
                    check.Columns.push_back({def.Columns[c].Type, part.Ascending,
                                             def.Name + "." + def.Columns[c].Name});
                }
            }
        }
        check.IgnoreNulls = (real.Flags & tdef::realindex::kIgnoreNulls) != 0;
    }
    return checks;
}

// The entry that the row just read, listed at `row`, calls for in each index.
void AddExpectedEntries(std::vector<TIndexCheck>& checks, const TCheckedRow& values,
                        TRowPointer row, TIndexKeyEncoder& encoder, TBytes& key, TValue& text) {
    // `key` and `text` are scratch buffers passed in so that their storage is reused from row to
    // row. For each index whose keys can be formed, the index's columns are encoded into `key` in
    // index order.
    for (TIndexCheck& check : checks) {
        if (!check.Keys) continue;
        key.clear();
        bool allNull = true;
        try {
            for (std::size_t c = 0; c < check.Positions.size(); ++c) {
                const std::size_t position = check.Positions[c];
                const TValue* value = &values.Value(position);
                // TCheckedRow leaves Value NULL for a text column, so non-NULL text is copied into
                // a TValue before it is encoded.
                if (values.IsText(position) && !values.IsNull(position)) {
                    text = TValue(std::string(values.Text(position)));
                    value = &text;
                }
                // A Boolean column keeps allNull false even when its value is NULL.
                if (!value->IsNull() || check.Columns[c].Type == TColumnType::Boolean) {
                    allNull = false;
                }
                encoder.AppendColumn(key, check.Columns[c], *value);
            }
        } catch (const ELyraError& error) {
            check.KeyProblems.push_back(check.Where + "no key for row " + std::to_string(row.Row) +
                                        " of page " + std::to_string(row.Page) + ": " +
                                        error.what());
            check.EntryOfRow.push_back(kNoEntry);
            continue;
        }
        if (allNull && check.IgnoreNulls) {
            check.EntryOfRow.push_back(kNoEntry);
            continue;
        }
        // The entry's number is the size of Expected before Add, which is its position in
        // Expected.
        check.EntryOfRow.push_back(static_cast<std::uint32_t>(check.Expected.Size()));
        check.Expected.Add(key, row);
    }
}

// Every index of the table against its rows (`rows` lists each live row, in the order read). A
// sound tree holds its entries in order (the walk says where it does not), so each entry is
// matched with the row it names, and what is left over on either side is a difference.
void CheckIndexes(TDatabaseFile& database, const TTableDef& def,
                  const std::vector<TRowPointer>& rows, std::vector<TIndexCheck>& checks,
                  std::vector<std::string>& problems) {
    // The finder is built once per table, and only when some index is actually compared. `matched`
    // is reused from index to index.
    std::optional<TRowFinder> finder;
    std::vector<bool> matched;
    for (TIndexCheck& check : checks) {
        const std::string& where = check.Where;
        TIndexTree tree = ReadIndexTree(database.Pager(), check.Real->RootPage, def.Page);
        for (const std::string& problem : tree.Problems) problems.push_back(where + problem);
        // A tree with structural problems, or an index whose keys cannot be formed, is not
        // compared. The KeyProblems of such an index are dropped, because they are only moved out
        // below this line.
        if (!tree.Problems.empty() || !check.Keys) continue;
        for (std::string& problem : check.KeyProblems) problems.push_back(std::move(problem));
        if (!finder) finder.emplace(rows);
        std::size_t reported = 0;
        // Every difference is counted, but only the first five per index become sentences.
        const auto report = [&](const std::string& what) {
            if (++reported <= 5) problems.push_back(where + what);
        };
        const TIndexEntries& expected = check.Expected;
        const TIndexEntries& found = tree.Entries;
        matched.assign(rows.size(), false);
        // Each found entry is matched with the first unmatched row listed at its pointer whose
        // expected key compares equal.
        for (std::size_t b = 0; b < found.Size(); ++b) {
            const TRowPointer row = found.Row(b);
            const TByteSpan key = found.Key(b);
            const auto [first, last] = finder->Find(row);
            bool match = false;
            // `matched` stops one row from satisfying two entries, so a duplicate entry for a row
            // is reported.
            for (std::size_t i = first; i < last && !match; ++i) {
                const std::size_t r = finder->At(i);
                const std::uint32_t entry = check.EntryOfRow[r];
                if (matched[r] || entry == kNoEntry) continue;
                match = CompareIndexKeys(expected.Key(entry), key) == 0;
                if (match) matched[r] = true;
            }
            if (!match) {
                report("the entry with key " + Hex(key) + " names row " + std::to_string(row.Row) +
                       " of page " + std::to_string(row.Page) +
                       ", which is no live row with that key");
            }
        }
        // Rows that expect an entry but were never matched are the differences on the other side.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::uint32_t entry = check.EntryOfRow[r];
            if (entry == kNoEntry || matched[r]) continue;
            report("row " + std::to_string(rows[r].Row) + " of page " +
                   std::to_string(rows[r].Page) + " has no entry with key " +
                   Hex(expected.Key(entry)));
        }
        // With 8 differences there are five sentences, then "3 more differences".
        if (reported > 5) {
            problems.push_back(where + std::to_string(reported - 5) + " more differences");
        }
    }
}

// Data pages against the owned-pages maps of their tables, and pages in use against the global map.
void CheckPages(TDatabaseFile& database, std::vector<std::string>& problems) {
    // Tables whose definition or owned-pages map fails to read are left out of `owned`. Their
    // pages are then checked only against the global map.
    TPager& pager = database.Pager();
    std::map<std::uint32_t, std::vector<std::uint32_t>> owned;  // table page -> its data pages
    std::map<std::uint32_t, std::string> names;
    for (const TCatalogEntry* table : database.Tables(true)) {
        try {
            const auto def = database.TableDef(*table);
            owned[def->Page] = ReadUsageMap(pager, def->OwnedPages).Pages;
            names[def->Page] = table->Name;
        } catch (const ELyraError&) {
            // Reported with the table already.
        }
    }
    // The global map: bit set = free. Pages past the end of the file may be called free.
    std::vector<bool> free(pager.PageCount(), false);
    try {
        // The global map is row 0 of page 1. Byte 0 gives its kind.
        const TPageRef page1 = pager.Page(1);
        const TDataPageView view(*page1, 1, pager.FileName());
        const TByteSpan row = view.Row(0);
        // Inline form: bytes 1 to 4 hold the start page and the bitmap begins at byte 5, where bit
        // k stands for page start + k. With start 0 and row[5] = 0x06, pages 1 and 2 are free.
        if (row.size() >= 5 && row[0] == usagemap::kInline) {
            const std::uint32_t start = TByteReader(row, pager.FileName(), 1).U32(1);
            for (std::size_t bit = 0; bit < (row.size() - 5) * 8; ++bit) {
                const std::uint64_t page = std::uint64_t{start} + bit;
                if (page < free.size() &&
                    ((static_cast<unsigned>(row[5 + bit / 8]) >> (bit % 8)) & 1U) != 0) {
                    free[static_cast<std::size_t>(page)] = true;
                }
            }
        } else if (row.size() >= 5 && row[0] == usagemap::kReference) {
            // Reference form: from byte 1, each 4-byte value names a bitmap page. The k-th covers
            // pages from k * kPagesPerBitmapPage on, and its bits begin at byte 4 of that page.
            // Zero and out-of-file numbers are skipped.
            for (std::size_t at = 1; at + 4 <= row.size(); at += 4) {
                const std::uint32_t bitmapPage = TByteReader(row, pager.FileName(), 1).U32(at);
                if (bitmapPage == 0 || bitmapPage >= pager.PageCount()) continue;
                const TPageRef bits = pager.Page(bitmapPage);
                const std::uint64_t first =
                    std::uint64_t{usagemap::kPagesPerBitmapPage} * ((at - 1) / 4);
                for (std::size_t bit = 0; bit < usagemap::kPagesPerBitmapPage; ++bit) {
                    const std::uint64_t page = first + bit;
                    if (page >= free.size()) break;
                    if (((static_cast<unsigned>((*bits)[4 + bit / 8]) >> (bit % 8)) & 1U) != 0)
                        free[static_cast<std::size_t>(page)] = true;
                }
            }
        }
    } catch (const ECorruptDatabase& error) {
        // Pages already marked free stay marked, and the page scan still runs.
        problems.push_back(std::string("the global usage map: ") + error.what());
    }
    std::size_t reported = 0;
    // Pages 0 and 1 are skipped. For the others, byte 0 is read as the page type and bytes 4 to 7
    // as the owning table's page.
    for (std::uint32_t number = 2; number < pager.PageCount(); ++number) {
        const TPageRef page = pager.Page(number);
        const std::uint8_t type = (*page)[0];
        const std::uint32_t owner = TByteReader(*page, pager.FileName(), number).U32(4);
        // Only a data page that is not free, belongs to a known table, and is absent from that
        // table's map is considered. It is reported only if at least one slot holds a row that is
        // not deleted.
        if (type == kPageData && !free[number] && owned.contains(owner) &&
            !std::binary_search(owned[owner].begin(), owned[owner].end(), number)) {
            // Rows on a page missing from the map are invisible to readers that follow the map.
            const TDataPageView view(*page, number, pager.FileName());
            bool live = false;
            for (std::uint16_t slot = 0; slot < view.SlotCount(); ++slot) {
                live = live || !view.IsDeleted(slot);
            }
            if (live && ++reported <= 5) {
                problems.push_back("page " + std::to_string(number) + " holds rows of table \"" +
                                   names[owner] + "\" but its owned-pages map does not list it");
            }
        }
        // A free page with a nonzero type and a nonzero byte is reported only when some
        // owned-pages map lists it. Both kinds of report share one counter, so at most five
        // sentences come from this scan in all, with no count of the rest.
        if (free[number] && type != 0 &&
            std::any_of(page->begin(), page->end(), [](std::uint8_t b) { return b != 0; })) {
            // Pages that once held something keep their bytes; only pages a map still lists are in
            // use.
            bool listed = false;
            for (const auto& [table, pages] : owned) {
                listed = listed || std::binary_search(pages.begin(), pages.end(), number);
            }
            if (listed && ++reported <= 5) {
                problems.push_back("page " + std::to_string(number) +
                                   " is in use but the global usage map calls it free");
            }
        }
    }
}

}  // namespace

// The buffers are resized only when the column count changes, so reading row after row of one
// table reuses them. Clearing FText invalidates the views that Text returned for the previous row.
void TCheckedRow::Read(TTableCursor& cursor) {
    const TTableDef& def = cursor.Def();
    const std::size_t count = cursor.ColumnCount();
    if (FFields.size() != count) {
        FValues.assign(count, TValue());
        FFields.assign(count, TField{});
    }
    FText.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const TColumnType type = def.Columns[i].Type;
        TField& field = FFields[i];
        if (type == TColumnType::Text || type == TColumnType::Memo) {
            // Keeps the rule that Value is NULL for text columns; the test just skips a needless
            // assignment.
            if (!FValues[i].IsNull()) FValues[i] = TValue();
            field.IsText = true;
            field.Present = !cursor.IsNull(i);
            // The text is appended to FText, and its extent is kept as an offset and a length
            // rather than a view, because later appends may move the buffer.
            field.Offset = FText.size();
            cursor.AppendText(i, FText);
            field.Length = FText.size() - field.Offset;
        } else {
            field = TField{};
            FValues[i] = cursor.Value(i);
        }
    }
}

// report.Tables and report.Rows count what was reached, even when a table later fails.
TCheckReport CheckDatabase(TDatabaseFile& database, TCheckRowReader* reader) {
    TCheckReport report;
    for (const TCatalogEntry* table : database.Tables(true)) {
        ++report.Tables;
        try {
            const std::shared_ptr<const TTableDef> def = database.TableDef(*table);
            CheckDefinition(*def, report.Problems);
            TTableCursor cursor(database, def);
            std::vector<TRowPointer> rows;  // of an indexed table
            std::int64_t highestAutoNumber = 0;
            // A value equal to the column count means the table has no AutoNumber Long column; if
            // there are several, the last one wins.
            std::size_t autoColumn = def->Columns.size();
            for (std::size_t i = 0; i < def->Columns.size(); ++i) {
                if (def->Columns[i].IsAutoNumber() && def->Columns[i].Type == TColumnType::Long) {
                    autoColumn = i;
                }
            }
            const bool indexed = !def->RealIndexes.empty();
            std::vector<TIndexCheck> indexes = PrepareIndexChecks(*def);
            // A reader is handed every row as it is read.
            const bool handOver = reader != nullptr && reader->WantsRows(*def);
            if (indexed) {
                // The count the table claims, as a hint: a damaged file may claim any number.
                const auto expected = std::min<std::size_t>(def->RowCount, 1U << 18U);
                rows.reserve(expected);
                for (TIndexCheck& index : indexes) {
                    if (!index.Keys) continue;
                    index.EntryOfRow.reserve(expected);
                    index.Expected.Reserve(expected, expected * 8);
                }
            }
            TCheckedRow row;
            TIndexKeyEncoder encoder;
            TBytes key;
            TValue text;
            while (cursor.Next()) {
                row.Read(cursor);
                if (autoColumn != def->Columns.size() && !row.IsNull(autoColumn)) {
                    highestAutoNumber =
                        std::max(highestAutoNumber, row.Value(autoColumn).AsInt64());
                }
                if (indexed) {
                    // The same cursor position goes into every index's Expected and into `rows`.
                    // This keeps EntryOfRow aligned with `rows` position by position.
                    AddExpectedEntries(indexes, row, cursor.Position(), encoder, key, text);
                    rows.push_back(cursor.Position());
                }
                // The reader gets each row after that row's index entries are recorded.
                if (handOver) reader->Row(row);
                ++report.Rows;
            }
            if (autoColumn != def->Columns.size() &&
                highestAutoNumber > static_cast<std::int64_t>(def->LastAutoNumber)) {
                report.Problems.push_back("table \"" + table->Name + "\": its last AutoNumber is " +
                                          std::to_string(def->LastAutoNumber) + ", below the ID " +
                                          std::to_string(highestAutoNumber) + " of a row");
            }
            // For an unindexed table the checks are empty, so nothing is read here.
            CheckIndexes(database, *def, rows, indexes, report.Problems);
            // The row count is compared after the cursor has visited every row, indexed or not.
            if (cursor.RowsRead() != def->RowCount) {
                report.Problems.push_back("table \"" + table->Name + "\": its definition counts " +
                                          std::to_string(def->RowCount) + " rows, " +
                                          std::to_string(cursor.RowsRead()) + " were read");
            }
            if (cursor.StrayPages() != 0) {
                report.Problems.push_back(
                    "table \"" + table->Name + "\": its owned-pages map lists " +
                    std::to_string(cursor.StrayPages()) + " data pages of other tables");
            }
        } catch (const ECorruptDatabase& error) {
            // Only these two exception kinds end one table's check; any other exception leaves
            // CheckDatabase.
            report.Problems.push_back(error.what());
        } catch (const ENotSupported& error) {
            report.Problems.push_back(error.what());
        }
    }
    // The page scan runs once, after all tables, and reads each table definition again.
    CheckPages(database, report.Problems);
    return report;
}

}  // namespace lyra::jet
