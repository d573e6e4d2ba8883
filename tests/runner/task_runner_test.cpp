// One run and one batch of the runner against a real catalogue and the client double: what is
// checked before the work, and when a run is recorded.
#include "runner/task_runner.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/engine_clock.h"
#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "runner/error.h"
#include "tests/runner/test_support.h"
#include "tests/support/raw_db.h"

namespace quarrymint::runner {
namespace {

using quarrymint::testing::RawDb;

using quarrymint::testing::ScopedTimeZone;
using testing::DoubleDatabase;
using testing::ReadWithXlrd;
using testing::TempDir;

// 17:31:42 in the tests' zone (UTC+2).
base::TimePoint Moment() { return quarrymint::testing::TestMoment(); }

// Keeps the lines and lets a test act at a line or at each pause.
class ScriptedView : public RunnerView {
 public:
  void Append(const std::string& line) override {
    lines.push_back(line);
    if (on_line) on_line(line);
  }
  void Clear() override {}

  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_line;
  std::function<void()> on_wait;
};

class TaskRunnerTest : public ::testing::Test {
 protected:
  TaskRunnerTest() {
    db_.Exec(
        "create table stock(id integer); insert into stock values (1); insert into stock values "
        "(2);");
    catalogue::UseClockForEngine(clock_);
    catalogue_ = std::make_unique<catalogue::Catalogue>(work_.File("sqlchecks.dbf"), protection_,
                                                        clock_, /*busy_timeout_ms=*/100);
    catalogue::CreateCatalogueFileIfMissing(*catalogue_);
    for (const char* name : {"One", "Two"}) {
      catalogue_->loadSQL({"select id from stock", name, "1", "0", "23", "scott", "tiger", "ORCL"});
    }
    runner_ = std::make_unique<TaskRunner>(*catalogue_, view_, folder_, clock_);
    RunPolicy policy;
    policy.pause = [this] {
      if (view_.on_wait) view_.on_wait();
    };
    runner_->set_policy(std::move(policy));
  }
  ~TaskRunnerTest() override { catalogue::UseMachineClockForEngine(); }
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }

  std::string LastRun(int id) {
    RawDb reader(catalogue_->database_name());
    return reader.Text("select lastrununix from sqltasks where id = " + std::to_string(id))
        .value_or("(no row)");
  }

  ScopedTimeZone zone_;  // two hours east of UTC
  TempDir work_;
  TempDir results_;
  DoubleDatabase db_;
  base::ManualClock clock_{Moment()};
  catalogue::KeyFileProtection protection_{work_.File("key")};
  std::unique_ptr<catalogue::Catalogue> catalogue_;
  ResultFolder folder_{results_.path()};
  ScriptedView view_;
  std::unique_ptr<TaskRunner> runner_;
};

TEST_F(TaskRunnerTest, EveryResultFileHasItsRunRecordedBeforeAnyPause) {
  // At each pause, every result file there is must already have its run recorded: a kill in a
  // pause then leaves no file that the next batch would write again.
  std::vector<std::string> unrecorded;
  view_.on_wait = [&] {
    for (const std::string& file : results_.Entries()) {
      const std::string id = file.substr(file.find("_CK_") + 4, 1);
      if (LastRun(std::stoi(id)) == "0") unrecorded.push_back(file);
    }
  };
  ASSERT_TRUE(runner_->RunTask(1).has_value());
  EXPECT_EQ(LastRun(1), std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                           (Moment() + std::chrono::hours(2)).time_since_epoch())
                                           .count()));
  EXPECT_EQ(runner_->RunBatch(), 0);  // task 2 is due, task 1 ran
  EXPECT_EQ(results_.Entries().size(), 2u);
  EXPECT_EQ(unrecorded, std::vector<std::string>{});
}

TEST_F(TaskRunnerTest, ACatalogueThatCannotBeWrittenStopsARunOrBatchBeforeItsWork) {
  RawDb other(catalogue_->database_name());
  other.Exec("begin immediate");
  const std::string refused =
      "The catalogue \"" + catalogue_->database_name() + "\" cannot be written: database is locked";
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "run");
    try {
      if (batch) {
        runner_->RunBatch();
      } else {
        runner_->RunTask(1);
      }
      ADD_FAILURE() << "no error";
    } catch (const catalogue::CatalogueError& e) {
      EXPECT_EQ(std::string(e.what()), refused);
    }
  }
  // Not even claimed: the claim is the first write, so nothing was begun and nothing logged.
  EXPECT_EQ(view_.lines, std::vector<std::string>{});
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  other.Exec("rollback");
}

