/*
 * Checks the UTF-8 and UTF-16 converters and IsValidUtf8. Text with characters of every encoded
 * length round-trips unchanged, while ill-formed input turns into U+FFFD and is reported invalid.
 */
#include "text/Unicode.h"

#include <gtest/gtest.h>

namespace lyra {
namespace {

TEST(Unicode, RoundTripsEveryPlane) {
    const std::string samples[] = {"", "AC/DC", "Beyoncé", "Ünïcødé", "简体中文", "emoji \xF0\x9F\x8E\xB5"};
    for (const std::string& sample : samples) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(sample)), sample);
        EXPECT_TRUE(IsValidUtf8(sample));
    }
    // A four-byte character becomes two UTF-16 units, a surrogate pair.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xB5"), std::u16string({0xD83C, 0xDFB5}));
}

TEST(Unicode, BadInputBecomesReplacementCharacters) {
    struct TCase {
        std::string Input;
        std::u16string Expected;
    };
    const TCase cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},            // a byte that starts nothing
        {"\xC3", u"\uFFFD"},                   // a sequence cut short
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // an overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.Input), c.Expected) << c.Input;
        EXPECT_FALSE(IsValidUtf8(c.Input)) << c.Input;
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lyra
