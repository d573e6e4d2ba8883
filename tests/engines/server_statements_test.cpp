// The statements DBAs run first against a real MariaDB server: those whose columns the server
// gives only once they have run (SHOW ..., CALL, EXECUTE IMMEDIATE) give the MariaDB client's
// cells; statements that are not queries change nothing, whatever route they take; the server's
// own error wins over "no result set".
#include <mysql.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/connection.h"
#include "engines/error.h"
#include "gtest/gtest.h"
#include "tests/engines/server_run_fixture.h"

namespace quarrymint::engines::testing {
namespace {

using runner::testing::ReadBook;
using runner::testing::ReadWithXlrd;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kNoResultSet[] = "The statement gives no result set; a check runs a query";

struct MysqlCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};

// The header and the records of the first result set of `sql` as the MariaDB client gets them
// (the text protocol, NULL as an empty text), logged on as kServerUser over TCP.
Rows ClientCells(const Server& server, const std::string& sql) {
  const std::unique_ptr<MYSQL, MysqlCloser> mysql(mysql_init(nullptr));
  mysql_optionsv(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(mysql.get(), "127.0.0.1", kServerUser, kServerPassword, kServerDatabase,
                         static_cast<unsigned int>(server.port()), nullptr, 0) == nullptr ||
      mysql_real_query(mysql.get(), sql.data(), sql.size()) != 0) {
    throw std::runtime_error(std::string("MariaDB: ") + mysql_error(mysql.get()));
  }
  MYSQL_RES* result = mysql_store_result(mysql.get());
  if (result == nullptr) throw std::runtime_error("MariaDB: no result set for " + sql);
  Rows rows(1);
  const unsigned int count = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  for (unsigned int c = 0; c < count; ++c) rows[0].push_back(fields[c].name);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<std::string> texts;
    for (unsigned int c = 0; c < count; ++c) {
      texts.push_back(row[c] == nullptr ? "" : std::string(row[c], lengths[c]));
    }
    rows.push_back(std::move(texts));
  }
  mysql_free_result(result);
  while (mysql_next_result(mysql.get()) == 0) {
    if (MYSQL_RES* rest = mysql_store_result(mysql.get())) mysql_free_result(rest);
  }
  return rows;
}

class MariadbStatementsTest : public ::testing::Test, public ServerRunFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(server_ = &SharedMariadb());
    server_->Exec(
        "drop table if exists victim; create table victim(n integer, s varchar(20));"
        "insert into victim values (1, 'one'), (2, 'two'), (3, null);"
        "drop procedure if exists two_sets;"
        "create procedure two_sets() begin select n, s from victim order by n; "
        "select 'second' as later; end;"
        "drop procedure if exists writes;"
        "create procedure writes() begin update victim set s = 'changed'; "
        "select n from victim; end;"
        "drop procedure if exists fails_late;"
        "create procedure fails_late() begin select 1 as first; select * from nosuch; end");
  }

  // The cells of the file that running `sql` as task `name` writes; the run's error otherwise.
  Rows RunCells(const std::string& sql, const std::string& user = kServerUser) {
    const int64_t id = AddTask("Stmt", sql, server_->Uri(), kServerPassword, user);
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

  // The victim table as it stands.
  std::vector<ServerRow> Victim() { return server_->Select("select * from victim order by n"); }

  Server* server_ = nullptr;
};

TEST_F(MariadbStatementsTest, StatementsWhoseColumnsComeWithTheRunGiveTheClientsCells) {
  // Cells that do not change from one run to the next: every one of them is compared.
  for (const char* sql :
       {"SHOW PLUGINS", "SHOW ENGINES", "SHOW SLAVE HOSTS", "SHOW ENGINE PERFORMANCE_SCHEMA STATUS",
        "CALL two_sets()", "show authors", "/* the first */ call two_sets()",
        "EXECUTE IMMEDIATE 'select n, s from victim order by n'",
        "execute immediate concat('select n ', 'from victim order by n')"}) {
    SCOPED_TRACE(sql);
    const Rows cells = RunCells(sql);
    EXPECT_EQ(cells, ClientCells(*server_, sql));
    EXPECT_GT(cells.at(0).size(), 0u);
  }
  // The first result set of a procedure that gives two.
  EXPECT_EQ(RunCells("call two_sets()"), (Rows{{"n", "s"}, {"1", "one"}, {"2", "two"}, {"3", ""}}));
  EXPECT_GT(RunCells("show plugins").size(), 10u);
}

TEST_F(MariadbStatementsTest, ProcessListAndInnodbStatusGiveTheirRows) {
  for (const char* sql : {"SHOW PROCESSLIST", "SHOW FULL PROCESSLIST"}) {
    SCOPED_TRACE(sql);
    const Rows cells = RunCells(sql);
    const Rows client = ClientCells(*server_, sql);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells[0], client[0]);
    // The check's own session, as the client shows its own: user, database, command, statement.
    bool own = false;
    for (const auto& row : cells) {
      own = own || (row.size() == 9 && row[1] == kServerUser && row[3] == kServerDatabase &&
                    row[4] == "Query" && row[7] == sql);
    }
    EXPECT_TRUE(own) << cells.size() << " rows";
  }
  const Rows status = RunCells("SHOW ENGINE INNODB STATUS");
  ASSERT_EQ(status.size(), 2u) << status.at(0).at(0);
  EXPECT_EQ(status[0], (std::vector<std::string>{"Type", "Name", "Status"}));
  EXPECT_EQ(status[1].at(0), "InnoDB");
  EXPECT_NE(status[1].at(2).find("BUFFER POOL AND MEMORY"), std::string::npos);
}

