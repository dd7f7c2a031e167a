// Values and their text forms: conversions, exact decimals, dates, and the JSON the dump writes.
#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "storage/jet/Dump.h"
#include "storage/jet/TextCodec.h"
#include "storage/jet/Value.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// Conversions succeed only when the value survives them unchanged: a double becomes an integer
// only if it is whole and in range (42.0 yes, 42.5 no, 2^40 too big for 32 bits), while NULL, NaN
// and text are refused rather than read as zero or parsed.
TEST(Value, ConvertsOnlyWhatConvertsExactly) {
    EXPECT_EQ(TValue(std::int64_t{-5}).AsInt32(), -5);
    EXPECT_EQ(TValue(true).AsInt64(), 1);
    EXPECT_EQ(TValue(42.0).AsInt32(), 42);
    EXPECT_THROW((void)TValue(42.5).AsInt32(), EDatabaseError);  // no silent rounding
    EXPECT_THROW((void)TValue(std::int64_t{1} << 40).AsInt32(), EDatabaseError);
    EXPECT_THROW((void)TValue(std::nan("")).AsInt64(), EDatabaseError);
    EXPECT_THROW((void)TValue().AsInt32(), EDatabaseError);  // NULL
    EXPECT_THROW((void)TValue(std::string("12")).AsInt32(), EDatabaseError);
    // A date/time converts to its day count as a double, and a double back to a date/time with the
    // same day count, but a date/time never converts to an integer.
    EXPECT_EQ(TValue(TDateTime{2.5}).AsDouble(), 2.5);
    EXPECT_EQ(TValue(TDecimal{"-12.3400"}).AsDouble(), -12.34);
    EXPECT_THROW((void)TValue(TDateTime{2.5}).AsInt64(), EDatabaseError);
    EXPECT_EQ(TValue(3.0).AsDateTime().Days, 3.0);
    EXPECT_THROW((void)TValue(std::int64_t{3}).AsText(), EDatabaseError);
}

