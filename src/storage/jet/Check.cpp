#include "storage/jet/Check.h"

#include <algorithm>
#include <map>

#include "storage/jet/Cursor.h"
#include "storage/jet/DataPage.h"
#include "storage/jet/IndexKey.h"
#include "storage/jet/IndexReader.h"
#include "storage/jet/UsageMap.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

bool HasColumn(const TTableDef& def, std::uint16_t number) {
    return std::any_of(def.Columns.begin(), def.Columns.end(),
                       [number](const TColumnDef& c) { return c.Number == number; });
}

void CheckDefinition(const TTableDef& def, std::vector<std::string>& problems) {
    const std::string table = "table \"" + def.Name + "\": ";
    for (const TLogicalIndex& index : def.Indexes) {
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
        if (column == def.Columns.end() || !column->IsLongValue()) {
            problems.push_back(table + "long-value map for column number " +
                               std::to_string(map.ColumnNumber) +
                               ", which is no Memo or OLE column");
        }
    }
}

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

constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// Every index of the table against its rows: `rows` lists each live row, and `keys` holds its
// values of the columns the indexes sort by, `width` values a row one row after another, column
// position p at slots[p].
void CheckIndexes(TDatabaseFile& database, const TTableDef& def,
                  const std::vector<TRowPointer>& rows, const std::vector<TValue>& keys,
                  std::size_t width, const std::vector<std::size_t>& slots,
                  std::vector<std::string>& problems) {
    const std::string table = "table \"" + def.Name + "\": ";
    for (std::size_t i = 0; i < def.RealIndexes.size(); ++i) {
        const TRealIndex& real = def.RealIndexes[i];
        std::string name = "#" + std::to_string(i);
        for (const TLogicalIndex& logical : def.Indexes) {
            if (logical.RealIndex == i) {
                name = logical.Name;
                break;
            }
        }
        const std::string where = table + "index \"" + name + "\": ";
        TIndexTree tree = ReadIndexTree(database.Pager(), real.RootPage, def.Page);
        for (const std::string& problem : tree.Problems) problems.push_back(where + problem);
        if (!tree.Problems.empty() || !CanFormKeys(def, real)) continue;
        // The entries the rows call for.
        std::vector<std::size_t> positions;
        std::vector<std::string> names;
        for (const TIndexColumn& part : real.Columns) {
            for (std::size_t c = 0; c < def.Columns.size(); ++c) {
                if (def.Columns[c].Number == part.Number) {
                    positions.push_back(c);
                    names.push_back(def.Name + "." + def.Columns[c].Name);
                }
            }
        }
        std::vector<TIndexKeyColumn> columns;
        for (std::size_t c = 0; c < positions.size(); ++c) {
            columns.push_back(
                {def.Columns[positions[c]].Type, real.Columns[c].Ascending, names[c]});
        }
        const bool ignoreNulls = (real.Flags & tdef::realindex::kIgnoreNulls) != 0;
        TIndexKeyEncoder encoder;
        TIndexEntries expected;
        TBytes key;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const TRowPointer row = rows[r];
            const TValue* const values = keys.data() + r * width;
            key.clear();
            bool allNull = true;
            try {
                for (std::size_t c = 0; c < positions.size(); ++c) {
                    const TValue& value = values[slots[positions[c]]];
                    if (!value.IsNull() || columns[c].Type == TColumnType::Boolean) allNull = false;
                    encoder.AppendColumn(key, columns[c], value);
                }
            } catch (const ELyraError& error) {
                problems.push_back(where + "no key for row " + std::to_string(row.Row) +
                                   " of page " + std::to_string(row.Page) + ": " + error.what());
                continue;
            }
            if (!(allNull && ignoreNulls)) expected.Add(key, row);
        }
        expected.Sort();
        TIndexEntries& found = tree.Entries;
        found.Sort();
        std::size_t a = 0;
        std::size_t b = 0;
        std::size_t reported = 0;
        const auto report = [&](const std::string& what) {
            if (++reported <= 5) problems.push_back(where + what);
        };
        while (a < expected.Size() || b < found.Size()) {
            int order = 0;
            if (a == expected.Size()) {
                order = 1;
            } else if (b == found.Size()) {
                order = -1;
            } else {
                order = CompareIndexKeys(expected.Key(a), found.Key(b));
                if (order == 0 && !(expected.Row(a) == found.Row(b))) {
                    order = expected.Row(a) < found.Row(b) ? -1 : 1;
                }
            }
            if (order == 0) {
                ++a;
                ++b;
            } else if (order < 0) {
                const TRowPointer row = expected.Row(a++);
                report("row " + std::to_string(row.Row) + " of page " + std::to_string(row.Page) +
                       " has no entry with key " + Hex(expected.Key(a - 1)));
            } else {
                const TRowPointer row = found.Row(b++);
                report("the entry with key " + Hex(found.Key(b - 1)) + " names row " +
                       std::to_string(row.Row) + " of page " + std::to_string(row.Page) +
                       ", which is no live row with that key");
            }
        }
        if (reported > 5) {
            problems.push_back(where + std::to_string(reported - 5) + " more differences");
        }
    }
}

