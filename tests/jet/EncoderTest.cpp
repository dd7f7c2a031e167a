// The encoders of the writing side, each against facts of the format: a blank database as the Jet
// engine itself writes it, rows and long values byte by byte, usage maps, properties and index
// trees checked by an independent walk.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/PageWalker.h"
#include "jet/SampleDatabase.h"
#include "storage/jet/DatabaseBuilder.h"
#include "storage/jet/IndexBuilder.h"
#include "storage/jet/Properties.h"
#include "storage/jet/Rc4.h"
#include "storage/jet/RowEncoder.h"
#include "storage/jet/TdefEncoder.h"
#include "storage/jet/UsageMapEncoder.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

using test::TFileView;

using test::AutoNumber;
using test::Col;

// Copies bytes 0x18 up to 0x98 of page 0 and unmasks that copy with RC4 under kHeaderMaskKey. It
// then reads a 64-bit float at page offset 0x72, which is offset 0x72 - 0x18 inside the copy,
// because the keystream is applied from the copy's first byte.
double HeaderDate(const TFileView& file) {
    TBytes header(file.Page(0).begin() + 0x18, file.Page(0).begin() + 0x98);
    TRc4(kHeaderMaskKey).Apply(header);
    return TByteReader(header, "", 0).F64(0x72 - 0x18);
}

// The Jet engine's own blank database (made through ADOX) and ours, built with its creation date:
// every page we can compare byte for byte is identical, and the table definitions say the same.
TEST(BlankDatabase, IsWhatTheJetEngineWrites) {
    const TFileView engine =
        TFileView::Load(PathToUtf8(lyra::test::Fixture("jet4/jackcess__adox_jet4.mdb")));
    TDatabaseOptions options;
    // Reusing the engine file's own date lets the header page compare byte for byte.
    options.CreationDate = HeaderDate(engine);
    const TFileView ours(BuildEmptyDatabase({}, options));
    ASSERT_EQ(ours.PageCount(), engine.PageCount());
    // These pages must be identical. Page 14 holds the catalog rows and pages 2 to 5 the table
    // definitions, and both are compared more loosely below.
    for (const std::uint32_t page : {0U, 1U, 6U, 7U, 8U, 9U, 10U, 11U, 12U, 13U, 15U}) {
        EXPECT_TRUE(std::ranges::equal(ours.Page(page), engine.Page(page))) << "page " << page;
    }
    // The catalog rows differ only in their dates (the engine stamps them a moment after the file).
    const auto ourRows = ours.Slots(14);
    const auto engineRows = engine.Slots(14);
    ASSERT_EQ(ourRows.size(), engineRows.size());
    for (std::size_t i = 0; i < ourRows.size(); ++i) {
        TBytes a(ourRows[i].Bytes.begin(), ourRows[i].Bytes.end());
        TBytes b(engineRows[i].Bytes.begin(), engineRows[i].Bytes.end());
        ASSERT_EQ(a.size(), b.size()) << "row " << i;
        // Both sides are zeroed over the same 16 bytes before comparing, so only the rest of each
        // row must match.
        std::fill(a.begin() + 12, a.begin() + 28, 0);  // DateCreate, DateUpdate
        std::fill(b.begin() + 12, b.begin() + 28, 0);
        EXPECT_EQ(a, b) << "row " << i;
    }
    // Table definitions are parsed and compared field by field rather than as raw pages.
    for (std::uint32_t page = 2; page <= 5; ++page) {
        const test::TParsedTable a = test::ParseTable(ours, page);
        const test::TParsedTable b = test::ParseTable(engine, page);
        EXPECT_EQ(a.Length, b.Length) << page;
        EXPECT_EQ(a.RowCount, b.RowCount) << page;
        EXPECT_EQ(a.Type, b.Type);
        EXPECT_EQ(a.MaxColumns, b.MaxColumns);
        EXPECT_EQ(a.VariableCount, b.VariableCount);
        EXPECT_EQ(a.OwnedMap, b.OwnedMap);
        EXPECT_EQ(a.FreeMap, b.FreeMap);
        ASSERT_EQ(a.Columns.size(), b.Columns.size());
        for (std::size_t c = 0; c < a.Columns.size(); ++c) {
            const auto& x = a.Columns[c];
            const auto& y = b.Columns[c];
            EXPECT_EQ(x.Name, y.Name);
            EXPECT_EQ(x.Type, y.Type) << x.Name;
            EXPECT_EQ(x.Flags, y.Flags) << x.Name;
            EXPECT_EQ(x.ExtFlags, y.ExtFlags) << x.Name;
            EXPECT_EQ(x.Length, y.Length) << x.Name;
            EXPECT_EQ(x.VarIndex, y.VarIndex) << x.Name;
            // FixedOffset is compared only for columns carrying the fixed flag.
            if (x.Flags & tdef::column::kFixedFlag) {
                EXPECT_EQ(x.FixedOffset, y.FixedOffset) << x.Name;
            }
        }
        ASSERT_EQ(a.RealIndexes.size(), b.RealIndexes.size());
        for (std::size_t i = 0; i < a.RealIndexes.size(); ++i) {
            EXPECT_EQ(a.RealIndexes[i].Columns, b.RealIndexes[i].Columns) << page;
            EXPECT_EQ(a.RealIndexes[i].Flags, b.RealIndexes[i].Flags) << page;
            EXPECT_EQ(a.RealIndexes[i].Root, b.RealIndexes[i].Root) << page;
            EXPECT_EQ(a.RealIndexes[i].UsageMap, b.RealIndexes[i].UsageMap) << page;
            EXPECT_EQ(a.RealIndexes[i].UniqueKeys, b.RealIndexes[i].UniqueKeys) << page;
        }
        ASSERT_EQ(a.LogicalIndexes.size(), b.LogicalIndexes.size());
        for (std::size_t i = 0; i < a.LogicalIndexes.size(); ++i) {
            EXPECT_EQ(a.LogicalIndexes[i].Name, b.LogicalIndexes[i].Name);
            EXPECT_EQ(a.LogicalIndexes[i].Real, b.LogicalIndexes[i].Real);
            EXPECT_EQ(a.LogicalIndexes[i].Kind, b.LogicalIndexes[i].Kind);
        }
        // Each long-value map becomes a (column, owned, free) tuple of encoded map references.
        // Sorting the list makes the comparison ignore the order in which the two files list them.
        auto maps = [](const test::TParsedTable& t) {
            std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>> list;
            for (const auto& m : t.LongValueMaps)
                list.emplace_back(m.Column, m.Owned.Encode(), m.Free.Encode());
            std::sort(list.begin(), list.end());
            return list;
        };
        EXPECT_EQ(maps(a), maps(b)) << page;
    }
}

