/*
 * Turns a table design into a row layout, and then into a TDEF byte stream split across pages.
 * LayoutTable checks the design and numbers the columns. It packs fixed columns into a fixed area
 * and gives each variable column a slot in the offset table. The resulting TTableLayout goes into
 * a TTableDefinition along with counters, indexes and usage maps. EncodeTableDefinition writes
 * that definition as one stream whose first 8 bytes are left for the page header,
 * TableDefinitionPageCount says how many pages it needs, and SplitTableDefinition cuts it into
 * linked page images, so the pages must be allocated between encoding and splitting.
 */
#include "storage/jet/TdefEncoder.h"

#include <algorithm>

#include "storage/jet/StoredValue.h"
#include "storage/jet/TableDef.h"
#include "text/Error.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

constexpr std::uint32_t kTableMagic = 1625;  // opens the header, columns and logical indexes
constexpr std::uint32_t kIndexMagic = 1923;  // opens each real index definition
// The header fields before the column data sum to 63 bytes: 8 of page header, the 4-byte stream
// length, then each field EncodeTableDefinition writes up to the free-space pointer.
constexpr std::size_t kHeaderSize = 63;
constexpr std::size_t kColumnDefinitionSize = 25;
constexpr std::size_t kPageHeaderSize = 8;
constexpr std::uint8_t kAutoNumbersEnabled = 0x01;  // header byte 24, always set
// Bytes 21 and 22 of a logical index that is no foreign key, as the Jet engine writes them.
constexpr std::uint8_t kLogicalIndexPlainFlags = 0x04;
constexpr std::uint16_t kEndOfList = 0xFFFF;

// Yes/No counts as fixed even when FixedSizeOf gives it no bytes in the fixed area.
bool IsFixedType(TColumnType type) {
    return type == TColumnType::Boolean || FixedSizeOf(type) != 0;
}

// Only ASCII A to Z are lowered; other letters compare as they are, so Find treats an upper- and
// lower-case accented letter as different.
std::string Folded(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return folded;
}

void CheckName(std::string_view name, std::string_view what) {
    // The limit counts UTF-16 units, not UTF-8 bytes, so a name of 64 accented letters passes
    // although its UTF-8 form is longer.
    const std::size_t units = Utf8ToUtf16(name).size();
    if (units == 0 || units > kMaxNameLength) {
        throw EInvalidArgument("jet: the " + std::string(what) + " name \"" + std::string(name) +
                               "\" must have 1 to " + std::to_string(kMaxNameLength) +
                               " characters");
    }
}

void AppendName(TBytes& out, std::string_view name) {
    const std::u16string units = Utf8ToUtf16(name);
    // The prefix is the byte length of the UTF-16 form: "Name" writes 8, then four units.
    AppendU16(out, static_cast<std::uint16_t>(units.size() * 2));
    for (const char16_t unit : units) AppendU16(out, unit);
}

void AppendRowPointer(TBytes& out, TRowPointer pointer) { AppendU32(out, pointer.Encode()); }

void AppendColumnDefinition(TBytes& out, const TColumnLayout& column) {
    AppendU8(out, static_cast<std::uint8_t>(column.Type));
    AppendU32(out, kTableMagic);
    AppendU16(out, column.Number);
    AppendU16(out, column.VarIndex);
    AppendU16(out, column.Number);  // the number again, as writers commonly store it
    // The engine stamps the sort order on every column, text or not.
    out.insert(out.end(), std::begin(kGeneralSortOrder), std::end(kGeneralSortOrder));
    AppendU8(out, column.Flags);
    AppendU8(out, column.Compressed ? tdef::column::kCompressedUnicodeFlag : std::uint8_t{0});
    AppendU32(out, 0);
    AppendU16(out, column.FixedOffset);
    AppendU16(out, column.Length);
}

void AppendRealIndexDefinition(TBytes& out, const TRealIndexDef& index) {
    AppendU32(out, kIndexMagic);
    // Always writes kMaxIndexColumns slots of 3 bytes each; slots past the index's columns get the
    // end-of-list marker, and any columns beyond kMaxIndexColumns are not written.
    for (std::size_t i = 0; i < kMaxIndexColumns; ++i) {
        if (i < index.Columns.size()) {
            AppendU16(out, index.Columns[i].Number);
            AppendU8(out, index.Columns[i].Ascending ? std::uint8_t{1} : std::uint8_t{0});
        } else {
            AppendU16(out, kEndOfList);
            AppendU8(out, 0);
        }
    }
    AppendRowPointer(out, index.UsageMap);
    AppendU32(out, index.RootPage);
    AppendU32(out, 0);
    AppendU8(out, index.Flags);
    // The 5 pad bytes bring each real index definition to 52 bytes: magic, 30 bytes of column
    // slots, usage map, root page, zero field and flags.
    out.insert(out.end(), 5, 0);
}

