// Writing through the engine's face: inserts, updates and deletes in transactions and on their own,
// read back by our reader and checked by the engine's consistency check (indexes against rows,
// usage maps against pages, counters against rows).
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "jet/SampleDatabase.h"
#include "jet/WriteSample.h"
#include "storage/jet/Check.h"
#include "storage/jet/Database.h"
#include "storage/jet/DatabaseBuilder.h"
#include "storage/jet/DatabaseFile.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Unicode.h"

namespace lyra::jet::test {
namespace {

using lyra::test::TTempDir;

// The name goes through PathFromUtf8 so that names beyond ASCII become the right path on each
// platform.
std::filesystem::path MakeDatabase(const TTempDir& folder, const std::string& name = "songs.mdb") {
    const std::filesystem::path path = folder / PathFromUtf8(name);
    MakeSongsDatabase(path);
    return path;
}

// The same statement InsertSong runs, for tests that set only some of its parameters.
constexpr const char* kInsert =
    "insert into Songs(Name, Plays, Liked, Size, Added, Lyrics, Code) "
    "values(:Name, :Plays, :Liked, :Size, :Added, :Lyrics, :Code)";

std::int32_t Insert(TConnection& connection, const TSong& song) {
    return InsertSong(connection, song);
}

// Every row of Songs as "ID|Name|Plays|Liked|Lyrics length|Code" lines, NULL as "-".
std::vector<std::string> Rows(TConnection& connection) {
    std::vector<std::string> lines;
    TCommand command(connection);
    command.SetCommandText("select * from Songs");
    for (TRecordset rows = command.Query(); !rows.Eof(); rows.Next()) {
        // Text columns print as is, or as their length; Yes/No prints as yes or no; anything else
        // goes through AsInt64, which refuses fractions and date/times, so Size and Added (columns
        // 4 and 5) are left out of the line.
        const auto text = [&rows](std::size_t i, bool length) -> std::string {
            if (rows.IsNull(i)) return "-";
            const TValue value = rows.Value(i);
            if (value.Kind() == TValueKind::Text) {
                return length ? std::to_string(value.AsText().size()) : value.AsText();
            }
            if (value.Kind() == TValueKind::Bool) return value.AsBool() ? "yes" : "no";
            return std::to_string(value.AsInt64());
        };
        // Column 6 is Lyrics, reported by length so that long values keep the lines short.
        lines.push_back(text(0, false) + "|" + text(1, false) + "|" + text(2, false) + "|" +
                        text(3, false) + "|" + text(6, true) + "|" + text(7, false));
    }
    return lines;
}

void ExpectSound(const std::filesystem::path& path) {
    // Opens the file again, read only and apart from any connection, so the check sees what
    // reached the disk.
    TDatabaseFile database(std::make_unique<TDiskFile>(path, TOpenMode::ReadOnly));
    const TCheckReport report = CheckDatabase(database);
    // Each problem becomes its own non-fatal failure, so a broken file lists every problem it has.
    for (const std::string& problem : report.Problems) ADD_FAILURE() << problem;
}

TEST(WriteTest, InsertsGiveIdentitiesAndKeepNullEmptyAndDefaultApart) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    EXPECT_EQ(Insert(connection, {"First", 3, true, "la la", 10}), 1);
    // An empty name and empty lyrics must come back as empty strings ("2||0|…"), not as the "-"
    // that stands for NULL.
    EXPECT_EQ(Insert(connection, {"", 0, false, "", 11}), 2);
    // Parameters given no value: NULL, and No for the Yes/No column.
    TCommand command(connection);
    command.SetCommandText(kInsert);
    // Only Code is set, since each row needs a distinct value for the unique Code index; the rest
    // stay NULL, except Liked, which comes back as no.
    command.Parameter("Code").SetInt32(12);
    command.Execute();
    command.SetCommandText("select @@identity");
    EXPECT_EQ(command.Query().Value(0).AsInt32(), 3);
    EXPECT_EQ(Rows(connection),
              (std::vector<std::string>{"1|First|3|yes|5|10", "2||0|no|0|11", "3|-|-|no|-|12"}));
    ExpectSound(path);
}

TEST(WriteTest, RefusesTextLongerThanItsColumnNamingTableColumnAndLength) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    try {
        // 256 is one character past the limit; the same insert with 255 characters below succeeds,
        // and the row count of 1 shows that the refused insert left nothing behind.
        Insert(connection, {std::string(256, 'x'), 0, false, "", 1});
        FAIL() << "a text of 256 characters was stored in Text(255)";
    } catch (const EValueRefused& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("Songs.Name"), std::string::npos) << what;
        EXPECT_NE(what.find("256"), std::string::npos) << what;
    }
    EXPECT_EQ(Insert(connection, {std::string(255, 'x'), 0, false, "", 1}), 1);
    EXPECT_EQ(Rows(connection).size(), 1U);
    ExpectSound(path);
}

