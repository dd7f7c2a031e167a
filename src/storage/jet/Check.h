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
#include <string_view>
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

class TTableCursor;

// One live row as the check decoded it: every value in column order, text (Text and Memo
// columns) as a view into a buffer that is reused from row to row, every other value as a TValue.
// Reusing one object for the rows of a table keeps its buffers, so that reading a row allocates
// nothing for its text.
class TCheckedRow {
public:
    // Decodes every value of the cursor's current row (long values in full). Throws as the
    // cursor's readers do (ECorruptDatabase).
    void Read(TTableCursor& cursor);

    [[nodiscard]] std::size_t Size() const noexcept { return FFields.size(); }
    [[nodiscard]] bool IsNull(std::size_t column) const noexcept {
        return FFields[column].IsText ? !FFields[column].Present : FValues[column].IsNull();
    }
    // Whether the column holds text: then Text reads it, and Value is NULL.
    [[nodiscard]] bool IsText(std::size_t column) const noexcept { return FFields[column].IsText; }
    [[nodiscard]] const TValue& Value(std::size_t column) const noexcept { return FValues[column]; }
    // The text of a Text or Memo column (empty for NULL and for other columns), valid until the
    // next Read.
    [[nodiscard]] std::string_view Text(std::size_t column) const noexcept {
        const TField& field = FFields[column];
        return std::string_view(FText).substr(field.Offset, field.Length);
    }

private:
    struct TField {
        std::size_t Offset = 0;  // of its text in FText
        std::size_t Length = 0;
        bool IsText = false;
        bool Present = false;  // text that is not NULL
    };
    std::vector<TValue> FValues;
    std::vector<TField> FFields;
    std::string FText;
};

// Takes the rows of chosen tables as the check decodes them, so that a reader who wants them too
// (a restore loading its snapshot) reads the file once. What it is given is only as sound as the
// report that follows says: it must not act on the rows before the check has passed.
class TCheckRowReader {
public:
    virtual ~TCheckRowReader() = default;
    // Whether the rows of the table `def` are wanted; asked once per table, before its rows.
    [[nodiscard]] virtual bool WantsRows(const TTableDef& def) = 0;
    // One live row of that table, in the order a reading of the table gives them; `row` is valid
    // only during the call. Must not throw.
    virtual void Row(const TCheckedRow& row) noexcept = 0;
};

// Reads everything; never throws for the file's content (only for a closed database or an I/O
// failure, as EDatabaseError or EIoError). With a `reader`, hands it the rows of the tables it
// asks for as they are read.
[[nodiscard]] TCheckReport CheckDatabase(TDatabaseFile& database,
                                         TCheckRowReader* reader = nullptr);

}  // namespace lyra::jet