TEST(BlankDatabase, IsReproducibleAndPadded) {
    // Builds the same one-table database twice and expects identical bytes. MinimumPages pads the
    // file to exactly 40 pages, and a different creation date must change the bytes.
    TDatabaseOptions options;
    options.CreationDate = 45444.5;
    options.MinimumPages = 40;
    const TTableDesign table{"Names", {AutoNumber("ID")}, {{"PrimaryKey", {"ID"}, true, true}}};
    const TBytes first = BuildEmptyDatabase({table}, options);
    EXPECT_EQ(first, BuildEmptyDatabase({table}, options));
    EXPECT_EQ(first.size(), 40 * kPageSize);
    options.CreationDate = 45445.5;
    EXPECT_NE(first, BuildEmptyDatabase({table}, options));
}

// --- Rows ---------------------------------------------------------------------------------------

class TRecordingSink final : public ILongValueSink {
public:
    // Keeps a copy of each long-value row. It returns page 100 + n, where n is the count after
    // this row, so the first row gets page 101, always with row 7. The chain reassembly below
    // depends on that numbering.
    TRowPointer AddLongValueRow(const TColumnLayout&, TByteSpan row) override {
        Rows.emplace_back(row.begin(), row.end());
        return {100 + static_cast<std::uint32_t>(Rows.size()), 7};
    }
    std::vector<TBytes> Rows;
};

// Name's length of 20 is in bytes; the refusal test below treats it as 10 characters. The add
// helper passes compressed = false unless told otherwise, so only Name is compressible.
TTableDesign Sample() {
    TTableDesign design{"Sample", {}, {}};
    auto add = [&design](std::string name, TColumnType type, std::uint16_t length,
                         bool compressed = false) {
        design.Columns.push_back(Col(std::move(name), type, length, compressed));
    };
    add("ID", TColumnType::Long, 4);
    add("Done", TColumnType::Boolean, 1);
    add("Name", TColumnType::Text, 20, true);
    add("Size", TColumnType::Double, 8);
    add("Note", TColumnType::Text, 510);
    add("Blob", TColumnType::OLE, 0);
    return design;
}

