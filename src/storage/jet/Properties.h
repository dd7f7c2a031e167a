// Property blobs ("LvProp" in the catalog): the properties of a table and of its columns that the
// engine keeps beside the table definition, such as Required, AllowZeroLength, DefaultValue and
// UnicodeCompression. A blob is "MR2\0", a chunk with the list of property names, then one chunk
// per object: the table itself (empty name) and each column that has properties. Each property
// holds a flag byte, its type (a column type code), the index of its name and its value.
// Thread affinity: any thread; pure functions over plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/TableDesign.h"

namespace lyra::jet {

struct TProperty {
    std::string Name;
    TColumnType Type = TColumnType::Boolean;
    TBytes Value;     // Yes/No: one byte 0/1; Text/Memo: UTF-16LE; integers: little-endian
    bool Ddl = true;  // an engine property rather than a presentation one
};

// The properties of one object: the table (empty name) or one of its columns.
struct TPropertyBlock {
    std::string Name;
    std::vector<TProperty> Properties;
};

// Encodes a blob. The first block should be the table's own (empty name); blocks with no
// properties other than the table's are left out.
[[nodiscard]] TBytes EncodePropertyBlob(const std::vector<TPropertyBlock>& blocks);

// The column properties a new table carries, as the engine's design tools set them: every column
// says whether it is Required; Text and Memo columns allow zero-length strings or not and say
// whether Unicode compression is on; a column with a default has its DefaultValue expression.
// The first block is the table's own, without properties.
[[nodiscard]] std::vector<TPropertyBlock> ColumnProperties(const TTableDesign& design);

// Helpers for property values.
[[nodiscard]] TProperty YesNoProperty(std::string name, bool value);
[[nodiscard]] TProperty TextProperty(std::string name, std::string_view utf8, TColumnType type);

}  // namespace lyra::jet
