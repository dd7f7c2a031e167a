// A sample database with rows for the tests of the database builder: every column type we write,
// NULL, empty and default values, compressed and uncompressed text, long values of every form,
// text index keys of every character class, and enough rows for index node levels, many data
// pages and reference usage maps.
// Thread affinity: the test's thread.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/StoredValue.h"
#include "storage/jet/TableDesign.h"
#include "support/TestSupport.h"

namespace lyra::jet::test {

struct TSample {
    std::vector<TTableDesign> Tables;
    std::vector<std::vector<std::vector<TValue>>> Rows;  // per table, per row, as stored
    std::deque<std::string> Texts;                       // what the values view
    std::deque<TBytes> Blobs;
    TBytes File;
};

// Column descriptions for tests: a column, and an AutoNumber one (required).
[[nodiscard]] TColumnDesign Col(std::string name, TColumnType type, std::uint16_t length = 0,
                                bool compressed = false);
[[nodiscard]] TColumnDesign AutoNumber(std::string name);

// The sample, built once.
[[nodiscard]] const TSample& Sample();

// Writes the sample into `folder` and returns its path.
[[nodiscard]] std::filesystem::path SampleFile(const lyra::test::TTempDir& folder);

}  // namespace lyra::jet::test
