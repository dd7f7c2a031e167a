// Building a complete new Jet 4 database from table descriptions, optionally with rows.
//
// The file holds what the Jet engine writes for a blank database: page 0 (the database definition
// with its masked header: code page 1252, General sort order, an empty password, the creation
// date), page 1 (the global usage map: which pages are free), the system tables MSysObjects,
// MSysACEs, MSysQueries and MSysRelationships with the catalog and permission rows a blank database
// has, and then our tables: their definitions, usage maps, index trees, a catalog row with the
// column properties and permission rows each. Rows given to AddRow are encoded at once and their
// data and long-value pages written out as they fill, so memory stays small for large tables; the
// index trees, usage maps, table definitions and system tables are written by Finish. The file can
// be padded with free pages to a minimum size.
//
// Page numbers are deterministic: the same tables, rows and options give the same bytes.
// Thread affinity: a builder belongs to one thread. The page sink must outlive the builder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/StoredValue.h"
#include "storage/jet/TableDesign.h"

namespace lyra::jet {

// Where a builder writes its pages.
class IPageSink {
public:
    virtual ~IPageSink() = default;
    // Writes page `number` (kPageSize bytes). Pages come in any order; the file is as long as the
    // highest page written.
    virtual void WritePage(std::uint32_t number, TByteSpan page) = 0;
};

// Keeps the file in memory.
class TMemoryPageSink final : public IPageSink {
public:
    void WritePage(std::uint32_t number, TByteSpan page) override;
    [[nodiscard]] const TBytes& Bytes() const noexcept { return FBytes; }
    [[nodiscard]] TBytes Take() noexcept { return std::move(FBytes); }

private:
    TBytes FBytes;
};

struct TDatabaseOptions {
    // Creation date (OLE Automation date) for the header and the catalog rows. It also masks the
    // password area, so a fixed date gives a reproducible file.
    double CreationDate = 0;
    // The file is padded with free pages up to this many pages.
    std::uint32_t MinimumPages = 0;
};

class TDatabaseBuilder {
public:
    // Plans a database with `tables` (created in that order). Raises EInvalidArgument for a table
    // description the engine would refuse, ENotSupported for a feature we do not write.
    TDatabaseBuilder(std::vector<TTableDesign> tables, const TDatabaseOptions& options,
                     IPageSink& sink);
    ~TDatabaseBuilder();
    TDatabaseBuilder(const TDatabaseBuilder&) = delete;
    TDatabaseBuilder& operator=(const TDatabaseBuilder&) = delete;

    // The position of a table in the list given to the constructor (case-insensitive), or
    // EInvalidArgument when there is none.
    [[nodiscard]] std::size_t TableIndex(std::string_view name) const;

    // Adds a row to table number `table`: one value per column, in column order. A NULL
    // AutoNumber column takes the next number; a given one raises the counter when larger.
    // Returns the row's AutoNumber value (0 when the table has none). Raises EDatabaseError, naming
    // table and column, for a value that does not suit its column, is too long, or is NULL in a
    // required column; nothing of the row is stored then.
    std::int32_t AddRow(std::size_t table, std::span<const TValue> values);

    // Writes everything that is not written yet and returns the file's page count. Raises
    // EDatabaseError when a unique index holds a key twice (the file is then incomplete). The
    // builder cannot be used afterwards.
    std::uint32_t Finish();

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// A database with `tables` and no rows, as the bytes of the file.
[[nodiscard]] TBytes BuildEmptyDatabase(std::vector<TTableDesign> tables,
                                        const TDatabaseOptions& options);

}  // namespace lyra::jet
