#include "itunes/standin/Plist.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "text/Error.h"
#include "text/Unicode.h"

namespace lyra::standin {

using namespace std::string_view_literals;

namespace {

// What each byte is to the tag scanner, looked up once per byte: a library's XML holds a few
// hundred tags per track.
enum : std::uint8_t { kSpace = 1, kNameChar = 2 };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t c = 0; c < classes.size(); ++c) classes[c] = kNameChar;
    for (const char c : {' ', '\t', '\n', '\r'}) classes[static_cast<unsigned char>(c)] = kSpace;
    for (const char c : {'>', '/', '=', '<', '\0'}) classes[static_cast<unsigned char>(c)] = 0;
    return classes;
}();

bool IsSpace(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kSpace) != 0; }
bool IsNameChar(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kNameChar) != 0; }

}  // namespace

TPlistReader::TPlistReader(std::string_view text, std::string name)
    : FText(text), FName(std::move(name)) {
    // A byte order mark is allowed before the declaration.
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
}

void TPlistReader::Error(std::size_t offset, const std::string& what) const {
    throw ELyraError(FName + ": offset " + std::to_string(offset) + ": " + what);
}

std::size_t TPlistReader::ScanTo(std::string_view what, std::size_t from) const {
    const std::size_t found = FText.find(what, from);
    if (found == std::string_view::npos) {
        Error(from, "the text ends before \"" + std::string(what) + "\"");
    }
    return found;
}

TPlistReader::TTag TPlistReader::NextTag() {
    // The scan works on locals: the reader's own members would be stored back at every byte.
    const char* const text = FText.data();
    const std::size_t size = FText.size();
    std::size_t pos = FPos;
    for (;;) {
        while (pos < size && IsSpace(text[pos])) ++pos;
        if (pos >= size) Error(pos, "the text ends too early");
        if (text[pos] != '<') Error(pos, "text where an element was expected");
        // An element's tag, the common case, is told by its second byte.
        if (pos + 1 < size && text[pos + 1] != '!' && text[pos + 1] != '?') break;
        const std::string_view rest = FText.substr(pos);
        if (rest.starts_with("<!--")) {
            pos = ScanTo("-->", pos + 4) + 3;
        } else if (rest.starts_with("<?")) {
            pos = ScanTo("?>", pos + 2) + 2;
        } else if (rest.starts_with("<!")) {
            // The document type declaration; an internal subset in brackets is passed over too.
            std::size_t end = pos + 2;
            int brackets = 0;
            while (end < size && (text[end] != '>' || brackets > 0)) {
                if (text[end] == '[') ++brackets;
                if (text[end] == ']') --brackets;
                ++end;
            }
            if (end >= size) Error(pos, "an unterminated declaration");
            pos = end + 1;
        } else {
            break;
        }
    }
    TTag tag;
    tag.Offset = pos;
    std::size_t p = pos + 1;
    if (p < size && text[p] == '/') {
        tag.Closing = true;
        ++p;
    }
    const std::size_t nameStart = p;
    while (p < size && IsNameChar(text[p])) ++p;
    tag.Name = std::string_view(text + nameStart, p - nameStart);
    if (tag.Name.empty()) Error(pos, "an element without a name");
    // Attributes (only the root has them) are passed over, quotes respected.
    if (p < size && text[p] == '>') {
        FPos = p + 1;
        return tag;
    }
    char quote = 0;
    while (p < size && (quote != 0 || text[p] != '>')) {
        if (quote != 0) {
            if (text[p] == quote) quote = 0;
        } else if (text[p] == '"' || text[p] == '\'') {
            quote = text[p];
        }
        ++p;
    }
    if (p >= size) Error(pos, "an unterminated tag");
    tag.Empty = !tag.Closing && text[p - 1] == '/';
    FPos = p + 1;
    return tag;
}

