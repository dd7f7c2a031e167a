// The ADO-shaped face: connection strings, the SQL forms, parameters, commands and recordsets.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "storage/jet/Database.h"
#include "storage/jet/Sql.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

struct TSqlCase {
    const char* Text;
    bool Accepted;
    const char* Expect;  // accepted: "kind table columns=params... key"; refused: part of message
};

// Describe flattens a parsed TStatement into one line so a whole parse can be checked with a
// single string compare: the kind word, the table, each column=parameter pair, then the key
// column=parameter. For example, "delete from Backup where id=:ID" becomes "delete Backup id=ID".
std::string Describe(const TStatement& s) {
    // kKinds is indexed by the integer value of s.Kind, so its words must stay in the same order
    // as the statement kinds, and it needs one word per kind.
    static const char* kKinds[] = {"select", "select-where", "identity",
                                   "insert", "update",       "delete"};
    std::string text = kKinds[static_cast<int>(s.Kind)];
    if (!s.Table.empty()) text += " " + s.Table;
    // Columns and Values are walked with one index, so each column is paired with the parameter at
    // the same position. Values holds parameter names without the colon, as the case "Name_=a"
    // shows.
    for (std::size_t i = 0; i < s.Columns.size(); ++i)
        text += " " + s.Columns[i] + "=" + s.Values[i];
    // An empty KeyParameter means the statement has no WHERE. The key column is printed as
    // written, so "where id=:ID" shows as "id=ID".
    if (!s.KeyParameter.empty()) text += " " + s.KeyColumn + "=" + s.KeyParameter;
    return text;
}

// The accepted forms are: select all, select @@identity, insert with a parameter list, and update,
// delete or select keyed by one column. In every refused row, Expect is only a fragment that the
// error message must contain.
const TSqlCase kSqlCases[] = {
    {"select * from Track", true, "select Track"},
    {"  SELECT\n*\tFROM   playlistTrack  ", true, "select playlistTrack"},
    {"select @@identity", true, "identity"},
    {"Select @@IDENTITY", true, "identity"},
    {"insert into Backup(Name_, BackupTime) values(:Name_, :BackupTime)", true,
     "insert Backup Name_=Name_ BackupTime=BackupTime"},
    {"INSERT INTO Backup ( Name_ ,TrackSize)VALUES( :a,:b )", true,
     "insert Backup Name_=a TrackSize=b"},
    {"update Backup set BackupTime = :BackupTime, TrackCount = :TrackCount where ID = :ID", true,
     "update Backup BackupTime=BackupTime TrackCount=TrackCount ID=ID"},
    {"delete from Backup where id=:ID", true, "delete Backup id=ID"},
    {"select * from Track where ID = :ID", true, "select-where Track ID=ID"},
    {"select * from PlaylistTrack WHERE playlistid=:p", true,
     "select-where PlaylistTrack playlistid=p"},
    // Refused: anything else, and above all values written into the text.
    {"", false, "must start with"},
    {"select Name_ from Track", false, "\"*\" or @@identity"},
    {"select * from Track where ID = 3", false, "unexpected character '3'"},
    {"select * from Track where ID = :a and Name_ = :b", false, "end of the statement"},
    {"select * from Track where :a = ID", false, "column name"},
    {"select * from Track;", false, "unexpected character ';'"},
    {"select * from", false, "table name"},
    {"select * from select", false, "table name"},
    {"select @@version", false, "@@identity"},
    {"insert into Backup(Name_) values('x')", false, "unexpected character '''"},
    {"insert into Backup(Name_) values(1)", false, "unexpected character '1'"},
    {"insert into Backup(Name_) values(Creator)", false, "expected a :parameter"},
    {"insert into Backup(Name_, Creator) values(:a)", false, "2 columns but 1 values"},
    {"insert into Backup(Name_, name_) values(:a, :b)", false, "named twice"},
    {"insert into Backup values(:a)", false, "\"(\" before the column list"},
    {"update Backup set TrackCount = 3 where ID = :ID", false, "unexpected character '3'"},
    {"update Backup set TrackCount = :c where Name_ = :n", false, "by ID only"},
    {"update Backup set TrackCount = :c", false, "expected WHERE"},
    {"delete from Backup", false, "expected WHERE"},
    {"delete from Backup where ID = :ID or ID = :x", false, "end of the statement"},
    {"drop table Backup", false, "must start with"},
    {"delete from Backup where ID = :ID -- comment", false, "unexpected character '-'"},
};