TEST(RowEncoder, LaysOutFixedAreaVariableDataOffsetsAndNullMask) {
    const TTableLayout layout = LayoutTable(Sample());
    // The fixed area holds ID (4 bytes) and Size (8 bytes). Done takes no fixed room, as the
    // expected bytes show it only as a bit in the null mask. The variable columns are Name, Note
    // and Blob.
    EXPECT_EQ(layout.FixedSize, 12);
    EXPECT_EQ(layout.VariableCount, 3);
    TRowEncoder encoder(layout);
    TRecordingSink sink;
    const std::uint8_t blob[] = {0xAA, 0xBB};
    const TValue values[] = {TValue::Integer(7), TValue::Boolean(true), TValue::Text("abc"),
                             TValue(),           TValue::Text(""),      TValue::Bytes(blob)};
    const TByteSpan row = encoder.Encode(values, sink);
    // Offsets are counted from the start of the row. Name begins at 0x0e (2 + 4 + 8 = 14). Note
    // starts and ends at 0x13 (14 + 5 bytes of compressed Name), so it is empty. Blob also starts
    // at 0x13 and runs 14 bytes (a 12-byte header plus 2 data bytes) to end at 0x21. The offsets
    // are stored last column first. The mask 0x37 is binary 110111, with bit 3, Size, clear.
    EXPECT_EQ(test::HexOf(row),
              "0600"              // six columns
              "07000000"          // ID
              "0000000000000000"  // Size: NULL, its room kept
              "fffe616263"        // Name, compressed
              "020000800000000000000000"
              "aabb"  // Blob inline: length 2, type 0x80
              "2100"  // end of the variable data
              "1300"
              "1300"
              "0e00"  // offsets of Blob, Note (empty), Name
              "0300"  // three variable columns
              "37");  // null mask: ID, Done (Yes), Name, Note, Blob present; Size NULL
    // A two-byte blob stays inline, so the sink is never called.
    EXPECT_TRUE(sink.Rows.empty());
}

TEST(RowEncoder, CompressesTextOnlyWhereTheRuleAllows) {
    struct TCase {
        std::string Text;
        bool Compressed;
    };
    const std::string latin = "\xC3\xA9t\xC3\xA9";  // été: all in U+0001..U+00FF
    // As the cases state: two characters stay plain while three compress; a character of U+0100 or
    // above, an embedded NUL, or more than 1,024 characters prevent compression.
    const TCase cases[] = {{"ab", false},
                           {"abc", true},
                           {latin, true},
                           {"\xC4\x80xx", false},  // U+0100
                           {std::string(1024, 'x'), true},
                           {std::string(1025, 'x'), false},
                           {"plain words, more than eight bytes", true},
                           {"eight by\x7F", true},
                           {std::string("nul\0in the middle", 18), false},
                           {"long ascii then \xC3\xA9", true}};
    for (const TCase& c : cases) {
        TBytes out;
        const std::u16string text = [&] {
            std::u16string units;
            StoredText(TValue::Text(c.Text), "T.C", units);
            return units;
        }();
        AppendStoredText(out, text, true);
        // Compressed text starts with the marker bytes FF FE.
        EXPECT_EQ(out.size() >= 2 && out[0] == 0xFF && out[1] == 0xFE, c.Compressed)
            << c.Text.size();
        // Compressed output is the marker plus one byte per character, otherwise two bytes per
        // unit. So "abc" gives 5 bytes and "ab" gives 4.
        EXPECT_EQ(out.size(), c.Compressed ? text.size() + 2 : text.size() * 2);
        TBytes plain;
        AppendStoredText(plain, text, false);
        EXPECT_EQ(plain.size(), text.size() * 2);
        // ASCII skips the UTF-16 form: it must store the very same bytes.
        const bool ascii =
            std::all_of(c.Text.begin(), c.Text.end(),
                        [](char b) { return b != 0 && static_cast<unsigned char>(b) < 0x80; });
        EXPECT_EQ(IsPlainAscii(c.Text), ascii) << c.Text;
        if (ascii) {
            // The ASCII shortcut must produce the very bytes of the UTF-16 path, for both the
            // compressible and the plain setting.
            for (const bool compressible : {true, false}) {
                TBytes fast;
                AppendStoredAscii(fast, c.Text, compressible);
                EXPECT_EQ(fast, compressible ? out : plain) << c.Text;
            }
        }
    }
}

