// Runs against real PostgreSQL and MariaDB servers that the tests start themselves: the cases
// every engine must meet, from the catalogue's login to the result file read back with xlrd.
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/error.h"
#include "engines/connection.h"
#include "engines/error.h"
#include "gtest/gtest.h"
#include "tests/engines/server_run_fixture.h"

namespace quarrymint::engines::testing {
namespace {

using runner::testing::ReadBook;
using runner::testing::ReadWithXlrd;

// The parameter that each test case runs with. DialectOf, SharedServer, PrivateServer and the
// tests themselves branch on kPostgresql and take anything else as MariaDB, so a third engine
// needs each of those branches extended.
enum class Kind { kPostgresql, kMariadb };

// What differs between the engines: the SQL of the same work and the server's own words.
struct Dialect {
  // Compared with the first log line of a run, "Connected to <name> DB: ...".
  const char* engine_name;
  // Fills "big(n, s)" with `rows` records n = 1.., s = 'row ' || n.
  std::string (*fill_big)(int rows);
  // A query whose records stop coming after the first 200: the server then sleeps in each one.
  const char* stalling_query;
  // Counts the sessions that sleep in stalling_query.
  const char* sleeping_sessions;
  // Compared as the whole message for MariaDB but only as a part of it for PostgreSQL. It must not
  // contain the word "wrong", which is the password that the test uses.
  const char* wrong_password_message;
  const char* unknown_database_message;
  // Looked for as a part of the message with both engines, so further words of the server may
  // follow it.
  const char* syntax_error_prefix;
  const char* lost_connection_message;
};

// Both tables are function-local statics, so the reference stays valid for the whole test program.
// The lambdas capture nothing, which lets them convert to the plain function pointer in fill_big.
const Dialect& DialectOf(Kind kind) {
  static const Dialect kPostgresql = {
      "PostgreSQL",
      [](int rows) {
        // The table is created and filled by one Exec call. With rows = 3 it holds (1, 'row 1'),
        // (2, 'row 2') and (3, 'row 3').
        return "create table big(n integer, s text); insert into big select g, 'row ' || g from "
               "generate_series(1, " +
               std::to_string(rows) + ") g";
      },
      "select g, repeat('x', 2000) as pad, case when g > 200 then pg_sleep(1)::text end as s "
      "from generate_series(1, 100000) g",
      "select count(*) from pg_stat_activity where wait_event = 'PgSleep'",
      "password authentication failed for user \"qm\"",
      "database \"nosuch\" does not exist",
      "ERROR: syntax error at or near \"selec\" (SQLSTATE 42601)",
      "server closed the connection unexpectedly",
  };
  static const Dialect kMariadb = {
      "MariaDB",
      [](int rows) {
        // seq_1_to_N is a virtual table of MariaDB's Sequence engine with one column, seq, so the
        // number of records is part of the table's name and not an argument.
        return "create table big(n integer, s text); insert into big select seq, concat('row ', "
               "seq) from seq_1_to_" +
               std::to_string(rows);
      },
      "select seq, repeat('x', 2000) as pad, if(seq > 200, sleep(1), 0) as s from "
      "seq_1_to_100000",
      "select count(*) from information_schema.processlist where state = 'User sleep'",
      "ERROR 1045 (28000): Access denied for user 'qm'@'127.0.0.1' (using password: YES)",
      "ERROR 1049 (42000): Unknown database 'nosuch'",
      "ERROR 1064 (42000): You have an error in your SQL syntax",
      "ERROR 2013 (HY000): Lost connection to server during query",
  };
  return kind == Kind::kPostgresql ? kPostgresql : kMariadb;
}

// The tests of an engine work on the same server and the same database. What one test creates is
// still there for the next, and no test may stop this server.
Server& SharedServer(Kind kind) {
  if (kind == Kind::kPostgresql) return SharedPostgresql();
  return SharedMariadb();
}

// Gives the caller a server that it owns and may kill. Killing the shared one would make the tests
// that run after it fail.
std::unique_ptr<Server> PrivateServer(Kind kind) {
  if (kind == Kind::kPostgresql) return std::make_unique<PostgresqlServer>();
  return std::make_unique<MariadbServer>();
}

// Joins GoogleTest's parameter, the engine, with the fixture that holds the catalogue, the runner,
// the log lines and the results folder.
class ServerEngineTest : public ::testing::TestWithParam<Kind>, public ServerRunFixture {
 protected:
  void SetUp() override {
    // If the server can't be reached, this fatal failure in SetUp keeps GoogleTest from running
    // the test body, which would otherwise use a null server_.
    ASSERT_NO_THROW(server_ = &SharedServer(GetParam()));
    // The tests create big without "if not exists", so a table left by an earlier test would make
    // their statement fail.
    server_->Exec("drop table if exists big");
  }
  const Dialect& dialect() const { return DialectOf(GetParam()); }