class SqlTest : public ::testing::TestWithParam<TSqlCase> {};

TEST_P(SqlTest, AcceptsExactlyTheStatementFormsOfTheDataAccessLayer) {
    const TSqlCase& c = GetParam();
    // An accepted case must give exactly the expected description; any exception here fails the
    // test.
    if (c.Accepted) {
        EXPECT_EQ(Describe(ParseStatement(c.Text)), c.Expect);
        return;
    }
    // A refused case must throw EDatabaseError. Reaching ADD_FAILURE means the text parsed, and an
    // exception of any other type escapes and also fails the test.
    try {
        (void)ParseStatement(c.Text);
        ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EDatabaseError& error) {
        // Only a substring is required, so the message may add context around the fragment.
        EXPECT_NE(std::string(error.what()).find(c.Expect), std::string::npos) << error.what();
    }
}

// Each kSqlCases row becomes its own test instance, named under the Forms prefix.
INSTANTIATE_TEST_SUITE_P(Forms, SqlTest, ::testing::ValuesIn(kSqlCases));

TEST(Sql, ListsEachParameterOnceInOrderOfFirstUse) {
    // Parameter names match without regard to case, so ":X" is the same parameter as ":x". The
    // list keeps the first spelling and the order of first use: x, y, id.
    const TStatement s = ParseStatement("update T set A = :x, B = :y, C = :X where ID = :id");
    EXPECT_EQ(s.Parameters, (std::vector<std::string>{"x", "y", "id"}));
}

TEST(ConnectionString, GivesThePathAsWritten) {
    // Everything after "Data Source=" is kept as written, so a path containing spaces and ';'
    // comes back whole.
    EXPECT_EQ(
        DataSourceOf("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/tmp/My Music; old/iTunes.mdb"),
        "/tmp/My Music; old/iTunes.mdb");
    // Keys and the provider name match without regard to case, and spaces around '=' are allowed.
    EXPECT_EQ(DataSourceOf("provider = microsoft.jet.oledb.4.0;data source=C:\\a b\\x.mdb"),
              "C:\\a b\\x.mdb");
    // Refused: an empty string, a missing Provider, another provider, an empty source, and any
    // other key placed between the two.
    for (const char* bad :
         {"", "Data Source=/x.mdb", "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x",
          "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=",
          "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/x"}) {
        EXPECT_THROW((void)DataSourceOf(bad), EDatabaseError) << bad;
    }
}

class FaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test opens its own connection on the fixture bytes held in a TMemFile, so the
        // insert in one test is not seen by another.
        FConnection.OpenFile(std::make_unique<TMemFile>(test::LoadJetFixture("snapshot-1k.mdb")));
    }
    TConnection FConnection;
};

TEST_F(FaceTest, WalksATableForwardWithTypedValues) {
    TCommand command(FConnection);
    // The lower-case "backup" still finds the Backup table; FieldName later reports the column
    // spelling stored in the file.
    command.SetCommandText("select * from backup");
    TRecordset rows = command.Query();
    ASSERT_FALSE(rows.Eof());
    EXPECT_EQ(rows.FieldCount(), 9u);
    EXPECT_EQ(rows.FieldName(2), "BackupTime");
    EXPECT_EQ(rows.Value(0).AsInt32(), 1);
    EXPECT_EQ(rows.Value(2).Kind(), TValueKind::DateTime);  // a type of its own, not a double
    // AsDateTime gives a value whose Days member FormatDateTime renders as an ISO-like text with
    // milliseconds.
    EXPECT_EQ(FormatDateTime(rows.Value(2).AsDateTime().Days), "2022-03-22T13:59:13.000");
    EXPECT_EQ(rows.Value(7).Kind(), TValueKind::Double);
    EXPECT_EQ(rows.Value(7).AsDouble(), 7976519922.0);
    std::string text;
    // AppendText appends column 3's text to the caller's string instead of returning a new one.
    rows.AppendText(3, text);
    EXPECT_EQ(text, "Dance blue road love baby boy edit street Rain worl");
    // The fixture's Backup table holds one row, so a single Next reaches Eof.
    EXPECT_EQ(rows.RowCountHint(), 1u);
    rows.Next();
    EXPECT_TRUE(rows.Eof());
    // Past Eof, both moving on and reading a value throw instead of returning stale data.
    EXPECT_THROW(rows.Next(), EDatabaseError);
    EXPECT_THROW((void)rows.Value(0), EDatabaseError);
}

