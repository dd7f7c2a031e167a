// A strict JSON reader for the tests of `--json`: what the program prints is parsed back and its
// fields are checked, rather than compared as text. It refuses what RFC 8259 refuses (raw control
// characters in strings, bad escapes, trailing commas, anything after the document).
// Thread affinity: any; values only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lyra::test {

struct TJson {
    enum class TKind { Null, Bool, Number, String, Array, Object } Kind = TKind::Null;
    bool Bool = false;
    double Number = 0;
    std::string Text;          // the string (UTF-8), or the number as written
    std::vector<TJson> Items;  // an array's elements
    std::vector<std::pair<std::string, TJson>> Members;  // an object's members, in order

    [[nodiscard]] bool IsNull() const noexcept { return Kind == TKind::Null; }
    // The member `key` of an object; throws std::runtime_error when there is none.
    [[nodiscard]] const TJson& operator[](std::string_view key) const;
    // Element `index` of an array; throws std::runtime_error when out of range.
    [[nodiscard]] const TJson& operator[](std::size_t index) const;
    [[nodiscard]] bool Has(std::string_view key) const noexcept;
    [[nodiscard]] std::size_t Size() const noexcept;
    // The member's string, or its number as a whole number (throws for another kind).
    [[nodiscard]] const std::string& Str() const;
    [[nodiscard]] long long Int() const;
};

// Parses a whole JSON document (whitespace around it allowed). Throws std::runtime_error saying
// what is wrong and where.
[[nodiscard]] TJson ParseJson(std::string_view text);

}  // namespace lyra::test
