// The engine's ADO-shaped face, what the data access layer talks to: a connection opened from a
// connection string or a path, commands with command text and named parameters (":Name"), Execute
// for statements, a forward-only recordset for queries, and the identity of the last inserted row.
//
//   TConnection conn;
//   conn.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/backups/Mine/iTunes.mdb");
//   TCommand command(conn);
//   command.SetCommandText("select * from Track");
//   for (TRecordset rows = command.Query(); !rows.Eof(); rows.Next()) { rows.Value(0)... }
//
// Row order of "select * from T": the order in which the rows were inserted, that is, the table's
// data pages in ascending page order and on each page its rows in slot order (a row that an update
// moved keeps its original place). For the files this program writes that is ascending ID order.
//
// Thread affinity: one thread per connection; commands and recordsets belong to their connection's
// thread. Ownership: a connection owns its database file; a command refers to its connection, which
// must outlive it; a recordset shares the database file, so it stays safe to use and destroy after
// the connection closed (reading further through it then raises EDatabaseError). Parsed statements
// are cached per connection by their text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/jet/DatabaseFile.h"
#include "storage/jet/File.h"
#include "storage/jet/Sql.h"
#include "storage/jet/Value.h"

namespace lyra::jet {

class TTableCursor;

// The text before the path in a connection string; the path is everything after it, as given.
inline constexpr std::string_view kConnectionStringPrefix =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";

// The path of a connection string of the form kConnectionStringPrefix + path (the keys' case and
// spaces around them ignored). Throws EDatabaseError for any other form or an empty path.
[[nodiscard]] std::string DataSourceOf(std::string_view connectionString);

class TConnection {
public:
    TConnection();
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Opens the database named by a connection string (see DataSourceOf). Throws EDatabaseError for
    // a bad string, EIoError when the file cannot be opened, ECorruptDatabase or ENotSupported for
    // its content. A connection that is already open is closed first.
    void Open(std::string_view connectionString);
    // Opens the database file at `path` (read only for now).
    void OpenFile(const std::filesystem::path& path);
    // Opens a database held by any IFile (tests, the fuzzer).
    void OpenFile(std::unique_ptr<IFile> file);
    // Releases the file. Harmless when closed.
    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept;

    // The engine below the face. Throws EDatabaseError when closed.
    [[nodiscard]] TDatabaseFile& Database() const;
    [[nodiscard]] const std::shared_ptr<TDatabaseFile>& SharedDatabase() const;

    // The AutoNumber value given to the last row inserted on this connection (0 before any).
    [[nodiscard]] std::int32_t LastIdentity() const noexcept { return FLastIdentity; }
    void SetLastIdentity(std::int32_t id) noexcept { FLastIdentity = id; }

    // The parsed form of `text`, from the cache when it was parsed before. Throws EDatabaseError.
    [[nodiscard]] std::shared_ptr<const TStatement> Prepare(const std::string& text);

    static constexpr std::size_t kStatementCacheSize = 256;

private:
    std::shared_ptr<TDatabaseFile> FDatabase;
    std::int32_t FLastIdentity = 0;
    std::unordered_map<std::string, std::shared_ptr<const TStatement>> FStatements;
};

// The type a parameter value is bound with.
enum class TParamType { Null, Int32, UInt32, UInt8, Double, DateTime, Bool, Text };

class TParameter {
public:
    explicit TParameter(std::string name) : FName(std::move(name)) {}

    [[nodiscard]] const std::string& Name() const noexcept { return FName; }
    [[nodiscard]] TParamType Type() const noexcept { return FType; }
    // The bound value (NULL until set).
    [[nodiscard]] const TValue& Value() const noexcept { return FValue; }

    void SetInt32(std::int32_t value);
    void SetUInt32(std::uint32_t value);
    void SetUInt8(std::uint8_t value);
    void SetDouble(double value);
    void SetDateTime(double days);
    void SetBool(bool value);
    // UTF-8 text; an empty string stays an empty string (not NULL).
    void SetText(std::string value);
    void SetNull();

private:
    std::string FName;
    TParamType FType = TParamType::Null;
    TValue FValue;
};

// A forward-only walk over a query's rows. Positioned on the first row when opened; Eof() when
// there is none left.
class TRecordset {
public:
    TRecordset(TRecordset&&) noexcept;
    TRecordset& operator=(TRecordset&&) noexcept;
    ~TRecordset();

    [[nodiscard]] bool Eof() const noexcept { return FEof; }
    // Moves to the next row. EDatabaseError at Eof; ECorruptDatabase for a damaged row.
    void Next();

    [[nodiscard]] std::size_t FieldCount() const noexcept { return FFieldCount; }
    [[nodiscard]] const std::string& FieldName(std::size_t field) const;
    // Whether field `field` (zero-based) of the current row is NULL. EDatabaseError at Eof or for a
    // field that does not exist.
    [[nodiscard]] bool IsNull(std::size_t field) const;
    // The value of field `field` of the current row, typed by its column. Errors as IsNull, and
    // ECorruptDatabase for a damaged value.
    [[nodiscard]] TValue Value(std::size_t field) const;
    // Appends the UTF-8 text of a Text or Memo field to `out` without building a TValue (nothing
    // for NULL).
    void AppendText(std::size_t field, std::string& out) const;
    // The number of rows the table says it holds (a hint for reserving; not a promise).
    [[nodiscard]] std::size_t RowCountHint() const noexcept { return FRowCountHint; }

    // The underlying table cursor (for tools that read the engine's types), or nullptr for results
    // that are not a table ("select @@identity").
    [[nodiscard]] TTableCursor* Cursor() const noexcept;

private:
    friend class TCommand;
    TRecordset(std::shared_ptr<TDatabaseFile> database, std::unique_ptr<TTableCursor> cursor);
    explicit TRecordset(TValue single, std::string name);
    void CheckField(std::size_t field) const {
        if (FEof || field >= FieldCount()) RefuseField(field);
    }
    [[noreturn]] void RefuseField(std::size_t field) const;

    std::shared_ptr<TDatabaseFile> FDatabase;  // keeps the file object alive for the cursor
    std::unique_ptr<TTableCursor> FCursor;
    TValue FSingle;  // the one value of a result that is not a table
    std::string FSingleName;
    bool FEof = true;
    std::size_t FFieldCount = 1;
    std::size_t FRowCountHint = 0;
};

class TCommand {
public:
    // The command works on `connection`, which must outlive it.
    explicit TCommand(TConnection& connection);

    // Sets the statement and derives the parameters from it (one per distinct :name), all NULL.
    // Throws EDatabaseError for a statement outside the accepted forms.
    void SetCommandText(std::string text);
    [[nodiscard]] const std::string& CommandText() const noexcept { return FText; }

    [[nodiscard]] std::vector<TParameter>& Parameters() noexcept { return FParameters; }
    // The parameter named `name` (case ignored). EDatabaseError when the text has none such.
    [[nodiscard]] TParameter& Parameter(std::string_view name);

    // Runs an insert, update or delete. EDatabaseError for a query or when no text is set;
    // ENotSupported until the engine writes.
    void Execute();
    // Runs a query and returns its rows. EDatabaseError for a statement that is no query, or a
    // table that does not exist.
    [[nodiscard]] TRecordset Query();

private:
    TConnection& FConnection;
    std::string FText;
    std::shared_ptr<const TStatement> FStatement;
    std::vector<TParameter> FParameters;
};

}  // namespace lyra::jet
