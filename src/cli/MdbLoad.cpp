// `mdb create snapshot|catalog FILE` and `mdb load FILE TABLE` of lyrasafe-cli: writing Jet 4
// files. `load` reads JSON lines from standard input, each an object of column name to value in the
// forms `mdb dump` writes (null, true/false, numbers, text, dates as "YYYY-MM-DDTHH:MM:SS.mmm",
// binary as "0x" and hex, GUIDs in braces, Currency as decimal text), and inserts each as one row
// through a parameterised insert, all in one transaction: a bad line stops the load with its line
// number and nothing of it is kept.
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/MdbWrite.h"
#include "storage/Templates.h"
#include "storage/jet/Database.h"
#include "storage/jet/StoredValue.h"
#include "storage/jet/TableDef.h"
#include "text/Error.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Unicode.h"

namespace lyra::cli {
namespace {

// One JSON value of a flat object.
struct TJsonValue {
    // The default kind is Null, so a value that Value() leaves untouched for "null" needs no
    // further setting.
    enum class TKind { Null, Bool, Number, Text } Kind = TKind::Null;
    bool Bool = false;
    // Numbers stay as text so that ValueFor can parse them exactly for each column type, as int64,
    // as double, or as Currency digits.
    std::string Text;  // the number's text, or the string
};

// A cursor (FAt) over one line's text; the line's bytes must outlive the parser because it only
// holds a view of them.
class TJsonLine {
public:
    explicit TJsonLine(std::string_view text) : FText(text) {}

    // The members of the object the line holds, in order. Throws std::runtime_error saying what
    // is wrong where.
    std::vector<std::pair<std::string, TJsonValue>> Object() {
        std::vector<std::pair<std::string, TJsonValue>> members;
        Space();
        Expect('{');
        Space();
        // An empty "{}" is accepted here; LoadRows refuses it afterwards.
        if (Peek() == '}') {
            ++FAt;
        } else {
            while (true) {
                Space();
                std::string key = String();
                Space();
                Expect(':');
                Space();
                members.emplace_back(std::move(key), Value());
                Space();
                // After a comma the loop expects another key, so a trailing comma, as in {"a":1,},
                // fails with "expected '\"'".
                if (Peek() == ',') {
                    ++FAt;
                    continue;
                }
                Expect('}');
                break;
            }
        }
        Space();
        // The object must fill the whole line apart from blanks.
        if (FAt != FText.size()) Fail("text after the object");
        return members;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        // Columns are counted from 1, so a fault at the first byte reads "column 1".
        throw std::runtime_error(what + " at column " + std::to_string(FAt + 1));
    }
    // Past the end this returns '\0', so Expect and Value fail with a message instead of reading
    // out of range.
    char Peek() const { return FAt < FText.size() ? FText[FAt] : '\0'; }
    void Space() {
        while (FAt < FText.size() &&
               (FText[FAt] == ' ' || FText[FAt] == '\t' || FText[FAt] == '\r')) {
            ++FAt;
        }
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++FAt;
    }
    unsigned Hex4() {
        if (FAt + 4 > FText.size()) Fail("a cut \\u escape");
        unsigned value = 0;
        const auto result = std::from_chars(FText.data() + FAt, FText.data() + FAt + 4, value, 16);
        if (result.ptr != FText.data() + FAt + 4) Fail("a bad \\u escape");
        FAt += 4;
        return value;
    }
    std::string String() {
        Expect('"');
        std::string out;
        while (true) {
            if (FAt >= FText.size()) Fail("an unfinished string");
            const char c = FText[FAt++];
            if (c == '"') return out;
            // Raw control bytes are refused as JSON requires; other bytes, UTF-8 included, are
            // copied without checking.
            if (static_cast<unsigned char>(c) < 0x20) Fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (FAt >= FText.size()) Fail("an unfinished escape");
            const char e = FText[FAt++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t code = Hex4();
                    if (code >= 0xD800 && code < 0xDC00 && FText.substr(FAt, 2) == "\\u") {
                        const std::size_t back = FAt;
                        FAt += 2;
                        const unsigned low = Hex4();
                        if (low >= 0xDC00 && low < 0xE000) {
                            code = 0x10000 + ((code - 0xD800) << 10U) + (low - 0xDC00);
                        } else {
                            // When the next escape is not a low half, the cursor goes back so that
                            // escape is read on its own.
                            FAt = back;
                        }
                    }
                    // This catches a lone low half, or a high half that found no low half after
                    // it.
                    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;  // an unpaired half
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    Fail(std::string("an unknown escape \\") + e);
            }
        }
    }
    // The literals are matched as prefixes, so "nullx" takes "null" and the caller then fails on
    // the 'x'.
    TJsonValue Value() {
        TJsonValue value;
        const char c = Peek();
        if (c == '"') {
            value.Kind = TJsonValue::TKind::Text;
            value.Text = String();
        } else if (FText.substr(FAt, 4) == "null") {
            FAt += 4;
        } else if (FText.substr(FAt, 4) == "true") {
            FAt += 4;
            value.Kind = TJsonValue::TKind::Bool;
            value.Bool = true;
        } else if (FText.substr(FAt, 5) == "false") {
            FAt += 5;
            value.Kind = TJsonValue::TKind::Bool;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = FAt;
            // The scan only collects characters a number may contain; whether they form a number,
            // as "1-2" does not, is checked later in ParseNumber or ValueFor.
            while (FAt < FText.size() &&
                   std::string_view("+-.0123456789eE").find(FText[FAt]) != std::string_view::npos) {
                ++FAt;
            }
            value.Kind = TJsonValue::TKind::Number;
            value.Text = std::string(FText.substr(start, FAt - start));
        } else {
            Fail("expected a value (arrays and objects are not column values)");
        }
        return value;
    }

