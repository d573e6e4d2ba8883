// Time limits against real PostgreSQL and MariaDB servers that the tests start themselves: a
// statement or a fetch that outlasts its task's limit is stopped on the server, not only
// abandoned, and a server that never answers bounds the log-on.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "catalogue/time_limits.h"
#include "engines/connection.h"
#include "engines/error.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "tests/engines/server_run_fixture.h"
#include "tests/runner/test_support.h"
#include "tests/support/raw_db.h"

namespace quarrymint::engines::testing {
namespace {

using runner::testing::FullTemporaryFolder;
using std::chrono::seconds;
using std::chrono::steady_clock;

enum class Kind { kPostgresql, kMariadb };

// The margin over a limit that a loaded machine may take to stop a run.
constexpr auto kMargin = seconds(8);

struct Hang {
  // A statement that sleeps ten minutes on the server before its one record.
  const char* sleeping_statement;
  // A query whose records stop coming after the first 200: the server then sleeps in each one.
  const char* stalling_query;
  // A LIKE pattern that the stalling query's text matches.
  const char* stalling_marker;
  // Counts the sessions, other than the asking one, still working on a statement whose text
  // holds `marker` (a LIKE pattern).
  std::string (*busy_sessions)(const std::string& marker);
};

const Hang& HangOf(Kind kind) {
  static const Hang kPostgresql = {
      "select pg_sleep(600) as slept",
      "select g, repeat('x', 2000) as pad, case when g > 200 then pg_sleep(1)::text end as s "
      "from generate_series(1, 100000) g",
      "%generate_series(1, 100000)%",
      [](const std::string& marker) {
        return "select count(*) from pg_stat_activity where state = 'active' and pid <> "
               "pg_backend_pid() and query like '" +
               marker + "'";
      },
  };
  static const Hang kMariadb = {
      "select sleep(600) as slept",
      "select seq, repeat('x', 2000) as pad, if(seq > 200, sleep(1), 0) as s from "
      "seq_1_to_100000",
      "%seq_1_to_100000%",
      [](const std::string& marker) {
        return "select count(*) from information_schema.processlist where id <> connection_id() "
               "and command = 'Query' and info like '" +
               marker + "'";
      },
  };
  return kind == Kind::kPostgresql ? kPostgresql : kMariadb;
}

Server& SharedServer(Kind kind) {
  if (kind == Kind::kPostgresql) return SharedPostgresql();
  return SharedMariadb();
}

// A TCP listener on 127.0.0.1 that takes connections into its backlog and never answers them.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class TimeLimitTest : public ::testing::TestWithParam<Kind>, public ServerRunFixture {
 protected:
  void SetUp() override { ASSERT_NO_THROW(server_ = &SharedServer(GetParam())); }
  const Hang& hang() const { return HangOf(GetParam()); }
  std::string Scheme() const {
    return GetParam() == Kind::kPostgresql ? "postgresql://" : "mysql://";
  }

  void Limit(int64_t id, seconds limit) {
    catalogue::TimeLimits(catalogue_->database_name()).Set(id, limit);
  }

  // Runs task `id`; returns the error's message and how long the run took.
  std::pair<std::string, steady_clock::duration> TimedRun(int64_t id) {
    const auto start = steady_clock::now();
    std::string message = RunError(id);
    return {message, steady_clock::now() - start};
  }

