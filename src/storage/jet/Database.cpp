/*
 * Implements the connection, parameter, recordset and command types over an IDatabaseStore. A
 * connection parses its connection string, opens a store and keeps FDatabase as the file it reads.
 * A transaction locks the store; the first change makes a writable copy through Writer and keeps
 * the old file in FCommitted. CommitTrans then publishes the copy or discards it, and rollback
 * restores FCommitted. Commands prepare their text through the connection's statement caches and
 * bind parameters by name. Execute passes pointers to the bound values into Run, which resolves
 * column positions once per statement; Query builds a recordset that shares the database file.
 */
#include "storage/jet/Database.h"

#include <algorithm>

#include "storage/jet/Cursor.h"
#include "storage/jet/TextCodec.h"
#include "storage/jet/Writer.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

// Only the space character is trimmed; tabs and other whitespace stay.
std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Splits "key=value" at the first '='; the key is trimmed.
bool SplitKey(std::string_view part, std::string_view& key, std::string_view& value) {
    // Splitting at the first '=' lets the value itself hold '=' characters.
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return false;
    key = TrimSpaces(part.substr(0, equals));
    // The value is not trimmed here, so a path keeps its spaces exactly as written.
    value = part.substr(equals + 1);
    return true;
}

}  // namespace

std::string DataSourceOf(std::string_view connectionString) {
    // The lambda always throws; its std::string return type only lets callers write "return
    // refuse(...)".
    const auto refuse = [connectionString](const std::string& why) -> std::string {
        throw EDatabaseError("connection string \"" + std::string(connectionString) + "\": " + why +
                             " (expected \"" + std::string(kConnectionStringPrefix) + "PATH\")");
    };
    // Only the first ';' is a separator. In "Provider = microsoft.jet.oledb.4.0;Data
    // Source=C:\a;b.mdb" the key "Provider" and its value are trimmed and compared by SameName,
    // and "C:\a;b.mdb" is returned whole.
    const std::size_t semicolon = connectionString.find(';');
    if (semicolon == std::string_view::npos) return refuse("no data source");
    std::string_view key;
    std::string_view value;
    if (!SplitKey(connectionString.substr(0, semicolon), key, value) ||
        !SameName(key, "Provider")) {
        return refuse("it must start with the provider");
    }
    if (!SameName(TrimSpaces(value), "Microsoft.Jet.OLEDB.4.0")) {
        return refuse("unknown provider \"" + std::string(TrimSpaces(value)) + "\"");
    }
    // The path is everything after "Data Source=", as given: it may hold ';' and spaces.
    if (!SplitKey(connectionString.substr(semicolon + 1), key, value) ||
        !SameName(key, "Data Source")) {
        return refuse("the provider must be followed by the data source");
    }
    // A path of only spaces is not empty and is returned as it is.
    if (value.empty()) return refuse("empty path");
    return std::string(value);
}

// --- TConnection -------------------------------------------------------------------------------

TConnection::TConnection() = default;

TConnection::~TConnection() { Close(); }

void TConnection::Open(std::string_view connectionString) {
    OpenFile(PathFromUtf8(DataSourceOf(connectionString)));
}

// Close runs first, and FStore is assigned only after OpenCurrent succeeds. If opening throws, the
// connection is left closed rather than half open.
void TConnection::OpenFile(const std::filesystem::path& path) {
    Close();
    auto store = std::make_unique<TDiskStore>(path);
    FDatabase = std::make_shared<TDatabaseFile>(store->OpenCurrent());
    FStore = std::move(store);
    // The identity is per opened file: reopening forgets the last insert.
    FLastIdentity = 0;
}

void TConnection::OpenFile(std::unique_ptr<IFile> file) {
    Close();
    auto store = std::make_unique<TFileStore>(std::move(file));
    FDatabase = std::make_shared<TDatabaseFile>(store->OpenCurrent());
    FStore = std::move(store);
    FLastIdentity = 0;
}

// The rollback must come before FStore is released, because Abandon unlocks and discards through
// the store. FResolved is keyed by statements but holds column positions of the file just closed,
// so it is dropped too.
void TConnection::Close() noexcept {
    RollbackTrans();
    if (FDatabase) FDatabase->Close();
    FDatabase.reset();
    FStore.reset();
    FResolved.clear();
}

bool TConnection::IsOpen() const noexcept { return FDatabase != nullptr; }

