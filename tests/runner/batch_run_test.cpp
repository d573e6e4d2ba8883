/*
 * Runs the batch loop against a scripted host and compares the calls it makes with an expected
 * trace. One object plays the steps, the view, the policy's hooks and the clock, so calls to all
 * of them fall into a single ordered list. The script supplies the task ids that the selection
 * returns, with 0 for nothing due, and names the tasks that get no session or whose run raises.
 * The tests then check the id the batch stopped at, the order of its actions, and what was
 * reported about failures.
 */
#include "runner/batch_run.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch.h"

namespace quarrymint::runner {
namespace {

// The batch's steps, view, policy and clock in one: records every call as one line of a trace;
// the selection answers from a script.
class ScriptedHost : public BatchSteps, public RunnerView, public base::Clock {
 public:
  ScriptedHost(std::deque<int64_t> selections, std::set<int64_t> without_session)
      : selections_(std::move(selections)), without_session_(std::move(without_session)) {}

  void Append(const std::string& line) override { trace.push_back("log " + line); }
  void Warn(const std::string& line) override { warnings.push_back(line); }
  // The clock stands still, so the time stamps at the start and the end of a batch can be compared
  // for equality.
  base::TimePoint Now() const override { return quarrymint::testing::TestMoment(); }
  int64_t GetNextSQLID() override {
    // A loop that fails to stop ends here with an error instead of running on for ever, so each
    // script must hold exactly the answers its batch needs.
    if (selections_.empty()) throw std::logic_error("selection asked once too often");
    const int64_t id = selections_.front();
    selections_.pop_front();
    trace.push_back("next " + std::to_string(id));
    return id;
  }
  void UpdateSuggested(int64_t id) override { trace.push_back("suggested " + std::to_string(id)); }
  void Record(int64_t id) override { trace.push_back("recorded " + std::to_string(id)); }
  std::string GetSQL(int64_t id) override { return "select " + std::to_string(id) + " from dual"; }
  // The leading space is deliberate input: the loop turns " Task number 4" into the short name
  // "Tas".
  std::string GetSQLname(int64_t id) override { return " Task number " + std::to_string(id); }
  bool LogOn(int64_t id) override {
    // The attempt is traced before the answer is given, so refused logons show up and can be
    // counted.
    trace.push_back("logon " + std::to_string(id));
    return !without_session_.contains(id);
  }
  void Run(const std::string& sql, const std::string& id, const std::string& short_name) override {
    // The error comes before the trace line and the counter, so a failed run leaves no "run" entry
    // and does not count towards stop_after_runs.
    if (id == fail_run || failing.contains(id)) {
      throw std::runtime_error("ORA-00942: table or view does not exist");
    }
    trace.push_back("run " + id + " [" + short_name + "] " + sql);
    ++runs_;
  }
  void CloseSession() override { trace.push_back("close"); }
  void TaskFailed(int64_t id, const std::string& message) override {
    failures.push_back(std::to_string(id) + ": " + message);
  }
  // The loop never clears the log: that would show in the trace.
  void Clear() override { trace.push_back("clear"); }

  // The policy over this host: its pauses and event handling show in the trace.
  RunPolicy Policy() {
    // The hooks keep a pointer to this host, which must outlive the policy. They read
    // stop_after_runs at each call, but go_on is read once, here, so a test has to set it before
    // it asks for the policy.
    RunPolicy policy;
    policy.pause = [this] { trace.push_back("wait"); };
    policy.between_tasks = [this] { trace.push_back("events"); };
    // With 0 the stop is already wanted before the first run; the default of -1 fails the first
    // condition and never stops.
    policy.stop_requested = [this] { return stop_after_runs >= 0 && runs_ >= stop_after_runs; };
    policy.on_failure = go_on ? RunPolicy::OnFailure::kGoOn : RunPolicy::OnFailure::kEndBatch;
    return policy;
  }

  std::vector<std::string> trace;
  std::vector<std::string> warnings;
  std::string fail_run;               // The id whose run raises.
  std::set<std::string> failing;      // Further ids whose runs raise.
  bool go_on = false;                 // Whether the policy goes on after a failure.
  std::vector<std::string> failures;  // What TaskFailed was told.
  int stop_after_runs = -1;           // The runs after which a stop is asked for; -1 for never.

