// Declarative descriptions of tables, as the engine creates them in a new database: columns in
// order with their types and properties, and indexes. The engine's database builder turns a list of
// these into a complete file; the data access layer also checks an opened file against them.
// Thread affinity: any thread; plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lyra::jet {

// Column type codes as a table definition stores them. Stored on disk: do not renumber.
enum class TColumnType : std::uint8_t {
    Boolean = 0x01,  // Yes/No, held in the row's null mask
    Byte = 0x02,
    Integer = 0x03,  // 16-bit
    Long = 0x04,     // 32-bit; also AutoNumber with the auto-number flag
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    OLE = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
    Complex = 0x12,
};

struct TColumnDesign {
    std::string Name;
    TColumnType Type = TColumnType::Long;
    std::uint16_t Length = 0;     // bytes: fixed size of fixed types; 2 x characters for Text
    bool AutoNumber = false;      // Long only: the engine assigns last value + 1 on insert
    bool Compressed = false;      // Text and Memo: Unicode compression allowed
    bool Required = false;        // column property "Required"
    bool AllowZeroLength = true;  // Text and Memo: column property "AllowZeroLength"
    std::optional<std::string> DefaultValue;  // column property "DefaultValue" (an expression)
};

struct TIndexDesign {
    std::string Name;
    std::vector<std::string> Columns;  // ascending, in key order
    bool Unique = false;
    bool PrimaryKey = false;  // implies unique and required
};

struct TTableDesign {
    std::string Name;
    std::vector<TColumnDesign> Columns;
    std::vector<TIndexDesign> Indexes;
};

}  // namespace lyra::jet
