// A streaming reader and writer of Apple XML property lists, for Library XML files of any size: the
// reader walks the text without building a tree and the writer appends to one string, so a library
// of a hundred thousand tracks loads and saves without a document's worth of nodes in memory.
// The reader accepts the XML that property lists use: elements without attributes (the root's are
// skipped), character and entity references, comments, processing instructions, a document type
// declaration and CDATA sections.
// Thread affinity: one thread per object. Ownership: the reader borrows its text, which must
// outlive it; the writer owns its output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lyra::standin {

class TPlistReader {
public:
    // `name` names the source in errors.
    TPlistReader(std::string_view text, std::string name);

    // A tag: <Name>, </Name> or <Name/>; Offset is where its '<' is.
    struct TTag {
        std::string_view Name;
        bool Closing = false;
        bool Empty = false;
        std::size_t Offset = 0;
    };

    // The next tag, passing over white space, comments, processing instructions and the document
    // type. Text other than white space between tags is an error. Throws ELyraError at the end of
    // the text.
    TTag NextTag();
    // The text of the element opened by `open` up to its closing tag, with references replaced
    // (empty for <Name/>). Valid until the next call. An element inside it is an error.
    std::string_view Text(const TTag& open);
    // Whether `view` lies in the text being read (rather than in the reader's scratch string).
    [[nodiscard]] bool InText(std::string_view view) const noexcept {
        return view.data() >= FText.data() &&
               view.data() + view.size() <= FText.data() + FText.size();
    }
    // Passes over the element opened by `open` with everything inside it, and gives its XML as it
    // stands in the text.
    std::string_view Skip(const TTag& open);
    // Throws ELyraError naming the source, `offset` and `what`.
    [[noreturn]] void Error(std::size_t offset, const std::string& what) const;

private:
    std::size_t ScanTo(std::string_view what, std::size_t from) const;

    std::string_view FText;
    std::string FName;
    std::size_t FPos = 0;
    std::string FScratch;
};

// Appends `text` to `out` as XML character data, with '&', '<' and '>' as the application writes
// them (&#38; &#60; &#62;) and control characters that XML cannot hold as U+FFFD.
void AppendEscaped(std::string& out, std::string_view text);

class TPlistWriter {
public:
    // Where the text goes as it is written, in pieces of about a megabyte; with none, Finish gives
    // the whole document.
    using TSink = std::function<void(std::string_view piece)>;

    // Starts the document: declaration, document type and <plist version="1.0">.
    explicit TPlistWriter(TSink sink = nullptr);

    // <Name> and </Name> on lines of their own at the current depth.
    void Open(std::string_view name);
    void Close(std::string_view name);
    // <key>Key</key> followed by a value on the same line.
    void String(std::string_view key, std::string_view value);
    void Integer(std::string_view key, std::int64_t value);
    void Bool(std::string_view key, bool value);
    void Date(std::string_view key, std::string_view isoText);
    // <key>Key</key> then `valueXml` as it is (XML kept from a file that was read).
    void Raw(std::string_view key, std::string_view valueXml);
    // <key>Key</key> alone on its line, before Open of a container.
    void Key(std::string_view key);
    // Ends the document and gives it (what was not handed to the sink).
    [[nodiscard]] std::string Finish();

private:
    void Flush();
    void Indent();
    void KeyPrefix(std::string_view key);
    void Escaped(std::string_view text);

    TSink FSink;
    std::string FOut;
    int FDepth = 0;
};

}  // namespace lyra::standin