  // Whether the server has no session left working on a statement like `marker`, asked until
  // `patience` has passed.
  bool ServerIdle(const std::string& marker, steady_clock::duration patience) {
    const auto deadline = steady_clock::now() + patience;
    do {
      const std::vector<ServerRow> rows = server_->Select(hang().busy_sessions(marker));
      if (!rows.empty() && rows[0][0] == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (steady_clock::now() < deadline);
    return false;
  }

  // The journal's rows: OUTCOME, REASON and MESSAGE, joined by "|".
  std::vector<std::string> JournalRows() {
    quarrymint::testing::RawDb reader(catalogue_->database_name());
    return reader.Rows(
        "select OUTCOME, coalesce(REASON, '-'), coalesce(MESSAGE, '-') from RUNLOG order by ID");
  }

  void ExpectNothingKept(int64_t id) {
    EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
    EXPECT_EQ(LastRun(id), "0");
  }

  Server* server_ = nullptr;
};

TEST_P(TimeLimitTest, ASleepingStatementIsStoppedOnTheServerAtItsLimit) {
  const int64_t id = AddTask("Hang", hang().sleeping_statement, server_->Uri());
  Limit(id, seconds(2));
  const auto [message, took] = TimedRun(id);
  EXPECT_EQ(message, "The check ran longer than its limit of 2s and was stopped on the server");
  EXPECT_GE(took, seconds(2));
  EXPECT_LT(took, seconds(2) + kMargin);
  // Stopped on the server, not only abandoned by the client.
  EXPECT_TRUE(ServerIdle("%sleep(600)%", seconds(1)));
  ExpectNothingKept(id);
  EXPECT_EQ(JournalRows(), std::vector<std::string>{"failed|timedout|" + message});
}

TEST_P(TimeLimitTest, AFetchThatStallsInTheMiddleOfTheResultIsStoppedLikewise) {
  const int64_t id = AddTask("Stall", hang().stalling_query, server_->Uri());
  Limit(id, seconds(3));
  const auto [message, took] = TimedRun(id);
  EXPECT_EQ(message, "The check ran longer than its limit of 3s and was stopped on the server");
  EXPECT_LT(took, seconds(3) + kMargin);
  EXPECT_TRUE(ServerIdle(hang().stalling_marker, seconds(1)));
  ExpectNothingKept(id);
}

TEST_P(TimeLimitTest, AFullDiskWhileTheServerStillWorksStopsTheStatementThere) {
  // 300 records at once, then ten minutes of sleep before each further one; the records are
  // fetched ahead of the spool, which fills after a few dozen. No limit: the run's own failure
  // must stop the statement, not a watch.
  const bool postgresql = GetParam() == Kind::kPostgresql;
  const std::string sql =
      postgresql ? "select g, repeat('x', 2000) as pad, case when g > 300 then "
                   "pg_sleep(600)::text end as s from generate_series(1, 1000) g"
                 : "select seq, repeat('x', 2000) as pad, if(seq > 300, sleep(600), 0) as s "
                   "from seq_1_to_1000";
  const std::string marker = postgresql ? "%generate_series(1, 1000)%" : "%seq_1_to_1000%";
  const std::unique_ptr<Connection> connection = ConnectionFor(server_->Uri());
  connection->LogOn({kServerUser, kServerPassword}, server_->Uri());
  const FullTemporaryFolder full(results_.path(), 64 << 10);
  std::unique_ptr<Query> query;
  const auto start = steady_clock::now();
  try {
    runner::runSQL(*connection, query, sql, "1", "Full", view_, full, clock_);
    ADD_FAILURE() << "no error";
  } catch (const base::IoError& error) {
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
        << error.what();
  }
  EXPECT_LT(steady_clock::now() - start, kMargin + seconds(10));
  EXPECT_EQ(query, nullptr);
  EXPECT_TRUE(ServerIdle(marker, seconds(5)));
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  // The session goes on.
  const std::unique_ptr<Query> next = connection->OpenQuery("select 1 as one");
  std::vector<std::string> fields;
  ASSERT_TRUE(next->NextRow(fields));
  EXPECT_EQ(fields, std::vector<std::string>{"1"});
}

TEST_P(TimeLimitTest, ARunWithinItsLimitKeepsItsFileAndTheSessionIsClean) {
  const int64_t id = AddTask("Quick", "select 1 as one", server_->Uri());
  Limit(id, seconds(30));
  const auto run = runner_->RunTask(id);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->records, 1);
  EXPECT_EQ(JournalRows(), std::vector<std::string>{"ok|-|-"});
}

TEST_P(TimeLimitTest, AServerThatNeverAnswersBoundsTheLogOn) {
  SilentListener listener;
  const std::string uri = Scheme() + "127.0.0.1:" + std::to_string(listener.port()) + "/qm";
  const int64_t id = AddTask("Mute", "select 1", uri);
  Limit(id, seconds(2));
  const auto [message, took] = TimedRun(id);
  EXPECT_EQ(message, "The check's log-on did not complete within its limit of 2s");
  EXPECT_LT(took, seconds(2) + kMargin);
  EXPECT_EQ(JournalRows(), std::vector<std::string>{"failed|timedout|" + message});

  // Without a limit the client's own connect timeout bounds it.
  const std::unique_ptr<Connection> connection = ConnectionFor(uri);
  connection->SetLogOnTimeout(2);
  const auto start = steady_clock::now();
  EXPECT_THROW(connection->LogOn({kServerUser, kServerPassword}, uri), EngineError);
  EXPECT_LT(steady_clock::now() - start, seconds(2) + kMargin);
  EXPECT_FALSE(connection->Connected());
}

INSTANTIATE_TEST_SUITE_P(Engines, TimeLimitTest,
                         ::testing::Values(Kind::kPostgresql, Kind::kMariadb),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kPostgresql ? "PostgreSQL" : "MariaDB";
                         });

}  // namespace
}  // namespace quarrymint::engines::testing