TEST(RowEncoder, RefusesWhatDoesNotFitWithTableColumnAndLength) {
    const TTableLayout layout = LayoutTable(Sample());
    TRowEncoder encoder(layout);
    TRecordingSink sink;
    const std::string tooLong(11, 'x');  // Name holds 10 characters
    const TValue text[] = {TValue::Integer(1), TValue(), TValue::Text(tooLong),
                           TValue(),           TValue(), TValue()};
    try {
        (void)encoder.Encode(text, sink);
        FAIL() << "a text longer than its column was stored";
    } catch (const EDatabaseError& error) {
        // The message must name the column as Table.Column and give the offending length.
        EXPECT_NE(std::string(error.what()).find("Sample.Name"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("11 characters"), std::string::npos)
            << error.what();
    }
    // A text value for the Long column ID must be refused rather than converted.
    const TValue wrongKind[] = {TValue::Text("1"), TValue(), TValue(),
                                TValue(),          TValue(), TValue()};
    EXPECT_THROW((void)encoder.Encode(wrongKind, sink), EDatabaseError);
    // 2^31 is one past the largest 32-bit signed value that ID can hold.
    const TValue outOfRange[] = {
        TValue::Integer(1LL << 31), TValue(), TValue(), TValue(), TValue(), TValue()};
    EXPECT_THROW((void)encoder.Encode(outOfRange, sink), EDatabaseError);
    // No refused row may leave long-value rows behind in the sink.
    EXPECT_TRUE(sink.Rows.empty());
}

TEST(RowEncoder, RefusesARowLargerThanAPageBeforeStoringItsLongValues) {
    TTableDesign design{"Wide", {}, {}};
    for (int i = 0; i < 9; ++i)
        design.Columns.push_back(Col("T" + std::to_string(i), TColumnType::Text, 510));
    design.Columns.push_back(Col("M", TColumnType::Memo, 0));
    const TTableLayout layout = LayoutTable(design);
    TRowEncoder encoder(layout);
    TRecordingSink sink;
    const std::string full(255, 'x');
    const std::string memo(5000, 'y');
    std::vector<TValue> values(9, TValue::Text(full));
    values.push_back(TValue::Text(memo));
    // The encoder must refuse the row before handing the 5,000-byte memo to the sink. The empty
    // sink afterwards shows that nothing was stored for a row that is never written.
    EXPECT_THROW((void)encoder.Encode(values, sink), EDatabaseError);
    EXPECT_TRUE(sink.Rows.empty());
}

// Long values: inline up to 64 bytes, one LVAL row up to 4,076, else a chain of 4,072-byte pieces.
TEST(RowEncoder, ChoosesTheLongValueFormByLength) {
    const TTableDesign design{
        "Blobs", {Col("ID", TColumnType::Long, 4), Col("Data", TColumnType::OLE, 0)}, {}};
    const TTableLayout layout = LayoutTable(design);
    TRowEncoder encoder(layout);
    struct TCase {
        std::size_t Length;
        std::uint8_t Type;
        std::size_t Rows;
    };
    // Lengths 64 and 65, and 4,076 and 4,077, are the two edges of the forms. 20,000 bytes in
    // 4,072-byte pieces needs 5 rows, since 4 pieces hold only 16,288 bytes.
    const TCase cases[] = {{0, 0x80, 0},    {64, 0x80, 0},   {65, 0x40, 1},
                           {4076, 0x40, 1}, {4077, 0x00, 2}, {20000, 0x00, 5}};
    for (const TCase& c : cases) {
        TBytes data(c.Length);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        TRecordingSink sink;
        const TValue values[] = {TValue::Integer(1), TValue::Bytes(data)};
        const TByteSpan row = encoder.Encode(values, sink);
        const TByteReader header(row, "", 0);
        // The long-value header starts after the 2-byte column count and the 4-byte ID. It holds a
        // 3-byte length, a type byte and a 4-byte pointer, and inline data follows at offset 12
        // from its start.
        const std::size_t at = 2 + 4;  // count, ID
        EXPECT_EQ(header.U24(at), c.Length);
        EXPECT_EQ(header.U8(at + 3), c.Type) << c.Length;
        ASSERT_EQ(sink.Rows.size(), c.Rows) << c.Length;
        // Reassemble as a reader would: the header points at the first piece, each at the next.
        TBytes value;
        if (c.Type == 0x80) {
            value.assign(row.begin() + at + 12, row.begin() + at + 12 + c.Length);
        } else if (c.Type == 0x40) {
            // A pointer packs page << 8 | row. The sink's first answer, page 101 and row 7, gives
            // (101 << 8) | 7.
            EXPECT_EQ(header.U32(at + 4), (101U << 8U) | 7U);
            value = sink.Rows[0];
        } else {
            // Each chain piece starts with a 4-byte pointer to the next piece, 0 on the last one.
            // Subtracting 101 from the page maps the pointer back to the sink's row index.
            std::uint32_t pointer = header.U32(at + 4);
            while (pointer != 0) {
                const std::size_t index = (pointer >> 8U) - 101;
                const TBytes& piece = sink.Rows.at(index);
                EXPECT_LE(piece.size(), 4076U);
                value.insert(value.end(), piece.begin() + 4, piece.end());
                pointer = TByteReader(piece, "", 0).U32(0);
            }
        }
        EXPECT_EQ(value, data) << c.Length;
    }
}

TEST(DataPage, PacksRowsFromTheEndAndCountsFreeSpace) {
    // A fresh page has 4082 bytes free, which is 4096 less 14 header bytes. Each 100-byte row also
    // uses a 2-byte slot, so 102 bytes go per row and 40 rows fit, leaving 2.
    TDataPage page(17);
    EXPECT_EQ(page.FreeSpace(), 4082U);
    const TBytes row(100, 0x5A);
    std::size_t added = 0;
    while (page.Fits(row.size())) {
        EXPECT_EQ(page.Add(row), added);
        ++added;
    }
    EXPECT_EQ(added, 4082U / 102U);
    EXPECT_EQ(page.FreeSpace(), 4082U - added * 102U);
    // The image keeps free space at offset 2, the page number at 4, the row count at 12 and slot
    // offsets from 14. Rows are packed from the end: the first at 3996, the fortieth at 96.
    const TByteReader image(page.Image(), "", 0);
    EXPECT_EQ(image.U16(2), page.FreeSpace());
    EXPECT_EQ(image.U32(4), 17U);
    EXPECT_EQ(image.U16(12), added);
    EXPECT_EQ(image.U16(14), 4096U - 100U);
    EXPECT_EQ(image.U16(14 + 2 * (added - 1)), 4096U - 100U * added);
    EXPECT_THROW((void)page.Add(row), EInvalidArgument);
    TDataPage many(1);
    const TBytes tiny(2, 0);
    // 255 two-byte rows use only 1,020 bytes, yet no 256th row fits. That shows a cap on the row
    // count, not on space.
    for (int i = 0; i < 255; ++i) many.Add(tiny);
    EXPECT_FALSE(many.Fits(tiny.size()));
}

// --- Table definitions -------------------------------------------------------------------------

TEST(TableDefinition, ContinuesOnFurtherPages) {
    TTableDesign design{"Wide", {}, {}};
    for (int i = 0; i < 200; ++i) {
        design.Columns.push_back(Col("Column number " + std::to_string(i), TColumnType::Long, 4));
    }
    TTableDefinition definition;
    definition.Layout = LayoutTable(design);
    const TBytes stream = EncodeTableDefinition(definition);
    // The stream records its own total length at offset 8.
    EXPECT_EQ(TByteReader(stream, "", 0).U32(8), stream.size());
    const std::size_t count = TableDefinitionPageCount(stream.size());
    ASSERT_EQ(count, 3U);
    const std::uint32_t pages[] = {9, 12, 15};
    // The images must chain in the given page order. Each page stores the next page number at
    // offset 4, and 0 on the last.
    const std::vector<TBytes> images = SplitTableDefinition(stream, pages);
    TBytes joined;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const TByteReader page(images[i], "", pages[i]);
        EXPECT_EQ(page.U8(0), kPageTableDefinition);
        EXPECT_EQ(page.U32(4), i + 1 < images.size() ? pages[i + 1] : 0U);
        // Each page's first 8 bytes are its header. Joining the rest must reproduce the stream
        // from its byte 8 onward.
        joined.insert(joined.end(), images[i].begin() + (i == 0 ? 8 : 8), images[i].end());
    }
    // The first page is filled completely. The last page's free count follows from the bytes left
    // after 4,096 on the first page and 4,088 on the second.
    EXPECT_EQ(TByteReader(images[0], "", 9).U16(2), 0U);  // a full page
    const std::size_t onLast = stream.size() - 4096 - 4088;
    EXPECT_EQ(TByteReader(images[2], "", 15).U16(2), 4096U - 8U - onLast - 8U);
    EXPECT_TRUE(std::equal(stream.begin() + 8, stream.end(), joined.begin()));
    // Fewer page numbers than needed must be refused.
    EXPECT_THROW((void)SplitTableDefinition(stream, std::span(pages).first(2)), EInvalidArgument);
}

