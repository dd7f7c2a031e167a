#include "storage/jet/Database.h"

#include <algorithm>

#include "storage/jet/Cursor.h"
#include "storage/jet/TextCodec.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Splits "key=value" at the first '='; the key is trimmed.
bool SplitKey(std::string_view part, std::string_view& key, std::string_view& value) {
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return false;
    key = TrimSpaces(part.substr(0, equals));
    value = part.substr(equals + 1);
    return true;
}

}  // namespace

std::string DataSourceOf(std::string_view connectionString) {
    const auto refuse = [connectionString](const std::string& why) -> std::string {
        throw EDatabaseError("connection string \"" + std::string(connectionString) + "\": " + why +
                             " (expected \"" + std::string(kConnectionStringPrefix) + "PATH\")");
    };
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
    if (value.empty()) return refuse("empty path");
    return std::string(value);
}

// --- TConnection -------------------------------------------------------------------------------

TConnection::TConnection() = default;

TConnection::~TConnection() { Close(); }

void TConnection::Open(std::string_view connectionString) {
    OpenFile(std::filesystem::path(DataSourceOf(connectionString)));
}

void TConnection::OpenFile(const std::filesystem::path& path) {
    OpenFile(std::make_unique<TDiskFile>(path, TOpenMode::ReadOnly));
}

void TConnection::OpenFile(std::unique_ptr<IFile> file) {
    Close();
    FDatabase = std::make_shared<TDatabaseFile>(std::move(file));
    FLastIdentity = 0;
}

void TConnection::Close() noexcept {
    if (FDatabase) FDatabase->Close();
    FDatabase.reset();
}

bool TConnection::IsOpen() const noexcept { return FDatabase != nullptr; }

const std::shared_ptr<TDatabaseFile>& TConnection::SharedDatabase() const {
    if (!FDatabase) throw EDatabaseError("the connection is not open");
    return FDatabase;
}

TDatabaseFile& TConnection::Database() const { return *SharedDatabase(); }

std::shared_ptr<const TStatement> TConnection::Prepare(const std::string& text) {
    if (const auto found = FStatements.find(text); found != FStatements.end()) {
        return found->second;
    }
    auto statement = std::make_shared<const TStatement>(ParseStatement(text));
    if (FStatements.size() >= kStatementCacheSize) FStatements.clear();
    FStatements.emplace(text, statement);
    return statement;
}

// --- TParameter --------------------------------------------------------------------------------

void TParameter::SetInt32(std::int32_t value) {
    FType = TParamType::Int32;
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
        std::min<std::size_t>(FCursor->Def().RowCount, FCursor->ListedPages() * kMaxRowsPerPage);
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
    FEof = FCursor ? !FCursor->Next() : true;
}

void TRecordset::RefuseField(std::size_t field) const {
    if (FEof) throw EDatabaseError("the recordset is past its last row");
    throw EDatabaseError("field " + std::to_string(field) + " does not exist (the rows have " +
                         std::to_string(FieldCount()) + " fields)");
}

const std::string& TRecordset::FieldName(std::size_t field) const {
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

// --- TCommand ----------------------------------------------------------------------------------

TCommand::TCommand(TConnection& connection) : FConnection(connection) {}

void TCommand::SetCommandText(std::string text) {
    auto statement = FConnection.Prepare(text);
    FText = std::move(text);
    FStatement = std::move(statement);
    FParameters.clear();
    for (const std::string& name : FStatement->Parameters) FParameters.emplace_back(name);
}

TParameter& TCommand::Parameter(std::string_view name) {
    for (TParameter& parameter : FParameters) {
        if (SameName(parameter.Name(), name)) return parameter;
    }
    throw EDatabaseError("no parameter :" + std::string(name) + " in \"" + FText + "\"");
}

void TCommand::Execute() {
    if (!FStatement) throw EDatabaseError("the command has no text");
    if (FStatement->IsQuery()) {
        throw EDatabaseError("\"" + FText + "\" returns rows: run it as a query");
    }
    (void)FConnection.Database();  // a closed connection is refused first
    throw ENotSupported("\"" + FText +
                        "\": this build of the engine reads databases but does not write them");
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
    const std::shared_ptr<TDatabaseFile>& database = FConnection.SharedDatabase();
    auto cursor = std::make_unique<TTableCursor>(*database, database->TableDef(FStatement->Table));
    return TRecordset(database, std::move(cursor));
}

}  // namespace lyra::jet
