#include "storage/jet/Check.h"

#include <algorithm>

#include "storage/jet/Cursor.h"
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

}  // namespace

TCheckReport CheckDatabase(TDatabaseFile& database) {
    TCheckReport report;
    for (const TCatalogEntry* table : database.Tables(true)) {
        ++report.Tables;
        try {
            const std::shared_ptr<const TTableDef> def = database.TableDef(*table);
            CheckDefinition(*def, report.Problems);
            TTableCursor cursor(database, def);
            while (cursor.Next()) {
                for (std::size_t i = 0; i < cursor.ColumnCount(); ++i) (void)cursor.Value(i);
                ++report.Rows;
            }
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
    return report;
}

}  // namespace lyra::jet