TEST(TableDefinition, LayoutRefusesWhatTheEngineRefuses) {
    // Refused are: a table without columns, two names differing only in case, a 65-character name,
    // and a Text length of 512. Numeric is refused as not supported rather than as invalid.
    EXPECT_THROW((void)LayoutTable({"T", {}, {}}), EInvalidArgument);
    EXPECT_THROW((void)LayoutTable(
                     {"T", {Col("A", TColumnType::Long, 4), Col("a", TColumnType::Long, 4)}, {}}),
                 EInvalidArgument);
    EXPECT_THROW((void)LayoutTable({"T", {Col(std::string(65, 'n'), TColumnType::Long, 4)}, {}}),
                 EInvalidArgument);
    EXPECT_THROW((void)LayoutTable({"T", {Col("A", TColumnType::Text, 512)}, {}}),
                 EInvalidArgument);
    EXPECT_THROW((void)LayoutTable({"T", {Col("A", TColumnType::Numeric, 17)}, {}}), ENotSupported);
}

// --- Usage maps --------------------------------------------------------------------------------

std::vector<std::uint32_t> InlineBits(const TBytes& row) {
    // An inline map row holds a 4-byte start page at offset 1, then a 512-bit bitmap from offset
    // 5. Bit b set means page start + b is listed.
    std::vector<std::uint32_t> pages;
    const std::uint32_t start = TByteReader(row, "", 0).U32(1);
    for (std::uint32_t bit = 0; bit < 512; ++bit) {
        if ((row[5 + bit / 8] >> (bit % 8)) & 1U) pages.push_back(start + bit);
    }
    return pages;
}