void TConnection::RequireOpen() const {
    if (!FDatabase) throw EDatabaseError("the connection is not open");
}

const std::shared_ptr<TDatabaseFile>& TConnection::SharedDatabase() const {
    RequireOpen();
    return FDatabase;
}

TDatabaseFile& TConnection::Database() const { return *SharedDatabase(); }

std::shared_ptr<const TStatement> TConnection::Prepare(const std::string& text) {
    // One of the last two statements again, as a loop of inserts and identity queries prepares
    // them: no need to hash their text.
    for (std::size_t i = 0; i < FRecent.size(); ++i) {
        // A recent slot holds a null statement until it is first filled, so an empty slot never
        // matches, even an empty text.
        if (FRecent[i].second && text == FRecent[i].first) {
            // Swapping keeps the most recently asked-for text in slot 0.
            if (i != 0) std::swap(FRecent[0], FRecent[i]);
            return FRecent[0].second;
        }
    }
    const auto remember = [this](const std::string& key, std::shared_ptr<const TStatement> value) {
        // The older of the two recent entries is dropped.
        FRecent[1] = std::move(FRecent[0]);
        FRecent[0] = {key, std::move(value)};
    };
    if (const auto found = FStatements.find(text); found != FStatements.end()) {
        remember(text, found->second);
        return found->second;
    }
    auto statement = std::make_shared<const TStatement>(ParseStatement(text));
    // When the cache is full it is emptied outright rather than trimmed. Statements that commands
    // still hold stay alive through their shared_ptr.
    if (FStatements.size() >= kStatementCacheSize) FStatements.clear();
    FStatements.emplace(text, statement);
    remember(text, statement);
    return statement;
}

void TConnection::BeginTrans() {
    RequireOpen();
    if (FInTransaction) {
        throw EDatabaseError(FStore->Name() + ": a transaction is open already (they do not nest)");
    }
    // The lock is taken before the replacement check, so no other writer can replace the file
    // between the check and this transaction's work.
    FStore->Lock(FLockWait);
    try {
        // Another writer may have replaced the file since we looked: work from its version.
        if (FStore->IsReplaced(FDatabase->File())) {
            FDatabase = std::make_shared<TDatabaseFile>(FStore->OpenCurrent());
            // Positions resolved against the old file may not match the newer one.
            FResolved.clear();
        }
    } catch (...) {
        // Without this unlock, a failed refresh would leave the lock held while FInTransaction
        // stays false, and nothing would release it.
        FStore->Unlock();
        throw;
    }
    FInTransaction = true;
}

TWriteTransaction& TConnection::Writer() {
    if (FWriter) return *FWriter;
    // The copy is made only on the first change. A transaction that only reads never copies the
    // file.
    auto copy = FStore->CopyForWriting();
    try {
        auto working = std::make_shared<TDatabaseFile>(std::move(copy));
        // FWriter is built before the shared_ptrs move, so a throw leaves FDatabase as the
        // committed file. FWriter refers to *working, which FDatabase then owns.
        FWriter = std::make_unique<TWriteTransaction>(*working);
        FCommitted = std::move(FDatabase);
        FDatabase = std::move(working);
    } catch (...) {
        FStore->Discard();
        throw;
    }
    return *FWriter;
}

void TConnection::Publish() {
    // A transaction with no statement run has nothing to publish or discard.
    if (!FWriter) return;
    if (FWriter->Changed()) {
        FWriter->Finish();
        // The version before the transaction is of no more use here: let it go first, so that
        // the file it names can go at once (on Windows a replaced file lives on while anybody
        // has it open). Should publishing fail, Abandon opens the database again.
        FCommitted.reset();
        // If publishing throws, FCommitted is already gone. Abandon then sees an empty FDatabase
        // and reopens the current file.
        FStore->Publish(FDatabase->File());
    } else {
        // Nothing changed: the copy is thrown away and reading returns to the pre-transaction
        // file.
        FStore->Discard();
        FDatabase->Close();
        FDatabase = FCommitted;
    }
    FWriter.reset();
    FCommitted.reset();
}

