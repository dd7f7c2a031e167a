// The bytes of index keys. A key is, for each column of the index in order, a flag byte (present or
// NULL, ascending or descending) followed by the value in a form whose unsigned byte order is the
// order of the values: big-endian integers with the sign bit flipped, floating-point numbers with
// their sign folded in, text through the General legacy sort order, binary values in 8-byte groups.
// A descending column stores the bit-inverted bytes. In a page, each entry is a key followed by the
// row pointer (3-byte big-endian page, 1-byte row).
// Thread affinity: a TIndexKeyEncoder belongs to one thread (it reuses a buffer); the rest is
// stateless.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/jet/Coding.h"
#include "storage/jet/StoredValue.h"
#include "storage/jet/TableDesign.h"

namespace lyra::jet {

// Flag bytes that open each column of a key.
inline constexpr std::uint8_t kKeyAscending = 0x7F;
inline constexpr std::uint8_t kKeyAscendingNull = 0x00;
inline constexpr std::uint8_t kKeyDescending = 0x80;
inline constexpr std::uint8_t kKeyDescendingNull = 0xFF;

// One column of an index as the key needs it.
struct TIndexKeyColumn {
    TColumnType Type = TColumnType::Long;
    bool Ascending = true;
    std::string_view Name;  // "Table.Column", for messages
};

// True when the engine can index a column of `type` (everything but OLE, Decimal and Complex).
[[nodiscard]] bool IsIndexableType(TColumnType type);

class TIndexKeyEncoder {
public:
    // Appends the key part of one column: the flag byte and, unless `value` is NULL, the encoded
    // value. A Yes/No column is never NULL (NULL counts as No). Raises EDatabaseError when the
    // value does not suit the column (see CellValue.h) and ENotSupported for a type that has no
    // keys.
    void AppendColumn(TBytes& out, const TIndexKeyColumn& column, const TValue& value);

    // Appends a whole key: one part per column, `values` in the same order.
    void AppendKey(TBytes& out, std::span<const TIndexKeyColumn> columns,
                   std::span<const TValue> values);

private:
    std::u16string FText;  // reused for text values
};

// Appends a row pointer as index entries hold it: page (3 bytes, big-endian), then row.
inline void AppendEntryRowPointer(TBytes& out, std::uint32_t page, std::uint8_t row) {
    AppendU24BE(out, page);
    out.push_back(row);
}

}  // namespace lyra::jet