// Data pages against the owned-pages maps of their tables, and pages in use against the global map.
void CheckPages(TDatabaseFile& database, std::vector<std::string>& problems) {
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
        const TPageRef page1 = pager.Page(1);
        const TDataPageView view(*page1, 1, pager.FileName());
        const TByteSpan row = view.Row(0);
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
        problems.push_back(std::string("the global usage map: ") + error.what());
    }
    std::size_t reported = 0;
    for (std::uint32_t number = 2; number < pager.PageCount(); ++number) {
        const TPageRef page = pager.Page(number);
        const std::uint8_t type = (*page)[0];
        const std::uint32_t owner = TByteReader(*page, pager.FileName(), number).U32(4);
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

TCheckReport CheckDatabase(TDatabaseFile& database, TCheckRowReader* reader) {
    TCheckReport report;
    for (const TCatalogEntry* table : database.Tables(true)) {
        ++report.Tables;
        try {
            const std::shared_ptr<const TTableDef> def = database.TableDef(*table);
            CheckDefinition(*def, report.Problems);
            TTableCursor cursor(database, def);
            std::vector<TRowPointer> rows;  // of an indexed table
            std::vector<TValue> keys;       // their values that the indexes sort by
            std::int64_t highestAutoNumber = 0;
            std::size_t autoColumn = def->Columns.size();
            for (std::size_t i = 0; i < def->Columns.size(); ++i) {
                if (def->Columns[i].IsAutoNumber() && def->Columns[i].Type == TColumnType::Long) {
                    autoColumn = i;
                }
            }
            const bool indexed = !def->RealIndexes.empty();
            // Only the columns some index sorts by are kept: keys need nothing else.
            std::vector<std::size_t> slots(def->Columns.size(), kNoSlot);
            std::size_t keyColumns = 0;
            for (const TRealIndex& real : def->RealIndexes) {
                for (const TIndexColumn& part : real.Columns) {
                    for (std::size_t i = 0; i < def->Columns.size(); ++i) {
                        if (def->Columns[i].Number == part.Number && slots[i] == kNoSlot) {
                            slots[i] = keyColumns++;
                        }
                    }
                }
            }
            // A reader is handed every value of a row once the check has what it keeps of it.
            const bool handOver = reader != nullptr && reader->WantsRows(*def);
            std::vector<TValue> whole(handOver ? def->Columns.size() : 0);
            if (indexed) {
                // The count the table claims, as a hint: a damaged file may claim any number.
                const auto expected = std::min<std::size_t>(def->RowCount, 1U << 18U);
                rows.reserve(expected);
                keys.reserve(expected * keyColumns);
            }
            while (cursor.Next()) {
                const std::size_t first = keys.size();
                if (indexed) keys.resize(first + keyColumns);
                for (std::size_t i = 0; i < cursor.ColumnCount(); ++i) {
                    TValue value = cursor.Value(i);
                    if (i == autoColumn && !value.IsNull()) {
                        highestAutoNumber = std::max(highestAutoNumber, value.AsInt64());
                    }
                    if (indexed && slots[i] != kNoSlot) {
                        if (handOver) {
                            keys[first + slots[i]] = value;
                        } else {
                            keys[first + slots[i]] = std::move(value);
                        }
                    }
                    if (handOver) whole[i] = std::move(value);
                }
                if (handOver) reader->Row(whole);
                if (indexed) rows.push_back(cursor.Position());
                ++report.Rows;
            }
            if (autoColumn != def->Columns.size() &&
                highestAutoNumber > static_cast<std::int64_t>(def->LastAutoNumber)) {
                report.Problems.push_back("table \"" + table->Name + "\": its last AutoNumber is " +
                                          std::to_string(def->LastAutoNumber) + ", below the ID " +
                                          std::to_string(highestAutoNumber) + " of a row");
            }
            CheckIndexes(database, *def, rows, keys, keyColumns, slots, report.Problems);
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
            report.Problems.push_back(error.what());
        } catch (const ENotSupported& error) {
            report.Problems.push_back(error.what());
        }
    }
    CheckPages(database, report.Problems);
    return report;
}

}  // namespace lyra::jet
