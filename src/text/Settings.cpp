/*
 * Keeps the settings as an XML tree: the constructor loads the file into pugixml (a missing file
 * gives an empty tree), ReadString, WriteString and Remove work on the named children of the root
 * element, and Flush writes the whole tree back through this file's own writer, which starts with
 * a fresh declaration and writes text beyond ASCII as references, then replaces the file
 * atomically. LoadConfig turns the stored texts into a TConfig, with defaults for what is absent;
 * SaveConfig writes every field, while SaveChanges rereads the file and writes only the changed
 * fields.
 */
#include "text/Settings.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra {
namespace {

// Element text keeps a lone whitespace value (" " stays " "); comments survive a rewrite.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_comments;

// ToXml always starts with this declaration, so names and comments go out as ISO 8859-1 bytes
// (AppendLatin1), while text and attribute values stay ASCII through character references.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
constexpr std::string_view kXmlWhitespace = " \t\r\n";

// Only XML's four whitespace characters are trimmed: "  7\n" gives "7", and text made only of them
// gives an empty view.
std::string_view TrimXmlWhitespace(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kXmlWhitespace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kXmlWhitespace);
    return text.substr(first, last - first + 1);
}

// A decimal integer with an optional sign, surrounded by nothing but whitespace; else -1.
std::int32_t ParseLanguageId(std::string_view text) {
    text = TrimXmlWhitespace(text);
    // std::from_chars accepts a leading '-' but not a '+', so the plus is dropped here first:
    // "+1036" gives 1036.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, an inner space ("10 36"), trailing junk or a value beyond int32 (out-of-range
    // error) all give -1.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

// Folds ASCII letters only; every other byte, including those of UTF-8 sequences, must match
// exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The code points of UTF-8 text; ill-formed bytes become U+FFFD.
std::vector<char32_t> CodePoints(std::string_view text) {
    // Decoding goes through UTF-16, so code points above U+FFFF arrive as surrogate pairs and are
    // joined below.
    const std::u16string units = Utf8ToUtf16(text);
    std::vector<char32_t> points;
    points.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
            // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else {
            points.push_back(unit);
        }
    }
    return points;
}

// Decimal form: U+00E9 is written "&#233;".
void AppendReference(std::string& out, char32_t point) {
    out += "&#";
    out += std::to_string(static_cast<std::uint32_t>(point));
    out += ';';
}

// Text content or an attribute value: markup characters escaped, and every character outside
// printable ASCII written as a character reference (carriage returns and, in attributes, tabs and
// line feeds too, so that a reader's line-end and attribute normalisation cannot change them).
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (const char32_t point : CodePoints(text)) {
        switch (point) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // Quotes need escaping only inside the double-quoted attribute values this writer
                // makes; in text they stay literal.
                out += attribute ? "&quot;" : "\"";
                break;
            default:
                // A tab or line feed stays literal in text but becomes "&#9;" or "&#10;" in an
                // attribute, where a reader would turn it into a space; a carriage return is
                // always a reference, since line-end handling would drop it.
                if (point >= 0x80 || point == '\r' ||
                    (point < 0x20 && (attribute || (point != '\t' && point != '\n')))) {
                    AppendReference(out, point);
                } else {
                    out += static_cast<char>(point);
                }
        }
    }
}

// Names, comments and processing instructions cannot hold references: they are written in the
// file's own character set, ISO 8859-1. A character beyond it (only a hand-edited file that
// declared another encoding can bring one) becomes "?".
void AppendLatin1(std::string& out, std::string_view text) {
    for (const char32_t point : CodePoints(text)) {
        // U+00E9 becomes the single byte 0xE9; U+20AC becomes '?'.
        out += point <= 0xFF ? static_cast<char>(static_cast<unsigned char>(point)) : '?';
    }
}

