#include "engines/mariadb/detail/statement.h"

namespace quarrymint::engines::mariadb::detail {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// `sql` from `at` with blanks and comments passed over: "-- " (or "--" before a control
// character or the end) and "#" to the end of the line, "/* ... */". A comment the server runs
// ("/*!", "/*M!") stops the skipping.
size_t SkipBlanksAndComments(std::string_view sql, size_t at) {
  while (at < sql.size()) {
    if (IsBlank(sql[at])) {
      ++at;
    } else if (sql[at] == '#' ||
               (sql.substr(at, 2) == "--" &&
                (at + 2 == sql.size() || static_cast<unsigned char>(sql[at + 2]) <= ' '))) {
      const size_t end = sql.find('\n', at);
      at = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(at, 2) == "/*" && sql.substr(at, 3) != "/*!" &&
               sql.substr(at, 4) != "/*M!") {
      const size_t end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

// The word at `at` (letters, digits, "_", "$") in upper case; `at` moves past it.
std::string Word(std::string_view sql, size_t& at) {
  std::string word;
  while (at < sql.size() && IsWordChar(sql[at])) {
    char c = sql[at++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    word += c;
  }
  return word;
}

}  // namespace

bool ColumnsComeOnlyWithTheRun(std::string_view sql) {
  size_t at = SkipBlanksAndComments(sql, 0);
  const std::string word = Word(sql, at);
  return word == "SHOW" || word == "CALL" || word == "EXECUTE";
}

std::optional<std::string> ImmediateStatement(std::string_view sql) {
  size_t at = SkipBlanksAndComments(sql, 0);
  if (Word(sql, at) != "EXECUTE") return std::nullopt;
  at = SkipBlanksAndComments(sql, at);
  if (Word(sql, at) != "IMMEDIATE") return std::nullopt;
  at = SkipBlanksAndComments(sql, at);
  if (at >= sql.size() || (sql[at] != '\'' && sql[at] != '"')) return std::nullopt;
  const char quote = sql[at++];
  std::string text;
  for (;;) {
    if (at >= sql.size() || sql[at] == '\\') return std::nullopt;
    if (sql[at] == quote) {
      if (at + 1 < sql.size() && sql[at + 1] == quote) {
        text += quote;
        at += 2;
        continue;
      }
      ++at;
      break;
    }
    text += sql[at++];
  }
  at = SkipBlanksAndComments(sql, at);
  // A literal followed by another one is their concatenation; anything else (USING, ...) is more
  // than a literal.
  if (at != sql.size()) return std::nullopt;
  return text;
}

}  // namespace quarrymint::engines::mariadb::detail
