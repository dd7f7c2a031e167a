/*
 * Reads JSON text into TJson trees with a recursive-descent parser, and implements TJson's
 * accessors. TParser keeps one cursor, FAt, over a borrowed view of the text. Each reader method
 * starts at the cursor, consumes exactly its construct and leaves FAt just past it, calling Space
 * itself wherever whitespace may appear. Value dispatches on the next byte and recurses for arrays
 * and objects, so nesting depth is bounded only by the stack. Every error throws
 * std::runtime_error carrying the cursor's byte offset, and ParseJson builds a fresh parser for
 * each call, so no state carries over between documents.
 */
#include "JsonParse.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace lyra::test {

namespace {

class TParser {
public:
    // Only the view is kept, so the text must outlive the parse; strings in the result are copied
    // out of it.
    explicit TParser(std::string_view text) : FText(text) {}

    // A whole document is one value with only whitespace after it. For "01", Value reads the
    // number 0, and the '1' that is left then fails here as text after the document.
    TJson Document() {
        TJson value = Value();
        Space();
        if (FAt != FText.size()) Fail("text after the document");
        return value;
    }

private:
    // The offset is FAt at the moment of failure, which is often just past the bytes already
    // consumed rather than at their start.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(FAt));
    }
    void Space() {
        while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\n' ||
                                      FText[FAt] == '\r' || FText[FAt] == '\t')) {
            ++FAt;
        }
    }
    // Returning '\0' at the end lets every caller test the next byte without its own bounds check;
    // no comparison in the parser matches it.
    char Peek() const { return FAt < FText.size() ? FText[FAt] : '\0'; }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++FAt;
    }
    void Word(std::string_view word) {
        // substr clamps at the end of the text, so a truncated word such as "nul" compares unequal
        // and fails rather than reading past the end.
        if (FText.substr(FAt, word.size()) != word) Fail("unknown word");
        FAt += word.size();
    }

    TJson Value() {
        Space();
        TJson value;
        // Any byte that starts no other kind falls to Number, so empty input or a stray letter is
        // reported as a number without digits.
        switch (Peek()) {
            case '{':
                value.Kind = TJson::TKind::Object;
                ++FAt;
                Space();
                if (Peek() == '}') {
                    ++FAt;
                    return value;
                }
                for (;;) {
                    Space();
                    // Keys must be strings, so a trailing comma as in {"a":1,} fails here, in
                    // String's Expect('"').
                    std::string key = String();
                    Space();
                    Expect(':');
                    // Duplicate keys are all kept in order; operator[] finds only the first of
                    // them.
                    value.Members.emplace_back(std::move(key), Value());
                    Space();
                    if (Peek() == ',') {
                        ++FAt;
                        continue;
                    }
                    Expect('}');
                    return value;
                }
            case '[':
                value.Kind = TJson::TKind::Array;
                ++FAt;
                Space();
                if (Peek() == ']') {
                    ++FAt;
                    return value;
                }
                for (;;) {
                    // After a trailing comma, as in [1,], this Value meets ']' and fails as a
                    // number without digits.
                    value.Items.push_back(Value());
                    Space();
                    if (Peek() == ',') {
                        ++FAt;
                        continue;
                    }
                    Expect(']');
                    return value;
                }
            case '"':
                value.Kind = TJson::TKind::String;
                value.Text = String();
                return value;
            case 't':
                Word("true");
                value.Kind = TJson::TKind::Bool;
                value.Bool = true;
                return value;
            case 'f':
                Word("false");
                value.Kind = TJson::TKind::Bool;
                // Bool keeps its default false, and the 'n' case below returns the default Null
                // kind untouched.
                return value;
            case 'n':
                Word("null");
                return value;
            default:
                return Number();
        }
    }

    TJson Number() {
        const std::size_t start = FAt;
        if (Peek() == '-') ++FAt;
        // Each digit run must be non-empty; this lambda checks that for the integer part, the
        // fraction and the exponent.
        const auto digits = [this] {
            const std::size_t from = FAt;
            while (Peek() >= '0' && Peek() <= '9') ++FAt;
            if (FAt == from) Fail("a number without digits");
        };
        // A leading zero stands alone as the integer part, so in "01" the number ends after the 0.
        if (Peek() == '0') {
            ++FAt;
        } else {
            digits();
        }
        if (Peek() == '.') {
            ++FAt;
            digits();
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++FAt;
            if (Peek() == '+' || Peek() == '-') ++FAt;
            digits();
        }
        TJson value;
        value.Kind = TJson::TKind::Number;
        // Text keeps the digits exactly as written, so callers can compare large integers without
        // going through the double.
        value.Text = std::string(FText.substr(start, FAt - start));
        value.Number = std::strtod(value.Text.c_str(), nullptr);
        return value;
    }

    unsigned Hex4() {
        // The length is checked before the loop so that FText is never indexed past its end.
        if (FAt + 4 > FText.size()) Fail("a short \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = FText[FAt++];
            value <<= 4U;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                Fail("a bad \\u escape");
            }
        }
        return value;
    }

    // Encodes one code point as UTF-8. For example, U+00E7 becomes 0xC0|(0xE7>>6) = 0xC3 followed
    // by 0x80|(0xE7&0x3F) = 0xA7.
    static void Append(std::string& out, char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6U)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12U)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18U)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6U) & 0x3FU)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
        }
    }

    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (FAt >= FText.size()) Fail("an unterminated string");
            const char c = FText[FAt++];
            if (c == '"') return out;
            // Bytes of 0x80 and above are not checked and are copied through unchanged, so invalid
            // UTF-8 reaches Text as it is.
            if (static_cast<unsigned char>(c) < 0x20) Fail("a raw control character in a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            const char escape = FAt < FText.size() ? FText[FAt++] : '\0';
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(escape);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    char32_t code = Hex4();
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (FText.substr(FAt, 2) != "\\u") Fail("an unpaired surrogate");
                        FAt += 2;
                        const unsigned low = Hex4();
                        if (low < 0xDC00 || low > 0xDFFF) Fail("an unpaired surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10U) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        Fail("an unpaired surrogate");
                    }
                    Append(out, code);
                    break;
                }
                default:
                    Fail("a bad escape");
            }
        }
    }

    std::string_view FText;
    std::size_t FAt = 0;
};

}  // namespace

