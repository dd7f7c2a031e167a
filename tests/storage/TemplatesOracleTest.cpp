// The template databases as the independent readers see them: mdb-schema (mdbtools) and mdb-reader
// must list our tables with the schema's columns, types, sizes, required columns, defaults and
// indexes, no rows, and the system tables of a blank Jet 4 database. Skipped when a reader is
// missing.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Schema.h"
#include "storage/Templates.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/PathText.h"

namespace lyra {
namespace {

// Every test checks both the snapshot template and the catalog template.
constexpr TTemplate kBoth[] = {TTemplate::Snapshot, TTemplate::Catalog};

std::filesystem::path Written(const test::TTempDir& folder, TTemplate kind) {
    // The file is named after the template, and writing it replaces any file already there.
    const auto path = folder / (std::string(TemplateName(kind)) + ".mdb");
    WriteTemplate(kind, path);
    return path;
}

// How mdb-schema's Access output names a column's type.
std::string MdbToolsType(const jet::TColumnDesign& column) {
    switch (column.Type) {
        case jet::TColumnType::Long:
            return "Long Integer";
        case jet::TColumnType::Double:
            return "Double";
        case jet::TColumnType::DateTime:
            return "DateTime";
        case jet::TColumnType::Boolean:
            return "Boolean";
        case jet::TColumnType::Text:
            // The design length counts bytes, two per character, while mdb-schema shows
            // characters: a length of 510 shows as "Text (255)".
            return "Text (" + std::to_string(column.Length / 2) + ")";
        case jet::TColumnType::Memo:
            // mdb-schema prints every memo as 255, whatever the design says.
            return "Memo/Hyperlink (255)";
        default:
            // A column type not listed here yields "?", which can never match and so fails the
            // comparison.
            return "?";
    }
}

TEST(TemplatesAsMdbToolsSeesThem, TablesColumnsRequiredDefaultsAndIndexes) {
    if (!test::HaveProgram("mdb-schema"))
        GTEST_SKIP() << "mdbtools is not installed (apt-get install mdbtools)";
    const test::TTempDir folder;
    for (const TTemplate kind : kBoth) {
        SCOPED_TRACE(TemplateName(kind));
        const auto path = Written(folder, kind);
        // -1 prints one table per line, and -S adds the system tables.
        const auto tables = test::Lines(
            test::RunCommand("mdb-tables -1 -S " + test::ShellQuote(PathToUtf8(path))).Output);
        // The four system tables of a blank database come first, followed by the template's tables
        // in design order.
        std::vector<std::string> expectedTables = {"MSysObjects", "MSysACEs", "MSysQueries",
                                                   "MSysRelationships"};
        for (const jet::TTableDesign* design : TemplateTables(kind))
            expectedTables.push_back(design->Name);
        EXPECT_EQ(tables, expectedTables);
        for (const jet::TTableDesign* design : TemplateTables(kind)) {
            SCOPED_TRACE(design->Name);
            // The quoted path ends in a space, ready to be followed by the next argument.
            const std::string quoted = test::ShellQuote(PathToUtf8(path)) + " ";
            // Columns, in order, with their types, NOT NULL and defaults.
            const auto access =
                test::Lines(test::RunCommand("mdb-schema --not-null --default-values -T " +
                                             test::ShellQuote(design->Name) + " " + quoted +
                                             "access 2>/dev/null")
                                .Output);
            std::vector<std::string> columns;
            // A column line is a tab, the bracketed name, one or more tabs, then the type text,
            // with an optional trailing comma and space stripped off.
            const std::regex columnLine(R"(^\t\[(.+)\]\t+(.+?),? ?$)");
            for (const std::string& line : access) {
                std::smatch match;
                // Lines that are not column lines, such as the CREATE line and the brackets, are
                // skipped.
                if (std::regex_match(line, match, columnLine))
                    columns.push_back(match[1].str() + " " + match[2].str());
            }
            std::vector<std::string> expectedColumns;
            for (const jet::TColumnDesign& column : design->Columns) {
                std::string text = column.Name + " " + MdbToolsType(column);
                // mdb-schema shows a Boolean column as NOT NULL even when the design does not mark
                // it required.
                if (column.Required || column.Type == jet::TColumnType::Boolean)
                    text += " NOT NULL";
                // The default is expected exactly as the design's text spells it.
                if (column.DefaultValue) text += " DEFAULT " + *column.DefaultValue;
                expectedColumns.push_back(text);
            }
            EXPECT_EQ(columns, expectedColumns);
            // Indexes: primary key, unique and plain ones, by name and columns; the AutoNumber.
            const std::string mysql =
                test::RunCommand("mdb-schema --indexes -T " + test::ShellQuote(design->Name) + " " +
                                 quoted + "mysql 2>/dev/null")
                    .Output;
            std::vector<std::string> indexes;
            // rfind with position 0 tests whether the line starts with "ALTER TABLE".
            for (const std::string& line : test::Lines(mysql)) {
                if (line.rfind("ALTER TABLE", 0) == 0) indexes.push_back(line);
            }
            std::vector<std::string> expectedIndexes;
            for (const jet::TIndexDesign& index : design->Indexes) {
                std::string columnList;
                for (const std::string& column : index.Columns) {
                    columnList += (columnList.empty() ? "`" : ", `") + column + "`";
                }
                const std::string head = "ALTER TABLE `" + design->Name + "` ADD ";
                if (index.PrimaryKey) {
                    expectedIndexes.push_back(head + "PRIMARY KEY (" + columnList + ");");
                } else {
                    // A non-primary index is expected as UNIQUE INDEX or plain INDEX, under its
                    // own name.
                    expectedIndexes.push_back(head + (index.Unique ? "UNIQUE INDEX `" : "INDEX `") +
                                              index.Name + "` (" + columnList + ");");
                }
            }
            EXPECT_EQ(indexes, expectedIndexes);
            // The ID column must come out as an AutoNumber, shown as auto_increment.
            EXPECT_NE(mysql.find("`ID`\t\t\tint not null auto_increment"), std::string::npos);
            // No rows.
            const auto rows =
                test::RunCommand("mdb-export -H " + quoted + test::ShellQuote(design->Name));
            EXPECT_EQ(rows.ExitCode, 0);
            EXPECT_EQ(rows.Output, "");
        }
    }
}

// How inspect.mjs names a column's type.
std::string MdbReaderColumn(const jet::TColumnDesign& column) {
    // The names follow inspect.mjs. Text gives the raw byte length, unlike mdb-schema's character
    // count, and Boolean and memo columns show a size of 0.
    switch (column.Type) {
        case jet::TColumnType::Long:
            return "column " + column.Name + " long 4";
        case jet::TColumnType::Double:
            return "column " + column.Name + " double 8";
        case jet::TColumnType::DateTime:
            return "column " + column.Name + " datetime 8";
        case jet::TColumnType::Boolean:
            return "column " + column.Name + " boolean 0";
        case jet::TColumnType::Text:
            return "column " + column.Name + " text " + std::to_string(column.Length);
        case jet::TColumnType::Memo:
            return "column " + column.Name + " memo 0";
        default:
            return "?";
    }
}

TEST(TemplatesAsMdbReaderSeesThem, TablesColumnsAndNoRows) {
    if (!test::HaveMdbReader())
        GTEST_SKIP() << "Node.js or the mdb-reader package is missing (run tools/deps.sh)";
    const test::TTempDir folder;
    for (const TTemplate kind : kBoth) {
        SCOPED_TRACE(TemplateName(kind));
        const auto lines = test::Lines(test::InspectWithMdbReader(Written(folder, kind)));
        std::vector<std::string> ours;
        bool inUserTable = false;
        std::vector<std::string> systemTables;
        for (const std::string& line : lines) {
            // A "table" line switches the mode, and it stays in force for the column lines that
            // follow until the next table line.
            if (line.rfind("table ", 0) == 0) {
                inUserTable = line.rfind("table MSys", 0) != 0;
                // The trailing field, the row count, is cut from the system tables, because they
                // hold rows in any database.
                if (!inUserTable) systemTables.push_back(line.substr(0, line.rfind(' ')));
            }
            if (inUserTable) ours.push_back(line);
        }
        EXPECT_EQ(systemTables,
                  (std::vector<std::string>{"table MSysObjects", "table MSysACEs",
                                            "table MSysQueries", "table MSysRelationships"}));
        std::vector<std::string> expected;
        for (const jet::TTableDesign* design : TemplateTables(kind)) {
            // A user table's line ends in its row count, which must be 0.
            expected.push_back("table " + design->Name + " 0");
            for (const jet::TColumnDesign& column : design->Columns)
                expected.push_back(MdbReaderColumn(column));
        }
        EXPECT_EQ(ours, expected);
    }
}

}  // namespace
}  // namespace lyra
