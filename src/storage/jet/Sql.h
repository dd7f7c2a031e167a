// The engine's tiny SQL: exactly the statement forms the data access layer uses, nothing more.
//   select * from T
//   select * from T where C = :p
//   select @@identity
//   insert into T(c1, c2, ...) values(:p1, :p2, ...)
//   update T set c1 = :p1, c2 = :p2, ... where ID = :p
//   delete from T where ID = :p
// Keywords, table and column names are compared without regard to case; whitespace is free. Values
// are always named parameters (a colon and a name), bound later: no literal ever reaches a
// statement, so no value can change what a statement does. Anything else is refused with an
// EDatabaseError that says what was expected where.
// Thread affinity: any thread; parsing has no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lyra::jet {

enum class TStatementKind {
    SelectAll,       // select * from Table
    SelectWhere,     // select * from Table where Column = :p
    SelectIdentity,  // select @@identity
    Insert,
    Update,
    Delete,
};

struct TStatement {
    TStatementKind Kind = TStatementKind::SelectAll;
    std::string Table;                 // as written
    std::vector<std::string> Columns;  // insert: target columns; update: assigned columns
    std::vector<std::string> Values;   // the parameter bound to each of Columns
    std::string KeyColumn;     // update, delete (ID), select where: the column of the where clause
    std::string KeyParameter;  // update, delete, select where: its parameter
    std::vector<std::string> Parameters;       // distinct parameter names, in order of first use
    std::vector<std::size_t> ValueParameters;  // for each of Values, its entry in Parameters
    std::size_t KeyParameterIndex = 0;         // update, delete: KeyParameter's entry

    [[nodiscard]] bool IsQuery() const noexcept {
        return Kind == TStatementKind::SelectAll || Kind == TStatementKind::SelectWhere ||
               Kind == TStatementKind::SelectIdentity;
    }
};

// Parses `text`. Throws EDatabaseError for anything outside the forms above.
[[nodiscard]] TStatement ParseStatement(std::string_view text);

}  // namespace lyra::jet
