// One batch over tasks of three engines: Oracle through the client double, PostgreSQL and MariaDB
// through servers the test starts. The runner and the batch do not know which engine a task uses.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/engines/double_database.h"
#include "tests/engines/server_run_fixture.h"

namespace quarrymint::engines::testing {
namespace {

using runner::testing::ReadBook;
using runner::testing::ReadWithXlrd;

class MixedBatchTest : public ::testing::Test, public ServerRunFixture {
 protected:
  // Built before the test body runs, so the environment already selects the client double when the
  // batch starts.
  DoubleDatabase oracle_;
};

TEST_F(MixedBatchTest, OneBatchRunsAnOracleAPostgresqlAndAMariadbTask) {
  // Pointers, because the assertion macro puts its statement in a block of its own and a reference
  // declared there would be gone afterwards.
  Server* postgresql = nullptr;
  Server* mariadb = nullptr;
  ASSERT_NO_THROW(postgresql = &SharedPostgresql());
  ASSERT_NO_THROW(mariadb = &SharedMariadb());
  // This table needs no drop, since the SQLite file is new for each test, whereas the two servers
  // are shared and may still hold a table of that name. The engines get 1, 2 and 3 rows with
  // different labels, so swapped results cannot pass.
  oracle_.Exec("create table stock(id integer, label text); insert into stock values (1, 'Bolt');");
  postgresql->Exec(
      "drop table if exists stock; create table stock(id integer, label text);"
      "insert into stock values (1, 'Mutter'), (2, 'Scheibe')");
  mariadb->Exec(
      "drop table if exists stock; create table stock(id integer, label text);"
      "insert into stock values (1, 'écrou'), (2, 'rondelle'), (3, 'vis')");
  // The order of these calls matters: the file tags and the LastRun checks below expect the ids 1,
  // 2 and 3 in this order.
  AddTask("Oracle", "select label from stock order by id", "orcl", "tiger", "scott");
  AddTask("Postgres", "select label from stock order by id", postgresql->Uri());
  AddTask("Maria", "select label from stock order by id", mariadb->Uri());

  runner_->RunBatch();

  for (const std::string& connected :
       {std::string("Connected to Oracle DB: *****/*****/ORCL"),
        "Connected to PostgreSQL DB: *****/*****/127.0.0.1:" + std::to_string(postgresql->port()) +
            "/qm",
        "Connected to MariaDB DB: *****/*****/127.0.0.1:" + std::to_string(mariadb->port()) +
            "/qm"}) {
    // Compares whole lines, so the user and password must appear masked exactly as written above.
    EXPECT_NE(std::find(view_.lines.begin(), view_.lines.end(), connected), view_.lines.end())
        << connected;
  }
  const std::vector<std::string> files = results_.Entries();
  ASSERT_EQ(files.size(), 3u);
  // A tag joins the first four letters of the task's name, its id and its row count: "Oracle",
  // task 1, one row gives "_Orac_CK_1_rows_1.xls". The heading counts as a row of the sheet but
  // not in the tag, and Oracle's comes in upper case.
  const struct {
    const char* tag;
    std::vector<std::vector<std::string>> rows;
  } expected[] = {
      {"_Orac_CK_1_rows_1.xls", {{"LABEL"}, {"Bolt"}}},
      {"_Post_CK_2_rows_2.xls", {{"label"}, {"Mutter"}, {"Scheibe"}}},
      {"_Mari_CK_3_rows_3.xls", {{"label"}, {"écrou"}, {"rondelle"}, {"vis"}}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.tag);
    // Only part of the name is known here, so the file is found by its tag.
    const auto file = std::find_if(files.begin(), files.end(), [&](const std::string& name) {
      return name.find(e.tag) != std::string::npos;
    });
    ASSERT_NE(file, files.end());
    const ReadBook book = ReadWithXlrd(results_.File(*file));
    ASSERT_TRUE(book.opened) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].rows, e.rows);
  }
  for (int64_t id = 1; id <= 3; ++id) EXPECT_NE(LastRun(id), "0") << id;
}

}  // namespace
}  // namespace quarrymint::engines::testing
