/*
 * Builds the bytes of a property blob and the default property blocks for a new table.
 * EncodePropertyBlob first collects each property name once, in order of first use, and writes the
 * names as the name-list chunk. It then writes one chunk per block, whose records refer to names
 * by their position in that list. Each chunk length starts as a zero placeholder and is patched
 * once the chunk's end is known. ColumnProperties produces blocks in the shape EncodePropertyBlob
 * expects, with the table's empty-named block first.
 */
#include "storage/jet/Properties.h"

#include <algorithm>

#include "text/Error.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

constexpr std::uint8_t kSignature[] = {'M', 'R', '2', 0};
constexpr std::uint16_t kNameListChunk = 0x0080;
constexpr std::uint16_t kTableChunk = 0x0000;
constexpr std::uint16_t kColumnChunk = 0x0001;
constexpr std::size_t kChunkHeader = 6;   // length (4) and type (2)
constexpr std::size_t kRecordHeader = 8;  // length, flag, type, name index, value length

void AppendUtf16(TBytes& out, std::string_view utf8) {
    for (const char16_t unit : Utf8ToUtf16(utf8)) AppendU16(out, unit);
}

// This counts UTF-16 code units, so a character outside the Basic Multilingual Plane takes 4
// bytes.
std::size_t Utf16Bytes(std::string_view utf8) { return Utf8ToUtf16(utf8).size() * 2; }

}  // namespace

TProperty YesNoProperty(std::string name, bool value) {
    return {
        std::move(name), TColumnType::Boolean, {static_cast<std::uint8_t>(value ? 1 : 0)}, true};
}

TProperty TextProperty(std::string name, std::string_view utf8, TColumnType type) {
    TProperty property{std::move(name), type, {}, true};
    AppendUtf16(property.Value, utf8);
    return property;
}

TBytes EncodePropertyBlob(const std::vector<TPropertyBlock>& blocks) {
    std::vector<std::string> names;  // in order of first use
    for (const TPropertyBlock& block : blocks) {
        for (const TProperty& property : block.Properties) {
            // The linear search keeps first-use order, and a name used by several blocks appears
            // only once.
            if (std::find(names.begin(), names.end(), property.Name) == names.end()) {
                names.push_back(property.Name);
            }
        }
    }
    TBytes out(std::begin(kSignature), std::end(kSignature));

    const std::size_t listStart = out.size();
    AppendU32(out, 0);
    AppendU16(out, kNameListChunk);
    for (const std::string& name : names) {
        AppendU16(out, static_cast<std::uint16_t>(Utf16Bytes(name)));
        AppendUtf16(out, name);
    }
    // The chunk length includes its own 6-byte header. Example: the single name Required, 16 bytes
    // in UTF-16, gives 6 + 2 + 16 = 24.
    PutU32(out, listStart, static_cast<std::uint32_t>(out.size() - listStart));

    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const TPropertyBlock& block = blocks[b];
        const bool table = block.Name.empty();
        // The empty-named block is written even with no properties, while a named block with none
        // is skipped.
        if (!table && block.Properties.empty()) continue;
        const std::size_t chunkStart = out.size();
        AppendU32(out, 0);
        AppendU16(out, table ? kTableChunk : kColumnChunk);
        const std::size_t nameBytes = Utf16Bytes(block.Name);
        // This length covers its own four bytes, the two-byte name length and the name, so an
        // empty table name gives 6.
        AppendU32(out, static_cast<std::uint32_t>(kChunkHeader + nameBytes));
        AppendU16(out, static_cast<std::uint16_t>(nameBytes));
        AppendUtf16(out, block.Name);
        for (const TProperty& property : block.Properties) {
            // The name is always found, because the first loop collected every property name.
            const auto index = static_cast<std::uint16_t>(
                std::find(names.begin(), names.end(), property.Name) - names.begin());
            // The record length is a 16-bit field that also counts the 8-byte record header, hence
            // the limit.
            if (property.Value.size() > 0xFFFF - kRecordHeader) {
                throw EInvalidArgument("jet: the property " + property.Name + " is too long");
            }
            AppendU16(out, static_cast<std::uint16_t>(kRecordHeader + property.Value.size()));
            AppendU8(out, property.Ddl ? std::uint8_t{1} : std::uint8_t{0});
            AppendU8(out, static_cast<std::uint8_t>(property.Type));
            AppendU16(out, index);
            AppendU16(out, static_cast<std::uint16_t>(property.Value.size()));
            AppendBytes(out, property.Value);
        }
        PutU32(out, chunkStart, static_cast<std::uint32_t>(out.size() - chunkStart));
    }
    return out;
}

std::vector<TPropertyBlock> ColumnProperties(const TTableDesign& design) {
    std::vector<TPropertyBlock> blocks;
    // An empty name makes EncodePropertyBlob write this block as the table chunk.
    blocks.push_back({});  // the table's own block
    for (const TColumnDesign& column : design.Columns) {
        TPropertyBlock block{column.Name, {}};
        block.Properties.push_back(YesNoProperty("Required", column.Required));
        const bool text = column.Type == TColumnType::Text || column.Type == TColumnType::Memo;
        if (text)
            block.Properties.push_back(YesNoProperty("AllowZeroLength", column.AllowZeroLength));
        if (column.DefaultValue) {
            // The default expression is stored as text under the Memo type code.
            block.Properties.push_back(
                TextProperty("DefaultValue", *column.DefaultValue, TColumnType::Memo));
        }
        if (text)
            block.Properties.push_back(YesNoProperty("UnicodeCompression", column.Compressed));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace lyra::jet
