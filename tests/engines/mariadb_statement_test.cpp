// Which MariaDB statements get their columns only when they run, and the statement of an
// EXECUTE IMMEDIATE of a literal, without a server.
#include <optional>
#include <string>

#include "engines/mariadb/detail/statement.h"
#include "gtest/gtest.h"

namespace quarrymint::engines::mariadb::detail {
namespace {

TEST(MariadbStatementTest, ColumnsComeOnlyWithTheRunOfShowCallAndExecute) {
  // The first word decides, after blanks and ordinary comments are passed over, and it must be a
  // whole word: the backtick in "CALL`proc`()" ends it, while "called()" and "showx" are other
  // words. Empty text and an unterminated comment give false.
  const struct {
    const char* sql;
    bool with_the_run;
  } cases[] = {
      {"SHOW PROCESSLIST", true},
      {"show engine innodb status", true},
      {"  \n\tShow Full Processlist", true},
      {"call proc()", true},
      {"CALL`proc`()", true},
      {"execute immediate 'select 1'", true},
      {"/* first */ -- a line\n# another\nSHOW PLUGINS", true},
      {"--\nshow engines", true},
      {"select 1", false},
      {"update t set a = 1", false},
      {"showx", false},
      {"shows", false},
      {"called()", false},
      {"--show plugins", false},       // "--" without a blank is not a comment
      {"/*! SHOW PLUGINS */", false},  // run by the server: not passed over
      {"/*M!100000 SHOW PLUGINS */", false},
      {"/* unterminated show", false},
      {"", false},
      {"(select 1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColumnsComeOnlyWithTheRun(c.sql), c.with_the_run) << c.sql;
  }
}

TEST(MariadbStatementTest, ImmediateStatementIsTheLiteralsStatementOnly) {
  // A statement comes back only when a single plain literal is all that follows IMMEDIATE, apart
  // from blanks and comments. Doubled quotes are undone, so 'select ''a''' gives select 'a'.
  // Expressions, adjacent literals, backslash escapes, a character set prefix, USING and an
  // unclosed quote all give nullopt.
  const struct {
    const char* sql;
    std::optional<std::string> statement;
  } cases[] = {
      {"EXECUTE IMMEDIATE 'DROP TABLE victim'", "DROP TABLE victim"},
      {"execute   immediate\n\"select 1\"  ", "select 1"},
      {"execute immediate 'select ''a'''", "select 'a'"},
      {"/* x */ execute /* y */ immediate 'show plugins' -- z", "show plugins"},
      {"execute immediate ''", ""},
      {"execute immediate concat('drop ', 'table t')", std::nullopt},
      {"execute immediate 'drop' 'table t'", std::nullopt},
      {"execute immediate 'select \\'a\\''", std::nullopt},
      {"execute immediate _utf8'select 1'", std::nullopt},
      {"execute immediate 'select ?' using 1", std::nullopt},
      {"execute immediate 'select 1", std::nullopt},
      {"execute s", std::nullopt},
      {"select 'execute immediate'", std::nullopt},
  };
  // The comparison is between optionals, so an empty literal, which gives an empty string, stays
  // distinct from nullopt, which means that no statement could be read.
  for (const auto& c : cases) EXPECT_EQ(ImmediateStatement(c.sql), c.statement) << c.sql;
}

}  // namespace
}  // namespace quarrymint::engines::mariadb::detail