 private:
  std::deque<int64_t> selections_;
  std::set<int64_t> without_session_;
  int runs_ = 0;
};

// The TZ the test runs in does not matter: the time lines are checked by their form only.
bool IsStamp(const std::string& text) {
  // Dashes at 4, 8 and 11 in 18 characters leave groups of 4, 3, 2 and 6.
  return text.size() == 18 && text[4] == '-' && text[8] == '-' && text[11] == '-';
}

// The trace without the log lines, the pauses and the event handling: what the batch did.
std::vector<std::string> Actions(const std::vector<std::string>& trace) {
  std::vector<std::string> actions;
  for (const std::string& line : trace) {
    if (line.starts_with("log ") || line == "wait" || line == "events") continue;
    // "run 4 [Tas] select 4 from dual" is cut to "run 4". A line without " [" stays whole, because
    // find then returns npos and substr takes everything.
    actions.push_back(line.substr(0, line.find(" [")));
  }
  return actions;
}

TEST(BatchRunTest, OnePassLogsAndRunsInOrder) {
  ScriptedHost host({4, 0}, {});
  EXPECT_EQ(RunBatchPasses(host, host, host.Policy(), host), 0);
  // The indexes below rely on this count: 8 lines of head, the stamp at 8, 7 lines of tail from 9
  // to 15, and the closing line at 16. The assertion stops the test before a shorter trace is read
  // past its end.
  ASSERT_EQ(host.trace.size(), 17u);
  const std::vector<std::string> expected_head = {
      "next 4", "log  ----- ", "log SQL to run: 4", "wait",
      "events", "suggested 4", "logon 4",           "log Running SQL 4",
  };
  EXPECT_EQ(std::vector<std::string>(host.trace.begin(), host.trace.begin() + 8), expected_head);
  // The first four characters are the "log " that Append puts in front.
  EXPECT_TRUE(IsStamp(host.trace[8].substr(4))) << host.trace[8];
  const std::vector<std::string> expected_tail = {
      "log Name: Tas", "run 4 [Tas] select 4 from dual",
      "recorded 4",    "wait",  // the pause only once the run is recorded
      "next 0",        "suggested 0",
      "close",
  };
  EXPECT_EQ(std::vector<std::string>(host.trace.begin() + 9, host.trace.begin() + 16),
            expected_tail);
  EXPECT_EQ(host.trace[16], "log No SQL to run at this moment. " + host.trace[8].substr(4));
}

struct Case {
  const char* what;
  std::deque<int64_t> selections;
  std::set<int64_t> without_session;
  // The value RunBatchPasses returns: the id at which it stopped, or 0 when nothing more was due.
  int64_t stopped_at;
  std::vector<std::string> actions;
  bool no_sql_line;
  int stop_after_runs = -1;
};

// The first task logs on directly, while a later one is announced, the open session is closed, and
// it is announced again before its logon. When the selection returns 0 at once, there is no
// session to close, so that trace is just "next 0".
TEST(BatchRunTest, WhereTheBatchEnds) {
  const std::vector<std::string> run1 = {"suggested 1", "logon 1", "run 1", "recorded 1"};
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // One refused attempt at task 2. Four of these in a row make the loop give up on it and ask the
  // selection again.
  const std::vector<std::string> try2 = {"suggested 2", "logon 2"};
  // After a task is passed over, the next one follows without a "close", since no session was
  // opened. When the selection then returns the first task or the same task again, the batch ends
  // right at that "next". A first task without a session is not retried: the batch stops at it,
  // here with 5. A stop request returns the id that was selected but not run.
  const Case cases[] = {
      {"nothing due", {0}, {}, 0, {"next 0"}, true},
      {"three due tasks",
       {1, 2, 3, 0},
       {},
       0,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close", "suggested 2", "logon 2", "run 2", "recorded 2",
              "next 3", "suggested 3", "close", "suggested 3", "logon 3", "run 3", "recorded 3",
              "next 0", "suggested 0", "close"}}),
       true},
      {"the first task chosen again",
       {1, 1},
       {},
       1,
       join({{"next 1"}, run1, {"next 1", "suggested 1", "close"}}),
       false},
      {"a later task chosen again right after its run",
       {1, 2, 2},
       {},
       2,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close", "suggested 2", "logon 2", "run 2", "recorded 2",
              "next 2", "suggested 2", "close"}}),
       false},
      {"the first task without a session",
       {5, 0},
       {5},
       5,
       {"next 5", "suggested 5", "logon 5"},
       false},
      {"a later task without a session is tried four times, then passed over",
       {1, 2, 3, 0},
       {2},
       0,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close"},
             try2,
             try2,
             try2,
             try2,
             {"next 3", "suggested 3", "logon 3", "run 3", "recorded 3", "next 0", "suggested 0",
              "close"}}),
       true},
      {"a stop asked for before the batch", {1, 0}, {}, 1, {"next 1"}, false, 0},
      {"a stop asked for during the first run: the run completes, nothing more is announced",
       {1, 2, 0},
       {},
       2,
       join({{"next 1"}, run1, {"next 2", "suggested 2", "close"}}),
       false,
       1},
      {"passed over to the first task",
       {1, 2, 1},
       {2},
       1,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close"},
             try2,
             try2,
             try2,
             try2,
             {"next 1"}}),
       false},
      {"passed over to the same task again",
       {1, 2, 2},
       {2},
       2,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close"},
             try2,
             try2,
             try2,
             try2,
             {"next 2"}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, because the batch uses up the selections and adds to the trace.
    ScriptedHost host(c.selections, c.without_session);
    host.stop_after_runs = c.stop_after_runs;
    EXPECT_EQ(RunBatchPasses(host, host, host.Policy(), host), c.stopped_at);
    EXPECT_EQ(Actions(host.trace), c.actions);
    // The check for an empty trace comes first because back() on an empty vector is undefined.
    // Only the start of the line is compared, as a time stamp follows it.
    EXPECT_EQ(!host.trace.empty() && host.trace.back().starts_with("log No SQL to run at this "
                                                                   "moment. "),
              c.no_sql_line);
  }
}