    std::string_view FText;
    std::size_t FAt = 0;
};

double ParseNumber(const std::string& text) {
    double number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be consumed; a value beyond the range of double, such as 1e999, sets ec
    // and is refused.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throw std::runtime_error("\"" + text + "\" is not a number");
    }
    return number;
}

// "YYYY-MM-DDTHH:MM:SS.mmm" as an OLE date.
double ParseDate(const std::string& text) {
    TLocalDateTime date;
    // The seven fields are read in order, each followed by its separator; the '\0' entry marks the
    // milliseconds as the last field, with nothing after them.
    int* fields[] = {&date.Year,   &date.Month,  &date.Day,        &date.Hour,
                     &date.Minute, &date.Second, &date.Millisecond};
    const char separators[] = {'-', '-', 'T', ':', ':', '.', '\0'};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 7; ++i) {
        const auto result = std::from_chars(at, end, *fields[i]);
        if (result.ec != std::errc()) throw std::runtime_error("\"" + text + "\" is not a date");
        at = result.ptr;
        if (separators[i] == '\0') break;
        if (at == end || *at != separators[i]) {
            throw std::runtime_error("\"" + text + "\" is not a date (YYYY-MM-DDTHH:MM:SS.mmm)");
        }
        ++at;
    }
    if (at != end) throw std::runtime_error("\"" + text + "\" is not a date");
    // Field ranges are left to EncodeOleDate; its complaint is passed on with the offending text.
    try {
        return EncodeOleDate(date);
    } catch (const EInvalidArgument& error) {
        throw std::runtime_error("\"" + text + "\": " + error.what());
    }
}