  // Nothing written, nothing recorded, and the log never showed the password.
  void ExpectNothingKept(int64_t id) {
    // Comparing with an empty list, and not just the size, makes a failure print the names of the
    // files left behind.
    EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
    EXPECT_EQ(LastRun(id), "0");
    for (const std::string& line : view_.lines) {
      EXPECT_EQ(line.find(kServerPassword), std::string::npos) << line;
    }
  }

  // Points at the shared server and doesn't own it. Set by SetUp before each test.
  Server* server_ = nullptr;
};

// An .xls worksheet holds 65,536 rows. One goes to the header, so the first sheet takes 65,535
// records and the second the other 4,465, under a header of its own.
TEST_P(ServerEngineTest, SeventyThousandRecordsFillTwoWorksheetsCellByCell) {
  server_->Exec(dialect().fill_big(70000));
  // The order is fixed because the file is compared by position with a second, separate run of the
  // same query.
  const std::string sql = "select n, s from big order by n";
  const int64_t id = AddTask("Big", sql, server_->Uri());
  const auto run = runner_->RunTask(id);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->records, 70000);
  // The user name and the password appear as asterisks, while the host, port and database stay
  // readable.
  EXPECT_EQ(view_.lines.at(0), std::string("Connected to ") + dialect().engine_name +
                                   " DB: *****/*****/127.0.0.1:" + std::to_string(server_->port()) +
                                   "/qm");
  EXPECT_TRUE(std::regex_search(run->file_name, std::regex("_Big_CK_1_rows_70000\\.xls$")))
      << run->file_name;

  const ReadBook book = ReadWithXlrd(run->file_name);
  ASSERT_TRUE(book.opened) << book.error;
  // Fatal, because both sheets are indexed below.
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "My Worksheet");
  EXPECT_EQ(book.sheets[1].name, "My Worksheet (2)");
  const std::vector<ServerRow> held = server_->Select(sql);
  // Fatal as well: the iterators at begin() + 65535 are valid only if the server gave that many
  // records.
  ASSERT_EQ(held.size(), 70000u);
  const std::vector<std::string> header = {"n", "s"};
  EXPECT_EQ(book.sheets[0].rows,
            Cells(header, std::vector<ServerRow>(held.begin(), held.begin() + 65535)));
  EXPECT_EQ(book.sheets[1].rows,
            Cells(header, std::vector<ServerRow>(held.begin() + 65535, held.end())));
  // A finished run records its time; failed runs leave "0", which ExpectNothingKept checks.
  EXPECT_NE(LastRun(id), "0");
}

TEST_P(ServerEngineTest, AnEmptyResultGivesTheHeaderAlone) {
  const int64_t id =
      AddTask("None", "select 1 as one, 'x' as two from big where 1 = 0", server_->Uri());
  // The table is created only after the task was added: it has to exist when the task runs, not
  // when its SQL is stored.
  server_->Exec("create table big(n integer)");
  const auto run = runner_->RunTask(id);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->records, 0);
  const ReadBook book = ReadWithXlrd(run->file_name);
  ASSERT_TRUE(book.opened) << book.error;
  // A result without records still gives a file with one worksheet, whose only row is the column
  // names.
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].rows, (std::vector<std::vector<std::string>>{{"one", "two"}}));
}