std::string_view TPlistReader::Text(const TTag& open) {
    if (open.Empty) return {};
    const std::size_t start = FPos;
    const std::size_t end = FText.find('<', start);
    if (end == std::string_view::npos) Error(start, "the text ends inside an element");
    std::string_view text = FText.substr(start, end - start);
    // A CDATA section is told from the closing tag by the byte after '<' before it is compared.
    const bool plain = text.find('&') == std::string_view::npos &&
                       !(end + 1 < FText.size() && FText[end + 1] == '!' &&
                         FText.compare(end, 9, "<![CDATA[") == 0);
    if (plain) {
        // The closing tag right after the text, as writers put it, is taken as it stands.
        const std::size_t nameSize = open.Name.size();
        const std::size_t after = end + 2 + nameSize;
        if (after < FText.size() && FText[end + 1] == '/' && FText[after] == '>' &&
            std::memcmp(FText.data() + end + 2, open.Name.data(), nameSize) == 0) {
            FPos = after + 1;
            return text;
        }
        FPos = end;
    } else {
        // References and CDATA sections: the text is put together in the scratch string.
        FScratch.clear();
        std::size_t p = start;
        for (;;) {
            if (p >= FText.size()) Error(start, "the text ends inside an element");
            const char c = FText[p];
            if (c == '<') {
                if (FText.compare(p, 9, "<![CDATA[") == 0) {
                    const std::size_t close = ScanTo("]]>", p + 9);
                    FScratch.append(FText.substr(p + 9, close - p - 9));
                    p = close + 3;
                    continue;
                }
                break;
            }
            if (c == '&') {
                const std::size_t semi = FText.find(';', p);
                if (semi == std::string_view::npos || semi - p > 12) Error(p, "a bad reference");
                const std::string_view ref = FText.substr(p + 1, semi - p - 1);
                if (ref == "amp") {
                    FScratch += '&';
                } else if (ref == "lt") {
                    FScratch += '<';
                } else if (ref == "gt") {
                    FScratch += '>';
                } else if (ref == "quot") {
                    FScratch += '"';
                } else if (ref == "apos") {
                    FScratch += '\'';
                } else if (ref.size() > 1 && ref[0] == '#') {
                    const bool hex = ref[1] == 'x' || ref[1] == 'X';
                    std::uint32_t code = 0;
                    const std::string_view digits = ref.substr(hex ? 2 : 1);
                    if (digits.empty()) Error(p, "a bad character reference");
                    for (const char d : digits) {
                        int value = -1;
                        if (d >= '0' && d <= '9') value = d - '0';
                        if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
                        if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
                        if (value < 0 || code > 0x10FFFF) Error(p, "a bad character reference");
                        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
                    }
                    AppendUtf8(FScratch, static_cast<char32_t>(code));
                } else {
                    Error(p, "an unknown entity &" + std::string(ref) + ";");
                }
                p = semi + 1;
                continue;
            }
            FScratch += c;
            ++p;
        }
        FPos = p;
        text = FScratch;
    }
    const TTag close = NextTag();
    if (!close.Closing || close.Name != open.Name) {
        Error(close.Offset, "</" + std::string(open.Name) + "> was expected");
    }
    return text;
}

std::string_view TPlistReader::Skip(const TTag& open) {
    if (!open.Empty) {
        int depth = 1;
        while (depth > 0) {
            // Text between tags (values) is passed over as it stands.
            const std::size_t next = FText.find('<', FPos);
            if (next == std::string_view::npos) Error(FPos, "the text ends inside an element");
            FPos = next;
            if (FText.compare(FPos, 9, "<![CDATA[") == 0) {
                FPos = ScanTo("]]>", FPos + 9) + 3;
                continue;
            }
            const TTag tag = NextTag();
            if (tag.Closing) {
                --depth;
            } else if (!tag.Empty) {
                ++depth;
            }
        }
    }
    return FText.substr(open.Offset, FPos - open.Offset);
}

// --- TPlistWriter
// ----------------------------------------------------------------------------------

namespace {
constexpr std::size_t kPieceSize = 1 << 20;
}  // namespace

TPlistWriter::TPlistWriter(TSink sink) : FSink(std::move(sink)) {
    if (FSink) FOut.reserve(kPieceSize + 4096);
    FOut +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
}

