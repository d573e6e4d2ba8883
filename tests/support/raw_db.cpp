/*
 * Gives tests a plain SQLite connection whose errors become test failures, except through TryExec,
 * which hands the result code to the caller. Queries go through Rows, which turns each row into
 * one string; Text takes its value from the first of those.
 */
#include "tests/support/raw_db.h"

#include "gtest/gtest.h"

namespace quarrymint::testing {
namespace {

std::string ColumnText(sqlite3_stmt* statement, int i) {
  // NULL is told apart first, because sqlite3_column_text returns a null pointer for it, which
  // std::string must not be given.
  if (sqlite3_column_type(statement, i) == SQLITE_NULL) return "<null>";
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
  // The byte count is asked for after the conversion to text, so it is the length of that text.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, i)));
}

}  // namespace

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::Exec(const std::string& sql) {
  if (TryExec(sql) != SQLITE_OK) ADD_FAILURE() << sql << ": " << error();
}

int RawDb::TryExec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

std::optional<std::string> RawDb::Text(const std::string& sql) {
  const std::vector<std::string> rows = Rows(sql);
  if (rows.empty()) return std::nullopt;
  return rows.front().substr(0, rows.front().find('|'));
}

std::vector<std::string> RawDb::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in `sql` is compiled here, whereas Exec and TryExec run them all.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << error();
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) row += '|';
      row += ColumnText(statement, i);
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace quarrymint::testing