TEST_P(ServerEngineTest, LogOnAndStatementErrorsCarryTheServersWordsAndKeepNothing) {
  // Each case changes one thing from a working task: the password, the database or the statement.
  // MariaDB's log-on errors are known to the last character and compared whole, while PostgreSQL's
  // are searched for the part given here.
  const struct {
    const char* what;
    std::string database;
    std::string password;
    std::string sql;
    std::string message;
    bool whole;  // the message is all of it, not a part
  } cases[] = {
      {"wrong password", server_->Uri(), "wrong", "select 1", dialect().wrong_password_message,
       GetParam() == Kind::kMariadb},
      {"unknown database", server_->Uri("nosuch"), kServerPassword, "select 1",
       dialect().unknown_database_message, GetParam() == Kind::kMariadb},
      {"syntax error", server_->Uri(), kServerPassword, "selec 1", dialect().syntax_error_prefix,
       false},
      {"a statement without a result set", server_->Uri(), kServerPassword,
       "create table made(i integer)", "The statement gives no result set; a check runs a query",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t id = AddTask("Bad", c.sql, c.database, c.password);
    const std::string message = RunError(id);
    if (c.whole) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // "wrong" is the password of the first case, so this shows that the error doesn't repeat it.
    // The check covers the other cases too, so none of their messages may contain that word.
    EXPECT_EQ(message.find("wrong"), std::string::npos) << message;
    ExpectNothingKept(id);
  }
  // The statement without a result set was refused before it ran.
  EXPECT_THROW(server_->Select("select * from made"), std::runtime_error);
}

TEST_P(ServerEngineTest, AUriWithALoginIsRefusedWhenAddedAndWhenRun) {
  // Built by hand, since the login has to stand inside the URI; other tests hand it over
  // separately.
  const std::string with_password = "://qm:" + std::string(kServerPassword) +
                                    "@127.0.0.1:" + std::to_string(server_->port()) + "/qm";
  const std::string uri =
      (GetParam() == Kind::kPostgresql ? "postgresql" : "mysql") + with_password;
  try {
    AddTask("Leak", "select 1", uri);
    // Reached only if AddTask accepts the URI; the expected path is the exception.
    ADD_FAILURE() << "added";
  } catch (const catalogue::CatalogueError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("carries a password"), std::string::npos) << message;
    EXPECT_EQ(message.find(kServerPassword), std::string::npos) << message;
  }
  // Puts the fixture's count back in step with the table, which the next check shows to be empty.
  tasks_ = 0;
  quarrymint::testing::RawDb reader(catalogue_->database_name());
  EXPECT_EQ(reader.Text("select count(*) from sqltasks"), "0");

  // A catalogue written by other means is refused at run time, before anything is sent.
  catalogue_->loadSQL({"select 1", "Leak", "1", "0", "23", kServerUser, kServerPassword, uri});
  const std::string message = RunError(1);
  EXPECT_NE(message.find("carries a password"), std::string::npos) << message;
  EXPECT_EQ(message.find(kServerPassword), std::string::npos) << message;
  ExpectNothingKept(1);
}

TEST_P(ServerEngineTest, UriParametersReachTheClient) {
  // PostgreSQL can show the parameter's effect in the result: "qm%20probe" has to arrive decoded
  // as "qm probe". For MariaDB the run only shows that connect-timeout is accepted.
  const bool postgresql = GetParam() == Kind::kPostgresql;
  // A parameter the session shows, then TLS demanded of a server that offers none.
  const int64_t shown =
      postgresql ? AddTask("Param", "select current_setting('application_name') as app",
                           server_->Uri() + "?application_name=qm%20probe")
                 : AddTask("Param", "select 1 as one", server_->Uri() + "?connect-timeout=5");
  const auto run = runner_->RunTask(shown);
  ASSERT_TRUE(run.has_value());
  const ReadBook book = ReadWithXlrd(run->file_name);
  ASSERT_TRUE(book.opened) << book.error;
  EXPECT_EQ(book.sheets.at(0).rows,
            postgresql ? (std::vector<std::vector<std::string>>{{"app"}, {"qm probe"}})
                       : (std::vector<std::vector<std::string>>{{"one"}, {"1"}}));

  const int64_t tls = AddTask(
      "TLS", "select 1", server_->Uri() + (postgresql ? "?sslmode=require" : "?ssl-mode=REQUIRED"));
  const std::string refused = RunError(tls);
  if (postgresql) {
    EXPECT_NE(refused.find("server does not support SSL, but SSL was required"), std::string::npos)
        << refused;
  } else {
    // The connector itself would go on unencrypted; the engine ends such a session.
    EXPECT_EQ(refused,
              "The server did not encrypt the session, but the URI's ssl-mode or "
              "ssl-verify-server-cert asks for TLS");
  }
  EXPECT_EQ(LastRun(tls), "0");
  // sslmode is the PostgreSQL client's spelling. The MariaDB engine names the unknown parameter in
  // an error and doesn't ignore it, so a misspelt TLS setting can't go unnoticed.
  if (!postgresql) {
    const int64_t unknown = AddTask("Unknown", "select 1", server_->Uri() + "?sslmode=require");
    EXPECT_EQ(RunError(unknown),
              "The URI parameter \"sslmode\" is not one the MariaDB client takes");
  }
}

