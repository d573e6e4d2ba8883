#ifndef QUARRYMINT_ENGINES_MARIADB_DETAIL_STATEMENT_H_
#define QUARRYMINT_ENGINES_MARIADB_DETAIL_STATEMENT_H_

#include <optional>
#include <string>
#include <string_view>

namespace quarrymint::engines::mariadb::detail {

// The statements whose result columns the server reports only once they have run: a prepare
// gives them no fields, although the MariaDB client shows rows for them (SHOW PROCESSLIST, SHOW
// ENGINE ... STATUS, SHOW PLUGINS, CALL of a procedure that selects, EXECUTE IMMEDIATE, ...).
// True when `sql`, after blanks and comments, begins with the word SHOW, CALL or EXECUTE in any
// letter case. A comment that the server executes ("/*! ... */", "/*M! ... */") is not passed
// over, so a statement that begins with one is not of these.
bool ColumnsComeOnlyWithTheRun(std::string_view sql);

// The statement that `sql` runs when it is EXECUTE IMMEDIATE of one plain string literal
// ('...' or "...", quotes doubled inside, without backslashes, introducers or other parts):
// the literal's text. nullopt for every other statement, a computed one included.
std::optional<std::string> ImmediateStatement(std::string_view sql);

}  // namespace quarrymint::engines::mariadb::detail

#endif  // QUARRYMINT_ENGINES_MARIADB_DETAIL_STATEMENT_H_
