// One run and one batch of the runner against a real catalogue and the client double: what is
// checked before the work, and when a run is recorded.
#include "runner/task_runner.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <functional>
#include <memory>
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
  void wait() override {
    if (on_wait) on_wait();
  }
  std::string RerunHours() override { return "12"; }
  std::string SuggestionMinutes() override { return "5"; }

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
  // Not even logged on: the one line is the journal's, which could not write the run's row either.
  EXPECT_EQ(view_.lines, std::vector<std::string>{"The run journal in \"" +
                                                  catalogue_->database_name() +
                                                  "\" could not be written: database is locked"});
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

}  // namespace
}  // namespace quarrymint::runner
