/*
 * Checks the index-key encoder and the General Legacy text collation against key bytes known in
 * advance. One test re-encodes a table of entries taken from real indexes through
 * TIndexKeyEncoder::AppendKey. Hand-picked cases pin down integer, floating, Yes/No, binary, GUID
 * and text keys in both sort directions. Small helpers turn hex into bytes and single values into
 * hex keys, so each case compares two strings. The collation tests also call CollationCodes
 * directly for each character class and for surrogate halves.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/PageWalker.h"
#include "storage/jet/Collation.h"
#include "storage/jet/IndexKey.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/Unicode.h"

namespace lyra::jet {
namespace {

// Parses each pair of hex digits into one byte; a trailing odd digit is ignored, since the loop
// needs both characters of a pair.
TBytes FromHex(std::string_view hex) {
    TBytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// A fresh encoder per call keeps state from carrying between cases; the key of one ascending or
// descending column is returned as lowercase hex.
std::string KeyOf(TColumnType type, const TValue& value, bool ascending = true) {
    TIndexKeyEncoder encoder;
    TBytes out;
    encoder.AppendColumn(out, {type, ascending, "T.C"}, value);
    return test::HexOf(out);
}

// Text keys go straight through AppendGeneralLegacyText without an encoder, so these cases test
// the collation alone.
std::string TextKey(std::u16string_view text, bool ascending = true) {
    TBytes out;
    AppendGeneralLegacyText(out, text, ascending);
    return test::HexOf(out);
}

// Empty fields between separators come back as empty strings, but a trailing separator adds no
// final empty part and an empty text gives no parts, as std::getline stops at end of stream.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// Every entry of every text index (and one descending integer index) found in the Access- and
// Jet-made fixtures, with the values of the row it points at; tools/extract-index-keys.py made the
// file. Our encoder must produce the very same key bytes.
TEST(IndexKey, MatchesEveryEntryOfTheRealIndexes) {
    std::ifstream in(lyra::test::SourceDir() / "tests/jet/data/index-keys.tsv");
    ASSERT_TRUE(in) << "tests/jet/data/index-keys.tsv is missing";
    std::string line;
    int checked = 0;
    int textChecked = 0;
    // Each line has five tab-separated fields: the first three only label a failure, field 3 holds
    // the column values and field 4 the expected key in hex.
    while (std::getline(in, line)) {
        const auto fields = Split(line, '\t');
        ASSERT_EQ(fields.size(), 5U) << line;
        std::vector<TIndexKeyColumn> columns;
        std::vector<TValue> values;
        // The reserves stop texts and raw from reallocating while values may still refer into
        // them, as long as an entry has at most ten columns.
        std::vector<std::string> texts;  // keeps the UTF-8 alive for the values
        std::vector<TBytes> raw;
        texts.reserve(10);
        raw.reserve(10);
        // Field 3 is a '|'-separated list of type:direction:value triples, with the type in hex,
        // "a" for ascending and the value as hex bytes or the word null.
        for (const std::string& part : Split(fields[3], '|')) {
            const auto pieces = Split(part, ':');
            ASSERT_EQ(pieces.size(), 3U) << line;
            const auto type = static_cast<TColumnType>(std::stoi(pieces[0], nullptr, 16));
            columns.push_back({type, pieces[1] == "a", "fixture"});
            const std::string& value = pieces[2];
            // Yes/No values are written as 0 or 1 rather than hex, and are handled before the null
            // case, so a Yes/No column never yields a null TValue here.
            if (type == TColumnType::Boolean) {
                values.push_back(TValue::Boolean(value == "1"));
                continue;
            }
            if (value == "null") {
                values.emplace_back();
                continue;
            }
            raw.push_back(FromHex(value));
            const TBytes& bytes = raw.back();
            switch (type) {
                case TColumnType::Text: {
                    std::u16string text;
                    // Text is stored as UTF-16LE, low byte first: bytes 41 00 give U+0041.
                    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8U)));
                    }
                    texts.push_back(Utf16ToUtf8(text));
                    values.push_back(TValue::Text(texts.back()));
                    ++textChecked;
                    break;
                }
                case TColumnType::Long:
                    // Each number is rebuilt from its bytes as stored in the row, then widened
                    // into a 64-bit TValue.
                    values.push_back(TValue::Integer(TByteReader(bytes, "", 0).I32(0)));
                    break;
                case TColumnType::Integer:
                    values.push_back(TValue::Integer(TByteReader(bytes, "", 0).I16(0)));
                    break;
                case TColumnType::Byte:
                    values.push_back(TValue::Integer(bytes[0]));
                    break;
                case TColumnType::Double:
                // Date/Time is carried as its raw double, just like Double.
                case TColumnType::DateTime:
                    values.push_back(TValue::Real(TByteReader(bytes, "", 0).F64(0)));
                    break;
                // Any other type in the data file fails the test instead of being skipped
                // silently.
                default:
                    FAIL() << "type not covered by the test: " << line;
            }
        }
        // All columns of an entry go into one key, so the joining of column keys is checked too.
        TIndexKeyEncoder encoder;
        TBytes key;
        encoder.AppendKey(key, columns, values);
        EXPECT_EQ(test::HexOf(key), fields[4]) << fields[0] << " table " << fields[1] << " index "
                                               << fields[2] << " values " << fields[3];
        ++checked;
    }
    // Lower bounds keep a truncated or empty data file from passing with nothing compared.
    EXPECT_GT(checked, 700);
    EXPECT_GT(textChecked, 200);
}

// An ascending key is a 7f flag byte followed by the big-endian value with its top bit flipped; a
// descending key inverts every byte, the flag included. For Long 1, 00000001 becomes 80000001,
// giving 7f80000001, and inverting that gives 807ffffffe.
TEST(IndexKey, IntegersAreBigEndianWithTheSignBitFlipped) {
    struct TCase {
        TColumnType Type;
        std::int64_t Value;
        const char* Ascending;
        const char* Descending;
    };
    const TCase cases[] = {
        {TColumnType::Long, 1, "7f80000001", "807ffffffe"},
        {TColumnType::Long, -1, "7f7fffffff", "8080000000"},
        {TColumnType::Long, 0x0F000000, "7f8f000000", "8070ffffff"},
        {TColumnType::Integer, -2, "7f7ffe", "808001"},
        {TColumnType::Byte, 200, "7fc8", "8037"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(KeyOf(c.Type, TValue::Integer(c.Value)), c.Ascending) << c.Value;
        EXPECT_EQ(KeyOf(c.Type, TValue::Integer(c.Value), false), c.Descending) << c.Value;
    }
    // A null is the flag byte alone: 00 ascending and ff descending. It sorts before every value
    // (7f…) ascending and after every value (80…) descending.
    EXPECT_EQ(KeyOf(TColumnType::Long, TValue()), "00");
    EXPECT_EQ(KeyOf(TColumnType::Long, TValue(), false), "ff");
    // Currency is keyed as a scaled eight-byte integer: 1.5 becomes 15000, hex 3a98.
    EXPECT_EQ(KeyOf(TColumnType::Currency, TValue::Real(1.5)), "7f8000000000003a98");
}

// Keys of numbers must sort like the numbers, in both directions: that is all readers rely on.
TEST(IndexKey, NumberKeysSortLikeTheNumbers) {
    // Extremes, both signs, tiny magnitudes and a fraction exercise the sign and exponent
    // handling; the infinities bound the list.
    const double numbers[] = {-std::numeric_limits<double>::infinity(),
                              -1e300,
                              -2.5,
                              -1,
                              -1e-300,
                              0,
                              1e-300,
                              0.5,
                              1,
                              36526.75,
                              1e300,
                              std::numeric_limits<double>::infinity()};
    for (const TColumnType type :
         {TColumnType::Double, TColumnType::DateTime, TColumnType::Single}) {
        std::vector<std::string> ascending;
        std::vector<std::string> descending;
        for (const double number : numbers) {
            // A float would turn these out-of-range finite magnitudes into infinity or zero, which
            // would tie with their neighbours, so Single skips them; zero and the infinities stay.
            if (type == TColumnType::Single && std::isfinite(number) && std::fabs(number) > 1e30)
                continue;
            if (type == TColumnType::Single && number != 0 && std::fabs(number) < 1e-30) continue;
            ascending.push_back(KeyOf(type, TValue::Real(number)));
            descending.push_back(KeyOf(type, TValue::Real(number), false));
        }
        EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end())) << ColumnTypeName(type);
        // Descending keys must sort in reverse, checked by walking the list from its end.
        EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend())) << ColumnTypeName(type);
        // No two ascending keys may be equal, so the order is strict.
        EXPECT_EQ(std::adjacent_find(ascending.begin(), ascending.end()), ascending.end());
    }
    // 1.0 is 3ff0000000000000 in IEEE 754; a positive number gets its sign bit set, giving bff0….
    // -1 is bff0000000000000, and a negative number has every bit inverted, giving
    // 400fffffffffffff.
    EXPECT_EQ(KeyOf(TColumnType::Double, TValue::Real(1)), "7fbff0000000000000");
    EXPECT_EQ(KeyOf(TColumnType::Double, TValue::Real(-1)), "7f400fffffffffffff");
}

TEST(IndexKey, YesNoIsNeverNullAndYesSortsFirst) {
    // The value byte is 00 for Yes and ff for No or null, always after a 7f flag; descending
    // inverts both bytes, so Yes becomes 80ff.
    EXPECT_EQ(KeyOf(TColumnType::Boolean, TValue::Boolean(true)), "7f00");
    EXPECT_EQ(KeyOf(TColumnType::Boolean, TValue::Boolean(false)), "7fff");
    EXPECT_EQ(KeyOf(TColumnType::Boolean, TValue()), "7fff");
    EXPECT_EQ(KeyOf(TColumnType::Boolean, TValue::Boolean(true), false), "80ff");
}

TEST(IndexKey, BinaryAndGuidGoInGroupsOfEight) {
    const std::uint8_t ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(KeyOf(TColumnType::Binary, TValue::Bytes(ten)),
              "7f"
              "010203040506070809"
              "090a00000000000002");
    // Descending inverts the data bytes and the final count (02 becomes fd), but the 09 after a
    // full group stays as it is.
    EXPECT_EQ(KeyOf(TColumnType::Binary, TValue::Bytes(ten), false),
              "80"
              "fefdfcfbfaf9f8f709"
              "f6f5fffffffffffffd");
    // {04030201-0605-0807-090A-0B0C0D0E0F10} as stored: the key holds it in written order.
    const std::uint8_t guid[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Sixteen bytes fill two groups, so the last count is 08; the first group holds the reordered
    // first eight bytes.
    EXPECT_EQ(KeyOf(TColumnType::Guid, TValue::Bytes(guid)),
              "7f"
              "040302010605080709"
              "090a0b0c0d0e0f1008");
}

TEST(IndexKey, RefusesValuesThatDoNotSuitTheColumn) {
    // A text for an integer column and integers out of the column's range (2^40 for Long, -1 for
    // Byte) are data errors. An OLE column cannot be keyed at all and raises ENotSupported
    // instead.
    EXPECT_THROW((void)KeyOf(TColumnType::Long, TValue::Text("12")), EDatabaseError);
    EXPECT_THROW((void)KeyOf(TColumnType::Long, TValue::Integer(1LL << 40)), EDatabaseError);
    EXPECT_THROW((void)KeyOf(TColumnType::Byte, TValue::Integer(-1)), EDatabaseError);
    EXPECT_THROW((void)KeyOf(TColumnType::OLE, TValue::Integer(1)), ENotSupported);
}

TEST(Collation, TextKeysFollowTheGeneralLegacyOrder) {
    struct TCase {
        std::u16string Text;
        const char* Key;
    };
    // Every key ends in 00. Plain text gives its codes followed by 01 00, while accents and
    // unprintable characters add sections before the final 00.
    const TCase cases[] = {
        {u"Abc", "4a4c4d0100"},
        {u"abc", "4a4c4d0100"},     // case does not count
        {u"Abc   ", "4a4c4d0100"},  // trailing spaces do not count
        {u"", "0100"},
        {u"\u00fcmlaut", "6f605e4a6f6d011300"},
        {u"It's", "596d6b01010101800f068000"},  // an apostrophe is unprintable
        {u"A-ha",
         "4a574a0101010180"
         "0b068200"},                            // so is a hyphen
        {u"\u00e9t\u00e9", "516d51010e020e00"},  // extra codes with a placeholder between
        {std::u16string(u"\0x", 2), "750100"},   // U+0000 is ignored
    };
    for (const TCase& c : cases) EXPECT_EQ(TextKey(c.Text), c.Key) << Utf16ToUtf8(c.Text);
}

TEST(Collation, DescendingTextKeysAreInvertedWithTheEndMarkers) {
    // Inverting the ascending key 4a4c4d0100 byte by byte gives b5b3b2feff, and a 00 is appended
    // after it.
    EXPECT_EQ(TextKey(u"Abc", false), "b5b3b2feff00");
}

TEST(Collation, OnlyTheFirst255CharactersCount) {
    const std::u16string longer(300, u'a');
    const std::u16string cut(255, u'a');
    // 300 'a's give the same key as 255, while 254 give a different one, so the cut falls exactly
    // at 255 UTF-16 code units.
    EXPECT_EQ(TextKey(longer), TextKey(cut));
    EXPECT_NE(TextKey(cut), TextKey(std::u16string(254, u'a')));
}

// Surrogate halves: high ones take their code unit minus 10238, low ones an offset that depends on
// their place in the block of 1024; both add the extra code 3F.
TEST(Collation, SurrogatePairsHaveComputedCodes) {
    const TCollationCodes high = CollationCodes(0xD83D);
    EXPECT_EQ(high.Class, TCollationClass::Surrogate);
    EXPECT_EQ(high.InlineLength, 2);
    EXPECT_EQ((high.Inline[0] << 8U) | high.Inline[1], 0xD83D - 10238);
    // Only the low byte is checked for 0xDC00 - 9992.
    EXPECT_EQ(CollationCodes(0xDC00).Inline[1], (0xDC00 - 9992) & 0xFF);
    // 0xDE00 - 9988 is 0xB6FC; together with 0xD83D - 10238 = 0xB03F, these are the b03f b6fc that
    // open the key of U+1F600.
    EXPECT_EQ((CollationCodes(0xDE00).Inline[0] << 8U) | CollationCodes(0xDE00).Inline[1],
              0xDE00 - 9988);
    // U+1F600: D83D DE00; two inline codes, then two extra codes 3F.
    EXPECT_EQ(TextKey(u"\U0001F600"),
              "b03fb6fc01"
              "3f3f00");
}

TEST(Collation, TableCoversEveryClass) {
    // One character is probed for each class CollationCodes reports.
    EXPECT_EQ(CollationCodes(u'a').Class, TCollationClass::Simple);
    EXPECT_EQ(CollationCodes(0x00E9).Class, TCollationClass::International);
    EXPECT_EQ(CollationCodes(u'-').Class, TCollationClass::Unprintable);
    EXPECT_EQ(CollationCodes(0).Class, TCollationClass::Ignored);
    EXPECT_EQ(CollationCodes(0x0300).Class, TCollationClass::Modifier);
    EXPECT_EQ(CollationCodes(0x3058).Class, TCollationClass::InternationalFlag);  // hiragana "ji"
    // Runs with a step: consecutive CJK ideographs get consecutive codes.
    const TCollationCodes first = CollationCodes(0x4E00);
    const TCollationCodes second = CollationCodes(0x4E01);
    // Equal lengths make the hex comparison a comparison of codes alone.
    ASSERT_EQ(first.InlineLength, second.InlineLength);
    EXPECT_NE(test::HexOf({first.Inline, first.InlineLength}),
              test::HexOf({second.Inline, second.InlineLength}));
}

}  // namespace
}  // namespace lyra::jet