TEST_F(FaceTest, ReportsNullsBeforeConvertingAndRefusesWrongConversions) {
    TCommand command(FConnection);
    command.SetCommandText("select * from Playlist");
    TRecordset rows = command.Query();
    // IsNull lets a caller test for NULL before any conversion, since converting a NULL throws.
    EXPECT_TRUE(rows.IsNull(11));  // SongRepeat of the first playlist
    EXPECT_TRUE(rows.Value(11).IsNull());
    EXPECT_THROW((void)rows.Value(11).AsInt32(), EDatabaseError);
    EXPECT_THROW((void)rows.Value(1).AsInt32(), EDatabaseError);  // text as a number
    EXPECT_FALSE(rows.IsNull(9));                                 // Yes/No is never NULL
    EXPECT_FALSE(rows.Value(9).AsBool());
    // A column index past the field count throws as well.
    EXPECT_THROW((void)rows.IsNull(25), EDatabaseError);
}

TEST_F(FaceTest, BindsNamedParametersByTypeAndStartsThemNull) {
    TCommand command(FConnection);
    command.SetCommandText(
        "insert into Backup(Name_, BackupTime, BackupType, TrackSize, Creator) "
        "values(:Name_, :BackupTime, :BackupType, :TrackSize, :Creator)");
    // The statement's five parameters are all listed, whether or not a value has been set yet.
    ASSERT_EQ(command.Parameters().size(), 5u);
    // Lookup by name ignores case, and a parameter that was never set has type Null.
    EXPECT_EQ(command.Parameter("creator").Type(), TParamType::Null);
    command.Parameter("Name_").SetText("");
    command.Parameter("BackupTime").SetDateTime(45000.5);
    command.Parameter("BackupType").SetUInt8(1);
    command.Parameter("TrackSize").SetDouble(1.5);
    EXPECT_EQ(command.Parameter("Name_").Value(), TValue(std::string()));  // empty, not NULL
    EXPECT_EQ(command.Parameter("BackupTime").Value(), TValue(TDateTime{45000.5}));
    EXPECT_EQ(command.Parameter("BackupType").Type(), TParamType::UInt8);
    EXPECT_TRUE(command.Parameter("Creator").Value().IsNull());
    // A name that is not in the statement text is refused instead of being added.
    EXPECT_THROW((void)command.Parameter("Location"), EDatabaseError);
    // Execute returns the number of rows changed. Columns the insert does not name are stored as
    // NULL, and so is the unset Creator.
    EXPECT_EQ(command.Execute(), 1u);  // one row; its unnamed columns NULL
    // Query is only for statements that give rows; an insert is refused.
    EXPECT_THROW((void)command.Query(), EDatabaseError);
}

TEST_F(FaceTest, AnswersIdentityAndRefusesMisusedCommands) {
    TCommand command(FConnection);
    // Execute before any SetCommandText has nothing to run and throws.
    EXPECT_THROW(command.Execute(), EDatabaseError);  // no text yet
    command.SetCommandText("select @@identity");
    TRecordset identity = command.Query();
    ASSERT_FALSE(identity.Eof());
    // @@identity gives one row holding 0 while this connection has inserted nothing.
    EXPECT_EQ(identity.Value(0).AsInt32(), 0);  // no insert on this connection yet
    EXPECT_THROW(command.Execute(), EDatabaseError);
    command.SetCommandText("select * from NoSuchTable");
    // SetCommandText only parses; the unknown table is found when Query resolves it.
    EXPECT_THROW((void)command.Query(), EDatabaseError);
    // Text that does not parse throws from SetCommandText itself.
    EXPECT_THROW(command.SetCommandText("select * from Track where 1"), EDatabaseError);
    EXPECT_EQ(command.CommandText(), "select * from NoSuchTable");  // unchanged by a bad text
}