TEST(UsageMap, StaysInlineWhileThePagesFit) {
    // If the encoder asks for a bitmap page, this allocator throws and the test fails.
    const auto never = []() -> std::uint32_t { throw std::logic_error("no bitmap page expected"); };
    const std::vector<std::uint32_t> low = {14, 15, 300};
    TUsageMapImage image = EncodeUsageMap(low, never);
    EXPECT_EQ(image.Row.size(), kUsageMapRowSize);
    EXPECT_EQ(image.Row[0], usagemap::kInline);
    // Pages 14, 15 and 300 all lie within 512 of start 0. For 1001 and 1500 the start becomes
    // 1000, which keeps 1500 at bit 500.
    EXPECT_EQ(TByteReader(image.Row, "", 0).U32(1), 0U);
    EXPECT_EQ(InlineBits(image.Row), low);
    const std::vector<std::uint32_t> high = {1001, 1500};
    image = EncodeUsageMap(high, never);
    EXPECT_EQ(TByteReader(image.Row, "", 0).U32(1), 1000U);
    EXPECT_EQ(InlineBits(image.Row), high);
}

TEST(UsageMap, BecomesAReferenceMapWhenThePagesSpreadFurther) {
    // These pages span more than 512, so a reference map is needed. Its row lists one bitmap page
    // per block of kPagesPerBitmapPage pages, with 0 for a block holding none of the pages, as the
    // middle block does here.
    const std::vector<std::uint32_t> pages = {20, 700, 70000};
    std::uint32_t next = 90000;
    const TUsageMapImage image = EncodeUsageMap(pages, [&next] { return next++; });
    EXPECT_EQ(image.Row[0], usagemap::kReference);
    ASSERT_EQ(image.BitmapPages.size(), 2U);  // pages 0..32,735 and 65,472..98,207
    const TByteReader row(image.Row, "", 0);
    EXPECT_EQ(row.U32(1), 90000U);
    EXPECT_EQ(row.U32(5), 0U);
    EXPECT_EQ(row.U32(9), 90001U);
    std::vector<std::uint32_t> listed;
    for (std::size_t j = 0; j < 3; ++j) {
        const std::uint32_t bitmap = row.U32(1 + 4 * j);
        if (bitmap == 0) continue;
        // Bitmap pages are looked up by their allocated number less 90000, so they are expected in
        // allocation order.
        const TBytes& page = image.BitmapPages[bitmap - 90000].second;
        EXPECT_EQ(page[0], kPageUsageBitmap);
        for (std::uint32_t bit = 0; bit < usagemap::kPagesPerBitmapPage; ++bit) {
            // In a bitmap page the bits start at byte 4, and bit b of slot j stands for page j *
            // kPagesPerBitmapPage + b.
            if ((page[4 + bit / 8] >> (bit % 8)) & 1U)
                listed.push_back(static_cast<std::uint32_t>(j * usagemap::kPagesPerBitmapPage) +
                                 bit);
        }
    }
    EXPECT_EQ(listed, pages);
}

