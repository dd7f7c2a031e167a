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
#include <string>
#include <vector>

#include "storage/jet/DatabaseFile.h"

namespace lyra::jet {

struct TCheckReport {
    std::uint32_t Tables = 0;  // tables looked at
    std::uint64_t Rows = 0;    // rows read in full
    std::vector<std::string> Problems;

    [[nodiscard]] bool Ok() const noexcept { return Problems.empty(); }
};

// Reads everything; never throws for the file's content (only for a closed database or an I/O
// failure, as EDatabaseError or EIoError).
[[nodiscard]] TCheckReport CheckDatabase(TDatabaseFile& database);

}  // namespace lyra::jet