void TPlistWriter::Indent() { FOut.append(static_cast<std::size_t>(FDepth), '\t'); }

void TPlistWriter::Open(std::string_view name) {
    Indent();
    FOut += '<';
    FOut += name;
    FOut += ">\n"sv;
    ++FDepth;
}

void TPlistWriter::Close(std::string_view name) {
    --FDepth;
    Indent();
    FOut += "</"sv;
    FOut += name;
    FOut += ">\n"sv;
    Flush();
}

void TPlistWriter::Flush() {
    if (FSink && FOut.size() >= kPieceSize) {
        FSink(FOut);
        FOut.clear();
    }
}

void TPlistWriter::KeyPrefix(std::string_view key) {
    Indent();
    FOut += "<key>"sv;
    Escaped(key);
    FOut += "</key>"sv;
}

void TPlistWriter::Key(std::string_view key) {
    KeyPrefix(key);
    FOut += '\n';
}

void TPlistWriter::String(std::string_view key, std::string_view value) {
    KeyPrefix(key);
    FOut += "<string>"sv;
    Escaped(value);
    FOut += "</string>\n"sv;
}

void TPlistWriter::Integer(std::string_view key, std::int64_t value) {
    KeyPrefix(key);
    FOut += "<integer>"sv;
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    FOut.append(digits, written.ptr);
    FOut += "</integer>\n"sv;
}

void TPlistWriter::Bool(std::string_view key, bool value) {
    KeyPrefix(key);
    FOut += value ? "<true/>\n"sv : "<false/>\n"sv;
}

void TPlistWriter::Date(std::string_view key, std::string_view isoText) {
    KeyPrefix(key);
    FOut += "<date>"sv;
    FOut += isoText;
    FOut += "</date>\n"sv;
}

void TPlistWriter::Raw(std::string_view key, std::string_view valueXml) {
    KeyPrefix(key);
    FOut += valueXml;
    FOut += '\n';
}

void TPlistWriter::Escaped(std::string_view text) { AppendEscaped(FOut, text); }

namespace {

// The bytes that text cannot hold as they are: the markup characters, and the control characters
// that XML 1.0 has no way to write.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> needs{};
    for (unsigned c = 0; c < 0x20; ++c) needs[c] = c != '\t' && c != '\n' && c != '\r';
    needs['&'] = needs['<'] = needs['>'] = true;
    return needs;
}();

// Whether any of the 8 bytes of `word` may need escaping: a byte below 0x20 (tab, line feed and
// carriage return among them, which are then looked at one by one), '&', '<' or '>'.
bool MayNeedEscape(std::uint64_t word) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below20 = (word - 0x20 * kOnes) & ~word & kHigh;
    return (below20 | zeroByte(word ^ ('&' * kOnes)) | zeroByte(word ^ ('<' * kOnes)) |
            zeroByte(word ^ ('>' * kOnes))) != 0;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
    // Text without a byte to escape (nearly all) goes out in one append, found 8 bytes at a time.
    std::size_t clean = 0;
    while (clean + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + clean, 8);
        if (MayNeedEscape(word)) break;
        clean += 8;
    }
    while (clean < text.size() && !kNeedsEscape[static_cast<unsigned char>(text[clean])]) ++clean;
    if (clean == text.size()) {
        out += text;
        return;
    }
    // Runs of characters that stay as they are go out in one append each.
    std::size_t plain = 0;
    for (std::size_t i = clean; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kNeedsEscape[c]) continue;
        out.append(text.substr(plain, i - plain));
        if (c == '&') {
            out += "&#38;"sv;  // as the application writes them
        } else if (c == '<') {
            out += "&#60;"sv;
        } else if (c == '>') {
            out += "&#62;"sv;
        } else {
            out += "\xEF\xBF\xBD"sv;  // U+FFFD
        }
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

std::string TPlistWriter::Finish() {
    FOut += "</plist>\n";
    if (FSink) {
        FSink(FOut);
        FOut.clear();
    }
    return std::move(FOut);
}

}  // namespace lyra::standin
