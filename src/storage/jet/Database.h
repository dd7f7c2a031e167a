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
// Writing: BeginTrans, CommitTrans and RollbackTrans group statements; a statement run outside a
// transaction commits on its own. A transaction takes the database's write lock, works on a private
// copy and replaces the file with it in one durable step at the commit (Store.h), so that other
// connections and programs see the database before or after, never between; a connection that only
// reads picks up a replaced file at its next statement. A writer that cannot get the lock within
// LockWait() raises EFileInUse.
//
// Thread affinity: one thread per connection; commands and recordsets belong to their connection's
// thread. Ownership: a connection owns its database file; a command refers to its connection, which
// must outlive it; a recordset shares the database file, so it stays safe to use and destroy after
// the connection closed (reading further through it then raises EDatabaseError). Parsed statements
// are cached per connection by their text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/jet/DatabaseFile.h"
#include "storage/jet/File.h"
#include "storage/jet/Sql.h"
#include "storage/jet/Store.h"
#include "storage/jet/Value.h"

namespace lyra::jet {

class TTableCursor;
class TWriteTransaction;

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
    // its content. A connection that is already open is closed first (an open transaction is
    // rolled back).
    void Open(std::string_view connectionString);
    // Opens the database file at `path`.
    void OpenFile(const std::filesystem::path& path);
    // Opens a database held by any IFile (tests, the fuzzer); transactions copy it in memory.
    void OpenFile(std::unique_ptr<IFile> file);
    // Releases the file, rolling back an open transaction. Harmless when closed.
    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept;

    // Starts a transaction: takes the write lock (EFileInUse when another writer keeps it longer
    // than LockWait()) and looks at the newest version of the file. EDatabaseError when a
    // transaction is open already (they do not nest) or the connection is closed.
    void BeginTrans();
    // Makes every change since BeginTrans durable and visible at once, then releases the lock.
    // On an error nothing of the transaction is kept (it is rolled back) and the error passes on.
    void CommitTrans();
    // Discards every change since BeginTrans and releases the lock. Harmless without one.
    void RollbackTrans() noexcept;
    [[nodiscard]] bool InTransaction() const noexcept { return FInTransaction; }

    // How long a writer waits for another one to finish (default 5 seconds).
    [[nodiscard]] std::chrono::milliseconds LockWait() const noexcept { return FLockWait; }
    void SetLockWait(std::chrono::milliseconds wait) noexcept { FLockWait = wait; }

    // The engine below the face: the working copy while a transaction writes, else the file as
    // this connection last looked at it. Throws EDatabaseError when closed.
    [[nodiscard]] TDatabaseFile& Database() const;
    [[nodiscard]] const std::shared_ptr<TDatabaseFile>& SharedDatabase() const;

    // The AutoNumber value given to the last row inserted on this connection (0 before any).
    [[nodiscard]] std::int32_t LastIdentity() const noexcept { return FLastIdentity; }
    void SetLastIdentity(std::int32_t id) noexcept { FLastIdentity = id; }

    // The parsed form of `text`, from the cache when it was parsed before. Throws EDatabaseError.
    [[nodiscard]] std::shared_ptr<const TStatement> Prepare(const std::string& text);

    // Runs an insert, update or delete with its parameters' values (in the order of
    // statement.Parameters): inside the open transaction, or in one of its own. Returns the rows
    // changed. Used by TCommand::Execute.
    std::size_t Run(const std::shared_ptr<const TStatement>& statement,
                    std::span<const TValue* const> parameters);
    // Before a query: the file as the query must see it (the transaction's changes so far, or the
    // newest version of the file when none is open). Used by TCommand::Query.
    void PrepareRead();

    static constexpr std::size_t kStatementCacheSize = 256;
    static constexpr std::chrono::milliseconds kDefaultLockWait{5000};

private:
    void RequireOpen() const;
    // The write transaction of the working copy, made on the first change.
    TWriteTransaction& Writer();
    void Publish();
    void Abandon() noexcept;
    std::size_t RunOn(TWriteTransaction& writer, const TStatement& statement,
                      std::span<const TValue* const> parameters);

    std::unique_ptr<IDatabaseStore> FStore;
    std::shared_ptr<TDatabaseFile> FDatabase;   // the working copy during a write, else committed
    std::shared_ptr<TDatabaseFile> FCommitted;  // the file before the transaction, while it writes
    std::unique_ptr<TWriteTransaction> FWriter;
    bool FInTransaction = false;
    std::chrono::milliseconds FLockWait = kDefaultLockWait;
    std::int32_t FLastIdentity = 0;
    std::unordered_map<std::string, std::shared_ptr<const TStatement>> FStatements;
    // The texts Prepare was last asked for, most recent first, with their statements.
    std::array<std::pair<std::string, std::shared_ptr<const TStatement>>, 2> FRecent;
    // Statement -> the table's column positions of its columns (the statement kept alive here).
    struct TResolved {
        std::shared_ptr<const TStatement> Statement;
        std::vector<std::size_t> Positions;
        std::size_t KeyPosition = 0;
    };
    std::unordered_map<const TStatement*, TResolved> FResolved;
    std::vector<const TValue*> FRowValues;  // reused by every statement
};

// The type a parameter value is bound with.
enum class TParamType { Null, Int32, UInt32, UInt8, Double, DateTime, Bool, Text, Other };

class TParameter {
public:
    // `name` must outlive the parameter (commands keep the statement that holds it).
    explicit TParameter(std::string_view name) : FName(name) {}

    [[nodiscard]] std::string_view Name() const noexcept { return FName; }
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
    // Any value (binary, GUID, decimal...), bound as it is.
    void SetValue(TValue value);

private:
    std::string_view FName;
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
    // The UTF-8 text of a Text or Memo field (empty for NULL), valid until the next call of Text
    // on this recordset: one buffer serves every value, so reading allocates nothing per value.
    [[nodiscard]] std::string_view Text(std::size_t field) const;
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
    mutable std::string FText;  // the value that Text returned last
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

    // Runs an insert, update or delete (in the connection's transaction, or committed on its own
    // when none is open) and returns the number of rows it changed. A parameter given no value
    // stores NULL. EDatabaseError for a query, no text, an unknown table or column; EValueRefused
    // for a value its column cannot hold; EFileInUse; the engine's errors.
    std::size_t Execute();
    // Runs a query and returns its rows. EDatabaseError for a statement that is no query, or a
    // table that does not exist.
    [[nodiscard]] TRecordset Query();

private:
    TConnection& FConnection;
    std::string FText;
    std::shared_ptr<const TStatement> FStatement;
    std::vector<TParameter> FParameters;
    std::size_t FNextParameter = 0;  // where the next lookup by name starts
    std::vector<const TValue*> FValues;
};

}  // namespace lyra::jet
