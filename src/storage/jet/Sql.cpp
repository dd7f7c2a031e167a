/*
 * Parses one statement of the small SQL into a TStatement. TParser splits the whole text into
 * tokens when it is constructed, always ending with a single End token. Parse then walks the
 * tokens with Peek, Advance, Accept and Expect, filling the fields for the statement form named by
 * the first word. Parameter names are collected in order of first use; once parsing is done, each
 * value and the key parameter are mapped to their index in that list, and repeated column names
 * are refused. Every failure throws EDatabaseError with the statement text.
 */
#include "storage/jet/Sql.h"

#include <algorithm>

#include "storage/jet/TextCodec.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// Identity stands for @@identity. End is the sentinel that Tokenize always appends last, so the
// parser never reads past the vector.
enum class TTokenKind { Word, Parameter, Identity, Star, Open, Close, Comma, Equals, End };

struct TToken {
    TTokenKind Kind = TTokenKind::End;
    std::string Text;          // words and parameter names
    // Zero-based here; Fail adds one when it reports the position.
    std::size_t Position = 0;  // where it starts in the statement text
};

// Bytes of 0x80 and above count as word characters, so a UTF-8 name passes through as one word.
// Digits only continue a word: "2x" fails at '2' as an unexpected character.
bool IsWordStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}
bool IsWordPart(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

// Gives the wording for a token in "found ..." messages; words are quoted exactly as written.
std::string Describe(const TToken& token) {
    switch (token.Kind) {
        case TTokenKind::Word:
            return "\"" + token.Text + "\"";
        case TTokenKind::Parameter:
            return "parameter :" + token.Text;
        case TTokenKind::Identity:
            return "@@identity";
        case TTokenKind::Star:
            return "\"*\"";
        case TTokenKind::Open:
            return "\"(\"";
        case TTokenKind::Close:
            return "\")\"";
        case TTokenKind::Comma:
            return "\",\"";
        case TTokenKind::Equals:
            return "\"=\"";
        case TTokenKind::End:
            return "the end of the statement";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

class TParser {
public:
    // Tokenizing in the constructor means lexical errors throw before Parse starts. FText is only
    // a view, so the text must outlive the parser.
    explicit TParser(std::string_view text) : FText(text) { Tokenize(); }

    TStatement Parse() {
        TStatement statement;
        const TToken& first = Peek();
        if (IsKeyword(first, "select")) {
            Advance();
            if (Peek().Kind == TTokenKind::Identity) {
                Advance();
                statement.Kind = TStatementKind::SelectIdentity;
            } else {
                Expect(TTokenKind::Star, "\"*\" or @@identity after SELECT");
                Keyword("from");
                statement.Kind = TStatementKind::SelectAll;
                statement.Table = Name("a table name");
                // Unlike Where, this form accepts any column as the key.
                if (IsKeyword(Peek(), "where")) {
                    // Rows chosen by the value of one column, whichever it is.
                    Advance();
                    statement.Kind = TStatementKind::SelectWhere;
                    statement.KeyColumn = Name("a column name");
                    Expect(TTokenKind::Equals, "\"=\" after the column name");
                    statement.KeyParameter = Parameter(statement);
                }
            }
        } else if (IsKeyword(first, "insert")) {
            Advance();
            Keyword("into");
            statement.Kind = TStatementKind::Insert;
            statement.Table = Name("a table name");
            Expect(TTokenKind::Open, "\"(\" before the column list");
            // The do-while demands at least one column. An empty "()" fails in Name with "expected
            // a column name, found \")\"".
            do {
                statement.Columns.push_back(Name("a column name"));
            } while (Accept(TTokenKind::Comma));
            Expect(TTokenKind::Close, "\",\" or \")\" in the column list");
            Keyword("values");
            Expect(TTokenKind::Open, "\"(\" before the values");
            do {
                statement.Values.push_back(Parameter(statement));
            } while (Accept(TTokenKind::Comma));
            Expect(TTokenKind::Close, "\",\" or \")\" in the values");
            // The counts must match. For example, "insert into T(a, b) values(:x)" reports "2
            // columns but 1 values" at position 1, which is where the first token starts.
            if (statement.Values.size() != statement.Columns.size()) {
                Fail(first, std::to_string(statement.Columns.size()) + " columns but " +
                                std::to_string(statement.Values.size()) + " values");
            }
        } else if (IsKeyword(first, "update")) {
            Advance();
            statement.Kind = TStatementKind::Update;
            statement.Table = Name("a table name");
            Keyword("set");
            do {
                statement.Columns.push_back(Name("a column name"));
                Expect(TTokenKind::Equals, "\"=\" after the column name");
                statement.Values.push_back(Parameter(statement));
            } while (Accept(TTokenKind::Comma));
            // UPDATE and DELETE go through Where, which only accepts ID as the key.
            Where(statement);
        } else if (IsKeyword(first, "delete")) {
            Advance();
            Keyword("from");
            statement.Kind = TStatementKind::Delete;
            statement.Table = Name("a table name");
            Where(statement);
        } else {
            Fail(first, "a statement must start with SELECT, INSERT, UPDATE or DELETE, not " +
                            Describe(first));
        }
        // Refuses trailing tokens. For example, "delete from T where ID = :i x" fails at the "x".
        Expect(TTokenKind::End, "the end of the statement");
        // Every entry in Values and KeyParameter came through Parameter, which registers its name,
        // so the lookup finds a match and the fallback 0 is not used. Because SameName is used, :A
        // and :a share the index of whichever spelling came first.
        const auto parameterIndex = [&statement](const std::string& name) {
            for (std::size_t i = 0; i < statement.Parameters.size(); ++i) {
                if (SameName(statement.Parameters[i], name)) return i;
            }
            return std::size_t{0};
        };
        for (const std::string& value : statement.Values) {
            statement.ValueParameters.push_back(parameterIndex(value));
        }
        if (!statement.KeyParameter.empty()) {
            statement.KeyParameterIndex = parameterIndex(statement.KeyParameter);
        }
        // Pairwise, case-insensitive check over the insert or update columns. "update T set a =
        // :x, A = :y where ID = :i" is refused, and this message carries no position.
        for (std::size_t i = 1; i < statement.Columns.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (SameName(statement.Columns[i], statement.Columns[j])) {
                    throw EDatabaseError("SQL: column \"" + statement.Columns[i] +
                                         "\" named twice in \"" + std::string(FText) + "\"");
                }
            }
        }
        return statement;
    }

private:
    // Only space, tab, CR and LF count as whitespace; any other control character reaches the
    // default case and fails.
    void Tokenize() {
        std::size_t at = 0;
        while (true) {
            while (at < FText.size() && (FText[at] == ' ' || FText[at] == '\t' ||
                                         FText[at] == '\r' || FText[at] == '\n')) {
                ++at;
            }
            TToken token;
            token.Position = at;
            // The End token's position is the text length, so "found the end of the statement"
            // points just past the last character.
            if (at == FText.size()) {
                FTokens.push_back(token);
                return;
            }
            const char c = FText[at];
            const auto word = [&](std::size_t from) {
                std::size_t end = from;
                while (end < FText.size() && IsWordPart(FText[end])) ++end;
                return end;
            };
            if (IsWordStart(c)) {
                const std::size_t end = word(at);
                token.Kind = TTokenKind::Word;
                token.Text = std::string(FText.substr(at, end - at));
                at = end;
            } else if (c == ':' && at + 1 < FText.size() && IsWordStart(FText[at + 1])) {
                const std::size_t end = word(at + 1);
                token.Kind = TTokenKind::Parameter;
                token.Text = std::string(FText.substr(at + 1, end - at - 1));
                at = end;
            } else if (c == '@' && FText.substr(at, 2) == "@@" && at + 2 < FText.size() &&
                       IsWordStart(FText[at + 2])) {
                const std::size_t end = word(at + 2);
                if (!SameName(FText.substr(at + 2, end - at - 2), "identity")) {
                    Fail(token, "the only variable is @@identity");
                }
                token.Kind = TTokenKind::Identity;
                at = end;
            } else {
                switch (c) {
                    case '*':
                        token.Kind = TTokenKind::Star;
                        break;
                    case '(':
                        token.Kind = TTokenKind::Open;
                        break;
                    case ')':
                        token.Kind = TTokenKind::Close;
                        break;
                    case ',':
                        token.Kind = TTokenKind::Comma;
                        break;
                    case '=':
                        token.Kind = TTokenKind::Equals;
                        break;
                    default:
                        // This is where literals and other punctuation stop. For example, "where
                        // ID = 5" fails at '5', and ';' or '.' fail the same way.
                        Fail(token, std::string("unexpected character '") + c +
                                        "' (values are bound as :parameters, never written in)");
                }
                ++at;
            }
            FTokens.push_back(std::move(token));
        }
    }

    [[noreturn]] void Fail(const TToken& token, const std::string& what) const {
        throw EDatabaseError("SQL: " + what + " at position " + std::to_string(token.Position + 1) +
                             " of \"" + std::string(FText) + "\"");
    }

    // Always in range, because Advance never moves past the End token.
    const TToken& Peek() const { return FTokens[FNext]; }
    const TToken& Advance() {
        const TToken& token = FTokens[FNext];
        // Stays on End, so repeated Advance or Accept calls at the end keep returning it.
        if (token.Kind != TTokenKind::End) ++FNext;
        return token;
    }
    bool Accept(TTokenKind kind) {
        if (Peek().Kind != kind) return false;
        Advance();
        return true;
    }
    void Expect(TTokenKind kind, const std::string& what) {
        if (Peek().Kind != kind) Fail(Peek(), "expected " + what + ", found " + Describe(Peek()));
        Advance();
    }
    static bool IsKeyword(const TToken& token, std::string_view keyword) {
        return token.Kind == TTokenKind::Word && SameName(token.Text, keyword);
    }
    void Keyword(std::string_view keyword) {
        if (!IsKeyword(Peek(), keyword)) {
            std::string upper(keyword);
            // Upper-cases only ASCII a-z (subtracting 32) to show the expected keyword, e.g.
            // "expected FROM".
            std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
                return static_cast<char>(c - ('a' <= c && c <= 'z' ? 32 : 0));
            });
            Fail(Peek(), "expected " + upper + ", found " + Describe(Peek()));
        }
        Advance();
    }
    // Returns the name as written. The statement keywords are refused as names, so "select * from
    // from" fails, but other words such as "and" are accepted.
    std::string Name(const std::string& what) {
        const TToken& token = Peek();
        static constexpr std::string_view kReserved[] = {
            "select", "from", "insert", "into", "values", "update", "set", "where", "delete"};
        const bool reserved =
            token.Kind == TTokenKind::Word &&
            std::any_of(std::begin(kReserved), std::end(kReserved),
                        [&token](std::string_view k) { return SameName(token.Text, k); });
        if (token.Kind != TTokenKind::Word || reserved) {
            Fail(token, "expected " + what + ", found " + Describe(token));
        }
        return Advance().Text;
    }
    std::string Parameter(TStatement& statement) {
        const TToken& token = Peek();
        if (token.Kind != TTokenKind::Parameter) {
            Fail(token, "expected a :parameter, found " + Describe(token) +
                            " (values are bound as :parameters, never written in)");
        }
        // Copying the text is needed only as a name; the returned reference stays valid because
        // FTokens does not change after Tokenize.
        const std::string name = Advance().Text;
        const bool known = std::any_of(statement.Parameters.begin(), statement.Parameters.end(),
                                       [&name](const std::string& p) { return SameName(p, name); });
        // Keeps each parameter name once, in the spelling of its first use.
        if (!known) statement.Parameters.push_back(name);
        return name;
    }
    void Where(TStatement& statement) {
        Keyword("where");
        // Keeping this token lets the error point at the offending column name rather than at the
        // token after it.
        const TToken& column = Peek();
        statement.KeyColumn = Name("the column ID");
        // "where id = :p" is accepted, since the comparison ignores case.
        if (!SameName(statement.KeyColumn, "ID")) {
            Fail(column, "rows are chosen by ID only, not by \"" + statement.KeyColumn + "\"");
        }
        Expect(TTokenKind::Equals, "\"=\" after ID");
        statement.KeyParameter = Parameter(statement);
    }

    // Refers to the caller's text; it is used for token slices and for quoting the whole statement
    // in errors.
    std::string_view FText;
    std::vector<TToken> FTokens;
    // Index of the next unread token; only Advance moves it.
    std::size_t FNext = 0;
};

}  // namespace

// Builds a temporary parser, so nothing persists between calls.
TStatement ParseStatement(std::string_view text) { return TParser(text).Parse(); }

}  // namespace lyra::jet