TEST_F(MariadbStatementsTest, StatementsThatAreNotQueriesChangeNothingWhateverTheRoute) {
  const std::vector<ServerRow> before = Victim();
  ASSERT_EQ(before.size(), 3u);
  const struct {
    const char* sql;
    const char* message;  // a prefix of the run's error
  } cases[] = {
      {"update victim set s = 'changed'", kNoResultSet},
      {"delete from victim", kNoResultSet},
      {"drop table victim", kNoResultSet},
      {"create table made(i integer)", kNoResultSet},
      {"set global max_connections = 77", kNoResultSet},
      {"select n from victim into outfile '/tmp/qm_victim_out'", kNoResultSet},
      {"EXECUTE IMMEDIATE 'DROP TABLE victim'", kNoResultSet},
      {"execute immediate 'update victim set s = ''changed'''", kNoResultSet},
      // A computed statement or a procedure runs; the read-only session refuses the change.
      {"execute immediate concat('DROP TABLE ', 'victim')", "ERROR 1792 (25006): "},
      {"execute immediate concat('truncate ', 'victim')", "ERROR 1792 (25006): "},
      {"call writes()", "ERROR 1792 (25006): "},
      // A query that would lock rows for a change.
      {"select n, s from victim for update", "ERROR 1792 (25006): "},
      {"select n, s from victim", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const Rows cells = RunCells(c.sql);
    if (c.message == nullptr) {
      EXPECT_EQ(cells.size(), 4u);
    } else {
      ASSERT_EQ(cells.at(0).at(0), "(error)");
      EXPECT_EQ(cells[0].at(1).rfind(c.message, 0), 0u) << cells[0].at(1);
    }
    EXPECT_EQ(Victim(), before);
    EXPECT_EQ(results_.Entries().size(), c.message == nullptr ? 1u : 0u);
    for (const std::string& entry : results_.Entries()) std::remove(results_.File(entry).c_str());
  }
  EXPECT_EQ(server_->Select("select @@global.max_connections").at(0).at(0), "151");
  EXPECT_THROW(server_->Select("select * from made"), std::runtime_error);
}

TEST_F(MariadbStatementsTest, TheServersErrorWinsOverNoResultSet) {
  server_->Exec("drop user if exists 'low'@'%'; create user 'low'@'%' identified by '" +
                std::string(kServerPassword) + "'; grant select on " + kServerDatabase +
                ".* to 'low'@'%'");
  const struct {
    const char* sql;
    const char* user;
    const char* message;
  } cases[] = {
      {"SHOW SLAVE HOSTS", "low",
       "ERROR 1227 (42000): Access denied; you need (at least one of) the"},
      {"call nosuch()", kServerUser, "ERROR 1305 (42000): PROCEDURE qm.nosuch does not exist"},
      {"update nosuch set a = 1", kServerUser,
       "ERROR 1146 (42S02): Table 'qm.nosuch' doesn't exist"},
      {"execute immediate 'update nosuch set a = 1'", kServerUser,
       "ERROR 1146 (42S02): Table 'qm.nosuch' doesn't exist"},
      {"show nonsense", kServerUser, "ERROR 1064 (42000): You have an error in your SQL syntax"},
      // A procedure whose later statement fails: the client shows the error after the first
      // result set, and so does the run.
      {"call fails_late()", kServerUser, "ERROR 1146 (42S02): Table 'qm.nosuch' doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const Rows cells = RunCells(c.sql, c.user);
    ASSERT_EQ(cells.at(0).at(0), "(error)");
    EXPECT_EQ(cells[0].at(1).rfind(c.message, 0), 0u) << cells[0].at(1);
    EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  }
}

TEST_F(MariadbStatementsTest, TheSessionGoesOnAfterAProcedureWithSeveralResults) {
  const std::unique_ptr<Connection> connection = ConnectionFor(server_->Uri());
  connection->LogOn({kServerUser, kServerPassword}, server_->Uri());
  std::vector<std::string> fields;
  {
    // Closed after one record: the rest of the first result and the second result are dropped.
    const std::unique_ptr<Query> query = connection->OpenQuery("call two_sets()");
    ASSERT_TRUE(query->NextRow(fields));
    EXPECT_EQ(fields, (std::vector<std::string>{"1", "one"}));
  }
  {
    const std::unique_ptr<Query> query = connection->OpenQuery("call two_sets()");
    int records = 0;
    while (query->NextRow(fields)) ++records;
    EXPECT_EQ(records, 3);
  }
  EXPECT_THROW(connection->OpenQuery("update victim set n = 0"), EngineError);
  const std::unique_ptr<Query> again = connection->OpenQuery("select count(*) from victim");
  ASSERT_TRUE(again->NextRow(fields));
  EXPECT_EQ(fields, std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace quarrymint::engines::testing