TEST_F(FaceTest, ParsesEachStatementTextOnce) {
    // Prepare caches parsed statements by their exact text: the same string returns the same
    // handle, and a string differing only in case gets a new one.
    const auto first = FConnection.Prepare("select * from Track");
    EXPECT_EQ(FConnection.Prepare("select * from Track"), first);
    EXPECT_NE(FConnection.Prepare("select * from track"), first);
}

// Rows chosen by one column's value: through the column's index when it has one, else by reading
// the table; either way the rows a whole reading gives for that value, in the same order.
TEST_F(FaceTest, ChoosesRowsByOneColumnThroughItsIndexOrByReading) {
    // Every row of a table as (value of `column`, ID), in reading order.
    const auto all = [this](const std::string& table, std::size_t column, bool text) {
        // Collects (value, ID) pairs for every row, with the ID taken from column 0.
        std::vector<std::pair<std::string, std::int32_t>> rows;
        TCommand command(FConnection);
        command.SetCommandText("select * from " + table);
        for (TRecordset r = command.Query(); !r.Eof(); r.Next()) {
            // NULL is rendered as "NULL", and numbers as the decimal text of AsInt64, so text and
            // number columns compare the same way.
            const std::string value = r.IsNull(column) ? "NULL"
                                      : text           ? r.Value(column).AsText()
                                                       : std::to_string(r.Value(column).AsInt64());
            rows.emplace_back(value, r.Value(0).AsInt32());
        }
        return rows;
    };
    // Runs the keyed select with :v bound to value and collects the IDs in the order the recordset
    // gives them.
    const auto chosen = [this](const std::string& table, const std::string& column,
                               const TValue& value) {
        std::vector<std::int32_t> ids;
        TCommand command(FConnection);
        command.SetCommandText("select * from " + table + " where " + column + " = :v");
        command.Parameter("v").SetValue(value);
        for (TRecordset r = command.Query(); !r.Eof(); r.Next())
            ids.push_back(r.Value(0).AsInt32());
        return ids;
    };
    // Position is the index of Column in a full reading and must match it, since all() reads
    // values by that index.
    struct TCase {
        const char* Table;
        const char* Column;
        std::size_t Position;
        bool Text;
    };
    // PlaylistTrack.PlaylistID and Track.ID have indexes; Playlist.Parent and Track.Name_ none.
    const TCase cases[] = {{"PlaylistTrack", "PlaylistID", 1, false},
                           {"Track", "ID", 0, false},
                           {"Playlist", "Parent", 17, false},
                           {"Track", "Name_", 1, true}};
    // After the Track cases this holds Track's row count, which is used below as an ID the fixture
    // is expected to hold.
    std::int32_t rowsOfTrack = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        const auto rows = all(c.Table, c.Position, c.Text);
        if (std::string(c.Table) == "Track") rowsOfTrack = static_cast<std::int32_t>(rows.size());
        ASSERT_FALSE(rows.empty());
        // The values of a few rows spread over the table.
        for (std::size_t pick = 0; pick < rows.size(); pick += rows.size() / 7 + 1) {
            // NULL is skipped because a NULL parameter matches no row, as checked further down.
            if (rows[pick].first == "NULL") continue;
            std::vector<std::int32_t> expected;
            // Expected IDs are every row with the picked value, in reading order, so the index
            // path must give the same order as a scan.
            for (const auto& [value, id] : rows) {
                if (value == rows[pick].first) expected.push_back(id);
            }
            const TValue value = c.Text ? TValue(rows[pick].first)
                                        : TValue(std::int64_t{std::stoll(rows[pick].first)});
            EXPECT_EQ(chosen(c.Table, c.Column, value), expected) << rows[pick].first;
        }
    }
    // Through the index, a row is found without reading the table's pages.
    TConnection fresh;
    fresh.OpenFile(std::make_unique<TMemFile>(test::LoadJetFixture("snapshot-1k.mdb")));
    TCommand byId(fresh);
    byId.SetCommandText("select * from Track where ID = :ID");
    byId.Parameter("ID").SetInt32(rowsOfTrack);
    TRecordset found = byId.Query();
    ASSERT_FALSE(found.Eof());
    EXPECT_EQ(found.Value(0).AsInt32(), rowsOfTrack);
    // Fewer than 30 pages read out of more than 300 shows the ID index was used instead of a scan.
    EXPECT_LT(fresh.Database().Pager().PagesRead(), 30u);
    EXPECT_GT(fresh.Database().Pager().PageCount(), 300u);

    EXPECT_TRUE(chosen("PlaylistTrack", "PlaylistID", TValue(std::int64_t{-5})).empty());
    // An unset parameter (NULL) matches nothing, even though the column holds values.
    EXPECT_TRUE(chosen("PlaylistTrack", "PlaylistID", TValue()).empty());
    TCommand command(FConnection);
    command.SetCommandText("select * from Track where NoSuchColumn = :v");
    // An unknown column in the WHERE clause is refused at Query.
    EXPECT_THROW((void)command.Query(), EDatabaseError);
}