void AppendIndent(std::string& out, int depth) {
    // Two spaces per level of depth.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

bool IsText(const pugi::xml_node& node) {
    // CDATA counts as text here and is written back as escaped text, not as a CDATA section.
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Declared ahead because elements and nodes call each other recursively.
void AppendNode(std::string& out, const pugi::xml_node& node, int depth, bool inlined);

void AppendElement(std::string& out, const pugi::xml_node& node, int depth, bool inlined) {
    if (!inlined) AppendIndent(out, depth);
    out += '<';
    AppendLatin1(out, node.name());
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        out += ' ';
        AppendLatin1(out, attribute.name());
        out += "=\"";
        AppendEscaped(out, attribute.value(), true);
        out += '"';
    }
    bool hasText = false;
    bool hasOther = false;
    // One pass over the children records whether any text child and any other child is present.
    for (const pugi::xml_node& child : node.children()) (IsText(child) ? hasText : hasOther) = true;
    // No children at all gives a self-closing tag, "<Key/>", which ReadString reads as an empty
    // string.
    if (!hasText && !hasOther) {
        out += "/>";
    } else if (hasText || inlined) {
        // Text or mixed content: written as it stands, without added whitespace.
        out += '>';
        // Every child is inlined, so everything below a text-bearing element is written on one
        // line as well.
        for (const pugi::xml_node& child : node.children()) AppendNode(out, child, depth, true);
        out += "</";
        AppendLatin1(out, node.name());
        out += '>';
    } else {
        // Only elements and comments inside: each child goes on its own line one level deeper. The
        // whitespace that indented them in the file is not kept by the parse options, so the
        // writer indents them itself.
        out += ">\n";
        for (const pugi::xml_node& child : node.children())
            AppendNode(out, child, depth + 1, false);
        AppendIndent(out, depth);
        out += "</";
        AppendLatin1(out, node.name());
        out += '>';
    }
    if (!inlined) out += '\n';
}

void AppendNode(std::string& out, const pugi::xml_node& node, int depth, bool inlined) {
    switch (node.type()) {
        case pugi::node_element:
            AppendElement(out, node, depth, inlined);
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            AppendEscaped(out, node.value(), false);
            break;
        case pugi::node_comment:
            if (!inlined) AppendIndent(out, depth);
            out += "<!--";
            AppendLatin1(out, node.value());
            out += "-->";
            if (!inlined) out += '\n';
            break;
        default:
            break;  // declarations are written anew; nothing else is parsed
    }
}

// 1-based line of a parse error at `offset` of pugixml's UTF-8 form of `bytes`; 0 when unknown.
std::uint32_t LineOfOffset(std::string_view bytes, std::ptrdiff_t offset,
                           pugi::xml_encoding encoding) {
    if (offset < 0) return 0;
    // Offsets in other encodings (UTF-16, UTF-32) are not mapped back to bytes; the caller then
    // reports the offset instead.
    if (encoding != pugi::encoding_utf8 && encoding != pugi::encoding_latin1) return 0;
    std::uint32_t line = 1;
    std::ptrdiff_t converted = 0;
    for (const char byte : bytes) {
        if (converted >= offset) break;
        if (byte == '\n') ++line;
        // pugixml turns each ISO 8859-1 byte above 0x7F into two UTF-8 bytes.
        converted +=
            encoding == pugi::encoding_latin1 && static_cast<unsigned char>(byte) >= 0x80 ? 2 : 1;
    }
    return line;
}

pugi::xml_node Root(pugi::xml_document& document) {
    pugi::xml_node root = document.document_element();
    // A new file, or one with only comments, has no root element; it is created here for
    // WriteString, while ReadString and Remove only look.
    return root ? root : document.append_child(std::string(TSettings::kRootName).c_str());
}

// Writes `content` to a new file beside `target`, flushes it to the disk and renames it over
// `target`, so that a reader sees the old file or the new one, never a part.
void ReplaceFile(const std::filesystem::path& target, std::string_view content) {
    TAtomicFile file(target);
    file.Write(content);
    file.Commit();
}

}  // namespace

std::string_view BackupTypeName(TBackupType type) {
    // Any value other than btDbAndFile is named btDbOnly.
    return type == TBackupType::btDbAndFile ? "btDbAndFile" : "btDbOnly";
}