void AppendLogicalIndexDefinition(TBytes& out, const TLogicalIndexDef& index) {
    // Each logical index definition is 28 bytes, every field being fixed in size.
    AppendU32(out, kTableMagic);
    AppendU32(out, index.Number);
    AppendU32(out, index.RealIndex);
    AppendU8(out, 0);             // no related table
    AppendU32(out, 0xFFFFFFFFU);  // no related index
    AppendU32(out, 0);            // no related table definition
    AppendU8(out, kLogicalIndexPlainFlags);
    AppendU8(out, kLogicalIndexPlainFlags);
    AppendU8(out, index.Kind);
    AppendU32(out, 0);
}

}  // namespace

// Both sides go through Folded, so only ASCII letters match regardless of case; the first match
// wins.
std::size_t TTableLayout::Find(std::string_view name) const {
    const std::string folded = Folded(name);
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        if (Folded(Columns[i].Name) == folded) return i;
    }
    return Columns.size();
}

TTableLayout LayoutTable(const TTableDesign& design, bool system) {
    CheckName(design.Name, "table");
    if (design.Columns.empty() || design.Columns.size() > kMaxColumns) {
        throw EInvalidArgument("jet: table " + design.Name + " must have 1 to " +
                               std::to_string(kMaxColumns) + " columns");
    }
    TTableLayout layout;
    layout.Name = design.Name;
    std::uint16_t variables = 0;
    std::uint32_t fixedOffset = 0;
    for (std::size_t i = 0; i < design.Columns.size(); ++i) {
        const TColumnDesign& columnDesign = design.Columns[i];
        CheckName(columnDesign.Name, "column");
        // Find searches only the columns laid out so far, so a repeated name is caught when its
        // second copy is reached.
        if (layout.Find(columnDesign.Name) != layout.Columns.size()) {
            throw EInvalidArgument("jet: table " + design.Name + " names the column " +
                                   columnDesign.Name + " twice");
        }
        const std::string where = design.Name + "." + columnDesign.Name;
        if (columnDesign.Type == TColumnType::Numeric ||
            columnDesign.Type == TColumnType::Complex) {
            throw ENotSupported("jet: " + where + ": " +
                                std::string(ColumnTypeName(columnDesign.Type)) +
                                " columns cannot be written");
        }
        if (columnDesign.AutoNumber && columnDesign.Type != TColumnType::Long) {
            throw EInvalidArgument("jet: " + where +
                                   ": only Long Integer columns can be AutoNumber");
        }
        TColumnLayout column;
        column.Name = columnDesign.Name;
        column.Type = columnDesign.Type;
        // Column numbers follow design order, starting at 0.
        column.Number = static_cast<std::uint16_t>(i);
        column.Flags = tdef::column::kUpdatableFlag;
        column.AutoNumber = columnDesign.AutoNumber;
        if (column.AutoNumber) column.Flags |= tdef::column::kAutoNumberFlag;
        if (system) column.Flags |= tdef::column::kSystemFlag;
        if (IsFixedType(column.Type)) {
            column.Flags |= tdef::column::kFixedFlag;
            column.FixedSize = static_cast<std::uint16_t>(FixedSizeOf(column.Type));
            // Offsets accumulate only over fixed sizes. With a 4-byte and then an 8-byte fixed
            // column, the offsets are 0 and 4 and FixedSize ends at 12. A Yes/No column gets
            // offset 0 and adds nothing.
            column.FixedOffset =
                column.FixedSize != 0 ? static_cast<std::uint16_t>(fixedOffset) : 0;
            column.Length = column.Type == TColumnType::Boolean ? 1 : column.FixedSize;
            column.VarIndex = variables;  // variable columns before this one, as the engine stores
            fixedOffset += column.FixedSize;
        } else {
            column.VarIndex = variables++;
            const bool longValue = column.IsLongValue();
            // Memo and OLE columns store length 0 and skip the range check. Other variable columns
            // need 1 to 510 bytes, and Text must be even since each character takes two bytes, so
            // Text(255) is 510.
            column.Length = longValue ? 0 : columnDesign.Length;
            if (!longValue && (column.Length == 0 || column.Length > 510 ||
                               (column.Type == TColumnType::Text && column.Length % 2 != 0))) {
                throw EInvalidArgument("jet: " + where + ": a length of " +
                                       std::to_string(column.Length) +
                                       " bytes is outside what the engine allows");
            }
            // Compression is kept only for Text and Memo; a request on any other type is dropped.
            column.Compressed = column.IsText() && columnDesign.Compressed;
        }
        layout.Columns.push_back(std::move(column));
    }
    layout.VariableCount = variables;
    layout.FixedSize = static_cast<std::uint16_t>(fixedOffset);
    return layout;
}

