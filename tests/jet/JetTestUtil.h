// Helpers for the engine's tests: fixture bytes, opening bytes as a database, reading a whole file,
// and editing the bytes of a database at places the engine itself locates (a row, a column's bytes,
// a null-mask bit, the slots of a table's pages), so that tests can damage or vary real files.
// Thread affinity: the test's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/jet/DatabaseFile.h"
#include "storage/jet/TableDef.h"

namespace lyra::jet::test {

using TFileBytes = std::vector<std::uint8_t>;

// `text` with every character that may not stand in a test name replaced by '_'.
[[nodiscard]] std::string TestName(std::string text);
// The bytes of ../shared/fixtures/jet4/<name>.
[[nodiscard]] TFileBytes LoadJetFixture(const std::string& name);
// Every file name in ../shared/fixtures/jet4 ending in .mdb, sorted.
[[nodiscard]] std::vector<std::string> JetFixtureNames();
// A database over a copy of `bytes` in memory.
[[nodiscard]] std::unique_ptr<TDatabaseFile> OpenBytes(const TFileBytes& bytes,
                                                       const std::string& name = "test.mdb");
// Reads every table (system tables too), every row and every value; returns the rows read. Throws
// whatever the engine throws.
std::uint64_t ReadEverything(TDatabaseFile& database);
// Writes `bytes` to `path`.
void WriteBytes(const std::filesystem::path& path, const TFileBytes& bytes);
// Encrypts a clear database as Jet does with a non-zero database key: the key goes into the masked
// header, every page from 1 on is RC4-encrypted with key XOR page number.
[[nodiscard]] TFileBytes Encrypt(const TFileBytes& clear, std::uint32_t key);

class TJetEditor {
public:
    explicit TJetEditor(TFileBytes bytes) : FBytes(std::move(bytes)) {}

    [[nodiscard]] TFileBytes& Bytes() noexcept { return FBytes; }

    // Where a row's bytes lie.
    struct TRowSite {
        std::uint32_t Page = 0;
        std::uint16_t Slot = 0;
        std::size_t Start = 0;  // file offset of the row's first byte
        std::size_t Length = 0;
    };

    // The definition of `table`, read from the current bytes.
    [[nodiscard]] TTableDef Def(const std::string& table) const;
    // The `index`-th row of `table` in cursor order.
    [[nodiscard]] TRowSite Row(const std::string& table, std::size_t index) const;
    // The row of `table` whose integer column `column` holds `key`.
    [[nodiscard]] TRowSite RowWhere(const std::string& table, const std::string& column,
                                    std::int64_t key) const;
    // File offset of the stored bytes of `column` in `row` (a fixed column, or a non-NULL variable
    // one).
    [[nodiscard]] std::size_t ColumnAt(const std::string& table, const std::string& column,
                                       const TRowSite& row) const;
    // Clears the column's null-mask bit: the column reads as NULL (Yes/No: as No).
    void SetNull(const std::string& table, const std::string& column, const TRowSite& row);
    // Overwrites a fixed 4-byte column.
    void SetInt32(const std::string& table, const std::string& column, const TRowSite& row,
                  std::int32_t value);
    // Flags every row slot of the table's data pages deleted.
    void DeleteAllRows(const std::string& table);
    // The table's data pages (its owned-pages map).
    [[nodiscard]] std::vector<std::uint32_t> DataPages(const std::string& table) const;

    void PutU8(std::size_t at, std::uint8_t value);
    void PutU16(std::size_t at, std::uint16_t value);
    void PutU32(std::size_t at, std::uint32_t value);
    [[nodiscard]] std::uint16_t GetU16(std::size_t at) const;
    [[nodiscard]] std::uint32_t GetU32(std::size_t at) const;

private:
    TFileBytes FBytes;
};

}  // namespace lyra::jet::test