void TConnection::Abandon() noexcept {
    if (FWriter) {
        // The writer goes first because it refers to the working copy that is closed next.
        FWriter.reset();
        if (FDatabase) FDatabase->Close();
        FDatabase = std::move(FCommitted);
        FStore->Discard();
        // FCommitted was empty only if Publish had already released it.
        if (!FDatabase) {
            // Let go of by Publish: the file is unchanged, read it again.
            FResolved.clear();
            try {
                FDatabase = std::make_shared<TDatabaseFile>(FStore->OpenCurrent());
            } catch (...) {
                // Left closed: the next call says that the connection is not open.
            }
        }
    }
    // FStore may be null when Close runs on a connection that never opened.
    if (FInTransaction && FStore) FStore->Unlock();
    FInTransaction = false;
}

void TConnection::CommitTrans() {
    RequireOpen();
    if (!FInTransaction) throw EDatabaseError(FStore->Name() + ": no transaction to commit");
    try {
        // On failure Abandon releases the lock and clears FInTransaction, so the connection is
        // ready for a new BeginTrans.
        Publish();
    } catch (...) {
        Abandon();
        throw;
    }
    FStore->Unlock();
    FInTransaction = false;
}

void TConnection::RollbackTrans() noexcept { Abandon(); }

void TConnection::PrepareRead() {
    RequireOpen();
    if (FWriter) {
        // Sync makes the transaction's changes so far visible to the query. Inside a transaction
        // without a writer, the file BeginTrans looked at is kept.
        FWriter->Sync();
    } else if (!FInTransaction && FStore->IsReplaced(FDatabase->File())) {
        FDatabase = std::make_shared<TDatabaseFile>(FStore->OpenCurrent());
        FResolved.clear();
    }
}

std::size_t TConnection::Run(const std::shared_ptr<const TStatement>& statement,
                             std::span<const TValue* const> parameters) {
    RequireOpen();
    // A statement outside a transaction gets its own, committed or rolled back here.
    const bool own = !FInTransaction;
    if (own) BeginTrans();
    std::size_t changed = 0;
    try {
        TWriteTransaction& writer = Writer();
        // Column positions are resolved once per statement object. The entry keeps its statement
        // alive, so its pointer key cannot be reused by another statement.
        if (!FResolved.contains(statement.get())) {
            TTableWriter& table = writer.Table(statement->Table);
            TResolved resolved{statement, {}, 0};
            for (const std::string& column : statement->Columns) {
                resolved.Positions.push_back(table.ColumnPosition(column));
            }
            if (!statement->KeyColumn.empty()) {
                resolved.KeyPosition = table.ColumnPosition(statement->KeyColumn);
            }
            if (FResolved.size() >= kStatementCacheSize) FResolved.clear();
            FResolved.emplace(statement.get(), std::move(resolved));
        }
        changed = RunOn(writer, *statement, parameters);
        if (own) CommitTrans();
    } catch (...) {
        // Inside the caller's transaction, an error passes on and the transaction stays open for
        // the caller to roll back.
        if (own) RollbackTrans();
        throw;
    }
    return changed;
}

std::size_t TConnection::RunOn(TWriteTransaction& writer, const TStatement& statement,
                               std::span<const TValue* const> parameters) {
    const TResolved& resolved = FResolved.at(&statement);
    TTableWriter& table = writer.Table(statement.Table);
    const std::size_t columnCount = table.Def().Columns.size();
    std::vector<const TValue*>& values = FRowValues;
    // An insert needs one slot per table column, and columns it does not name stay nullptr (NULL).
    // Example: for table (ID, Name, Size) and an insert of (Name, Size) with Positions {1, 2},
    // values is {nullptr, p0, p1}. Update and delete keep the statement's column order and pair it
    // with Positions.
    values.assign(statement.Kind == TStatementKind::Insert ? columnCount : statement.Columns.size(),
                  nullptr);
    for (std::size_t i = 0; i < statement.Columns.size(); ++i) {
        // A nullptr parameter is a NULL value: Execute passes nullptr for every unset or NULL
        // parameter.
        const TValue* value = parameters[statement.ValueParameters[i]];
        if (statement.Kind == TStatementKind::Insert) {
            values[resolved.Positions[i]] = value;
        } else {
            values[i] = value;
        }
    }
    switch (statement.Kind) {
        case TStatementKind::Insert: {
            const std::int32_t identity = table.Insert(values);
            FLastIdentity = identity;
            return 1;
        }
        case TStatementKind::Update:
        case TStatementKind::Delete: {
            const TValue* key = parameters[statement.KeyParameterIndex];
            // An unset key parameter arrives as nullptr and is matched as a NULL TValue.
            static const TValue kNull;
            // Every matching row is found before any is changed. The count returned is the number
            // of rows found, 0 when none match.
            const std::vector<TRowPointer> rows =
                table.FindRows(resolved.KeyPosition, key != nullptr ? *key : kNull);
            for (const TRowPointer row : rows) {
                if (statement.Kind == TStatementKind::Update) {
                    table.Update(row, resolved.Positions, values);
                } else {
                    table.Delete(row);
                }
            }
            return rows.size();
        }
        default:
            // Execute refuses queries before reaching Run, so only a direct caller of Run can get
            // here.
            throw EDatabaseError("\"" + statement.Table + "\": not a statement that changes rows");
    }
}