TBytes EncodeTableDefinition(const TTableDefinition& definition) {
    const TTableLayout& layout = definition.Layout;
    TBytes out;
    // The reservation is only an estimate; the vector still grows if the stream turns out longer.
    out.reserve(kHeaderSize + layout.Columns.size() * (kColumnDefinitionSize + 34) + 256);
    out.resize(8, 0);   // page header, filled per page
    AppendU32(out, 0);  // stream length, filled below
    AppendU32(out, kTableMagic);
    // Every header field is fixed in size, so the stream's length depends only on the counts of
    // columns, indexes and long-value maps and on the names' lengths.
    AppendU32(out, definition.RowCount);
    AppendU32(out, definition.LastAutoNumber);
    AppendU8(out, kAutoNumbersEnabled);
    out.insert(out.end(), 15, 0);
    AppendU8(out, definition.System ? tdef::kSystemTable : tdef::kUserTable);
    const auto columnCount = static_cast<std::uint16_t>(layout.Columns.size());
    AppendU16(out, columnCount);  // columns rows are written with
    AppendU16(out, layout.VariableCount);
    AppendU16(out, columnCount);
    AppendU32(out, static_cast<std::uint32_t>(definition.LogicalIndexes.size()));
    AppendU32(out, static_cast<std::uint32_t>(definition.RealIndexes.size()));
    AppendRowPointer(out, definition.OwnedPages);
    AppendRowPointer(out, definition.FreeSpacePages);

    // One 12-byte entry per real index, in the same order as the real index definitions written
    // later.
    for (const TRealIndexDef& index : definition.RealIndexes) {
        AppendU32(out, 0);
        AppendU32(out, index.UniqueKeys);
        AppendU32(out, 0);
    }
    // The sections follow a fixed order: column definitions, column names, real indexes, logical
    // indexes, logical index names, long-value maps, then the end marker. Reordering these loops
    // changes the format.
    for (const TColumnLayout& column : layout.Columns) AppendColumnDefinition(out, column);
    for (const TColumnLayout& column : layout.Columns) AppendName(out, column.Name);
    for (const TRealIndexDef& index : definition.RealIndexes) AppendRealIndexDefinition(out, index);
    for (const TLogicalIndexDef& index : definition.LogicalIndexes) {
        AppendLogicalIndexDefinition(out, index);
    }
    for (const TLogicalIndexDef& index : definition.LogicalIndexes) AppendName(out, index.Name);
    for (const TLongValueMapDef& maps : definition.LongValueMaps) {
        AppendU16(out, maps.ColumnNumber);
        AppendRowPointer(out, maps.OwnedPages);
        AppendRowPointer(out, maps.FreeSpacePages);
    }
    AppendU16(out, kEndOfList);
    // The length covers the whole stream, including the 8 page-header bytes at its start. It is
    // written at offset 8 once everything else has been appended.
    PutU32(out, 8, static_cast<std::uint32_t>(out.size()));
    return out;
}

std::size_t TableDefinitionPageCount(std::size_t length) {
    // The first page carries the stream's own first 8 bytes as its header area, so it holds a full
    // kPageSize of stream; each later page holds kPageSize - 8 after its header.
    if (length <= kPageSize) return 1;
    const std::size_t perPage = kPageSize - kPageHeaderSize;
    // Rounds up: a stream of kPageSize + 1 bytes takes 2 pages, and one of 2 * kPageSize - 8 bytes
    // still takes 2.
    return 1 + (length - kPageSize + perPage - 1) / perPage;
}

std::vector<TBytes> SplitTableDefinition(TByteSpan stream, std::span<const std::uint32_t> pages) {
    if (pages.size() != TableDefinitionPageCount(stream.size())) {
        throw EInvalidArgument("jet: a table definition of " + std::to_string(stream.size()) +
                               " bytes needs " +
                               std::to_string(TableDefinitionPageCount(stream.size())) + " pages");
    }
    std::vector<TBytes> images;
    std::size_t position = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        TBytes page(kPageSize, 0);
        // On the first page the stream is copied from offset 0, so its placeholder bytes 0..7 land
        // in the header and are overwritten below. Later pages start the copy after their header.
        const std::size_t start = i == 0 ? 0 : kPageHeaderSize;
        const std::size_t take = std::min(stream.size() - position, kPageSize - start);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(position), take,
                    page.begin() + static_cast<std::ptrdiff_t>(start));
        position += take;
        const std::size_t used = start + take;
        page[0] = kPageTableDefinition;
        page[1] = kPageMarker;
        // Free space counts 8 bytes less than what is left, as the engine writes it.
        const std::size_t free =
            used + kPageHeaderSize >= kPageSize ? 0 : kPageSize - used - kPageHeaderSize;
        // For example, a last page using kPageSize - 100 bytes records 92 free.
        PutU16(page, 2, static_cast<std::uint16_t>(free));
        // Each page links to the next page in `pages`, and the last links to 0.
        PutU32(page, 4, i + 1 < pages.size() ? pages[i + 1] : 0U);
        images.push_back(std::move(page));
    }
    return images;
}

}  // namespace lyra::jet
