// The two template databases compiled into the program: their size, that they are what the
// generator makes of the current schema, how they are written to disk, and what their pages say.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/PageWalker.h"
#include "storage/Schema.h"
#include "storage/Templates.h"
#include "storage/jet/DatabaseBuilder.h"
#include "storage/jet/Rc4.h"
#include "storage/jet/TdefEncoder.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra {
namespace {

constexpr TTemplate kBoth[] = {TTemplate::Snapshot, TTemplate::Catalog};

jet::TBytes Generated(TTemplate kind) {
    std::vector<jet::TTableDesign> tables;
    for (const jet::TTableDesign* table : TemplateTables(kind)) tables.push_back(*table);
    jet::TDatabaseOptions options;
    options.CreationDate = kTemplateCreationDate;
    options.MinimumPages = static_cast<std::uint32_t>(TemplateFileSize(kind) / jet::kPageSize);
    return jet::BuildEmptyDatabase(std::move(tables), options);
}

TEST(Templates, HaveTheirSizeAndAreWhatTheSchemaGives) {
    EXPECT_EQ(TemplateBytes(TTemplate::Snapshot).size(), 327'680U);
    EXPECT_EQ(TemplateBytes(TTemplate::Catalog).size(), 233'472U);
    for (const TTemplate kind : kBoth) {
        const auto bytes = TemplateBytes(kind);
        EXPECT_TRUE(std::ranges::equal(bytes, Generated(kind))) << TemplateName(kind);
    }
}

TEST(Templates, HeaderSaysJet4GeneralSortOrderNoPasswordAndTheFixedDate) {
    for (const TTemplate kind : kBoth) {
        const auto bytes = TemplateBytes(kind);
        EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 19), "Standard Jet DB");
        EXPECT_EQ(bytes[0x14], 0x01);  // Jet 4
        std::vector<std::uint8_t> header(bytes.begin() + 0x18, bytes.begin() + 0x98);
        jet::TRc4(jet::kHeaderMaskKey).Apply(header);
        const jet::TByteReader reader(header, TemplateName(kind), 0, 0x18);
        EXPECT_EQ(reader.U16(0x3C - 0x18), 1252);
        EXPECT_EQ(reader.U32(0x3E - 0x18), 0U);
        EXPECT_EQ(reader.U32(0x6E - 0x18), 0x0409U);
        EXPECT_EQ(reader.F64(0x72 - 0x18), kTemplateCreationDate);
        // An empty password: the area holds nothing but its mask, the date's whole days.
        for (std::size_t at = 0x42; at < 0x6A; at += 4) {
            EXPECT_EQ(reader.U32(at - 0x18), static_cast<std::uint32_t>(kTemplateCreationDate));
        }
    }
}

// What the pages say about each of our tables, read by the test's own page walker.
TEST(Templates, TablesHaveTheSchemasColumnsPropertiesAndIndexes) {
    for (const TTemplate kind : kBoth) {
        const auto bytes = TemplateBytes(kind);
        const jet::test::TFileView file(jet::TBytes(bytes.begin(), bytes.end()));
        const jet::test::TParsedTable objects = jet::test::ParseTable(file, 2);
        std::vector<std::pair<std::string, std::uint32_t>> tables;
        for (const std::uint32_t page : jet::test::MapPages(file, objects.OwnedMap)) {
            for (const auto& slot : file.Slots(page)) {
                const auto row = jet::test::CrackRow(objects, slot.Bytes);
                const jet::TByteReader flags(row.Values[7], "", 0);
                const jet::TByteReader type(row.Values[3], "", 0);
                if (type.I16(0) == 1 && flags.U32(0) == 0) {
                    tables.emplace_back(
                        jet::test::StoredTextToUtf8(row.Values[2]),
                        static_cast<std::uint32_t>(jet::TByteReader(row.Values[0], "", 0).I32(0)));
                }
            }
        }
        const auto designs = TemplateTables(kind);
        ASSERT_EQ(tables.size(), designs.size());
        for (std::size_t t = 0; t < designs.size(); ++t) {
            const jet::TTableDesign& design = *designs[t];
            SCOPED_TRACE(design.Name);
            EXPECT_EQ(tables[t].first, design.Name);
            const jet::test::TParsedTable table = jet::test::ParseTable(file, tables[t].second);
            EXPECT_EQ(table.RowCount, 0U);
            EXPECT_EQ(table.LastAutoNumber, 0U);
            ASSERT_EQ(table.Columns.size(), design.Columns.size());
            for (std::size_t c = 0; c < design.Columns.size(); ++c) {
                const jet::TColumnDesign& expected = design.Columns[c];
                const jet::test::TParsedColumn& column = table.Columns[c];
                EXPECT_EQ(column.Name, expected.Name);
                EXPECT_EQ(column.Type, static_cast<std::uint8_t>(expected.Type)) << expected.Name;
                EXPECT_EQ(column.Length, expected.Length) << expected.Name;
                EXPECT_EQ((column.Flags & jet::tdef::column::kAutoNumberFlag) != 0,
                          expected.AutoNumber)
                    << expected.Name;
                // Unicode compression: on for every Text and Memo column but the four the schema
                // names.
                EXPECT_EQ((column.ExtFlags & jet::tdef::column::kCompressedUnicodeFlag) != 0,
                          expected.Compressed)
                    << expected.Name;
            }
            ASSERT_EQ(table.LogicalIndexes.size(), design.Indexes.size());
            for (std::size_t i = 0; i < design.Indexes.size(); ++i) {
                const jet::TIndexDesign& expected = design.Indexes[i];
                const auto& logical = table.LogicalIndexes[i];
                EXPECT_EQ(logical.Name, expected.Name);
                EXPECT_EQ(logical.Kind == jet::tdef::logicalindex::kPrimaryKey, expected.PrimaryKey)
                    << expected.Name;
                const auto& real = table.RealIndexes.at(logical.Real);
                EXPECT_EQ((real.Flags & jet::tdef::realindex::kUnique) != 0,
                          expected.Unique || expected.PrimaryKey);
                EXPECT_EQ((real.Flags & jet::tdef::realindex::kRequired) != 0, expected.PrimaryKey);
                ASSERT_EQ(real.Columns.size(), expected.Columns.size());
                for (std::size_t k = 0; k < expected.Columns.size(); ++k) {
                    EXPECT_EQ(table.Columns[real.Columns[k].first].Name, expected.Columns[k]);
                    EXPECT_TRUE(real.Columns[k].second);
                }
                const jet::test::TIndexWalk walk =
                    jet::test::WalkIndex(file, real.Root, tables[t].second);
                EXPECT_TRUE(walk.Problems.empty());
                EXPECT_TRUE(walk.Entries.empty());
            }
        }
    }
}

TEST(Templates, WritingCreatesOrEntirelyReplacesTheFile) {
    const test::TTempDir folder;
    const auto path = folder / "iTunes.mdb";
    test::WriteFile(path, std::string(500'000, 'x'));  // an older, larger file of that name
    WriteTemplate(TTemplate::Snapshot, path);
    const std::string written = test::ReadFile(path);
    const auto expected = TemplateBytes(TTemplate::Snapshot);
    EXPECT_EQ(written.size(), 327'680U);
    EXPECT_TRUE(
        std::equal(written.begin(), written.end(), expected.begin(), expected.end(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    WriteTemplate(TTemplate::Catalog, folder / "Lyrasafe.mdb");
    EXPECT_EQ(std::filesystem::file_size(folder / "Lyrasafe.mdb"), 233'472U);
    // Nothing else is left in the folder: the temporary file became the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(Templates, WritingFailsWithTheSystemsMessage) {
    const test::TTempDir folder;
    try {
        WriteTemplate(TTemplate::Catalog, folder / "missing" / "Lyrasafe.mdb");
        FAIL() << "wrote into a folder that does not exist";
    } catch (const EIoError& error) {
        EXPECT_EQ(error.Path(), folder / "missing" / "Lyrasafe.mdb");
        EXPECT_EQ(error.Code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos);
    }
    std::filesystem::create_directory(folder / "Lyrasafe.mdb");
    EXPECT_THROW(WriteTemplate(TTemplate::Catalog, folder / "Lyrasafe.mdb"), EIoError);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Lyrasafe.mdb"));
    // The failed attempt left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace lyra