TEST(UsageMap, GlobalMapCallsFreeOnlyUnusedPagesAndEverythingPastTheEnd) {
    const std::vector<std::uint32_t> free = {30, 31};
    // With a 32-page file, pages 30 and 31 are marked free, and so is every page from 32 to 511,
    // past the end of the file.
    const TUsageMapImage small = EncodeGlobalMap(32, free, {});
    std::vector<std::uint32_t> expected = {30, 31};
    for (std::uint32_t page = 32; page < 512; ++page) expected.push_back(page);
    EXPECT_EQ(InlineBits(small.Row), expected);
    // 600 pages do not fit an inline map, and with no bitmap page supplied the call must throw.
    EXPECT_THROW((void)EncodeGlobalMap(600, free, {}), EInvalidArgument);
    const std::uint32_t bitmap[] = {599};
    // Given page 599 for the bitmap, the map becomes a reference map. Page 599 itself is then in
    // use, so it is clear, while pages from 600 to the end of the block at 32,735 are set.
    const TUsageMapImage large = EncodeGlobalMap(600, free, bitmap);
    ASSERT_EQ(large.BitmapPages.size(), 1U);
    const TBytes& page = large.BitmapPages[0].second;
    auto isSet = [&page](std::uint32_t p) { return ((page[4 + p / 8] >> (p % 8)) & 1U) != 0; };
    EXPECT_TRUE(isSet(30));
    EXPECT_FALSE(isSet(29));
    EXPECT_FALSE(isSet(599));
    EXPECT_TRUE(isSet(600));
    EXPECT_TRUE(isSet(32735));
}

// --- Properties --------------------------------------------------------------------------------

TEST(Properties, BlobListsNamesOnceAndOneBlockPerColumn) {
    TColumnDesign flag = Col("Flag", TColumnType::Boolean, 1);
    flag.DefaultValue = "0";
    TColumnDesign name = Col("Name", TColumnType::Text, 510);
    name.Compressed = false;
    const TTableDesign design{"Props", {AutoNumber("ID"), name, flag}, {}};
    const TBytes blob = EncodePropertyBlob(ColumnProperties(design));
    const TByteReader r(blob, "", 0);
    // The blob opens with MR2, followed by the name list at offset 4: a 4-byte length, a 2-byte
    // type of 0x80, then names each prefixed with a 2-byte byte length.
    ASSERT_EQ(std::string(blob.begin(), blob.begin() + 3), "MR2");
    std::size_t o = 4;
    // Names: Required, AllowZeroLength, UnicodeCompression, DefaultValue, in order of first use.
    const std::uint32_t listLength = r.U32(o);
    EXPECT_EQ(r.U16(o + 4), 0x80);
    std::vector<std::string> names;
    for (std::size_t p = o + 6; p < o + listLength;) {
        const std::uint16_t length = r.U16(p);
        names.push_back(test::StoredTextToUtf8(r.Slice(p + 2, length)));
        p += 2U + length;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Required", "AllowZeroLength", "UnicodeCompression",
                                               "DefaultValue"}));
    o += listLength;
    // The table's own block, empty; then ID, Name and Flag.
    std::vector<std::string> blocks;
    std::vector<std::string> records;
    while (o < blob.size()) {
        const std::uint32_t length = r.U32(o);
        // A block holds its length, a 2-byte kind at +4 (0 for the table, 1 for a column), a
        // header length at +6, and the name's length at +10 followed by the name at +12.
        const std::uint32_t header = r.U32(o + 6);
        blocks.push_back(std::to_string(r.U16(o + 4)) + ":" +
                         test::StoredTextToUtf8(r.Slice(o + 12, r.U16(o + 10))));
        for (std::size_t p = o + 6 + header; p < o + length;) {
            // A record holds its size, a flag at +2 (1 is printed plainly, otherwise as "not
            // ddl"), a type at +3, a name index at +4, and a value length at +6 with the value at
            // +8.
            const std::uint16_t size = r.U16(p);
            records.push_back(names.at(r.U16(p + 4)) + "=" +
                              test::HexOf(r.Slice(p + 8, r.U16(p + 6))) + "/" +
                              std::to_string(r.U8(p + 3)) + (r.U8(p + 2) == 1 ? "" : " not ddl"));
            p += size;
        }
        o += length;
    }
    EXPECT_EQ(o, blob.size());
    EXPECT_EQ(blocks, (std::vector<std::string>{"0:", "1:ID", "1:Name", "1:Flag"}));
    // Name has Compressed cleared, which shows up as UnicodeCompression=00. Flag's default "0" is
    // stored as the UTF-16 bytes 30 00.
    EXPECT_EQ(records, (std::vector<std::string>{"Required=01/1", "Required=00/1",
                                                 "AllowZeroLength=01/1", "UnicodeCompression=00/1",
                                                 "Required=00/1", "DefaultValue=3000/12"}));
}

// --- Index trees -------------------------------------------------------------------------------

// Puts built pages into a file image so that the walker can read them.
TFileView Assemble(const TIndexImage& image) {
    // The image is sized to the highest page number plus one, and pages the index does not use
    // stay zero.
    std::uint32_t last = 0;
    for (const auto& page : image.Pages) last = std::max(last, page.first);
    TBytes bytes((last + 1) * kPageSize, 0);
    for (const auto& [number, page] : image.Pages)
        std::copy(page.begin(), page.end(), bytes.begin() + number * kPageSize);
    return TFileView(std::move(bytes));
}

