// TJsonWriter: the JSON that `--json` prints, written as it goes: objects, arrays, strings,
// numbers, booleans and null, indented two spaces per level, with the commas and the layout
// handled here so that the callers only say what comes next. Strings are UTF-8 in and valid UTF-8
// out: quotes, backslashes and control characters are escaped (\n, \t, \u001b ...), and each byte
// of ill-formed UTF-8 becomes U+FFFD, so that names from a library or a file that another program
// wrote can never break the document or a terminal that shows it.
// Thread affinity: one thread per writer. Ownership: the stream must outlive the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lyra::cli {

class TJsonWriter {
public:
    explicit TJsonWriter(std::ostream& out) : FOut(out) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the object being written.
    TJsonWriter& Key(std::string_view name);

    void String(std::string_view utf8);
    void Number(std::int64_t value);
    void Bool(bool value);
    void Null();
    // A string, or null when there is none.
    void OptionalString(const std::optional<std::string>& utf8);

    // `Key(name)` then the value, for the common case of a member.
    void Member(std::string_view name, std::string_view utf8) { Key(name).String(utf8); }
    void Member(std::string_view name, const char* utf8) { Key(name).String(utf8); }
    void Member(std::string_view name, std::int64_t value) { Key(name).Number(value); }

    // Ends the document with a line feed (after the outermost value).
    void Finish();

private:
    // Before a value: the comma and the line break of an array element, nothing after a key.
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void Indent();

    std::ostream& FOut;
    // Per open container: whether it has a member or element yet.
    std::vector<bool> FHasItems;
    bool FAfterKey = false;
};

// `utf8` as a JSON string literal, quotes included (see TJsonWriter).
[[nodiscard]] std::string JsonQuoted(std::string_view utf8);

}  // namespace lyra::cli
