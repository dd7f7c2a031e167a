// A consistency check of a whole database file: every table of the catalog (system tables too) is
// read row by row and value by value (long values included), and the table definitions are checked
// for references that lead nowhere. Problems are collected as sentences, not thrown, so that one
// damaged table does not hide the state of the others.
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