std::vector<std::uint8_t> ParseHex(const std::string& text) {
    // The "0x" prefix plus an even length means the digits come in whole pairs; "0x" alone gives
    // no bytes.
    if (!text.starts_with("0x") || text.size() % 2 != 0) {
        throw std::runtime_error("\"" + text + "\" is not binary (0x and hex digits)");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 2; i < text.size(); i += 2) {
        unsigned byte = 0;
        // With base 16, upper- and lower-case digits are both accepted, so "0x0aFF" gives {0x0A,
        // 0xFF}.
        const auto result = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (result.ptr != text.data() + i + 2) {
            throw std::runtime_error("\"" + text + "\" is not binary (0x and hex digits)");
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the stored order (first three groups little-endian).
jet::TGuid ParseGuid(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        if (c != '{' && c != '}' && c != '-') hex += c;
    }
    // 38 characters with 32 of them hex digits means the braces and hyphens account for the other
    // 6.
    if (text.size() != 38 || hex.size() != 32)
        throw std::runtime_error("\"" + text + "\" is not a GUID");
    const std::vector<std::uint8_t> bytes = ParseHex("0x" + hex);
    jet::TGuid guid;
    // The first group's 4 bytes are reversed and the next two groups of 2 are swapped: text
    // starting "{00112233-4455-6677-" gives the bytes 33 22 11 00 55 44 77 66.
    const std::size_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < 16; ++i) guid.Bytes[i] = bytes[order[i]];
    return guid;
}

// The value for a column of `type` from its JSON form.
jet::TValue ValueFor(const jet::TColumnDef& column, const TJsonValue& json) {
    using jet::TColumnType;
    using K = TJsonValue::TKind;
    // JSON null gives a default TValue for every column type.
    if (json.Kind == K::Null) return {};
    // Declared as returning TValue so that each case can end with "return wrong();".
    const auto wrong = [&column]() -> jet::TValue {
        throw std::runtime_error("column " + column.Name + " (" +
                                 std::string(jet::ColumnTypeName(column.Type)) +
                                 ") cannot take that value");
    };
    switch (column.Type) {
        case TColumnType::Boolean:
            if (json.Kind == K::Bool) return jet::TValue(json.Bool);
            // Any nonzero number is true, so 2 is stored as true and 0 as false.
            if (json.Kind == K::Number) return jet::TValue(ParseNumber(json.Text) != 0);
            return wrong();
        case TColumnType::Byte:
        case TColumnType::Integer:
        case TColumnType::Long: {
            if (json.Kind != K::Number) return wrong();
            std::int64_t number = 0;
            const auto result =
                std::from_chars(json.Text.data(), json.Text.data() + json.Text.size(), number);
            // An exact int64 parse comes first so that large integers keep every digit; "3.0"
            // stops at '.' and goes on as the double 3.0.
            if (result.ec == std::errc() && result.ptr == json.Text.data() + json.Text.size()) {
                return jet::TValue(number);
            }
            return jet::TValue(ParseNumber(json.Text));  // refused unless whole
        }
        case TColumnType::Currency:
            if (json.Kind == K::Number || json.Kind == K::Text) {
                // The text is passed on as written, for numbers and strings alike, so Currency
                // digits never pass through a double.
                return jet::TValue(jet::TDecimal{json.Text});
            }
            return wrong();
        case TColumnType::Single:
        case TColumnType::Double:
            if (json.Kind == K::Number) return jet::TValue(ParseNumber(json.Text));
            // JSON has no literal for these values, so they come as strings with exactly these
            // spellings.
            if (json.Kind == K::Text && json.Text == "NaN") return jet::TValue(std::nan(""));
            if (json.Kind == K::Text && json.Text == "Infinity") return jet::TValue(HUGE_VAL);
            if (json.Kind == K::Text && json.Text == "-Infinity") return jet::TValue(-HUGE_VAL);
            return wrong();
        case TColumnType::DateTime:
            if (json.Kind == K::Text) return jet::TValue(jet::TDateTime{ParseDate(json.Text)});
            // A number is taken as the OLE date value itself, without conversion.
            if (json.Kind == K::Number) return jet::TValue(jet::TDateTime{ParseNumber(json.Text)});
            return wrong();
        case TColumnType::Text:
        case TColumnType::Memo:
            if (json.Kind == K::Text) return jet::TValue(json.Text);
            return wrong();
        case TColumnType::Binary:
        case TColumnType::OLE:
            if (json.Kind == K::Text) return jet::TValue(ParseHex(json.Text));
            return wrong();
        case TColumnType::Guid:
            if (json.Kind == K::Text) return jet::TValue(ParseGuid(json.Text));
            return wrong();
        default:
            return wrong();
    }
}

}  // namespace

