/*
 * Builds the SQLite file that the Oracle client double answers from and points the environment at
 * both the double and the file. The constructor stores the known TNS names and logins, and tests
 * then add tables through Exec or Fill. All SQL ends up in ExecOn, which opens and closes its own
 * connection on each call.
 */
#include "tests/engines/double_database.h"

#include <sqlite3.h>

#include "gtest/gtest.h"

namespace quarrymint::engines::testing {
namespace {

void ExecOn(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << " in " << sql.substr(0, 200);
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace

DoubleDatabase::DoubleDatabase()
    : path_(dir_.File("double.sqlite")),
      library_("QM_OCI_LIBRARY", QM_OCI_DOUBLE),
      database_("QM_OCI_DOUBLE_DB", dir_.File("double.sqlite")) {
  Exec(
      "create table oci_tns(name text);"
      "insert into oci_tns values ('ORCL'), ('TESTDB');"
      "create table oci_users(tns text, username text, password text);"
      "insert into oci_users values ('ORCL', 'SCOTT', 'tiger'), ('TESTDB', 'QM', 'Secret1');");
}

DoubleDatabase::~DoubleDatabase() = default;

void DoubleDatabase::Exec(const std::string& sql) { ExecOn(path_, sql); }

void DoubleDatabase::Fill(const std::string& name, const std::string& columns,
                          const std::string& values, int rows) {
  // The recursion always yields i = 1 first, so the last condition is what keeps a table of 0 rows
  // empty; with 3 rows, i runs 1, 2, 3.
  Exec("create table " + name + "(" + columns + ");" +
       "with recursive n(i) as (select 1 union all " + "select i + 1 from n where i < " +
       std::to_string(rows) + ") insert into " + name + " select " + values + " from n where " +
       std::to_string(rows) + " > 0;");
}

}  // namespace quarrymint::engines::testing
