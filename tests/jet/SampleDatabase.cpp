/*
 * Builds a Jet file in memory, once per test process, from three table designs and thousands of
 * generated rows. It keeps the designs, each row's values and the written bytes together, so tests
 * can compare a reader's output with what went in. BuildSample passes every row to
 * TDatabaseBuilder.AddRow, puts the returned ID into the row's first value, and takes the bytes
 * from the memory sink only after Finish. Sample caches the result, and SampleFile writes it out
 * for tests that need a path.
 */
#include "jet/SampleDatabase.h"

#include <iterator>

#include "storage/jet/DatabaseBuilder.h"

namespace lyra::jet::test {
namespace {

// Every column type we write, and indexes on integers and on text.
TTableDesign EverythingTable() {
    using T = TColumnType;
    // Sixteen columns, so each row built for table 0 has sixteen values in this order: 9 is Name,
    // 12 Notes, 13 RawNotes, 14 Data.
    return {"Everything",
            {AutoNumber("ID"), Col("Flag", T::Boolean, 1), Col("Tiny", T::Byte, 1),
             Col("Small", T::Integer, 2), Col("Count", T::Long, 4), Col("Price", T::Currency, 8),
             Col("Ratio", T::Single, 4), Col("Size", T::Double, 8), Col("When", T::DateTime, 8),
             Col("Name", T::Text, 510, true), Col("Plain", T::Text, 510),
             Col("Code", T::Binary, 16), Col("Notes", T::Memo, 0, true), Col("RawNotes", T::Memo),
             Col("Data", T::OLE), Col("Uid", T::Guid, 16)},
            {{"PrimaryKey", {"ID"}, true, true},
             {"Name", {"Name"}, false, false},
             {"SmallName", {"Small", "Name"}, false, false},
             {"Count", {"Count"}, true, false}}};
}

// So many columns that the table definition continues on a second page.
TTableDesign WideTable() {
    // ID plus 120 Long columns makes 121, the size of each row built for table 2.
    TTableDesign design{"Wide", {AutoNumber("ID")}, {{"PrimaryKey", {"ID"}, true, true}}};
    for (int i = 1; i <= 120; ++i) {
        design.Columns.push_back(Col("Measure number " + std::to_string(i), TColumnType::Long, 4));
    }
    return design;
}

TTableDesign LinksTable() {
    return {"Links",
            {AutoNumber("ID"), Col("A", TColumnType::Long, 4), Col("B", TColumnType::Long, 4)},
            {{"PrimaryKey", {"ID"}, true, true},
             {"A", {"A"}, false, false},
             {"B", {"B"}, false, false}}};
}

// Names that exercise every kind of character the sort order knows.
const char* const kNames[] = {"Abba",
                              "ABBA",
                              "A-ha",
                              "It's",
                              "\xC3\x89lodie",
                              "stra\xC3\x9F"
                              "e",
                              "\xD0\x9C\xD0\xB8\xD1\x80",
                              "\xE6\xBC\xA2\xE5\xAD\x97",
                              "\xE3\x81\x98",
                              "\xF0\x9F\x98\x80 smile",
                              "tab\there",
                              "line\nbreak",
                              "quote \"x\"",
                              "  spaced  ",
                              "\xC3\xBC"
                              "ber",
                              "Zz",
                              "0042",
                              "caf\xC3\xA9"};

// `unit` repeated as often as it fits in `length` bytes (at least once).
std::string Repeat(std::string_view unit, std::size_t length) {
    // For "ab" and length 5 this gives "ab", then "abab" because 4 ≤ 5, then stops because 6 > 5;
    // a length shorter than the unit still yields one copy.
    std::string text(unit);
    while (text.size() + unit.size() <= length) text += unit;
    return text;
}

TSample BuildSample() {
    TSample sample;
    sample.Tables = {EverythingTable(), LinksTable(), WideTable()};
    // One row list per table, in the order of Tables.
    sample.Rows.resize(3);
    TMemoryPageSink sink;
    TDatabaseOptions options;
    // A fixed creation date keeps the header independent of when the tests run.
    options.CreationDate = 45000.25;
    TDatabaseBuilder builder(sample.Tables, options, sink);
    // Strings and blobs are kept in the sample, and each value is built from the stored element.
    auto text = [&sample](std::string value) {
        return TValue::Text(sample.Texts.emplace_back(std::move(value)));
    };
    auto bytes = [&sample](TBytes value) {
        return TValue::Bytes(sample.Blobs.emplace_back(std::move(value)));
    };
    const std::size_t longSizes[] = {0, 64, 65, 4076, 4077, 20000};
    for (int i = 0; i < 3000; ++i) {
        std::vector<TValue> row(16);
        // Row 0 leaves every value default-constructed.
        if (i == 1) {  // empty, not NULL
            row[9] = text("");
            row[10] = text("");
            row[11] = bytes({});
            row[12] = text("");
            row[13] = text("");
            row[14] = bytes({});
        } else if (i > 1) {
            row[1] = TValue::Boolean(i % 3 == 0);
            row[2] = TValue::Integer(i % 256);
            row[3] = TValue::Integer(i % 100 - 50);
            row[4] = TValue::Integer(i * 7 - 10000);
            row[5] = TValue::Real(i * 1.25 - 100);
            row[6] = TValue::Real(i / 8.0);
            row[7] = TValue::Real(i % 7 == 0 ? -1.0 / (i + 1) : i * 1.5e10);
            row[8] = TValue::Real(36526.0 + i * 0.5 + (i % 4) * 0.125);
            row[9] =
                text(std::string(kNames[i % std::size(kNames)]) + " " + std::to_string(i % 500));
            // Plain is stored uncompressed: long rows that need many pages.
            row[10] = text(Repeat("plain text " + std::to_string(i) + " ", 150 + i % 100));
            // Every fifth row gets a Code of i % 17 bytes counting up from i: i = 5 gives 05 06 07
            // 08 09, and i = 85 gives an empty blob.
            if (i % 5 == 0) {
                TBytes code(static_cast<std::size_t>(i % 17));
                for (std::size_t k = 0; k < code.size(); ++k)
                    code[k] = static_cast<std::uint8_t>(i + k);
                row[11] = bytes(code);
            }
            // Notes appear only on multiples of ten, with a requested length between 1000 and 4999
            // bytes that Repeat rounds down to whole units.
            if (i % 10 == 0)
                row[12] =
                    text(Repeat("Lyrics of a song, verse and chorus. ", 1000 + (i * 37) % 4000));
            if (i % 10 == 5)
                row[13] = text(
                    Repeat("\xD0\x9B\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBA\xD0\xB0 ", 10 + i % 2000));
            // Rows 2 to 7 each take one size from longSizes; RawNotes gets half as many
            // characters, rounded up, so 65 becomes 33 characters, or 66 bytes in UTF-16. This
            // replaces the i % 10 == 5 text of row 5.
            if (i >= 2 && i < 8) {
                // The same boundaries for Memo text stored as UTF-16: 2 bytes a character.
                row[13] = text(std::string((longSizes[i - 2] + 1) / 2, 'm'));
                TBytes data(longSizes[i - 2]);
                for (std::size_t k = 0; k < data.size(); ++k)
                    data[k] = static_cast<std::uint8_t>(k * 31 + i);
                row[14] = bytes(data);
            } else if (i % 9 == 0) {
                row[14] =
                    bytes(TBytes(static_cast<std::size_t>(i % 70), static_cast<std::uint8_t>(i)));
            }
            if (i == 8) row[12] = text(std::string(1024, 'c'));  // compressed: exactly the limit
            if (i == 9) row[12] = text(std::string(1025, 'c'));  // one more: stored as UTF-16
            // Every eleventh row gets 16 GUID bytes counting up from 3i, truncated to a byte.
            if (i % 11 == 0) {
                TBytes guid(16);
                for (std::size_t k = 0; k < 16; ++k) guid[k] = static_cast<std::uint8_t>(i * 3 + k);
                row[15] = bytes(guid);
            }
        }
        // AddRow assigns the AutoNumber; writing it into the row makes the expected values match
        // the stored ones.
        const std::int32_t id = builder.AddRow(0, row);
        row[0] = TValue::Integer(id);
        sample.Rows[0].push_back(std::move(row));
    }
    for (int i = 0; i < 5000; ++i) {
        // A takes only 37 distinct values, so its index holds many duplicates; B is NULL on every
        // thirteenth row and falls as i rises.
        std::vector<TValue> row = {TValue(), TValue::Integer(i % 37),
                                   i % 13 == 0 ? TValue() : TValue::Integer(5000 - i)};
        row[0] = TValue::Integer(builder.AddRow(1, row));
        sample.Rows[1].push_back(std::move(row));
    }
    for (int i = 0; i < 40; ++i) {
        std::vector<TValue> row(121);
        for (std::size_t c = 1; c < row.size(); ++c) {
            // One column in five is left NULL, shifting with the row: for i = 0 columns 5, 10 and
            // so on; for i = 1 columns 4, 9 and so on.
            if ((c + static_cast<std::size_t>(i)) % 5 != 0)
                row[c] = TValue::Integer(i * 1000 + static_cast<int>(c));
        }
        row[0] = TValue::Integer(builder.AddRow(2, row));
        sample.Rows[2].push_back(std::move(row));
    }
    builder.Finish();
    sample.File = sink.Take();
    return sample;
}

}  // namespace

TColumnDesign Col(std::string name, TColumnType type, std::uint16_t length, bool compressed) {
    TColumnDesign column;
    column.Name = std::move(name);
    column.Type = type;
    column.Length = length;
    column.Compressed = compressed;
    if (type == TColumnType::Boolean) column.DefaultValue = "0";
    return column;
}

TColumnDesign AutoNumber(std::string name) {
    TColumnDesign column = Col(std::move(name), TColumnType::Long, 4);
    column.AutoNumber = true;
    column.Required = true;
    return column;
}

const TSample& Sample() {
    // Built on the first call only; C++ initializes a function-local static once, even when
    // several threads call it.
    static const TSample sample = BuildSample();
    return sample;
}

std::filesystem::path SampleFile(const lyra::test::TTempDir& folder) {
    const auto path = folder / "sample.mdb";
    const TBytes& bytes = Sample().File;
    // Each call rewrites the file from the cached bytes.
    lyra::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

}  // namespace lyra::jet::test