TEST(WriteTest, LongValuesOfEveryFormReadBack) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    connection.BeginTrans();
    // The lengths run from a few bytes to over 20000, and the last value is made only of
    // characters beyond ASCII.
    const std::vector<std::string> lyrics = {"short", std::string(3000, 'a'),
                                             std::string(20000, 'b') + "\xC3\xA9",
                                             "\xE4\xB8\xAD\xE6\x96\x87"};
    for (std::size_t i = 0; i < lyrics.size(); ++i) {
        Insert(connection, {"song " + std::to_string(i), 0, false, lyrics[i], static_cast<int>(i)});
    }
    connection.CommitTrans();
    TCommand command(connection);
    command.SetCommandText("select * from Songs");
    std::size_t i = 0;
    // The test relies on the rows coming back in insertion order, so each row is matched with
    // lyrics[i].
    for (TRecordset rows = command.Query(); !rows.Eof(); rows.Next(), ++i) {
        EXPECT_EQ(rows.Value(6).AsText(), lyrics[i]);
    }
    EXPECT_EQ(i, lyrics.size());
    ExpectSound(path);
}

TEST(WriteTest, UpdateChangesOnlyItsRowAndGrowsIntoAMovedRow) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    for (int i = 0; i < 5; ++i) Insert(connection, {"s" + std::to_string(i), i, false, "", i});
    TCommand command(connection);
    command.SetCommandText("update Songs set Name = :Name, Plays = :Plays where ID = :ID");
    // Execute returns the number of rows changed, so 1 means the row was found and rewritten.
    command.Parameter("Name").SetText(std::string(200, 'y'));  // longer: the row moves
    command.Parameter("Plays").SetInt32(99);
    command.Parameter("ID").SetInt32(2);
    EXPECT_EQ(command.Execute(), 1U);
    // Plays keeps the 99 set before, since parameters hold their values between executions; so row
    // 3 also ends with 99.
    command.Parameter("Name").SetText("z");  // shorter again: rewritten where it now lies
    command.Parameter("ID").SetInt32(3);
    EXPECT_EQ(command.Execute(), 1U);
    command.Parameter("ID").SetInt32(77);  // no such row: nothing happens
    EXPECT_EQ(command.Execute(), 0U);
    EXPECT_EQ(Rows(connection), (std::vector<std::string>{
                                    "1|s0|0|no|0|0", "2|" + std::string(200, 'y') + "|99|no|0|1",
                                    "3|z|99|no|0|2", "4|s3|3|no|0|3", "5|s4|4|no|0|4"}));
    ExpectSound(path);
}

// Identities are not reused: after id 2 is deleted, the next insert gets 4.
TEST(WriteTest, DeleteRemovesItsRowOnceAndIdentitiesGoOn) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    for (int i = 0; i < 3; ++i) Insert(connection, {"s" + std::to_string(i), i, false, "", i});
    TCommand command(connection);
    command.SetCommandText("delete from Songs where ID = :ID");
    command.Parameter("ID").SetInt32(2);
    EXPECT_EQ(command.Execute(), 1U);
    EXPECT_EQ(command.Execute(), 0U);                            // deleted already
    // Code 1 belonged to the deleted row (i = 1), so the unique index accepts it again.
    EXPECT_EQ(Insert(connection, {"new", 0, false, "", 1}), 4);  // its Code is free again
    EXPECT_EQ(Rows(connection),
              (std::vector<std::string>{"1|s0|0|no|0|0", "3|s2|2|no|0|2", "4|new|0|no|0|1"}));
    ExpectSound(path);
}

TEST(WriteTest, UniqueIndexRefusesASecondRowWithTheSameKey) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    Insert(connection, {"a", 0, false, "", 7});
    // Rows().size() still being 1 shows that the refused insert did not leave part of a row
    // behind.
    EXPECT_THROW(Insert(connection, {"b", 0, false, "", 7}), EDatabaseError);
    EXPECT_EQ(Rows(connection).size(), 1U);
    ExpectSound(path);
}

