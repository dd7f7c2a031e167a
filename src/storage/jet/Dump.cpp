/*
 * Writes one table as JSON lines: a header object with the table's name, system flag and counts,
 * one object per column, then one JSON array per row. WriteRow turns each column into JSON. Text
 * and Memo columns are read as UTF-16 straight from the cursor, and every other column is handled
 * by the kind of its TValue. All strings, names included, pass through WriteJsonString, which
 * escapes them and writes UTF-8. Floating values pass through WriteJsonNumber, which uses
 * ECMAScript's number layout. In Cursor order each row is written as it is read; otherwise rows
 * are held with their storage position and stable-sorted before writing.
 */
#include "storage/jet/Dump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "storage/jet/Cursor.h"
#include "storage/jet/TextCodec.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the bytes as a quoted "0x" string with two lowercase digits per byte; bytes 1F A0 give
// "0x1fa0", and an empty value gives "0x".
void WriteHexBytes(std::ostream& out, TByteSpan bytes) {
    std::string text = "\"0x";
    text.reserve(bytes.size() * 2 + 4);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kHex[byte >> 4U]);
        text.push_back(kHex[byte & 0x0FU]);
    }
    text.push_back('"');
    out << text;
}

// The first three groups are written from their bytes in reverse order and the last eight bytes in
// order, in uppercase; Bytes 00 01 … 0F give {03020100-0504-0706-0809-0A0B0C0D0E0F}. The 38
// characters plus quotes fit the buffer.
void WriteGuid(std::ostream& out, const TGuid& guid) {
    const auto& b = guid.Bytes;
    char text[64];
    std::snprintf(text, sizeof text,
                  "\"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}\"",
                  b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    out << text;
}

// Converts UTF-8 names to UTF-16 so they get exactly the escaping used for cell text.
void WriteJsonName(std::ostream& out, std::string_view utf8) {
    WriteJsonString(out, Utf8ToUtf16(utf8));
}

}  // namespace