// Currency prints with four decimals, so 12345 reads 1.2345; the smallest int64 must print whole
// even though its magnitude has no positive int64.
TEST(Value, PrintsCurrencyAndNumericExactly) {
    EXPECT_EQ(FormatCurrency(0), "0.0000");
    EXPECT_EQ(FormatCurrency(12345), "1.2345");
    EXPECT_EQ(FormatCurrency(-5), "-0.0005");
    EXPECT_EQ(FormatCurrency(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808");
    // The four 32-bit words run from most to least significant: {0,0,1,0} is 1 × 2^32 =
    // 4294967296, and all words 0xFFFFFFFF give 2^128 − 1.
    EXPECT_EQ(FormatNumeric(false, {0, 0, 0, 5}, 2), "0.05");
    EXPECT_EQ(FormatNumeric(true, {0, 0, 0, 0}, 3), "0.000");  // no sign on zero
    EXPECT_EQ(FormatNumeric(true, {0, 0, 1, 0}, 0), "-4294967296");
    EXPECT_EQ(FormatNumeric(false, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0),
              "340282366920938463463374607431768211455");
}

TEST(Value, PrintsDatesAsTheDayCountMeansThem) {
    // Day 0 is 1899-12-30, and the fraction is the time of day: 2.75 is two days later at 0.75 ×
    // 24 = 18:00.
    EXPECT_EQ(FormatDateTime(0), "1899-12-30T00:00:00.000");
    EXPECT_EQ(FormatDateTime(2.75), "1900-01-01T18:00:00.000");
    // Before 1899-12-30 the fraction still counts forward from midnight.
    EXPECT_EQ(FormatDateTime(-1.25), "1899-12-29T06:00:00.000");
    // Seconds are rounded to the millisecond: 0.999 of a day is 86313.6 s, or 23:58:33.600, in the
    // last day this formatter accepts.
    EXPECT_EQ(FormatDateTime(44642.582789351852), "2022-03-22T13:59:13.000");
    EXPECT_EQ(FormatDateTime(-657434), "0100-01-01T00:00:00.000");
    EXPECT_EQ(FormatDateTime(2958465.999), "9999-12-31T23:58:33.600");
    // Day counts past year 9999, and NaN, give an empty string rather than a wrong date.
    EXPECT_EQ(FormatDateTime(3e6), "");
    EXPECT_EQ(FormatDateTime(std::nan("")), "");
}

// Captures what WriteJsonNumber writes for one value, so each check compares a whole string.
std::string Json(double value) {
    std::ostringstream out;
    WriteJsonNumber(out, value);
    return out.str();
}

// Plain notation is used between 1e-6 and 1e21, with exponents outside that range; each number
// gets the shortest digits that read back as the same double, which is why the float 0.1 widened
// to double shows 17 digits.
TEST(Json, PrintsNumbersAsEcmaScriptDoes) {
    EXPECT_EQ(Json(1), "1");
    EXPECT_EQ(Json(-0.5), "-0.5");
    EXPECT_EQ(Json(0.1), "0.1");
    EXPECT_EQ(Json(static_cast<double>(0.1F)), "0.10000000149011612");
    EXPECT_EQ(Json(1e21), "1e+21");
    EXPECT_EQ(Json(123456789012345680000.0), "123456789012345680000");
    EXPECT_EQ(Json(1.5e-7), "1.5e-7");
    EXPECT_EQ(Json(0.000001), "0.000001");
    EXPECT_EQ(Json(-2.5e-300), "-2.5e-300");
    EXPECT_EQ(Json(7976519922), "7976519922");
    // Negative zero keeps its sign, and NaN and the infinities are written as quoted strings
    // because JSON has no literal for them.
    EXPECT_EQ(Json(-0.0), "-0");
    EXPECT_EQ(Json(std::nan("")), "\"NaN\"");
    EXPECT_EQ(Json(-HUGE_VAL), "\"-Infinity\"");
}

TEST(Json, EscapesStringsAsJsonStringifyDoes) {
    std::ostringstream out;
    WriteJsonString(out, u"a\"\\\b\f\n\r\t\x01\x1f\x7f\u00e9\u6f22\U0001F600\xD800x");
    EXPECT_EQ(out.str(),
              "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80"
              "\\ud800x\"");
}

TEST(Text, DecodesCompressedUnicodeWithModeSwitches) {
    // FF FE marks compression: "ab", then two-byte units for U+4E2D, then back to "c".
    const std::uint8_t stored[] = {0xFF, 0xFE, 'a', 'b', 0x00, 0x2D, 0x4E, 0x00, 'c'};
    std::u16string text;
    DecodeStoredText(stored, text);
    EXPECT_EQ(text, u"ab\u4E2Dc");
    std::string utf8;
    DecodeStoredTextUtf8(stored, utf8);
    EXPECT_EQ(utf8,
              "ab\xE4\xB8\xAD"
              "c");
    // One byte per character all the way, beyond ASCII.
    utf8.clear();
    // In one-byte mode each byte is a character of its own, so 0xE9 decodes to U+00E9 and then to
    // two UTF-8 bytes.
    DecodeStoredTextUtf8(std::vector<std::uint8_t>{0xFF, 0xFE, 'c', 'a', 'f', 0xE9}, utf8);
    EXPECT_EQ(utf8, "caf\xC3\xA9");
    // Two bytes or fewer are plain UTF-16 even with the mark; an odd last byte is dropped.
    text.clear();
    DecodeStoredText(std::vector<std::uint8_t>{0xFF, 0xFE}, text);
    EXPECT_EQ(text, u"\uFEFF");
    text.clear();
    DecodeStoredText(std::vector<std::uint8_t>{'h', 0, 'i', 0, '!'}, text);
    EXPECT_EQ(text, u"hi");
    // An unpaired surrogate becomes U+FFFD in UTF-8.
    utf8.clear();
    DecodeStoredTextUtf8(std::vector<std::uint8_t>{0x00, 0xD8, 'x', 0}, utf8);
    EXPECT_EQ(utf8, "\xEF\xBF\xBDx");
    // Uncompressed UTF-16LE, all ASCII or not, short or past a word of eight bytes.
    const auto utf16le = [](std::u16string_view units, bool oddByte) {
        std::vector<std::uint8_t> bytes;
        for (const char16_t u : units) {
            bytes.push_back(static_cast<std::uint8_t>(u));
            bytes.push_back(static_cast<std::uint8_t>(u >> 8U));
        }
        if (oddByte) bytes.push_back('!');
        return bytes;
    };
    const struct {
        std::u16string Units;
        bool OddByte;
        std::string Utf8;
    } cases[] = {{u"hi", true, "hi"},
                 {u"plain lyrics, long enough", true, "plain lyrics, long enough"},
                 {u"plain lyricsé", false, "plain lyrics\xC3\xA9"},
                 {u"four中", false, "four\xE4\xB8\xAD"},
                 {u"eight!!\x7F\x80", false, "eight!!\x7F\xC2\x80"},
                 {std::u16string(u"nul\0x", 5), false, std::string("nul\0x", 5)}};
    for (const auto& c : cases) {
        utf8.clear();
        DecodeStoredTextUtf8(utf16le(c.Units, c.OddByte), utf8);
        EXPECT_EQ(utf8, c.Utf8);
    }
}

// Case is ignored beyond ASCII too, for Latin and Cyrillic letters, but a different letter that
// looks the same (a lower-case L for I) still makes a different name.
TEST(Text, ComparesNamesWithoutRegardToCase) {
    EXPECT_TRUE(SameName("PlaylistTrack", "playlisttrack"));
    EXPECT_TRUE(SameName("Ärger", "äRGER"));
    EXPECT_TRUE(SameName("Дом", "дОМ"));
    EXPECT_FALSE(SameName("Track", "Tracks"));
    EXPECT_FALSE(SameName("ID", "lD"));
}

}  // namespace
}  // namespace lyra::jet
