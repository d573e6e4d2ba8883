// Time limits through the Oracle client double: a statement or a fetch past its task's limit is
// broken (OCIBreak from the watching thread, ORA-01013, then OCIReset), a stop asked for by the
// program stops it likewise, and a batch goes on with its next task.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "catalogue/time_limits.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "runner/run_watch.h"
#include "runner/task_runner.h"
#include "tests/runner/test_support.h"
#include "tests/support/raw_db.h"

namespace quarrymint::runner {
namespace {

using quarrymint::testing::RawDb;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::DoubleDatabase;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto kMargin = seconds(8);

// A statement that sleeps ten minutes in the execute, and one whose second record comes ten
// minutes after the first, in the fetch.
constexpr char kSleepingExecute[] = "select qm_sleep(600000) as slept from dual";
constexpr char kSleepingFetch[] =
    "select n, qm_sleep(case when n > 1 then 600000 else 0 end) as slept from "
    "(select 1 as n union all select 2 union all select 3)";

// What the double saw since the last call: "break", "ORA-01013", "reset", ...
std::string DoubleEvents() {
  void* library = ::dlopen(QM_OCI_DOUBLE, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return "(double not loaded)";
  const auto events = reinterpret_cast<const char* (*)()>(::dlsym(library, "QmOciDoubleEvents"));
  std::string text = events != nullptr ? events() : "(no events)";
  ::dlclose(library);
  return text;
}

// Keeps the lines and the failed tasks a batch went on after (its warnings).
class GoingOnView : public RunnerView {
 public:
  void Append(const std::string& line) override { lines.push_back(line); }
  void Warn(const std::string& line) override { failures.push_back(line); }
  void Clear() override {}
  std::vector<std::string> lines;
  std::vector<std::string> failures;
};

// A batch that goes on after a failed task, stopped by `stop_descriptor`.
RunPolicy GoingOn(int stop_descriptor = -1) {
  RunPolicy policy;
  policy.on_failure = RunPolicy::OnFailure::kGoOn;
  policy.stop_descriptor = stop_descriptor;
  return policy;
}

class TimeLimitRunTest : public ::testing::Test {
 protected:
  TimeLimitRunTest() {
    std::setlocale(LC_ALL, "C");
    db_.Exec("create table stock(id integer, label text); insert into stock values (1, 'Bolt');");
    catalogue::CreateCatalogueFileIfMissing(catalogue_);
    DoubleEvents();
    runner_.set_policy(GoingOn());
  }
  std::string Path() const { return work_.File("sqlchecks.dbf"); }
  int64_t Add(const std::string& name, const std::string& sql,
              std::optional<seconds> limit = std::nullopt) {
    const int64_t id = catalogue_.loadSQL({sql, name, "1", "0", "23", "scott", "tiger", "ORCL"});
    if (limit) catalogue::TimeLimits(Path()).Set(id, *limit);
    return id;
  }
  std::vector<std::string> Journal() {
    return RawDb(Path()).Rows(
        "select TASKID || ' ' || OUTCOME || ' ' || coalesce(REASON, '-') from RUNLOG order by ID");
  }

  DoubleDatabase db_;
  TempDir work_;
  TempDir results_;
  catalogue::KeyFileProtection protection_{work_.File("key")};
  catalogue::Catalogue catalogue_{Path(), protection_};
  ResultFolder folder_{results_.path()};
  GoingOnView view_;
  TaskRunner runner_{catalogue_, view_, folder_, base::DefaultClock(), journal::kFromRun};
};

TEST_F(TimeLimitRunTest, ABlockedExecuteOrFetchIsBrokenAndTheSessionReset) {
  for (const char* sql : {kSleepingExecute, kSleepingFetch}) {
    SCOPED_TRACE(sql);
    const int64_t id = Add("Hang", sql, seconds(1));
    const auto start = steady_clock::now();
    try {
      runner_.RunTask(id);
      ADD_FAILURE() << "the run ended without an error";
    } catch (const TimedOutError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The check ran longer than its limit of 1s and was stopped on the server");
    }
    EXPECT_LT(steady_clock::now() - start, seconds(1) + kMargin);
    // Broken from the watching thread, the blocked call failed, then the session was reset.
    EXPECT_EQ(DoubleEvents(), "break,ORA-01013,reset");
    EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
    EXPECT_EQ(catalogue_.GetLastRun(id), "0");
  }
  EXPECT_EQ(Journal(), (std::vector<std::string>{"1 failed timedout", "2 failed timedout"}));
}

TEST_F(TimeLimitRunTest, ABatchGoesOnAfterAStoppedTask) {
  Add("First", "select label from stock");
  Add("Hang", kSleepingExecute, seconds(1));
  Add("Third", "select id from stock");
  runner_.RunBatch();
  EXPECT_EQ(results_.Entries().size(), 2u);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"1 ok -", "2 failed timedout", "3 ok -"}));
  ASSERT_EQ(view_.failures.size(), 1u);
  EXPECT_EQ(view_.failures[0].rfind("Task 2 failed: The check ran longer than its limit of 1s", 0),
            0u)
      << view_.failures[0];
  EXPECT_EQ(DoubleEvents(), "break,ORA-01013,reset");
}

TEST_F(TimeLimitRunTest, TheDefaultLimitAppliesToTasksWithoutTheirOwn) {
  const int64_t hang = Add("Hang", kSleepingExecute);
  const int64_t quick = Add("Quick", "select label from stock", seconds(600));
  runner_.set_default_time_limit(seconds(1));
  EXPECT_THROW(runner_.RunTask(hang), TimedOutError);
  // The task's own limit wins over the default.
  catalogue::TimeLimits(Path()).Set(hang, seconds(2));
  try {
    runner_.RunTask(hang);
  } catch (const TimedOutError& e) {
    EXPECT_NE(std::string(e.what()).find("limit of 2s"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(runner_.RunTask(quick).has_value());
}

TEST_F(TimeLimitRunTest, AStopAskedForWhileTheStatementRunsStopsItOnTheServer) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const base::UniqueFd read_end(ends[0]);
  base::UniqueFd write_end(ends[1]);
  runner_.set_policy(GoingOn(read_end.get()));
  const int64_t id = Add("Hang", kSleepingExecute);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)!::write(write_end.get(), "x", 1);
  });
  const auto start = steady_clock::now();
  EXPECT_THROW(runner_.RunTask(id), InterruptedError);
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, kMargin);
  EXPECT_EQ(DoubleEvents(), "break,ORA-01013,reset");
  EXPECT_EQ(Journal(), std::vector<std::string>{"1 interrupted -"});
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
}

TEST(DefaultTimeLimitTest, TheOptionWinsOverTheVariable) {
  {
    ScopedEnv unset(catalogue::kTimeLimitVariable, std::nullopt);
    EXPECT_EQ(DefaultTimeLimit(std::nullopt), std::nullopt);
    EXPECT_EQ(DefaultTimeLimit("15m"), seconds(900));
  }
  ScopedEnv set(catalogue::kTimeLimitVariable, "90s");
  EXPECT_EQ(DefaultTimeLimit(std::nullopt), seconds(90));
  EXPECT_EQ(DefaultTimeLimit("2m"), seconds(120));
  EXPECT_THROW(DefaultTimeLimit("soon"), RunnerError);
  ScopedEnv wrong(catalogue::kTimeLimitVariable, "forever");
  EXPECT_THROW(DefaultTimeLimit(std::nullopt), RunnerError);
}

}  // namespace
}  // namespace quarrymint::runner
