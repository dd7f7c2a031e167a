// Files we write, read back by the independent readers: mdb-reader (npm) and mdbtools' mdb-export
// (Debian) must read exactly the rows we wrote. Skipped with a message when a reader is missing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/PageWalker.h"
#include "jet/SampleDatabase.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/PathText.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

using test::Sample;
using test::SampleFile;
using test::TSample;

std::string Json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // The byte is taken as unsigned so that bytes of 0x80 and above, which are negative as a
        // signed char, are not caught by the control-character test below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The line tools/oracle/inspect.mjs prints for a row we wrote.
std::string MdbReaderLine(const TTableDesign& design, const std::vector<TValue>& row) {
    // The expected line is "row " followed by one tab-separated field per value, in design column
    // order. The loop runs over row.size(), so the design must have at least that many columns.
    std::string line = "row ";
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (c != 0) line += '\t';
        const TValue& value = row[c];
        const TColumnType type = design.Columns[c].Type;
        // Boolean is tested before null, so a NULL Boolean prints "0" and never \N.
        if (type == TColumnType::Boolean) {
            line += !value.IsNull() && value.AsBool() ? "1" : "0";
        } else if (value.IsNull()) {
            line += "\\N";
        } else if (type == TColumnType::Double || type == TColumnType::Single) {
            // Both floating types print as hex of the eight bytes of a double in host byte order.
            // A Single is first narrowed to float and widened back, so 0.1 is compared as the bits
            // of 0.100000001490116... rather than those of the double 0.1.
            double number = value.AsDouble();
            if (type == TColumnType::Single) number = static_cast<float>(number);
            TBytes bits(8);
            std::memcpy(bits.data(), &number, 8);
            line += test::HexOf(bits);
        } else if (type == TColumnType::DateTime) {
            // Days since 1899-12-30 become Unix milliseconds: subtract 25,569 days, multiply by
            // 86,400,000 and round half up through floor(x + 0.5). For example, 25569.5 gives
            // 43200000.
            line += std::to_string(
                static_cast<long long>(std::floor((value.AsDouble() - 25569) * 86400000.0 + 0.5)));
        } else if (type == TColumnType::Currency) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.4f", value.AsDouble());
            line += buffer;
        } else if (type == TColumnType::Text || type == TColumnType::Memo) {
            line += Json(value.AsText());
        } else if (type == TColumnType::Guid) {
            const TByteSpan g = value.AsBytes();
            char buffer[40];
            std::snprintf(buffer, sizeof buffer,
                          "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11],
                          g[12], g[13], g[14], g[15]);
            line += buffer;
        } else if (type == TColumnType::Binary || type == TColumnType::OLE) {
            line += test::HexOf(value.AsBytes());
        } else {
            // The remaining types are integers and print in decimal.
            line += std::to_string(value.AsInt64());
        }
    }
    return line;
}

// For each sample table the reader prints a header line "table <name> <rows>", then one line per
// column, then one line per row. Only the header and the row lines are compared; the column lines
// are skipped by offset.
TEST(DatabaseWithRows, MdbReaderReadsExactlyTheRowsWeWrote) {
    if (!lyra::test::HaveMdbReader())
        GTEST_SKIP() << "Node.js or the mdb-reader package is missing (run tools/deps.sh)";
    const lyra::test::TTempDir folder;
    const auto path = SampleFile(folder);
    const TSample& sample = Sample();
    for (std::size_t t = 0; t < sample.Tables.size(); ++t) {
        const TTableDesign& design = sample.Tables[t];
        const auto lines = lyra::test::Lines(lyra::test::InspectWithMdbReader(path, {design.Name}));
        // ASSERT rather than EXPECT, so that the indexing below cannot run past the end of lines.
        ASSERT_EQ(lines.size(), 1 + design.Columns.size() + sample.Rows[t].size()) << design.Name;
        EXPECT_EQ(lines[0], "table " + design.Name + " " + std::to_string(sample.Rows[t].size()));
        for (std::size_t r = 0; r < sample.Rows[t].size(); ++r) {
            // Row r sits after the header and the column lines, at 1 + column count + r.
            ASSERT_EQ(lines[1 + design.Columns.size() + r],
                      MdbReaderLine(design, sample.Rows[t][r]))
                << design.Name << " row " << r;
        }
    }
}