std::string_view DumpTypeName(TColumnType type) noexcept {
    switch (type) {
        case TColumnType::Boolean:
            return "boolean";
        case TColumnType::Byte:
            return "byte";
        case TColumnType::Integer:
            return "integer";
        case TColumnType::Long:
            return "long";
        case TColumnType::Currency:
            return "currency";
        case TColumnType::Single:
            return "single";
        case TColumnType::Double:
            return "double";
        case TColumnType::DateTime:
            return "datetime";
        case TColumnType::Binary:
            return "binary";
        case TColumnType::Text:
            return "text";
        case TColumnType::OLE:
            return "ole";
        case TColumnType::Memo:
            return "memo";
        case TColumnType::Guid:
            return "guid";
        case TColumnType::Numeric:
            return "numeric";
        case TColumnType::Complex:
            return "complex";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

void WriteJsonString(std::ostream& out, std::u16string_view text) {
    std::string buffer;
    buffer.reserve(text.size() + 2);
    buffer.push_back('"');
    const auto escapeUnit = [&buffer](char16_t unit) {
        buffer += "\\u";
        for (unsigned shift = 16; shift > 0; shift -= 4) {
            buffer.push_back(kHex[(static_cast<unsigned>(unit) >> (shift - 4)) & 0x0FU]);
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        switch (unit) {
            case u'"':
                buffer += "\\\"";
                continue;
            case u'\\':
                buffer += "\\\\";
                continue;
            case u'\b':
                buffer += "\\b";
                continue;
            case u'\f':
                buffer += "\\f";
                continue;
            case u'\n':
                buffer += "\\n";
                continue;
            case u'\r':
                buffer += "\\r";
                continue;
            case u'\t':
                buffer += "\\t";
                continue;
            default:
                break;
        }
        if (unit < 0x20) {
            escapeUnit(unit);
        } else if (unit < 0x80) {
            buffer.push_back(static_cast<char>(unit));
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                   text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const char32_t code =
                0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10U) + (text[i + 1] - 0xDC00U);
            buffer.push_back(static_cast<char>(0xF0 | (code >> 18U)));
            buffer.push_back(static_cast<char>(0x80 | ((code >> 12U) & 0x3FU)));
            buffer.push_back(static_cast<char>(0x80 | ((code >> 6U) & 0x3FU)));
            buffer.push_back(static_cast<char>(0x80 | (code & 0x3FU)));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            escapeUnit(unit);  // an unpaired surrogate, as JSON.stringify writes it
        } else if (unit < 0x800) {
            buffer.push_back(static_cast<char>(0xC0 | (unit >> 6U)));
            buffer.push_back(static_cast<char>(0x80 | (unit & 0x3FU)));
        } else {
            buffer.push_back(static_cast<char>(0xE0 | (unit >> 12U)));
            buffer.push_back(static_cast<char>(0x80 | ((unit >> 6U) & 0x3FU)));
            buffer.push_back(static_cast<char>(0x80 | (unit & 0x3FU)));
        }
    }
    buffer.push_back('"');
    out << buffer;
}

void WriteJsonNumber(std::ostream& out, double value) {
    // JSON has no NaN or infinity literals, so these are written as quoted strings.
    if (std::isnan(value)) {
        out << "\"NaN\"";
        return;
    }
    if (std::isinf(value)) {
        out << (value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        return;
    }
    // Zero is handled here so that negative zero keeps its sign as -0.
    if (value == 0) {
        out << (std::signbit(value) ? "-0" : "0");
        return;
    }
    // The shortest digits that read back to the same double, then ECMAScript's layout rules.
    char scientific[64];
    // Scientific form with no precision gives the shortest round-trip digits; 1234.5 gives
    // "1.2345e+03".
    const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                      std::chars_format::scientific);
    const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
    const std::size_t e = text.find('e');
    std::string digits;
    const bool negative = text.front() == '-';
    for (const char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    int exponent = 0;
    // Skips a leading '+' so that from_chars reads the exponent.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    // With digits "12345" and exponent 3, k = 5 and n = 4, so the second branch gives 1234.5.
    // Exponent 2 with the single digit "1" takes the first branch: 100. 1e-6 has n = -5: 0.000001.
    // 1e-7 has n = -6 and 1e21 has n = 22, and both fall to exponent form: 1e-7 and 1e+21.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the decimal point sits after n digits
    std::string formatted = negative ? "-" : "";
    if (k <= n && n <= 21) {
        formatted += digits + std::string(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        formatted += digits.substr(0, static_cast<std::size_t>(n)) + "." +
                     digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        formatted += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        formatted += digits.substr(0, 1);
        if (k > 1) formatted += "." + digits.substr(1);
        formatted += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    out << formatted;
}

namespace {

// The caller passes `text` so one UTF-16 buffer is reused across all cells and rows.
void WriteRow(TTableCursor& cursor, std::ostream& out, std::u16string& text) {
    const TTableDef& def = cursor.Def();
    out << '[';
    for (std::size_t i = 0; i < def.Columns.size(); ++i) {
        if (i > 0) out << ", ";
        const TColumnType type = def.Columns[i].Type;
        // Text and Memo go straight to UTF-16 through the cursor, bypassing TValue; a null cell is
        // written as null.
        if (type == TColumnType::Text || type == TColumnType::Memo) {
            if (cursor.IsNull(i)) {
                out << "null";
            } else {
                text.clear();
                cursor.AppendTextUtf16(i, text);
                WriteJsonString(out, text);
            }
            continue;
        }
        const TValue value = cursor.Value(i);
        switch (value.Kind()) {
            case TValueKind::Null:
                out << "null";
                break;
            case TValueKind::Bool:
                out << (value.AsBool() ? "true" : "false");
                break;
            case TValueKind::Int:
                out << value.AsInt64();
                break;
            case TValueKind::Single:
                WriteJsonNumber(out, value.AsSingle());
                break;
            case TValueKind::Double:
                WriteJsonNumber(out, value.AsDouble());
                break;
            case TValueKind::DateTime: {
                // A date FormatDateTime cannot render (empty result) is written as its raw day
                // count.
                const std::string when = FormatDateTime(value.AsDateTime().Days);
                if (when.empty()) {
                    WriteJsonNumber(out, value.AsDateTime().Days);
                } else {
                    out << '"' << when << '"';
                }
                break;
            }
            case TValueKind::Decimal:
                // Decimals are quoted text, so all their digits survive readers that parse JSON
                // numbers as doubles.
                out << '"' << value.AsDecimal().Text << '"';
                break;
            case TValueKind::Guid:
                WriteGuid(out, value.AsGuid());
                break;
            case TValueKind::Text:
                WriteJsonName(out, value.AsText());
                break;
            case TValueKind::Binary:
                WriteHexBytes(out, value.AsBytes());
                break;
        }
    }
    out << "]\n";
}

}  // namespace

void DumpTable(TDatabaseFile& database, const TCatalogEntry& table, std::ostream& out,
               TDumpOrder order) {
    const std::shared_ptr<const TTableDef> def = database.TableDef(table);
    TTableCursor cursor(database, def);
    out << "{\"table\": ";
    WriteJsonName(out, table.Name);
    out << ", \"system\": " << (table.IsSystem() ? "true" : "false")
        << ", \"rowCount\": " << def->RowCount << ", \"columnCount\": " << def->Columns.size()
        << "}\n";
    for (std::size_t i = 0; i < def->Columns.size(); ++i) {
        out << "{\"column\": ";
        WriteJsonName(out, def->Columns[i].Name);
        out << ", \"index\": " << i << ", \"type\": \"" << DumpTypeName(def->Columns[i].Type)
            << "\"}\n";
    }
    // Each entry pairs the encoded storage position with its finished line.
    std::vector<std::pair<std::uint32_t, std::string>> sorted;  // Storage order: (where, line)
    std::ostringstream line;
    std::u16string text;
    while (cursor.Next()) {
        // Clears the stream so each row's line starts empty.
        line.str({});
        WriteRow(cursor, line, text);
        if (order == TDumpOrder::Cursor) {
            out << line.view();
        } else {
            // Stable sorting keeps cursor order among rows with equal keys; in Cursor order this
            // vector stays empty, so the sort and loop below do nothing.
            sorted.emplace_back(cursor.StoredAt().Encode(), line.str());
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [where, text2] : sorted) out << text2;
}

}  // namespace lyra::jet
