/*
 * Writes JSON straight to a stream without keeping the document in memory. FHasItems is a stack
 * with one flag per open container: the flag tells whether the next item needs a comma, and the
 * stack's height gives the indent. Key writes the separator and the name, then sets FAfterKey, so
 * the value that follows goes right after ": " with no comma or line break. Inside objects, calls
 * must therefore alternate between Key and a value, and each Begin must be matched by its End.
 */
#include "cli/JsonWriter.h"

#include <cstdio>

#include "text/Unicode.h"

namespace lyra::cli {

std::string JsonQuoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    // NextCodePoint advances pos, so the loop moves by whole code points rather than by bytes.
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = NextCodePoint(utf8, pos);
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                // C0, DEL and C1 controls escaped: valid JSON either way, but a terminal that shows
                // the document must not obey them.
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    AppendUtf8(out, c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// The depth is the stack height: 2 spaces inside one container and 4 inside two.
void TJsonWriter::Indent() { FOut << '\n' << std::string(2 * FHasItems.size(), ' '); }

void TJsonWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    // With no container open, the value is the whole document, so no comma or indent is written.
    if (FHasItems.empty()) return;  // the document's own value
    if (FHasItems.back()) FOut << ',';
    FHasItems.back() = true;
    Indent();
}

void TJsonWriter::Open(char bracket) {
    BeforeValue();
    FOut << bracket;
    FHasItems.push_back(false);
}

void TJsonWriter::Close(char bracket) {
    const bool hadItems = FHasItems.back();
    FHasItems.pop_back();
    // An empty container closes on the same line, as [] or {}. Otherwise the bracket goes on its
    // own line at the parent's depth, because the stack has already been popped.
    if (hadItems) Indent();
    FOut << bracket;
}

void TJsonWriter::BeginObject() { Open('{'); }
void TJsonWriter::EndObject() { Close('}'); }
void TJsonWriter::BeginArray() { Open('['); }
void TJsonWriter::EndArray() { Close(']'); }

TJsonWriter& TJsonWriter::Key(std::string_view name) {
    // Key reads back(), so a container must be open. It writes its own comma and indent, which is
    // why BeforeValue skips both once FAfterKey is set.
    if (FHasItems.back()) FOut << ',';
    FHasItems.back() = true;
    Indent();
    // The name is quoted like any string, so odd characters in a key are escaped too.
    FOut << JsonQuoted(name) << ": ";
    FAfterKey = true;
    return *this;
}

void TJsonWriter::String(std::string_view utf8) {
    BeforeValue();
    FOut << JsonQuoted(utf8);
}

void TJsonWriter::Number(std::int64_t value) {
    BeforeValue();
    FOut << value;
}

void TJsonWriter::Bool(bool value) {
    BeforeValue();
    FOut << (value ? "true" : "false");
}

void TJsonWriter::Null() {
    BeforeValue();
    FOut << "null";
}

void TJsonWriter::OptionalString(const std::optional<std::string>& utf8) {
    if (utf8) {
        String(*utf8);
    } else {
        Null();
    }
}

void TJsonWriter::Finish() { FOut << '\n'; }

}  // namespace lyra::cli