// mdbtools prints text through UCS-2: a character beyond U+FFFF comes out as two question marks.
std::string AsMdbToolsSees(std::string_view text) {
    std::string out;
    for (const char16_t unit : Utf8ToUtf16(text)) {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += '?';
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// Same digits as HexOf, in upper case, as mdb-export prints binary data.
std::string UpperHex(TByteSpan bytes) {
    std::string hex = test::HexOf(bytes);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// An OLE Automation date as "YYYY-MM-DD HH:MM:SS".
std::string DateText(double date) {
    // The whole days are floored and the fraction is rounded to the nearest second.
    const auto days = static_cast<long long>(std::floor(date));
    const auto seconds =
        static_cast<long long>(std::llround((date - static_cast<double>(days)) * 86400.0));
    // Civil date from days since 1970-01-01 (days since 1899-12-30 less 25,569).
    long long z = days - 25569 + 719468;
    // A 400-year era is 146,097 days. For negative z, subtracting 146,096 first makes the division
    // round down instead of toward zero.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // yoe (0..399) discounts the leap days of the 4-, 100- and 400-year cycles. Years are counted
    // from March, so each leap day is the last day of its year.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The month index mp starts at 0 for March. Trace for date 25569.0: z = 719468, era = 4, doe =
    // 135080, yoe = 369, doy = 306, mp = 10, day = 1, month = 1, year = 1970, giving 1970-01-01.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February (mp 10 and 11) belong to the next civil year, hence the +1.
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month,
                  day, seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
}

// The line mdb-export prints for a row we wrote, with the options of MdbExportLines.
std::string MdbExportLine(const TTableDesign& design, const std::vector<TValue>& row) {
    // The expected line has no prefix and uses tab-separated fields, matching the -H and tab -d
    // options passed to mdb-export below.
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (c != 0) line += '\t';
        const TValue& value = row[c];
        const TColumnType type = design.Columns[c].Type;
        if (type == TColumnType::Boolean) {
            // As in MdbReaderLine, a NULL Boolean prints 0, never the null marker.
            line += !value.IsNull() && value.AsBool() ? "1" : "0";
            continue;
        }
        // mdbtools reads a zero-length text value as NULL.
        const bool empty = value.Kind() == TValueKind::Text && value.AsText().empty();
        if (value.IsNull() || empty) {
            // "~" is the null marker chosen by -0 '~' in the command.
            line += "~";
            continue;
        }
        char buffer[64];
        switch (type) {
            case TColumnType::Currency:
                std::snprintf(buffer, sizeof buffer, "%.4f", value.AsDouble());
                line += buffer;
                break;
            case TColumnType::Single:
            case TColumnType::Double:
                // %.16g gives 16 significant digits. A Single's value is printed after widening,
                // so the float nearest 0.1 prints as 0.1000000014901161.
                std::snprintf(buffer, sizeof buffer, "%.16g", value.AsDouble());
                line += buffer;
                break;
            case TColumnType::DateTime:
                // The quoted text follows the -D and -T formats given on the command line.
                line += "\"" + DateText(value.AsDouble()) + "\"";
                break;
            case TColumnType::Text:
            case TColumnType::Memo: {
                // Text is quoted. An inner quote is doubled, while backslash, tab, newline and
                // carriage return get backslash escapes.
                line += '"';
                for (const char ch : AsMdbToolsSees(value.AsText())) {
                    switch (ch) {
                        case '"':
                            line += "\"\"";
                            break;
                        case '\\':
                            line += "\\\\";
                            break;
                        case '\t':
                            line += "\\t";
                            break;
                        case '\n':
                            line += "\\n";
                            break;
                        case '\r':
                            line += "\\r";
                            break;
                        default:
                            line += ch;
                    }
                }
                line += '"';
                break;
            }
            case TColumnType::Binary: {
                // mdbtools hands a Binary value on as a C string: it ends at the first zero byte.
                const TByteSpan bytes = value.AsBytes();
                const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
                // seen counts the bytes before the first zero. For bytes AA 00 BB, seen is 1 and
                // the field is "AA". A value that starts with zero, or an empty one, prints the
                // null marker.
                const std::size_t seen = static_cast<std::size_t>(zero - bytes.begin());
                line += seen == 0 ? "~" : "\"" + UpperHex(bytes.first(seen)) + "\"";
                break;
            }
            case TColumnType::OLE:
                // OLE data prints in full, zero bytes included.
                line += "\"" + UpperHex(value.AsBytes()) + "\"";
                break;
            case TColumnType::Guid: {
                // mdbtools turns a GUID into its text form (without the hyphen after the fourth
                // group) and then hex-encodes that text.
                const TByteSpan g = value.AsBytes();
                // The braced text is 37 characters, well within the 64-byte buffer. Hex-encoding
                // it doubles it to 74 digits: the "{" alone becomes 7B.
                std::snprintf(
                    buffer, sizeof buffer,
                    "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X%02X%02X}", g[3],
                    g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                    g[13], g[14], g[15]);
                const std::string text = buffer;
                line +=
                    "\"" +
                    UpperHex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) +
                    "\"";
                break;
            }
            default:
                // Integer types print in decimal.
                line += std::to_string(value.AsInt64());
        }
    }
    return line;
}

TEST(DatabaseWithRows, MdbExportReadsExactlyTheRowsWeWrote) {
    if (!lyra::test::HaveProgram("mdb-export"))
        GTEST_SKIP() << "mdbtools is not installed (apt-get install mdbtools)";
    const lyra::test::TTempDir folder;
    const auto path = SampleFile(folder);
    const TSample& sample = Sample();
    for (std::size_t t = 0; t < sample.Tables.size(); ++t) {
        const TTableDesign& design = sample.Tables[t];
        // -H drops the header line, -d sets a tab delimiter through printf in the shell, -0 sets
        // "~" as null marker, -b hex prints binary as hex, and -D and -T set the date formats.
        // Path and table name are shell-quoted, so spaces in them are harmless.
        const lyra::test::TCommandResult result = lyra::test::RunCommand(
            "mdb-export -H -e -d \"$(printf '\\t')\" -0 '~' -b hex -D '%Y-%m-%d %H:%M:%S' -T "
            "'%Y-%m-%d %H:%M:%S' " +
            lyra::test::ShellQuote(PathToUtf8(path)) + " " + lyra::test::ShellQuote(design.Name));
        ASSERT_EQ(result.ExitCode, 0) << design.Name;
        const auto lines = lyra::test::Lines(result.Output);
        // With no header, there is exactly one output line per stored row, in stored order.
        ASSERT_EQ(lines.size(), sample.Rows[t].size()) << design.Name;
        for (std::size_t r = 0; r < lines.size(); ++r) {
            ASSERT_EQ(lines[r], MdbExportLine(design, sample.Rows[t][r]))
                << design.Name << " row " << r;
        }
    }
}

}  // namespace
}  // namespace lyra::jet
