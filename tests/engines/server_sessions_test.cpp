// What the engines set in a PostgreSQL session changes neither the meaning of the check's SQL nor
// the precision of its values, whatever the database itself sets; every scheme of an engine
// reaches it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/engines/server_run_fixture.h"

namespace quarrymint::engines::testing {
namespace {

using runner::testing::ReadBook;
using runner::testing::ReadWithXlrd;
using Rows = std::vector<std::vector<std::string>>;

class PostgresqlSessionTest : public ::testing::Test, public ServerRunFixture {
 protected:
  void SetUp() override { ASSERT_NO_THROW(server_ = &SharedPostgresql()); }

  // A database of its own with `settings` ("name = value" each) as its defaults.
  void MakeDatabase(const std::string& name, const std::vector<std::string>& settings) {
    server_->Exec("drop database if exists " + name);
    server_->Exec("create database " + name);
    for (const std::string& setting : settings) {
      server_->Exec("alter database " + name + " set " + setting);
    }
  }

  Rows RunCells(const std::string& dbname, const std::string& sql) {
    const int64_t id = AddTask("Session", sql, server_->Uri(dbname));
    std::optional<runner::RunResult> run;
    try {
      run = runner_->RunTask(id);
    } catch (const std::exception& e) {
      return {{"(error)", e.what()}};
    }
    if (!run) return {{"(no session)"}};
    const ReadBook book = ReadWithXlrd(run->file_name);
    if (!book.opened || book.sheets.size() != 1) return {{"(unreadable)", book.error}};
    return book.sheets[0].rows;
  }

  Server* server_ = nullptr;
};

TEST_F(PostgresqlSessionTest, DateLiteralsAreReadInTheDatabasesOrderAndFloatsKeepTheirDigits) {
  MakeDatabase("dmy", {"DateStyle = 'SQL, DMY'", "extra_float_digits = -3"});
  MakeDatabase("mdy", {"DateStyle = 'ISO, MDY'", "extra_float_digits = -3"});
  const std::string sql =
      "select '01/02/2024'::date as a, '03/04/05'::date as b, '2024-12-31 08:05:06'::timestamp as "
      "c, 123456792::real as r, 1.7976931348623157e308::float8 as f, 0.1::float8 as g, "
      "(1::float8 / 3) as h, current_setting('DateStyle') as ds";
  const std::vector<std::string> header = {"a", "b", "c", "r", "f", "g", "h", "ds"};
  // The dates in the cells' own form (month first), whatever the order they were read in.
  EXPECT_EQ(RunCells("dmy", sql),
            (Rows{header,
                  {"02/01/2024", "04/03/2005", "12/31/2024 08:05:06", "123456790",
                   "1.79769313486232E308", "0.1", "0.333333333333333", "ISO, DMY"}}));
  EXPECT_EQ(RunCells("mdy", sql),
            (Rows{header,
                  {"01/02/2024", "03/04/2005", "12/31/2024 08:05:06", "123456790",
                   "1.79769313486232E308", "0.1", "0.333333333333333", "ISO, MDY"}}));
}

TEST_F(PostgresqlSessionTest, TheOtherSchemeOfEachEngineRunsToo) {
  Server* mariadb = nullptr;
  ASSERT_NO_THROW(mariadb = &SharedMariadb());
  for (Server* server : {server_, mariadb}) {
    const std::string uri = server->Uri();
    const std::string other =
        (server == server_ ? "POSTGRES" : "mariadb") + uri.substr(uri.find(':'));
    SCOPED_TRACE(other);
    const int64_t id = AddTask("Scheme", "select 1 as one", other);
    std::optional<runner::RunResult> run;
    ASSERT_NO_THROW(run = runner_->RunTask(id));
    ASSERT_TRUE(run.has_value());
    const ReadBook book = ReadWithXlrd(run->file_name);
    ASSERT_TRUE(book.opened) << book.error;
    EXPECT_EQ(book.sheets.at(0).rows, (Rows{{"one"}, {"1"}}));
  }
  EXPECT_EQ(view_.lines.at(0).rfind("Connected to PostgreSQL DB: *****/*****/127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace quarrymint::engines::testing
