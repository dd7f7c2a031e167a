/*
 * Builds the Songs table design, writes an empty database file holding it, and drives writes into
 * that file through TConnection and parameterised TCommand SQL. MakeSongsDatabase must run before
 * any connection opens the file. InsertSong runs the insert and then "select @@identity" on the
 * same command to get the new AutoNumber. ChangeSongs runs inserts in one transaction, then
 * updates with no explicit transaction, then deletes in a second transaction.
 */
#include "jet/WriteSample.h"

#include "jet/SampleDatabase.h"
#include "storage/jet/DatabaseBuilder.h"
#include "support/TestSupport.h"

namespace lyra::jet::test {

TTableDesign SongsTable() {
    TTableDesign design;
    design.Name = "Songs";
    design.Columns = {AutoNumber("ID"),
                      Col("Name", TColumnType::Text, 510, true),
                      Col("Plays", TColumnType::Long, 4),
                      Col("Liked", TColumnType::Boolean, 1),
                      Col("Size", TColumnType::Double, 8),
                      Col("Added", TColumnType::DateTime, 8),
                      Col("Lyrics", TColumnType::Memo, 0, true),
                      Col("Code", TColumnType::Long, 4)};
    // Only the Code index is unique, so a second row with the same Code is refused while duplicate
    // names are accepted.
    design.Indexes = {{"PrimaryKey", {"ID"}, true, true},
                      {"Name", {"Name"}, false, false},
                      {"Code", {"Code"}, true, false}};
    return design;
}

void MakeSongsDatabase(const std::filesystem::path& path) {
    TDatabaseOptions options;
    options.CreationDate = 45000;
    options.MinimumPages = 40;
    const TBytes bytes = BuildEmptyDatabase({SongsTable()}, options);
    lyra::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::int32_t InsertSong(TConnection& connection, const TSong& song) {
    TCommand command(connection);
    command.SetCommandText(
        "insert into Songs(Name, Plays, Liked, Size, Added, Lyrics, Code) "
        "values(:Name, :Plays, :Liked, :Size, :Added, :Lyrics, :Code)");
    command.Parameter("Name").SetText(song.Name);
    command.Parameter("Plays").SetInt32(song.Plays);
    command.Parameter("Liked").SetBool(song.Liked);
    // Size and Added are derived from Plays: Plays 4 gives Size 6.0 and Added 45004.25.
    command.Parameter("Size").SetDouble(1.5 * song.Plays);
    command.Parameter("Added").SetDateTime(45000.25 + song.Plays);
    command.Parameter("Lyrics").SetText(song.Lyrics);
    command.Parameter("Code").SetInt32(song.Code);
    command.Execute();
    // The query runs on the same connection just after the insert, so it reports that insert's
    // AutoNumber.
    command.SetCommandText("select @@identity");
    return command.Query().Value(0).AsInt32();
}

void ChangeSongs(const std::filesystem::path& path, int rows) {
    TConnection connection;
    connection.OpenFile(path);
    connection.BeginTrans();
    for (int i = 0; i < rows; ++i) {
        std::string lyrics;
        if (i % 10 == 0)
            lyrics = std::string(1024 + (i * 37) % 11000, static_cast<char>('a' + i % 26));
        InsertSong(connection,
                   {"Song " + std::to_string(i) + (i % 3 == 0 ? " \xC3\xA9t\xC3\xA9" : ""), i,
                    i % 2 == 0, lyrics, i});
    }
    connection.CommitTrans();
    TCommand update(connection);
    update.SetCommandText("update Songs set Name = :Name, Plays = :Plays where ID = :ID");
    // Ids 2, 9, 16, … alternate: even ids get a 120-character name, which grows the row, and odd
    // ids get "s", which shrinks it; Plays becomes negative so changed rows are easy to tell
    // apart.
    for (int id = 2; id <= rows; id += 7) {
        update.Parameter("Name").SetText(id % 2 == 0 ? std::string(120, 'g') : "s");
        update.Parameter("Plays").SetInt32(-id);
        update.Parameter("ID").SetInt32(id);
        update.Execute();
    }
    TCommand remove(connection);
    remove.SetCommandText("delete from Songs where ID = :ID");
    connection.BeginTrans();
    // Ids 5, 16, 27, … are deleted; id 16 was also updated above, so one row is both changed and
    // removed.
    for (int id = 5; id <= rows; id += 11) {
        remove.Parameter("ID").SetInt32(id);
        remove.Execute();
    }
    connection.CommitTrans();
}

}  // namespace lyra::jet::test
