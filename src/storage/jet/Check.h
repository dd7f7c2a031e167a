// A consistency check of a whole database file: every table of the catalog (system tables too) is
// read row by row and value by value (long values included); the table definitions are checked for
// references that lead nowhere; every index is walked and compared with the rows (each live row has
// its entry with the key its values give, each entry names a live row, keys in order); the usage
// maps are compared with the pages (each data page of a table is in its owned-pages map, no page in
// use is called free by the global map); the counters with the rows (row count, last AutoNumber).
// Problems are collected as sentences, not thrown, so that one damaged table does not hide the
// state of the others. Indexes whose keys this engine cannot form (other sort orders, Decimal
// columns) are walked but not compared with the rows.
// Thread affinity: the database's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/jet/DatabaseFile.h"
#include "storage/jet/TableDef.h"
#include "storage/jet/Value.h"

namespace lyra::jet {

struct TCheckReport {
    std::uint32_t Tables = 0;  // tables looked at
    std::uint64_t Rows = 0;    // rows read in full
    std::vector<std::string> Problems;

    [[nodiscard]] bool Ok() const noexcept { return Problems.empty(); }
};

// Takes the rows of chosen tables as the check decodes them, so that a reader who wants them too
// (a restore loading its snapshot) reads the file once. What it is given is only as sound as the
// report that follows says: it must not act on the rows before the check has passed.
class TCheckRowReader {
public:
    virtual ~TCheckRowReader() = default;
    // Whether the rows of the table `def` are wanted; asked once per table, before its rows.
    [[nodiscard]] virtual bool WantsRows(const TTableDef& def) = 0;
    // One live row of that table, in the order a reading of the table gives them: every value,
    // in column order, which the reader may move from. Must not throw.
    virtual void Row(std::span<TValue> values) noexcept = 0;
};

// Reads everything; never throws for the file's content (only for a closed database or an I/O
// failure, as EDatabaseError or EIoError). With a `reader`, hands it the rows of the tables it
// asks for as they are read.
[[nodiscard]] TCheckReport CheckDatabase(TDatabaseFile& database,
                                         TCheckRowReader* reader = nullptr);

}  // namespace lyra::jet