// --- TParameter --------------------------------------------------------------------------------

void TParameter::SetInt32(std::int32_t value) {
    FType = TParamType::Int32;
    // Every integer setter widens to a 64-bit TValue; the bound type is kept separately in FType.
    FValue = TValue(std::int64_t{value});
}
void TParameter::SetUInt32(std::uint32_t value) {
    FType = TParamType::UInt32;
    FValue = TValue(std::int64_t{value});
}
void TParameter::SetUInt8(std::uint8_t value) {
    FType = TParamType::UInt8;
    FValue = TValue(std::int64_t{value});
}
void TParameter::SetDouble(double value) {
    FType = TParamType::Double;
    FValue = TValue(value);
}
void TParameter::SetDateTime(double days) {
    FType = TParamType::DateTime;
    FValue = TValue(TDateTime{days});
}
void TParameter::SetBool(bool value) {
    FType = TParamType::Bool;
    FValue = TValue(value);
}
void TParameter::SetText(std::string value) {
    FType = TParamType::Text;
    FValue = TValue(std::move(value));
}
void TParameter::SetValue(TValue value) {
    // Only two types can come from SetValue: Null for a NULL value, Other for anything else.
    FType = value.IsNull() ? TParamType::Null : TParamType::Other;
    FValue = std::move(value);
}
void TParameter::SetNull() {
    FType = TParamType::Null;
    FValue = TValue();
}

// --- TRecordset --------------------------------------------------------------------------------

TRecordset::TRecordset(std::shared_ptr<TDatabaseFile> database,
                       std::unique_ptr<TTableCursor> cursor)
    : FDatabase(std::move(database)), FCursor(std::move(cursor)) {
    FFieldCount = FCursor->ColumnCount();
    // The stored count is a hint only: a damaged file may claim more rows than its pages can hold.
    FRowCountHint =
        std::min<std::size_t>(FCursor->Def().RowCount,
                              FCursor->Restricted() ? FCursor->RestrictedRows()
                                                    : FCursor->ListedPages() * datapage::kMaxRows);
    // Reading the first row here puts an open recordset on its first row, or at Eof for an empty
    // table.
    FEof = !FCursor->Next();
}

TRecordset::TRecordset(TValue single, std::string name)
    : FSingle(std::move(single)), FSingleName(std::move(name)), FEof(false), FRowCountHint(1) {}

TRecordset::TRecordset(TRecordset&&) noexcept = default;
TRecordset& TRecordset::operator=(TRecordset&&) noexcept = default;
TRecordset::~TRecordset() = default;

TTableCursor* TRecordset::Cursor() const noexcept { return FCursor.get(); }

void TRecordset::Next() {
    if (FEof) throw EDatabaseError("the recordset is past its last row");
    // A single-value result has no cursor, so its one row ends at the first Next.
    FEof = FCursor ? !FCursor->Next() : true;
}

void TRecordset::RefuseField(std::size_t field) const {
    // Past the last row every field is refused with the Eof message, whatever its index.
    if (FEof) throw EDatabaseError("the recordset is past its last row");
    throw EDatabaseError("field " + std::to_string(field) + " does not exist (the rows have " +
                         std::to_string(FieldCount()) + " fields)");
}

const std::string& TRecordset::FieldName(std::size_t field) const {
    // FieldName needs no current row, so it still answers at Eof.
    if (field >= FieldCount()) {
        throw EDatabaseError("field " + std::to_string(field) + " does not exist");
    }
    return FCursor ? FCursor->Def().Columns[field].Name : FSingleName;
}

bool TRecordset::IsNull(std::size_t field) const {
    CheckField(field);
    return FCursor ? FCursor->IsNull(field) : FSingle.IsNull();
}