const TJson& TJson::operator[](std::string_view key) const {
    if (Kind != TKind::Object)
        throw std::runtime_error("JSON: not an object, no '" + std::string(key) + "'");
    for (const auto& [name, value] : Members) {
        if (name == key) return value;
    }
    throw std::runtime_error("JSON: no member '" + std::string(key) + "'");
}

const TJson& TJson::operator[](std::size_t index) const {
    // An index given to a non-array is reported in the same way as an out-of-range index.
    if (Kind != TKind::Array || index >= Items.size()) {
        throw std::runtime_error("JSON: no element " + std::to_string(index));
    }
    return Items[index];
}

bool TJson::Has(std::string_view key) const noexcept {
    // Kind is not checked here; for a non-object, Members is empty unless it was filled by hand,
    // so the result is false.
    for (const auto& member : Members) {
        if (member.first == key) return true;
    }
    return false;
}

std::size_t TJson::Size() const noexcept {
    // Every kind other than Array reports the member count, which is 0 for scalars built by the
    // parser.
    return Kind == TKind::Array ? Items.size() : Members.size();
}

const std::string& TJson::Str() const {
    if (Kind != TKind::String) throw std::runtime_error("JSON: not a string");
    return Text;
}

long long TJson::Int() const {
    // Only values with no fractional part pass; the cast to long long is not range-checked.
    if (Kind != TKind::Number || std::floor(Number) != Number) {
        throw std::runtime_error("JSON: not a whole number: " + Text);
    }
    return static_cast<long long>(Number);
}

TJson ParseJson(std::string_view text) { return TParser(text).Document(); }

}  // namespace lyra::test