TEST(BatchRunTest, AnErrorEndsTheBatchWithTheEarlierRunKept) {
  ScriptedHost host({1, 2, 0}, {});
  host.fail_run = "2";
  // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
  // error and its type.
  EXPECT_THROW(
      {
        try {
          RunBatchPasses(host, host, host.Policy(), host);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "ORA-00942: table or view does not exist");
          throw;
        }
      },
      std::runtime_error);
  // Task 1 is recorded and stays so; task 2 gets as far as its logon. No "close" follows, so the
  // loop leaves the session open when the error passes through it.
  const std::vector<std::string> expected = {
      "next 1", "suggested 1", "logon 1", "run 1",       "recorded 1",
      "next 2", "suggested 2", "close",   "suggested 2", "logon 2",
  };
  EXPECT_EQ(Actions(host.trace), expected);
  // The name is logged before the run starts, so it is the last trace of the task that raised.
  EXPECT_EQ(host.trace.back(), "log Name: Tas");
  // The policy ends the batch: the error passes on, and nobody else is told.
  EXPECT_EQ(host.failures, std::vector<std::string>{});
  EXPECT_EQ(host.warnings, std::vector<std::string>{});
}

TEST(BatchRunTest, APolicyThatGoesOnAfterAFailureRunsTheNextDueTask) {
  const std::vector<std::string> run1 = {"suggested 1", "logon 1", "run 1", "recorded 1"};
  const std::vector<std::string> run3 = {"suggested 3", "logon 3", "run 3", "recorded 3"};
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::string failed = ": ORA-00942: table or view does not exist";
  // A failed task has a logon but neither "run" nor "recorded", and its session is closed before
  // the next task, as after a good run. A task that already failed ends the batch when it is
  // chosen again, even with another run in between: {1, 2, 3, 2} stops at 2. Without that, a task
  // that stays due would be run over and over.
  const struct {
    const char* what;
    std::deque<int64_t> selections;
    std::set<std::string> failing;
    int64_t stopped_at;
    std::vector<std::string> actions;
    std::vector<std::string> failures;
    bool no_sql_line;
  } cases[] = {
      {"the second of three fails",
       {1, 2, 3, 0},
       {"2"},
       0,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close", "suggested 2", "logon 2", "next 3", "suggested 3",
              "close"},
             run3,
             {"next 0", "suggested 0", "close"}}),
       {"2" + failed},
       true},
      {"the failed task chosen again ends the batch",
       {1, 2, 2},
       {"2"},
       2,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close", "suggested 2", "logon 2", "next 2", "suggested 2",
              "close"}}),
       {"2" + failed},
       false},
      {"the failed first task chosen again ends the batch",
       {1, 1},
       {"1"},
       1,
       {"next 1", "suggested 1", "logon 1", "next 1", "suggested 1", "close"},
       {"1" + failed},
       false},
      {"a task that failed earlier, chosen after another run, ends the batch",
       {1, 2, 3, 2},
       {"2"},
       2,
       join({{"next 1"},
             run1,
             {"next 2", "suggested 2", "close", "suggested 2", "logon 2", "next 3", "suggested 3",
              "close"},
             run3,
             {"next 2", "suggested 2", "close"}}),
       {"2" + failed},
       false},
      {"every task fails",
       {1, 2, 0},
       {"1", "2"},
       0,
       {"next 1", "suggested 1", "logon 1", "next 2", "suggested 2", "close", "suggested 2",
        "logon 2", "next 0", "suggested 0", "close"},
       {"1" + failed, "2" + failed},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host(c.selections, {});
    // Both fields are set before Policy() is called below, which fixes the choice to go on.
    host.failing = c.failing;
    host.go_on = true;
    EXPECT_EQ(RunBatchPasses(host, host, host.Policy(), host), c.stopped_at);
    EXPECT_EQ(Actions(host.trace), c.actions);
    EXPECT_EQ(host.failures, c.failures);
    // Each is told to the view's warnings as the command line shows it.
    std::vector<std::string> told;
    // The first colon is the one after the id, so "2: ORA-00942: ..." splits there and becomes
    // "Task 2 failed: ORA-00942: ...", with the colon inside the message untouched.
    for (const std::string& failure : c.failures) {
      told.push_back("Task " + failure.substr(0, failure.find(':')) + " failed" +
                     failure.substr(failure.find(':')));
    }
    EXPECT_EQ(host.warnings, told);
    EXPECT_EQ(!host.trace.empty() && host.trace.back().starts_with("log No SQL to run at this "
                                                                   "moment. "),
              c.no_sql_line);
  }
}

}  // namespace
}  // namespace quarrymint::runner
