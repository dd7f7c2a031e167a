// The JSON-lines dump of a database's tables, a format meant for comparing readers: for each table
// one line {"table": NAME, "system": BOOL, "rowCount": N, "columnCount": N} (rowCount as the
// table's definition records it), one line {"column": NAME, "index": I, "type": TYPE} per column,
// then one JSON array per row in the cursor's order. Values: null; true/false; integers; numbers
// printed as ECMAScript prints them (the shortest text that reads back to the same double; NaN and
// infinities as the strings "NaN", "Infinity", "-Infinity"); text; date/time as
// "YYYY-MM-DDTHH:MM:SS.mmm" (a plain number of days when outside the years 1 to 9999); Currency and
// Numeric as exact decimal strings; GUIDs as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; Binary, OLE
// and unknown types as "0x" and lower-case hex. Strings are escaped exactly as ECMAScript's
// JSON.stringify escapes them. Thread affinity: the database's thread.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/jet/DatabaseFile.h"

namespace lyra::jet {

// The dump's name of a column type: "boolean", "byte", "integer", "long", "currency", "single",
// "double", "datetime", "binary", "text", "ole", "memo", "guid", "numeric", "complex", and
// "unknown" for codes this engine does not decode.
[[nodiscard]] std::string_view DumpTypeName(TColumnType type) noexcept;
// Writes `text` (UTF-16) as a JSON string literal.
void WriteJsonString(std::ostream& out, std::u16string_view text);
// Writes a double as ECMAScript's Number-to-string does (JSON-safe; see above for NaN/infinity).
void WriteJsonNumber(std::ostream& out, double value);

// In which order a dump lists rows.
enum class TDumpOrder {
    Cursor,   // the engine's order: where each row is listed (insertion order)
    Storage,  // where each row's bytes lie, as readers that do not follow overflow pointers list
              // rows (the rows are collected in memory and sorted)
};

// Dumps one table. Rows go out as they are read (Cursor order); a damaged row stops the table with
// the error (ECorruptDatabase) after the rows before it were written.
void DumpTable(TDatabaseFile& database, const TCatalogEntry& table, std::ostream& out,
               TDumpOrder order = TDumpOrder::Cursor);

}  // namespace lyra::jet