int CreateDatabase(TArgs args) {
    // Exactly two arguments are accepted, and the kind must be one of the two words.
    if (args.size() != 2 || (args[0] != "snapshot" && args[0] != "catalog")) {
        throw EUsage{"mdb create: say snapshot or catalog, then the FILE"};
    }
    const TTemplate kind = args[0] == "snapshot" ? TTemplate::Snapshot : TTemplate::Catalog;
    WriteTemplate(kind, PathFromUtf8(args[1]));
    std::cout << "Created " << args[1] << ": an empty " << args[0] << " database ("
              << TemplateBytes(kind).size() << " bytes)\n";
    return kExitOk;
}

namespace {

// The lines of a stream, read in blocks (not a character at a time, which is what a line-by-line
// read of standard input costs when it is shared with C's stdio).
class TLineReader {
public:
    // The buffer starts at one block (1 MiB) and only grows.
    explicit TLineReader(std::istream& in) : FIn(in), FBuffer(kBlock, '\0') {}

    // The next line without its end; false at the end of the stream. Valid until the next call.
    bool Next(std::string_view& line) {
        for (;;) {
            // The search starts at FScanned, so the bytes searched before a refill are not
            // searched again.
            const std::size_t end = FHeld.find('\n', FScanned);
            if (end != std::string_view::npos) {
                // The view points into FBuffer, which the next Fill may move or overwrite.
                line = FHeld.substr(0, end);
                FHeld.remove_prefix(end + 1);
                FScanned = 0;
                return true;
            }
            FScanned = FHeld.size();
            if (!Fill()) {
                // A last line without a line end is still returned; only an empty remainder ends
                // the stream.
                if (FHeld.empty()) return false;
                line = FHeld;
                FHeld = {};
                return true;
            }
        }
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    // Reads the next block after what is held; false at the end of the stream.
    bool Fill() {
        if (FDone) return false;
        // What is held moves to the front; the buffer grows for a line longer than it.
        const std::size_t held = FHeld.size();
        if (held > 0) std::memmove(FBuffer.data(), FHeld.data(), held);
        // With 700 KiB held in a 1 MiB buffer, only 324 KiB are free, which is less than half a
        // block, so the buffer becomes 2 MiB.
        if (FBuffer.size() - held < kBlock / 2) FBuffer.resize(FBuffer.size() * 2);
        // The held bytes were moved before the resize, and resize keeps its contents, so they stay
        // at the front.
        FIn.read(FBuffer.data() + held, static_cast<std::streamsize>(FBuffer.size() - held));
        const auto got = static_cast<std::size_t>(FIn.gcount());
        // Once a read gives nothing, later calls return false without reading again.
        if (got == 0) FDone = true;
        FHeld = std::string_view(FBuffer.data(), held + got);
        return got > 0;
    }

    std::istream& FIn;
    std::string FBuffer;
    std::string_view FHeld;    // the bytes read and not handed out yet
    std::size_t FScanned = 0;  // the part of FHeld known to hold no line end
    bool FDone = false;
};

// One insert per set of columns (in the order a line names them): its column positions in the
// table are resolved once, and its command is prepared once.
struct TInsert {
    // For each parameter, in the order the line names the columns, the column's position in the
    // table definition.
    std::vector<std::size_t> Columns;
    std::unique_ptr<jet::TCommand> Command;
};

}  // namespace

int LoadRows(TArgs args, std::istream& in) {
    if (args.size() != 2) throw EUsage{"mdb load: give the FILE and the TABLE"};
    jet::TConnection connection;
    connection.OpenFile(PathFromUtf8(args[0]));
    const auto def = connection.Database().TableDef(args[1]);
    // The transaction starts before the first line, so every insert up to the commit belongs to
    // it.
    connection.BeginTrans();
    TLineReader lines(in);
    std::string_view line;
    std::uint64_t number = 0;
    std::uint64_t rows = 0;
    // The inserts made so far, by the names of their columns joined with NUL; the last one used.
    std::map<std::string, TInsert, std::less<>> inserts;
    TInsert* last = nullptr;
    // With last, lets a line naming the same columns in the same order as the previous line skip
    // building the key and searching the map.
    std::vector<std::string_view> lastNames;
    try {
        while (lines.Next(line)) {
            ++number;
            // Blank lines are still counted, so reported line numbers match the input.
            if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
            try {
                const auto members = TJsonLine(line).Object();
                if (members.empty()) throw std::runtime_error("an object without columns");
                const bool sameColumns =
                    last != nullptr && members.size() == lastNames.size() &&
                    std::equal(members.begin(), members.end(), lastNames.begin(),
                               [](const auto& member, std::string_view name) {
                                   return member.first == name;
                               });
                if (!sameColumns) {
                    std::string key;
                    // A NUL follows each name, so the column sets "a","b" and "ab" give different
                    // keys.
                    for (const auto& member : members) key += member.first + '\0';
                    auto found = inserts.find(key);
                    if (found == inserts.end()) {
                        TInsert insert;
                        std::string columns;
                        std::string parameters;
                        for (const auto& member : members) {
                            const std::size_t at = def->FindColumn(member.first);
                            if (at == jet::TTableDef::npos) {
                                throw std::runtime_error("table " + def->Name + " has no column " +
                                                         member.first);
                            }
                            insert.Columns.push_back(at);
                            // The table's spelling of each name is used in the command; parameters
                            // are named ":" followed by the column name.
                            columns += (columns.empty() ? "" : ", ") + def->Columns[at].Name;
                            parameters +=
                                (parameters.empty() ? ":" : ", :") + def->Columns[at].Name;
                        }
                        insert.Command = std::make_unique<jet::TCommand>(connection);
                        insert.Command->SetCommandText("insert into " + def->Name + "(" + columns +
                                                       ") values(" + parameters + ")");
                        // When the prepared command has fewer parameters than the line has
                        // members, the difference is reported as a column named twice. The insert
                        // is thrown away before it reaches the map.
                        if (insert.Command->Parameters().size() != members.size()) {
                            throw std::runtime_error("a column is named twice");
                        }
                        found = inserts.emplace(std::move(key), std::move(insert)).first;
                    }
                    // std::map nodes do not move when other entries are added, so this pointer
                    // stays valid.
                    last = &found->second;
                    lastNames.clear();
                    // The names stay alive in the map's key, NUL separated.
                    std::string_view names = found->first;
                    for (std::size_t i = 0; i < members.size(); ++i) {
                        const std::size_t end = names.find('\0');
                        lastNames.push_back(names.substr(0, end));
                        // Each name ends in a NUL, so removing end + 1 bytes stays in range for
                        // all members.size() names.
                        names.remove_prefix(end + 1);
                    }
                }
                std::vector<jet::TParameter>& parameters = last->Command->Parameters();
                // Parameters are set by position, in the order the columns were listed in the
                // command text.
                for (std::size_t i = 0; i < members.size(); ++i) {
                    parameters[i].SetValue(
                        ValueFor(def->Columns[last->Columns[i]], members[i].second));
                }
                last->Command->Execute();
                ++rows;
            } catch (const EFileInUse&) {
                throw;
            } catch (const std::exception& error) {
                // The rethrown error reaches the outer handler, which rolls back, so no row of the
                // load is kept.
                throw ELyraError("line " + std::to_string(number) + ": " + error.what() +
                                 " (nothing of this load was kept)");
            }
        }
        // The commit happens only after every line was inserted; a failing commit also reaches the
        // rollback below.
        connection.CommitTrans();
    } catch (...) {
        connection.RollbackTrans();
        throw;
    }
    // Printed only after a successful commit.
    std::cout << rows << (rows == 1 ? " row" : " rows") << " loaded into " << def->Name
              << "; last identity " << connection.LastIdentity() << '\n';
    return kExitOk;
}

}  // namespace lyra::cli