TEST_F(TaskRunnerTest, ARunThatCannotBeRecordedNamesItsSavedFile) {
  // Another program takes the write lock while the query runs, after the check.
  std::unique_ptr<RawDb> other;
  view_.on_line = [&](const std::string& line) {
    if (line.rfind("Running SQL: ", 0) == 0 && !other) {
      other = std::make_unique<RawDb>(catalogue_->database_name());
      other->Exec("begin exclusive");
    }
  };
  const std::string saved = "The result was saved as \"";
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "run");
    clock_.Advance(std::chrono::seconds(1));  // a name of its own for each result
    other.reset();
    std::string message = "(no error)";
    try {
      if (batch) {
        runner_->RunBatch();
      } else {
        runner_->RunTask(1);
      }
    } catch (const RunnerError& e) {
      message = e.what();
    }
    other.reset();
    ASSERT_EQ(message.rfind(saved, 0), 0u) << message;
    const size_t end = message.find('"', saved.size());
    ASSERT_NE(end, std::string::npos) << message;
    EXPECT_EQ(message.substr(end), "\", but its run could not be recorded: database is locked");
    const std::string file = message.substr(saved.size(), end - saved.size());
    EXPECT_EQ(file.rfind(results_.path() + "/", 0), 0u) << file;
    const testing::ReadBook book = ReadWithXlrd(file);
    ASSERT_TRUE(book.opened) << book.error;
    EXPECT_EQ(book.sheets.at(0).rows.size(), 3u);
    EXPECT_EQ(LastRun(1), "0");
  }
  EXPECT_EQ(results_.Entries().size(), 2u);
}

TEST_F(TaskRunnerTest, EverySavedResultIsLoggedAndClosingSemicolonsAreNotSent) {
  {
    // As a catalogue written before Load SQL dropped them, or by hand, may hold them.
    RawDb writer(catalogue_->database_name());
    writer.Exec("update sqltasks set sql = 'select id from stock ;' || char(10) || ' ; '");
  }
  ASSERT_TRUE(runner_->RunTask(1).has_value());
  EXPECT_EQ(runner_->RunBatch(), 0);  // task 2 is due, task 1 ran
  const std::vector<std::string> files = results_.Entries();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> saved, sent;
  for (const std::string& line : view_.lines) {
    if (line.rfind("Saved ", 0) == 0) saved.push_back(line);
    if (line.rfind("Running SQL: ", 0) == 0) sent.push_back(line);
  }
  // The run's file ("One", task 1) first, then the batch's ("Two", task 2).
  EXPECT_EQ(saved, (std::vector<std::string>{"Saved " + results_.File(files[0]),
                                             "Saved " + results_.File(files[1])}));
  EXPECT_NE(files[0].find("_One_CK_1_"), std::string::npos) << files[0];
  EXPECT_EQ(sent, std::vector<std::string>(2, "Running SQL: select id from stock"));
  // The run names its file before it says it completed.
  const auto saved_line = std::find(view_.lines.begin(), view_.lines.end(), saved[0]);
  ASSERT_NE(saved_line, view_.lines.end());
  ASSERT_NE(saved_line + 1, view_.lines.end());
  EXPECT_EQ(*(saved_line + 1), "SQL Completed");
}

TEST_F(TaskRunnerTest, TheResultsVariableChoosesTheDefaultFolderOrStopsTheRun) {
  const ResultFolder by_default;
  std::error_code error;
  const std::string program_folder =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
  {
    testing::ScopedEnv unset(kResultsVariable, std::nullopt);
    EXPECT_EQ(by_default.Path(), program_folder);
  }
  {
    testing::ScopedEnv empty(kResultsVariable, "");
    EXPECT_EQ(by_default.Path(), program_folder);
  }
  {
    testing::ScopedEnv chosen(kResultsVariable, results_.path() + "//");
    EXPECT_EQ(by_default.Path(), results_.path());
    // A folder chosen by path still wins.
    EXPECT_EQ(ResultFolder(work_.path()).Path(), work_.path());
    TaskRunner runner(*catalogue_, view_, by_default, clock_);
    ASSERT_TRUE(runner.RunTask(1).has_value());
    ASSERT_EQ(results_.Entries().size(), 1u);
  }
  std::ofstream(work_.File("plain-file")) << "x";
  for (const std::string& wrong : {work_.File("missing"), work_.File("plain-file")}) {
    SCOPED_TRACE(wrong);
    testing::ScopedEnv chosen(kResultsVariable, wrong);
    const std::string message =
        "QUARRYMINT_RESULTS names \"" + wrong + "\", which is not an existing folder";
    TaskRunner runner(*catalogue_, view_, by_default, clock_);
    view_.lines.clear();
    for (const bool batch : {false, true}) {
      try {
        if (batch) {
          runner.RunBatch();
        } else {
          runner.RunTask(2);
        }
        ADD_FAILURE() << "no error";
      } catch (const RunnerError& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
    // Stopped before the log-on.
    EXPECT_EQ(view_.lines, std::vector<std::string>{});
    EXPECT_EQ(LastRun(2), "0");
  }
  EXPECT_EQ(results_.Entries().size(), 1u);
}

}  // namespace
}  // namespace quarrymint::runner