TEST_F(FaceTest, RecordsetsOutliveTheirConnectionSafely) {
    TCommand command(FConnection);
    command.SetCommandText("select * from PlaylistTrack");
    TRecordset rows = command.Query();
    const std::int32_t first = rows.Value(0).AsInt32();
    FConnection.Close();
    EXPECT_FALSE(FConnection.IsOpen());
    // The current row's values stay readable after Close.
    EXPECT_EQ(rows.Value(0).AsInt32(), first);  // the current row stays readable
    EXPECT_THROW(
        {
            while (!rows.Eof()) rows.Next();  // the next page needs the closed file
        },
        EDatabaseError);
    // A command on a closed connection refuses to run.
    EXPECT_THROW((void)command.Query(), EDatabaseError);
}

// The path in a connection string is UTF-8 text, whatever code page the system uses for its own
// narrow strings: a folder with spaces, ';' or characters outside ASCII is found, read and written
// (the commit replaces the file under that very name).
TEST(Connection, OpensAndCommitsByConnectionStringWithAnyPath) {
    // One folder name has spaces and ';', the other has characters outside ASCII; both travel as
    // UTF-8 through PathFromUtf8 and PathToUtf8.
    for (const std::string folder : {"My Backups; 2024", "Sauvegardes d’été 夏 ♫"}) {
        SCOPED_TRACE(folder);
        lyra::test::TTempDir dir;
        const std::filesystem::path path = dir / PathFromUtf8(folder) / "iTunes.mdb";
        std::filesystem::create_directories(path.parent_path());
        test::WriteBytes(path, test::LoadJetFixture("snapshot-1k.mdb"));
        const std::string connectionString =
            std::string(kConnectionStringPrefix) + PathToUtf8(path);
        TConnection connection;
        connection.Open(connectionString);
        ASSERT_TRUE(connection.IsOpen());
        // FileName reports the path as the same UTF-8 text the connection string held.
        EXPECT_EQ(connection.Database().FileName(), PathToUtf8(path));
        TCommand insert(connection);
        insert.SetCommandText("insert into Backup(Name_) values(:Name_)");
        insert.Parameter("Name_").SetText(folder);
        // Execute writes through to the file, since the separate connection opened below must find
        // the row.
        EXPECT_EQ(insert.Execute(), 1u);

        TConnection other;
        other.Open(connectionString);
        TCommand select(other);
        select.SetCommandText("select * from Backup");
        int found = 0;
        for (TRecordset rows = select.Query(); !rows.Eof(); rows.Next()) {
            // Column 1 holds the inserted Name_; exactly one match means the row was written once
            // and read back with the same text.
            if (rows.Text(1) == folder) ++found;
        }
        EXPECT_EQ(found, 1);
        // Nothing but the database is left in the folder: the copy went under the right name.
        std::vector<std::string> names;
        // Only iTunes.mdb may remain, so the commit's replacement leaves no temporary file behind
        // under another name.
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            names.push_back(PathToUtf8(entry.path().filename()));
        }
        EXPECT_EQ(names, std::vector<std::string>{"iTunes.mdb"});
    }
    lyra::test::TTempDir dir;
    TConnection missing;
    // A missing file throws EIoError rather than a database error, and the connection stays
    // closed.
    EXPECT_THROW(missing.Open(std::string(kConnectionStringPrefix) + PathToUtf8(dir / "none.mdb")),
                 EIoError);
    EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
}  // namespace lyra::jet
