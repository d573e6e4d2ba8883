#ifndef QUARRYMINT_TESTS_ENGINES_DOUBLE_DATABASE_H_
#define QUARRYMINT_TESTS_ENGINES_DOUBLE_DATABASE_H_

#include <string>

#include "tests/support/scratch.h"

namespace quarrymint::engines::testing {

using quarrymint::testing::ScopedEnv;
using quarrymint::testing::TempDir;

// The database the client double answers from, in its own temporary folder, with the client
// double selected through the environment while the object lives. It knows the TNS entry "ORCL"
// with the login scott/tiger, and "TESTDB" with the login qm/Secret1.
class DoubleDatabase {
 public:
  DoubleDatabase();
  DoubleDatabase(const DoubleDatabase&) = delete;
  DoubleDatabase& operator=(const DoubleDatabase&) = delete;
  ~DoubleDatabase();

  // Runs statements straight on the file; fails the test on an error.
  void Exec(const std::string& sql);
  // Fills the table `name` (made with `columns`, e.g. "N INTEGER, T TEXT") with `rows` rows of
  // `values`, an SQL expression list over the row number `i` from 1 (e.g. "i, 'r' || i").
  void Fill(const std::string& name, const std::string& columns, const std::string& values,
            int rows);
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  ScopedEnv library_;
  ScopedEnv database_;
};

}  // namespace quarrymint::engines::testing

#endif  // QUARRYMINT_TESTS_ENGINES_DOUBLE_DATABASE_H_