TValue TRecordset::Value(std::size_t field) const {
    CheckField(field);
    return FCursor ? FCursor->Value(field) : FSingle;
}

void TRecordset::AppendText(std::size_t field, std::string& out) const {
    CheckField(field);
    if (FCursor) {
        FCursor->AppendText(field, out);
    } else {
        out += FSingle.AsText();
    }
}

std::string_view TRecordset::Text(std::size_t field) const {
    // Reusing FText invalidates the view the previous Text call returned.
    FText.clear();
    AppendText(field, FText);
    return FText;
}

// --- TCommand ----------------------------------------------------------------------------------

TCommand::TCommand(TConnection& connection) : FConnection(connection) {}

void TCommand::SetCommandText(std::string text) {
    // Prepare runs first, so a text that fails to parse leaves the command unchanged.
    auto statement = FConnection.Prepare(text);
    FText = std::move(text);
    FStatement = std::move(statement);
    FParameters.clear();
    FParameters.reserve(FStatement->Parameters.size());
    // Each parameter's name views a string inside FStatement, which the command keeps alive.
    for (const std::string& name : FStatement->Parameters) FParameters.emplace_back(name);
    FNextParameter = 0;
}

TParameter& TCommand::Parameter(std::string_view name) {
    // Parameters are mostly set in the order the text names them, and by the name it gives them:
    // look there first, and for the same spelling before names that differ in case.
    const std::size_t count = FParameters.size();
    for (std::size_t k = 0; k < count; ++k) {
        // The exact-name pass starts where the last lookup left off. Example: with parameters (A,
        // B, C), setting A moves FNextParameter to 1, so B is then found on the first try. With no
        // parameters both loops are skipped and the lookup throws.
        const std::size_t i = (FNextParameter + k) % count;
        if (FParameters[i].Name() == name) {
            FNextParameter = i + 1;
            return FParameters[i];
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A second pass accepts names that match only when case is ignored.
        if (SameName(FParameters[i].Name(), name)) {
            FNextParameter = i + 1;
            return FParameters[i];
        }
    }
    throw EDatabaseError("no parameter :" + std::string(name) + " in \"" + FText + "\"");
}

std::size_t TCommand::Execute() {
    if (!FStatement) throw EDatabaseError("the command has no text");
    if (FStatement->IsQuery()) {
        throw EDatabaseError("\"" + FText + "\" returns rows: run it as a query");
    }
    FValues.resize(FParameters.size());
    for (std::size_t i = 0; i < FParameters.size(); ++i) {
        const TValue& value = FParameters[i].Value();
        // These pointers refer into FParameters and stay valid for the duration of Run.
        FValues[i] = value.IsNull() ? nullptr : &value;
    }
    return FConnection.Run(FStatement, FValues);
}

TRecordset TCommand::Query() {
    if (!FStatement) throw EDatabaseError("the command has no text");
    if (!FStatement->IsQuery()) {
        throw EDatabaseError("\"" + FText + "\" returns no rows: execute it instead");
    }
    if (FStatement->Kind == TStatementKind::SelectIdentity) {
        (void)FConnection.Database();
        return TRecordset(TValue(std::int64_t{FConnection.LastIdentity()}), "@@IDENTITY");
    }
    // PrepareRead may replace the connection's FDatabase, so the shared pointer is taken only
    // afterwards.
    FConnection.PrepareRead();
    const std::shared_ptr<TDatabaseFile>& database = FConnection.SharedDatabase();
    const std::shared_ptr<const TTableDef> def = database->TableDef(FStatement->Table);
    if (FStatement->Kind == TStatementKind::SelectWhere) {
        const std::size_t column = def->FindColumn(FStatement->KeyColumn);
        if (column == TTableDef::npos) {
            throw EDatabaseError("table " + def->Name + " has no column " + FStatement->KeyColumn);
        }
        // Each recordset copies the shared pointer, which keeps the file alive after the
        // connection moves on or closes. The key parameter's value is NULL if it was never set.
        return TRecordset(database,
                          std::make_unique<TTableCursor>(
                              *database, def,
                              FindTableRows(*database, def, column,
                                            FParameters[FStatement->KeyParameterIndex].Value())));
    }
    return TRecordset(database, std::make_unique<TTableCursor>(*database, def));
}

}  // namespace lyra::jet
