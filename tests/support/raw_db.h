#ifndef QUARRYMINT_TESTS_SUPPORT_RAW_DB_H_
#define QUARRYMINT_TESTS_SUPPORT_RAW_DB_H_

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace quarrymint::testing {

// A connection of the test's own, straight on the SQLite C API, to look at a file from outside.
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  ~RawDb();

  // Runs `sql`; fails the test with SQLite's message when it fails.
  void Exec(const std::string& sql);
  // Runs `sql` and returns SQLite's result code, leaving the message in error().
  int TryExec(const std::string& sql);
  std::string error() const { return sqlite3_errmsg(db_); }
  // Column 0 of the first row as text; nothing when there is no row, "<null>" for NULL.
  std::optional<std::string> Text(const std::string& sql);
  // Every row, its columns as texts joined by "|" (NULL as "<null>").
  std::vector<std::string> Rows(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_RAW_DB_H_