TEST_P(ServerEngineTest, QueriesGiveUniqueColumnNamesAndLeaveTheSessionUsable) {
  // Works on the connection directly, without catalogue or runner, because the test needs two
  // queries in one session.
  const std::unique_ptr<Connection> connection = ConnectionFor(server_->Uri());
  connection->LogOn({kServerUser, kServerPassword}, server_->Uri());
  ASSERT_TRUE(connection->Connected());
  server_->Exec(dialect().fill_big(3000));
  {
    // Closed after one record of many: the rest is dropped, the session goes on.
    const std::unique_ptr<Query> query =
        connection->OpenQuery("select n as a, s as a, n as a_1 from big order by n");
    // Names are made unique from left to right. The second "a" becomes "a_1"; the third column is
    // really called "a_1", which is now taken, so it becomes "a_1_1".
    ASSERT_EQ(query->FieldCount(), 3);
    EXPECT_EQ(query->FieldName(0), "a");
    EXPECT_EQ(query->FieldName(1), "a_1");
    EXPECT_EQ(query->FieldName(2), "a_1_1");
    std::vector<std::string> fields;
    ASSERT_TRUE(query->NextRow(fields));
    EXPECT_EQ(fields, (std::vector<std::string>{"1", "row 1", "1"}));
    // 2,999 records are still unread here. If Close left them in the session, the next OpenQuery
    // on the same connection would fail.
    query->Close();
  }
  const std::unique_ptr<Query> again = connection->OpenQuery("select count(*) from big");
  std::vector<std::string> fields;
  ASSERT_TRUE(again->NextRow(fields));
  EXPECT_EQ(fields, std::vector<std::string>{"3000"});
  EXPECT_FALSE(again->NextRow(fields));
  // Two NextRow calls were made, but the one that only found the end isn't counted as a fetch.
  EXPECT_EQ(again->FetchCalls(), 1);
}

TEST_P(ServerEngineTest, AServerKilledInTheMiddleOfAFetchFailsTheRunAndKeepsNothing) {
  // Declared before the thread, which uses it by reference, and destroyed only after the thread
  // was joined.
  std::unique_ptr<Server> server;
  ASSERT_NO_THROW(server = PrivateServer(GetParam()));
  const int64_t id = AddTask("Kill", dialect().stalling_query, server->Uri());
  // Once the server sleeps in record 201, the first 200 records (400 KB) are on their way.
  std::thread killer([&] {
    // The limit keeps the test from hanging: after 60 seconds without a sleeping session the
    // server is killed all the same, which ends the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        // Asks over a session other than the one that is stalled. The count comes back as text,
        // hence the comparison with "0".
        const std::vector<ServerRow> rows = server->Select(dialect().sleeping_sessions);
        if (!rows.empty() && rows[0][0] != "0") break;
      } catch (const std::exception&) {
        // Asked again below.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server->Kill();
  });
  // Blocks in this thread until the run fails, which is why the kill has to come from another one.
  // Left alone, the query would sleep a second for each of its last 99,800 records.
  const std::string message = RunError(id);
  // Joined before the checks, since a std::thread destroyed while still joinable ends the whole
  // program.
  killer.join();
  EXPECT_NE(message.find(dialect().lost_connection_message), std::string::npos) << message;
  // Shows that the run got as far as the query, so the error comes from the fetch and not from the
  // log-on.
  EXPECT_NE(std::find(view_.lines.begin(), view_.lines.end(),
                      std::string("Running SQL: ") + dialect().stalling_query),
            view_.lines.end());
  ExpectNothingKept(id);
}

// Runs every TEST_P above once for each engine.
INSTANTIATE_TEST_SUITE_P(Engines, ServerEngineTest,
                         ::testing::Values(Kind::kPostgresql, Kind::kMariadb),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // Becomes the end of the test's name, where GoogleTest takes only
                           // letters, digits and underscores and wants each name unique.
                           return info.param == Kind::kPostgresql ? "PostgreSQL" : "MariaDB";
                         });

}  // namespace
}  // namespace quarrymint::engines::testing