TEST(WriteTest, RollbackDiscardsAndCommitKeepsForOtherConnections) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection writer;
    writer.OpenFile(path);
    TConnection reader;
    // The reader is opened before the writer's transaction begins, so it shows what a second
    // connection sees.
    reader.OpenFile(path);
    writer.BeginTrans();
    Insert(writer, {"gone", 0, false, "", 1});
    writer.RollbackTrans();
    EXPECT_TRUE(Rows(writer).empty());
    writer.BeginTrans();
    Insert(writer, {"kept", 0, false, "", 1});
    EXPECT_EQ(Rows(writer).size(), 1U);  // the writer sees its own rows at once
    EXPECT_TRUE(Rows(reader).empty());   // others see nothing before the commit
    writer.CommitTrans();
    EXPECT_EQ(Rows(reader), (std::vector<std::string>{"1|kept|0|no|0|1"}));
    ExpectSound(path);
}

TEST(WriteTest, ASecondWriterGetsInUseWhileATransactionIsOpen) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection first;
    first.OpenFile(path);
    TConnection second;
    second.OpenFile(path);
    // Bounds how long the second connection waits for the lock before EFileInUse is thrown, so the
    // test does not stall.
    second.SetLockWait(std::chrono::milliseconds(50));
    first.BeginTrans();
    EXPECT_THROW(second.BeginTrans(), EFileInUse);
    // An insert with no explicit transaction is refused as well.
    EXPECT_THROW(Insert(second, {"x", 0, false, "", 1}), EFileInUse);
    first.CommitTrans();
    // Identity 1 shows that the first connection's empty transaction used up no AutoNumber.
    EXPECT_EQ(Insert(second, {"x", 0, false, "", 1}), 1);
}

TEST(WriteTest, WritesThroughALinkIntoTheFileItNames) {
    if (!lyra::test::CanMakeSymlinks()) GTEST_SKIP() << lyra::test::kNoSymlinks;
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    const auto link = folder / "link.mdb";
    std::filesystem::create_symlink(path, link);
    TConnection connection;
    connection.OpenFile(link);
    Insert(connection, {"through the link", 0, false, "", 1});
    // Writing must go into the file the link names, leaving the link a link rather than a plain
    // file put in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    TConnection direct;
    direct.OpenFile(path);
    EXPECT_EQ(Rows(direct).size(), 1U);
}

TEST(WriteTest, ManyRowsFillPagesMapsAndIndexLevels) {
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    TConnection connection;
    connection.OpenFile(path);
    connection.BeginTrans();
    for (int i = 0; i < 3000; ++i) {
        // Names run from "Song 3000" down, so the Name index gets keys in the opposite order to
        // the rows; every tenth row carries 1500-character lyrics.
        Insert(connection, {"Song " + std::to_string(3000 - i) + " - \xC3\xA9t\xC3\xA9", i,
                            i % 2 == 0, i % 10 == 0 ? std::string(1500, 'l') : "", i});
    }
    connection.CommitTrans();
    // A later transaction changes a few of them, and the check still finds everything in order.
    TCommand command(connection);
    command.SetCommandText("delete from Songs where ID = :ID");
    // Deletes ids 100 + 97k for k = 0 … 29 (the last is 2913), 30 rows in all, which is where the
    // 3001 − 30 below comes from.
    for (int id = 100; id < 3000; id += 97) {
        command.Parameter("ID").SetInt32(id);
        EXPECT_EQ(command.Execute(), 1U);
    }
    // Code 5000 lies outside the codes 0 to 2999 already used, and the identity carries on after
    // 3000 although rows were deleted.
    EXPECT_EQ(Insert(connection, {"last", 0, false, "", 5000}), 3001);
    ExpectSound(path);
    EXPECT_EQ(Rows(connection).size(), 3001U - 30U);
}

}  // namespace
}  // namespace lyra::jet::test

