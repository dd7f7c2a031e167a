// The JSON that --json prints: every string survives the trip through a strict reader exactly
// (or with U+FFFD for bytes that are not UTF-8), and no control character reaches the output.
#include <sstream>

#include <gtest/gtest.h>

#include "JsonParse.h"
#include "cli/JsonWriter.h"

namespace lyra {
namespace {

using cli::JsonQuoted;
using cli::TJsonWriter;
using test::ParseJson;

// Each quoted string must contain no C0 control byte or DEL, must not contain U+009B in raw form,
// and must read back through the strict parser as ReadBack.
TEST(JsonWriter, StringsReadBackAsWrittenAndCarryNoControlCharacters) {
    struct TCase {
        std::string Text;
        std::string ReadBack;
    };
    const TCase cases[] = {
        {"", ""},
        {"Plain name", "Plain name"},
        {"say \"hi\" \\ back/slash", "say \"hi\" \\ back/slash"},
        {"tab\tline\nreturn\rbell\x07"
         "esc\x1b]0;title\x07",
         "tab\tline\nreturn\rbell\x07"
         "esc\x1b]0;title\x07"},
        {"del\x7f c1\u009b", "del\x7f c1\u009b"},
        {"Chansons fran\u00e7aises, \u4e2d\u6587, \U0001F3B5",
         "Chansons fran\u00e7aises, \u4e2d\u6587, \U0001F3B5"},
        {"bad \xff\xfe utf-8 \xe4\xb8", "bad \ufffd\ufffd utf-8 \ufffd\ufffd"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.ReadBack);
        const std::string quoted = JsonQuoted(test.Text);
        // The bytes are checked one by one because a control character escaped by the writer is
        // harmless, while a raw one would corrupt a terminal.
        for (const char c : quoted) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << quoted;
        }
        EXPECT_EQ(quoted.find("\u009b"), std::string::npos) << quoted;
        EXPECT_EQ(ParseJson(quoted).Str(), test.ReadBack) << quoted;
    }
    // A NUL inside a name is a character like any other.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(ParseJson(JsonQuoted(withNul)).Str(), withNul);
}

TEST(JsonWriter, NestsObjectsAndArraysWithTheirCommas) {
    std::ostringstream out;
    TJsonWriter json(out);
    json.BeginObject();
    json.Member("name", "x");
    json.Key("empty").BeginArray();
    json.EndArray();
    json.Key("none").BeginObject();
    json.EndObject();
    json.Key("list").BeginArray();
    json.Number(-3);
    json.Bool(true);
    json.Null();
    json.BeginObject();
    // The number is checked through Text, the digits as written, so the comparison does not go
    // through the double in Number.
    json.Member("n", std::int64_t{9'007'199'254'740'000});
    json.EndObject();
    json.EndArray();
    json.Key("maybe").OptionalString(std::nullopt);
    json.EndObject();
    json.Finish();
    // Finish must end the output with a newline; the parser then skips it as trailing whitespace.
    ASSERT_EQ(out.str().back(), '\n');
    const test::TJson parsed = ParseJson(out.str());
    EXPECT_EQ(parsed["name"].Str(), "x");
    // Size covers objects as well as arrays: here it counts Members for "none" and Items for
    // "empty".
    EXPECT_EQ(parsed["empty"].Size(), 0u);
    EXPECT_EQ(parsed["none"].Size(), 0u);
    ASSERT_EQ(parsed["list"].Size(), 4u);
    EXPECT_EQ(parsed["list"][0].Int(), -3);
    EXPECT_TRUE(parsed["list"][1].Bool);
    EXPECT_TRUE(parsed["list"][2].IsNull());
    EXPECT_EQ(parsed["list"][3]["n"].Text, "9007199254740000");
    EXPECT_TRUE(parsed["maybe"].IsNull());

    // An empty document of each kind.
    std::ostringstream array;
    TJsonWriter empty(array);
    empty.BeginArray();
    empty.EndArray();
    empty.Finish();
    // The exact text is compared: no spaces inside the empty array, and only the newline from
    // Finish.
    EXPECT_EQ(array.str(), "[]\n");
}

TEST(JsonWriter, TheTestsReaderRefusesWhatIsNotJson) {
    // Each of these inputs fails in a different reader step, from the empty-input digit check to
    // the unpaired surrogate and the truncated word.
    for (const char* text : {"", "[1,]", "{\"a\" 1}", "\"raw\ttab\"", "\"\\x41\"", "[1] x",
                             "\"\\ud800\"", "01", "{\"a\":1,}", "nul"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)ParseJson(text), std::runtime_error);
    }
}

}  // namespace
}  // namespace lyra