TEST(IndexTree, AnEmptyIndexIsAnEmptyRootLeaf) {
    TIndexEntries entries;
    // The allocator is never needed: the lone leaf is the root page 5 itself. The third argument,
    // 3, comes back at offset 4 of the page, and an empty leaf reports 3616 bytes free at offset
    // 2.
    const TIndexImage image = BuildIndex(entries, 5, 3, [] { return 99U; });
    ASSERT_EQ(image.Pages.size(), 1U);
    const TByteReader root(image.Pages[0].second, "", 5);
    EXPECT_EQ(root.U8(0), kPageIndexLeaf);
    EXPECT_EQ(root.U16(2), 3616U);
    EXPECT_EQ(root.U32(4), 3U);
}

// Keys of every length from none to past 8 bytes, of few byte values (zeros among them), so that
// many are prefixes of others or equal in their first 8 bytes: sorted as their bytes, then rows.
TEST(IndexTree, SortsKeysAsTheirBytesWhateverTheirLength) {
    TIndexEntries entries;
    std::vector<std::pair<TBytes, TRowPointer>> expected;
    std::uint32_t seed = 12345;
    // A fixed-seed generator makes the run repeatable. Keys get 0 to 12 bytes, each 0 with odd
    // one-in-three chance or otherwise 0xFF, with rows on pages 1 to 50 at slots 0 to 9.
    const auto next = [&seed] {
        seed = seed * 1103515245U + 12345U;
        return seed >> 16U;
    };
    for (std::uint32_t i = 0; i < 4000; ++i) {
        TBytes key(next() % 13);
        for (std::uint8_t& byte : key) byte = static_cast<std::uint8_t>(next() % 3 == 0 ? 0 : 0xFF);
        const TRowPointer row{next() % 50 + 1, static_cast<std::uint8_t>(next() % 10)};
        entries.Add(key, row);
        expected.emplace_back(key, row);
    }
    entries.Sort();
    // Sorting the pairs orders them by key bytes in lexicographic order, so a prefix comes before
    // its extensions, and breaks ties by row. The entries must come out in that same order.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(entries.Size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TByteSpan key = entries.Key(i);
        ASSERT_EQ(TBytes(key.begin(), key.end()), expected[i].first) << i;
        ASSERT_EQ(entries.Row(i), expected[i].second) << i;
    }
}

// Long keys make a deep tree of few entries: leaves, node pages under a root node.
TEST(IndexTree, BuildsLeavesNodesAndTailsThatAWalkAccepts) {
    TIndexEntries entries;
    std::vector<std::pair<TBytes, TRowPointer>> expected;
    for (std::uint32_t i = 0; i < 1500; ++i) {
        // Every key is 200 bytes of 0x7F with bytes 1 and 2 set to a value from 0 to 999. Since
        // 7919 shares no factor with 1000, the first 1,000 values of i cover each value once, and
        // i from 1,000 to 1,499 repeats 500 of them.
        TBytes key(200, static_cast<std::uint8_t>(0x7F));
        const std::uint32_t value = (i * 7919U) % 1000U;  // duplicates, in no order
        key[1] = static_cast<std::uint8_t>(value >> 8U);
        key[2] = static_cast<std::uint8_t>(value);
        // Rows sit 50 to a page, on pages 1000 to 1029.
        const TRowPointer row{1000 + i / 50, static_cast<std::uint8_t>(i % 50)};
        entries.Add(key, row);
        expected.emplace_back(key, row);
    }
    entries.Sort();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries.UniqueKeys(), 1000U);
    EXPECT_LT(entries.FirstDuplicate(), entries.Size());
    std::uint32_t next = 10;
    // The root goes on page 2, and further pages are numbered from 10 upward. The walk must find
    // no problems, three levels, every entry in sorted order and exactly the pages the builder
    // reports, with the root first.
    const TIndexImage image = BuildIndex(entries, 2, 77, [&next] { return next++; });
    const TFileView file = Assemble(image);
    const test::TIndexWalk walk = test::WalkIndex(file, 2, 77);
    EXPECT_TRUE(walk.Problems.empty()) << walk.Problems.front();
    EXPECT_EQ(walk.Levels, 3U);
    EXPECT_EQ(walk.Entries, expected);
    EXPECT_EQ(walk.Pages, image.PageNumbers);
    EXPECT_EQ(image.Pages.front().first, 2U);
}

}  // namespace
}  // namespace lyra::jet