std::filesystem::path TSettings::DefaultFileName() {
    // The file name goes through PathFromUtf8, so a product name beyond ASCII survives on Windows.
    return TUtility::GetConfigFolder() / PathFromUtf8(TUtility::GetBriefProductName() + ".xml");
}

namespace {

// The order here is the order Known() gives; each Values text is also what ParseValue's refusal
// quotes.
constexpr TSettingInfo kKnown[] = {
    {TSettings::kLanguageId, "1033 (en), 1036 (fr) or 2052 (zh)",
     "the language of the window and of the command line's texts"},
    {TSettings::kDbVersion, "a version", "the version of the program that made the catalog", false},
    {TSettings::kBackupFolder, "a folder", "where new backups are made"},
    {TSettings::kDefBackupType, "btDbOnly (db) or btDbAndFile (files)",
     "the backup type a new backup takes unless told otherwise"},
    {TSettings::kRestoreTrackDetails, "True (yes) or False (no)",
     "whether a restore gives the tracks their details back (play counts, ratings ...)"},
};

// ASCII letters only.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const TSettingInfo> TSettings::Known() { return kKnown; }

// Matches a key without regard to ASCII case; returns a pointer into kKnown, or nullptr for a key
// not in it.
const TSettingInfo* TSettings::Find(std::string_view key) {
    for (const TSettingInfo& setting : kKnown) {
        if (EqualsIgnoringCase(setting.Key, key)) return &setting;
    }
    return nullptr;
}

// Normalises typed input to the stored form: " FR " gives "1036" and "Yes" gives "True". DbVersion
// and BackupFolder come back exactly as typed, untrimmed, and BackupFolder is refused only when it
// is blank.
std::string TSettings::ParseValue(const TSettingInfo& setting, std::string_view text) {
    const std::string word = Lower(TrimXmlWhitespace(text));
    // Declared to return std::string so that "return refuse();" type-checks in every branch,
    // though it always throws; the message quotes the text as typed, not the trimmed form.
    const auto refuse = [&]() -> std::string {
        throw EInvalidArgument(std::string(setting.Key) + " takes " + std::string(setting.Values) +
                               ", not '" + std::string(text) + "'");
    };
    if (setting.Key == kLanguageId) {
        if (word == "1033" || word == "en" || word == "english") return "1033";
        if (word == "1036" || word == "fr" || word == "french") return "1036";
        if (word == "2052" || word == "zh" || word == "chinese") return "2052";
        return refuse();
    }
    if (setting.Key == kDefBackupType) {
        if (word == "btdbonly" || word == "db")
            return std::string(BackupTypeName(TBackupType::btDbOnly));
        if (word == "btdbandfile" || word == "files") {
            return std::string(BackupTypeName(TBackupType::btDbAndFile));
        }
        return refuse();
    }
    if (setting.Key == kRestoreTrackDetails) {
        if (word == "true" || word == "yes" || word == "1" || word == "on") return "True";
        if (word == "false" || word == "no" || word == "0" || word == "off") return "False";
        return refuse();
    }
    if (setting.Key == kBackupFolder && word.empty()) return refuse();
    return std::string(text);
}

// Gives the same text forms SaveConfig writes; a setting not handled here gives empty text.
std::string TSettings::ValueOf(const TConfig& config, const TSettingInfo& setting) {
    if (setting.Key == kLanguageId) return std::to_string(config.LanguageId);
    if (setting.Key == kDbVersion) return config.DbVersion;
    if (setting.Key == kBackupFolder) return config.BackupFolder;
    if (setting.Key == kDefBackupType) return std::string(BackupTypeName(config.DefBackupType));
    if (setting.Key == kRestoreTrackDetails) return config.RestoreTrackDetails ? "True" : "False";
    return {};
}

TConfig TSettings::Defaults() {
    TConfig config;
    // Fields not set here keep TConfig's own initial values.
    config.LanguageId = TUtility::GetDefaultLangId();
    config.BackupFolder = PathToUtf8(TUtility::GetDefaultBackupFolder());
    return config;
}

TSettings::TSettings(std::filesystem::path fileName)
    : FFileName(std::move(fileName)), FDocument(std::make_unique<pugi::xml_document>()) {
    std::error_code error;
    const auto status = std::filesystem::status(FFileName, error);
    // Checked before `error`, so a missing file never throws: the document stays empty, every
    // ReadString gives nothing and LoadConfig gives defaults.
    if (status.type() == std::filesystem::file_type::not_found) return;
    if (error) throw EIoError("cannot read the settings file", FFileName, error);
    // Without this check a folder would pass on to the stream, which cannot say why it fails.
    if (std::filesystem::is_directory(status)) {
        throw EIoError("cannot read the settings file", FFileName,
                       std::make_error_code(std::errc::is_a_directory));
    }
    std::ifstream in(FFileName, std::ios::binary);
    if (!in) {
        throw EIoError("cannot read the settings file", FFileName,
                       std::error_code(errno, std::generic_category()));
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() means a read error; eof and fail are normal at the end of the whole-file read.
    if (in.bad()) {
        throw EIoError("cannot read the settings file", FFileName,
                       std::make_error_code(std::errc::io_error));
    }
    // pugixml detects the encoding from a byte order mark or the declaration and converts the text
    // to UTF-8 internally, which is why error offsets refer to that form.
    const pugi::xml_parse_result result =
        FDocument->load_buffer(bytes.data(), bytes.size(), kParseOptions);
    const auto fail = [&](const std::string& what, std::ptrdiff_t offset) {
        const std::uint32_t line = LineOfOffset(bytes, offset, result.encoding);
        std::string reason = "not well-formed XML: " + what;
        // When the line is unknown (an encoding LineOfOffset does not map), the raw offset is put
        // in the reason instead.
        if (line == 0) reason += " (at character " + std::to_string(offset) + ")";
        throw EParseError(FFileName, line, reason);
    };
    if (!result) fail(result.description(), result.offset);
    // pugixml accepts several top-level elements; a well-formed document has one root.
    bool seenRoot = false;
    for (const pugi::xml_node& node : FDocument->children()) {
        if (node.type() != pugi::node_element) continue;
        // The second top-level element is reported at its own offset.
        if (seenRoot) fail("more than one root element", node.offset_debug());
        seenRoot = true;
    }
}

// Defined here, where pugi::xml_document is a complete type, as the std::unique_ptr holding it
// requires.
TSettings::~TSettings() = default;
TSettings::TSettings(TSettings&&) noexcept = default;
TSettings& TSettings::operator=(TSettings&&) noexcept = default;

std::optional<std::string> TSettings::ReadString(std::string_view key) const {
    // With no root element, root is a null node whose child() gives another null node, so this
    // returns nothing.
    const pugi::xml_node root = FDocument->document_element();
    const pugi::xml_node element = root.child(std::string(key).c_str());
    if (!element) return std::nullopt;
    std::string text;
    // Only text and CDATA children count; comments and nested elements are skipped. An element
    // with no text gives "" (not nothing), and no trimming is done here.
    for (const pugi::xml_node& child : element.children()) {
        if (IsText(child)) text += child.value();
    }
    return text;
}

void TSettings::WriteString(std::string_view key, std::string_view value) {
    pugi::xml_node root = Root(*FDocument);
    const std::string name(key);
    // Only the first element of that name is updated; any later duplicate stays as it was.
    pugi::xml_node element = root.child(name.c_str());
    if (!element) element = root.append_child(name.c_str());
    while (element.first_child()) element.remove_child(element.first_child());
    // An empty value leaves an empty element, which ReadString reads back as "" rather than as
    // absent.
    if (!value.empty()) {
        element.append_child(pugi::node_pcdata).set_value(std::string(value).c_str());
    }
}

void TSettings::Remove(std::string_view key) {
    pugi::xml_node root = FDocument->document_element();
    const std::string name(key);
    while (pugi::xml_node element = root.child(name.c_str())) root.remove_child(element);
}

std::string TSettings::ToXml() const {
    std::string out(kDeclaration);
    bool hasRoot = false;
    // Comments before and after the root are written too; the old declaration is skipped in favour
    // of kDeclaration.
    for (const pugi::xml_node& node : FDocument->children()) {
        hasRoot = hasRoot || node.type() == pugi::node_element;
        AppendNode(out, node, 0, false);
    }
    // Even an empty document gets a root element, so the file written always parses.
    if (!hasRoot) {
        out += '<';
        out += kRootName;
        out += "/>\n";
    }
    return out;
}

// The whole document is written, even when nothing changed.
void TSettings::Flush() const { ReplaceFile(FFileName, ToXml()); }

TConfig TSettings::LoadConfig() const {
    // The defaults are worked out only for what the file lacks (the backup folder's needs a home).
    TConfig config;
    const auto languageId = ReadString(kLanguageId);
    // A present but malformed language id gives -1, not the default; only a missing element falls
    // back.
    config.LanguageId = languageId ? ParseLanguageId(*languageId) : TUtility::GetDefaultLangId();
    config.DbVersion = ReadString(kDbVersion).value_or(std::string());
    const auto backupFolder = ReadString(kBackupFolder);
    // A present but empty element keeps an empty folder; only a missing one is filled with the
    // default.
    config.BackupFolder =
        backupFolder ? *backupFolder : PathToUtf8(TUtility::GetDefaultBackupFolder());
    const std::string backupType = ReadString(kDefBackupType).value_or(std::string());
    // Only "btDbAndFile", in any case and trimmed, selects it; empty, missing or anything else
    // means btDbOnly.
    config.DefBackupType =
        EqualsIgnoringCase(TrimXmlWhitespace(backupType), BackupTypeName(TBackupType::btDbAndFile))
            ? TBackupType::btDbAndFile
            : TBackupType::btDbOnly;
    if (const auto details = ReadString(kRestoreTrackDetails)) {
        const std::string_view text = TrimXmlWhitespace(*details);
        // Only False, No or 0 switch it off: "maybe" means true, and a missing element keeps
        // TConfig's default.
        config.RestoreTrackDetails =
            !(EqualsIgnoringCase(text, "False") || EqualsIgnoringCase(text, "No") || text == "0");
    }
    return config;
}

void TSettings::SaveConfig(const TConfig& config) {
    // Elements already present keep their place in the file; new ones are appended in this order.
    WriteString(kLanguageId, std::to_string(config.LanguageId));
    WriteString(kDbVersion, config.DbVersion);
    WriteString(kBackupFolder, config.BackupFolder);
    WriteString(kDefBackupType, BackupTypeName(config.DefBackupType));
    WriteString(kRestoreTrackDetails, config.RestoreTrackDetails ? "True" : "False");
    Flush();
}

void TSettings::SaveChanges(const TConfig& before, const TConfig& after) {
    if (before == after) return;
    std::error_code error;
    // An existence check that fails counts as no file, so a full file is written.
    if (!std::filesystem::exists(FFileName, error)) {
        // No file yet (or none that can be seen): there is nothing to keep, and a first file holds
        // every setting.
        SaveConfig(after);
        return;
    }
    // The file is read again, so settings changed in it after this object loaded (by hand or by
    // another run) are kept; an unreadable or malformed file throws here, before anything is
    // written.
    TSettings current(FFileName);
    if (before.LanguageId != after.LanguageId) {
        current.WriteString(kLanguageId, std::to_string(after.LanguageId));
    }
    if (before.DbVersion != after.DbVersion) current.WriteString(kDbVersion, after.DbVersion);
    if (before.BackupFolder != after.BackupFolder) {
        current.WriteString(kBackupFolder, after.BackupFolder);
    }
    if (before.DefBackupType != after.DefBackupType) {
        current.WriteString(kDefBackupType, BackupTypeName(after.DefBackupType));
    }
    if (before.RestoreTrackDetails != after.RestoreTrackDetails) {
        current.WriteString(kRestoreTrackDetails, after.RestoreTrackDetails ? "True" : "False");
    }
    // The reread document, written out, then replaces this object's, so later reads see what the
    // file now holds.
    current.Flush();
    *this = std::move(current);
}

}  // namespace lyra