namespace lyra::jet::test {
namespace {

// What the check reports for a file whose index, usage map or counter disagrees with its rows.
std::vector<std::string> ProblemsAfter(
    const std::function<void(TFileBytes&, const TTableDef&)>& edit) {
    // Makes a five-row Songs file; the braces below close the connection before the file is read
    // back as bytes.
    TTempDir folder;
    const auto path = MakeDatabase(folder);
    {
        TConnection connection;
        connection.OpenFile(path);
        for (int i = 0; i < 5; ++i) Insert(connection, {"s" + std::to_string(i), i, false, "", i});
    }
    const std::string content = lyra::test::ReadFile(path);
    TFileBytes bytes(content.begin(), content.end());
    // The table definition is read from the unedited bytes, so each edit finds the table's real
    // pages.
    const TTableDef def = [&bytes] {
        const auto database = OpenBytes(bytes);
        return *database->TableDef("Songs");
    }();
    edit(bytes, def);
    const auto database = OpenBytes(bytes);
    // The edited bytes are opened afresh, so the check sees only what the edit left.
    return CheckDatabase(*database).Problems;
}

// True if any problem contains the text, so tests can match part of a message that also names
// pages.
bool Mentions(const std::vector<std::string>& problems, const std::string& text) {
    return std::any_of(problems.begin(), problems.end(),
                       [&text](const std::string& p) { return p.find(text) != std::string::npos; });
}

TEST(CheckTest, FindsIndexesMapsAndCountersThatDisagreeWithTheRows) {
    // The untouched file has no problems, so whatever the cases below report comes from their
    // edits.
    EXPECT_TRUE(ProblemsAfter([](TFileBytes&, const TTableDef&) {}).empty());
    // A key byte of the first entry of the primary key: that row has no entry with its key.
    const auto key = ProblemsAfter([](TFileBytes& bytes, const TTableDef& def) {
        // XOR with 0x40 flips one bit of a byte at a fixed offset in the primary key's root page.
        bytes[def.RealIndexes[0].RootPage * kPageSize + 0x1E0 + 4] ^= 0x40;
    });
    EXPECT_TRUE(Mentions(key, "index \"PrimaryKey\"")) << ::testing::PrintToString(key);
    // The first entry of the primary key names the second row (its own key still in order): the
    // first row has no entry, and the entry names a row whose key is another.
    const auto moved = ProblemsAfter([](TFileBytes& bytes, const TTableDef& def) {
        bytes[def.RealIndexes[0].RootPage * kPageSize + 0x1E0 + 8] = 1;
    });
    EXPECT_TRUE(Mentions(moved, "index \"PrimaryKey\": row 0 of page "))
        << ::testing::PrintToString(moved);
    EXPECT_TRUE(Mentions(moved, " has no entry with key 7f80000001"))
        << ::testing::PrintToString(moved);
    EXPECT_TRUE(Mentions(moved, "the entry with key 7f80000001 names row 1 of page "))
        << ::testing::PrintToString(moved);
    // Exactly these two problems: the lost entry and the entry that names the wrong row, with
    // nothing else reported for the same damage.
    EXPECT_EQ(moved.size(), 2U) << ::testing::PrintToString(moved);
    // ... or a slot that holds no row: the same verdicts.
    const auto nowhere = ProblemsAfter([](TFileBytes& bytes, const TTableDef& def) {
        bytes[def.RealIndexes[0].RootPage * kPageSize + 0x1E0 + 8] = 200;
    });
    EXPECT_TRUE(Mentions(nowhere, "names row 200 of page ")) << ::testing::PrintToString(nowhere);
    EXPECT_TRUE(Mentions(nowhere, " has no entry with key 7f80000001"))
        << ::testing::PrintToString(nowhere);
    // The owned-pages map forgets the table's data page.
    const auto map = ProblemsAfter([](TFileBytes& bytes, const TTableDef& def) {
        // Finds the map's row through the slot table on its page, then zeroes a run of bytes in
        // that row.
        TJetEditor editor(bytes);
        const std::uint32_t page = def.OwnedPages.Page;
        const std::size_t slot = page * kPageSize + 14 + 2U * def.OwnedPages.Row;
        const std::size_t row = page * kPageSize + (editor.GetU16(slot) & 0x1FFFU);
        for (std::size_t i = 5; i < 69; ++i) bytes[row + i] = 0;
    });
    EXPECT_TRUE(Mentions(map, "owned-pages map does not list it")) << ::testing::PrintToString(map);
    // The row count and the last AutoNumber.
    const auto counters = ProblemsAfter([](TFileBytes& bytes, const TTableDef& def) {
        // Writes 9 and 2 at two fixed offsets of the table's definition page; the file really has
        // 5 rows and last AutoNumber 5, so the report quotes the written values.
        bytes[def.Page * kPageSize + 16] = 9;
        bytes[def.Page * kPageSize + 20] = 2;
    });
    EXPECT_TRUE(Mentions(counters, "counts 9 rows")) << ::testing::PrintToString(counters);
    EXPECT_TRUE(Mentions(counters, "last AutoNumber is 2")) << ::testing::PrintToString(counters);
}

}  // namespace
}  // namespace lyra::jet::test
