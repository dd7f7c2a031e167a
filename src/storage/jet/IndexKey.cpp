#include "storage/jet/IndexKey.h"

#include <bit>
#include <cstring>

#include "storage/jet/Collation.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

constexpr std::uint8_t kBooleanTrue = 0x00;  // ascending Yes sorts before No
constexpr std::uint8_t kBooleanFalse = 0xFF;
constexpr std::size_t kBinaryGroup = 8;  // binary keys go in groups of 8 bytes
constexpr std::uint8_t kBinaryMore = 9;  // length byte of a group that more groups follow

void Invert(TBytes& out, std::size_t from) {
    for (std::size_t i = from; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
}

// Big-endian two's complement of `bytes` bytes with the sign bit flipped.
void AppendSignFlipped(TBytes& out, std::uint64_t value, unsigned bytes) {
    const std::size_t at = out.size();
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8U * (bytes - 1U - i))));
    }
    out[at] ^= 0x80U;
}

// Big-endian IEEE bits; positive numbers get their sign bit flipped, negative ones are inverted,
// so that the bytes compare like the numbers.
void AppendFloatingPoint(TBytes& out, std::uint64_t bits, unsigned bytes) {
    const std::size_t at = out.size();
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8U * (bytes - 1U - i))));
    }
    if ((out[at] & 0x80U) == 0) {
        out[at] ^= 0x80U;
    } else {
        Invert(out, at);
    }
}

// Groups of 8 bytes, each followed by 9 when more follow; the last group is padded with zeros and
// followed by its real length. Descending keys invert the data and the last length byte only.
void AppendBinary(TBytes& out, TByteSpan bytes, bool ascending) {
    std::size_t position = 0;
    while (bytes.size() - position > kBinaryGroup) {
        const std::size_t at = out.size();
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position),
                   bytes.begin() + static_cast<std::ptrdiff_t>(position + kBinaryGroup));
        if (!ascending) Invert(out, at);
        out.push_back(kBinaryMore);
        position += kBinaryGroup;
    }
    const std::size_t rest = bytes.size() - position;
    if (rest == 0) return;
    const std::size_t at = out.size();
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position), bytes.end());
    out.resize(at + kBinaryGroup, 0);
    out.push_back(static_cast<std::uint8_t>(rest));
    if (!ascending) Invert(out, at);
}

}  // namespace

bool IsIndexableType(TColumnType type) {
    switch (type) {
        case TColumnType::OLE:
        case TColumnType::Numeric:
        case TColumnType::Complex:
            return false;
        default:
            return true;
    }
}

void TIndexKeyEncoder::AppendColumn(TBytes& out, const TIndexKeyColumn& column,
                                    const TValue& value) {
    const bool ascending = column.Ascending;
    if (column.Type == TColumnType::Boolean) {
        const bool yes = !value.IsNull() && StoredBoolean(value, column.Name);
        out.push_back(ascending ? kKeyAscending : kKeyDescending);
        const std::uint8_t code = yes ? kBooleanTrue : kBooleanFalse;
        out.push_back(ascending ? code : static_cast<std::uint8_t>(~code));
        return;
    }
    if (value.IsNull()) {
        out.push_back(ascending ? kKeyAscendingNull : kKeyDescendingNull);
        return;
    }
    out.push_back(ascending ? kKeyAscending : kKeyDescending);
    const std::size_t at = out.size();
    switch (column.Type) {
        case TColumnType::Byte:
            out.push_back(
                static_cast<std::uint8_t>(StoredInteger(value, column.Type, column.Name)));
            break;
        case TColumnType::Integer:
            AppendSignFlipped(
                out, static_cast<std::uint64_t>(StoredInteger(value, column.Type, column.Name)), 2);
            break;
        case TColumnType::Long:
            AppendSignFlipped(
                out, static_cast<std::uint64_t>(StoredInteger(value, column.Type, column.Name)), 4);
            break;
        case TColumnType::Currency:
            AppendSignFlipped(out, static_cast<std::uint64_t>(StoredCurrency(value, column.Name)),
                              8);
            break;
        case TColumnType::Single:
            AppendFloatingPoint(
                out,
                std::bit_cast<std::uint32_t>(static_cast<float>(StoredReal(value, column.Name))),
                4);
            break;
        case TColumnType::Double:
        case TColumnType::DateTime:
            AppendFloatingPoint(out, std::bit_cast<std::uint64_t>(StoredReal(value, column.Name)),
                                8);
            break;
        case TColumnType::Text:
        case TColumnType::Memo:
            StoredText(value, column.Name, FText);
            AppendGeneralLegacyText(out, FText, ascending);
            return;  // the sort order writes descending keys itself
        case TColumnType::Guid: {
            // Keys hold a GUID in its written order: the first three groups stored little-endian
            // are turned around.
            const TByteSpan stored = StoredBytes(value, column.Type, column.Name);
            const std::uint8_t display[16] = {stored[3],  stored[2],  stored[1],  stored[0],
                                              stored[5],  stored[4],  stored[7],  stored[6],
                                              stored[8],  stored[9],  stored[10], stored[11],
                                              stored[12], stored[13], stored[14], stored[15]};
            AppendBinary(out, display, ascending);
            return;
        }
        case TColumnType::Binary:
            AppendBinary(out, StoredBytes(value, column.Type, column.Name), ascending);
            return;
        default:
            throw ENotSupported(std::string(column.Name) + ": a " +
                                std::string(ColumnTypeName(column.Type)) +
                                " column cannot be indexed");
    }
    if (!ascending) Invert(out, at);
}

void TIndexKeyEncoder::AppendKey(TBytes& out, std::span<const TIndexKeyColumn> columns,
                                 std::span<const TValue> values) {
    if (columns.size() != values.size()) {
        throw EInvalidArgument("jet: an index key needs one value per column");
    }
    for (std::size_t i = 0; i < columns.size(); ++i) AppendColumn(out, columns[i], values[i]);
}

}  // namespace lyra::jet
