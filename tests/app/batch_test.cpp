/*
 * Drives the window's batch run by clicks and timer ticks, then checks the memo, the result files,
 * the catalogue's columns and the timer. A test opens the window first, because tasks are added
 * through the window's catalogue, and then clicks Button5. The fixture's manual clock stamps the
 * results and serves as SQLite's 'now', so the expected stamps are fixed and move only when a test
 * advances the clock. The batch's pauses are replaced by a callback that counts them and lets a
 * test act in the middle of a batch.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "base/process.h"
#include "catalogue/catalogue.h"
#include "catalogue/engine_clock.h"
#include "catalogue/task_claims.h"
#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/window_test_support.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"

namespace quarrymint::app {
namespace {

using testing::BoxWatcher;
using testing::Folder;
using State = TForm1::BatchState;

// 17:31:42 in the tests' zone (UTC+2).
base::TimePoint Moment() { return quarrymint::testing::TestMoment(); }
// What strftime('%s','now','localtime') gives at Moment(): the local time's fields counted as
// if they were UTC.
const int64_t kLocalSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  (Moment() + std::chrono::hours(2)).time_since_epoch())
                                  .count();

// The length of a minute of the batch timer in these tests.
constexpr int kTestMinuteMs = 5;
// How long a test waits for the timer's batches before it gives up.
constexpr int kPatienceMs = 20000;

// The order by fixes the order of the rows, which the tests compare with the result sheet cell by
// cell.
constexpr char kStockSql[] = "select id, label from stock order by id";
constexpr char kUnderWay[] = "Batch Run is under way: command not started.";

// Each reading moves it one second on: every statement of the engine sees a later time.
class SteppingClock : public base::Clock {
 public:
  // The base class makes Now() const, so the moment it moves on is mutable. The first reading
  // already gives Moment() plus one second.
  base::TimePoint Now() const override { return now_ += std::chrono::seconds(1); }

 private:
  mutable base::TimePoint now_ = Moment();
};

// Adds to AppTest a stocked database, the manual clock as the engine's, and helpers that work the
// window and read its state.
class BatchTest : public AppTest {
 protected:
  BatchTest() {
    stock_ =
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');";
    engine_clock_ = &clock_;
  }

  // The callback looks at during_wait_ at each pause, so a test may set or clear it long after the
  // window was opened. The timer's minute is shortened before a batch can arm the timer.
  TForm1& Open() {
    OpenForm([this] {
      ++waits_;
      if (during_wait_) during_wait_();
    });
    Form1Testing::SetTimerMinute(*form_, kTestMinuteMs);
    return *form_;
  }

  // Returns the id the new task is expected to get: a fresh catalogue numbers its tasks 1, 2, 3,
  // so the count of tasks added here is the id of the newest. Open() must have been called, as
  // form_ is null until then.
  int64_t AddTask(const std::string& name, const std::string& sql = kStockSql) {
    form_->catalogue().loadSQL({sql, name, "1", "0", "23", "scott", "tiger", "ORCL"});
    return ++tasks_;
  }

  std::string Memo() const { return form_->Memo1->toPlainText().toStdString(); }
  std::string Caption() const { return form_->Button5->text().toStdString(); }

  // The name a result file should have: id 2, short name "Seco" and the stamp kStamp give
  // "2026-Dec-14-173142_Seco_CK_2_rows_2.xls". The default of two records is the size of the stock
  // table.
  std::string ResultFile(int64_t id, const std::string& short_name, const std::string& stamp,
                         int records = 2) const {
    return stamp + "_" + short_name + "_CK_" + std::to_string(id) + "_rows_" +
           std::to_string(records) + ".xls";
  }

  // A whole-number column of task `id`, read straight from the catalogue file.
  int64_t Column(int64_t id, const std::string& column) const {
    // The relative name works because the work folder is the working directory during a test.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2("sqlchecks.dbf", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // A parameter can stand for a value but not for a column name, so the column is joined into
    // the text and only the id is bound.
    const std::string sql = "select " + column + " from SQLTASKS where id = ?";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_int64(statement, 1, id);
    // Stays -1 when the task has no row, which keeps a missing task apart from the 0 of one that
    // has not run.
    int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
  }

  // The click is handled before this returns, so a batch started by it has ended and its results
  // can be checked on the next line.
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Lets the event loop run until `done` holds; false when it never does.
  bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kPatienceMs); }

  // Called at each pause of a batch when set; empty, the pause is only counted.
  std::function<void()> during_wait_;
  int waits_ = 0;
  int64_t tasks_ = 0;
};

constexpr char kStamp[] = "2026-Dec-14-173142";

TEST_F(BatchTest, ABatchRunsEveryDueTaskAndRecordsEachRun) {
  Open();
  // The names show how the short name is cut: "Stock" gives "Stoc", "ab" stays whole, and " Bolts
  // and nuts" gives "Bol", its leading blank having taken one of the four places.
  const std::string names[] = {"Stock", " Bolts and nuts", "ab"};
  const std::string shorts[] = {"Stoc", "Bol", "ab"};
  for (const std::string& name : names) AddTask(name);

  BoxWatcher watcher;
  Click(form_->Button5);

  EXPECT_EQ(watcher.messages(), std::vector<std::string>{});
  std::vector<std::string> expected_memo = {std::string("Performing Batch Run, ") + kStamp};
  std::vector<std::string> expected_files;
  // Each pass logs the same lines in the same order. The clock stands still, so all three passes
  // share one stamp and their files differ only in short name and id.
  for (int id = 1; id <= 3; ++id) {
    const std::vector<std::string> pass = {
        " ----- ",
        "SQL to run: " + std::to_string(id),
        "Connected to Oracle DB: *****/*****/ORCL",
        "Running SQL " + std::to_string(id),
        kStamp,
        "Name: " + shorts[id - 1],
        "--------------",
        std::string("Running SQL: ") + kStockSql,
        "Saved " + results_.File(ResultFile(id, shorts[id - 1], kStamp)),
    };
    expected_memo.insert(expected_memo.end(), pass.begin(), pass.end());
    expected_files.push_back(ResultFile(id, shorts[id - 1], kStamp));
  }
  expected_memo.push_back(std::string("No SQL to run at this moment. ") + kStamp);
  expected_memo.push_back(">>> Stop");
  EXPECT_EQ(Lines(Memo()), expected_memo);

  // The tasks ran in order of id, but the folder is listed by name: after the common stamp "Bol"
  // comes before "Stoc".
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(results_.Entries(), expected_files);
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    const runner::testing::ReadBook book =
        ReadWithXlrd(results_.File(ResultFile(id, shorts[id - 1], kStamp)));
    ASSERT_TRUE(book.opened) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].rows, (std::vector<std::vector<std::string>>{
                                       {"ID", "LABEL"}, {"1", "Bolt"}, {"2", "Nut"}}));
    EXPECT_NE(form_->catalogue().GetLastRun(id), "0");
    EXPECT_EQ(Column(id, "lastrununix"), kLocalSeconds);
    EXPECT_EQ(Column(id, "suggested"), kLocalSeconds);
  }
  // Per pass the announcement's pause and the run's; one more before the caption returns.
  EXPECT_EQ(waits_, 7);
  EXPECT_EQ(Caption(), "Batch Run");
  EXPECT_EQ(form_->batch_state(), State::kIdle);
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(form_->Timer1->interval(), 1 * kTestMinuteMs);
  // Null pointers show that the runner let go of its connection and its query when the batch
  // ended.
  EXPECT_EQ(form_->task_runner().ZConnection1, nullptr);
  EXPECT_EQ(form_->task_runner().SQLRunSQL, nullptr);
}

TEST_F(BatchTest, ATaskRunElsewhereIsRefusedByRunSqlWithItsHolderAndPassedOverByBatchRun) {
  Open();
  AddTask("Stock");
  AddTask("Second");
  // The text "typed" shows later that a refused run leaves the memo untouched.
  form_->Memo1->setPlainText("typed");
  form_->Edit4->setText("1");
  form_->Edit6->setText("scott");
  const std::string refused =
      "Task 1 is being run by process " + std::to_string(::getpid()) + " on " + base::HostName();
  {
    // Another holder: a claim belongs to the object that took it, so this one conflicts just as
    // another process's would.
    catalogue::TaskClaims other("sqlchecks.dbf");
    // nullopt means that the claim was granted; without it the refusal below would prove nothing.
    ASSERT_EQ(other.Claim(1), std::nullopt);
    BoxWatcher watcher;
    Click(form_->Button1);
    ASSERT_TRUE(WaitFor([&] { return watcher.messages().size() == 1; }));
    EXPECT_EQ(watcher.messages(), std::vector<std::string>{refused});
    EXPECT_EQ(Memo(), "typed");
    // The batch passes over the task held elsewhere and runs the other one.
    Click(form_->Button5);
    EXPECT_EQ(watcher.messages(), std::vector<std::string>{refused});
  }
  EXPECT_EQ(Caption(), "Batch Run");
  EXPECT_EQ(form_->batch_state(), State::kIdle);
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{ResultFile(2, "Seco", kStamp)});
  // The task passed over keeps 0 in both columns: it was not even suggested, so it is still due
  // for the next batch.
  EXPECT_EQ(Column(1, "lastrununix"), 0);
  EXPECT_EQ(Column(1, "suggested"), 0);

  // Given back, the task is the window's to run.
  BoxWatcher watcher;
  // Task 2 has just run at the same clock time and is not due again, so this batch adds only the
  // file of task 1.
  Click(form_->Button5);
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{});
  EXPECT_EQ(results_.Entries(), (std::vector<std::string>{ResultFile(2, "Seco", kStamp),
                                                          ResultFile(1, "Stoc", kStamp)}));
}

TEST_F(BatchTest, NothingDueLogsOnlyTheFrame) {
  Open();
  form_->Edit4->setText("7");
  form_->Edit1->setText("typed");
  form_->ReRunEdt->setText("3");
  Click(form_->Button5);
  EXPECT_EQ(Memo(), std::string("Performing Batch Run, ") + kStamp +
                        "\nNo SQL to run at this moment. " + kStamp + "\n>>> Stop");
  // A batch empties Edit4 and Edit1 even when nothing is due, but leaves ReRunEdt alone.
  EXPECT_TRUE(form_->Edit4->text().isEmpty());
  EXPECT_TRUE(form_->Edit1->text().isEmpty());
  EXPECT_EQ(form_->ReRunEdt->text(), "3");
  EXPECT_TRUE(results_.Entries().empty());
  EXPECT_EQ(Caption(), "Batch Run");
}

TEST_F(BatchTest, TheTimerRepeatsTheBatchUntilUnattendedIsUnchecked) {
  Open();
  AddTask("First");
  form_->CheckBox1->setChecked(true);
  form_->Edit12->setText("3");

  Click(form_->Button5);
  EXPECT_EQ(form_->batch_state(), State::kWaiting);
  EXPECT_TRUE(form_->Timer1->isActive());
  // Edit12 gives the minutes between batches: 3 test minutes of 5 ms make 15 ms.
  EXPECT_EQ(form_->Timer1->interval(), 3 * kTestMinuteMs);
  EXPECT_EQ(Caption(), "Busy");
  // ">>> Stop" is missing here because it is written when the cycle ends, not after each batch.
  EXPECT_EQ(Lines(Memo()).back(), std::string("No SQL to run at this moment. ") + kStamp);
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{ResultFile(1, "Firs", kStamp)});

  // The next tick's batch runs what has become due since.
  AddTask("Second");
  // Ticks are handled once WaitFor runs the event loop, so the next batch sees both the new task
  // and the later time.
  clock_.Advance(std::chrono::minutes(1));
  const std::string second = ResultFile(2, "Seco", "2026-Dec-14-173242");
  ASSERT_TRUE(WaitFor([&] { return results_.Entries().size() == 2; }));
  EXPECT_EQ(results_.Entries(), (std::vector<std::string>{ResultFile(1, "Firs", kStamp), second}));
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_EQ(form_->batch_state(), State::kWaiting);
  EXPECT_EQ(Caption(), "Busy");

  // Unchecked, the next batch is the last.
  form_->CheckBox1->setChecked(false);
  clock_.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(WaitFor([&] { return form_->batch_state() == State::kIdle; }));
  // Each batch starts the memo afresh, so only the last one's lines are left. The clock was
  // advanced twice by a minute: 17:31:42 has become 17:33:42.
  EXPECT_EQ(Memo(),
            "Performing Batch Run, 2026-Dec-14-173342\nNo SQL to run at this moment. "
            "2026-Dec-14-173342\n>>> Stop");
  EXPECT_EQ(Caption(), "Batch Run");
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(results_.Entries().size(), 2u);
}

TEST_F(BatchTest, ClicksAndTicksDuringABatchStartNothing) {
  Open();
  form_->CheckBox1->setChecked(true);
  form_->Edit12->setText("1");
  Click(form_->Button5);
  ASSERT_EQ(form_->batch_state(), State::kWaiting);

  const int64_t id = AddTask("Only");
  // Stopped so that the batch with the new task starts from the click below and not from a tick.
  form_->Timer1->stop();
  bool posted = false;
  during_wait_ = [&] {
    // The callback runs at every pause, but the clicks must be posted once: a second round would
    // add three more refusals to the memo.
    if (posted) return;
    posted = true;
    for (QPushButton* button : {form_->Button1, form_->Button5, form_->DeleteAllBtn}) {
      // Queued, so the clicks arrive through the event loop while the batch is running, as a
      // user's would, and not inside this callback.
      QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    }
    // Let a tick fall due before the batch handles what is pending.
    form_->Timer1->start(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  Click(form_->Button5);
  during_wait_ = nullptr;

  // Each of the three refused clicks leaves one line. The tick leaves none, as it is held back and
  // not refused.
  const std::vector<std::string> expected = {
      std::string("Performing Batch Run, ") + kStamp,
      " ----- ",
      "SQL to run: 1",
      kUnderWay,
      kUnderWay,
      kUnderWay,
      "Connected to Oracle DB: *****/*****/ORCL",
      "Running SQL 1",
      kStamp,
      "Name: Only",
      "--------------",
      std::string("Running SQL: ") + kStockSql,
      "Saved " + results_.File(ResultFile(id, "Only", kStamp)),
      std::string("No SQL to run at this moment. ") + kStamp,
  };
  EXPECT_EQ(Lines(Memo()), expected);
  EXPECT_EQ(form_->catalogue().GetSQLname(id), "Only");
  EXPECT_EQ(form_->Button1->text(), "Run &SQL");
  EXPECT_EQ(form_->DeleteAllBtn->text(), "DeleteAll");
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{ResultFile(id, "Only", kStamp)});

  // The tick held back is taken up now that the batch has ended, even with the timer off.
  form_->Timer1->stop();
  form_->CheckBox1->setChecked(false);
  clock_.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(WaitFor([&] { return form_->batch_state() == State::kIdle; }));
  // The clock has moved on a minute, so the stamp 173242 shows that this memo belongs to a new
  // batch.
  EXPECT_EQ(Lines(Memo()).front(), "Performing Batch Run, 2026-Dec-14-173242");
  EXPECT_EQ(Lines(Memo()).back(), ">>> Stop");
  EXPECT_EQ(Caption(), "Batch Run");
}

TEST_F(BatchTest, AnErrorEndsATickStartedBatchAndTheCycle) {
  Open();
  form_->CheckBox1->setChecked(true);
  Click(form_->Button5);
  ASSERT_EQ(form_->batch_state(), State::kWaiting);

  const int64_t good = AddTask("Good");
  const int64_t missing = AddTask("Missing", "select * from no_such");
  BoxWatcher watcher;
  ASSERT_TRUE(WaitFor([&] { return !watcher.messages().empty(); }));
  // The message box appears while the batch is still running, so the state is waited for
  // separately before it is checked.
  ASSERT_TRUE(WaitFor([&] { return form_->batch_state() != State::kRunning; }));

  ASSERT_EQ(watcher.messages().size(), 1u);
  EXPECT_NE(watcher.messages()[0].find("ORA-00942: table or view does not exist"),
            std::string::npos)
      << watcher.messages()[0];
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{ResultFile(good, "Good", kStamp)});
  EXPECT_EQ(Column(good, "lastrununix"), kLocalSeconds);
  EXPECT_EQ(form_->catalogue().GetLastRun(missing), "0");
  // The failed task counts as suggested but not as run: the one is recorded when the batch picks
  // the task, the other only for a run that succeeded.
  EXPECT_EQ(Column(missing, "suggested"), kLocalSeconds);
  EXPECT_EQ(Lines(Memo()).back(), "Running SQL: select * from no_such");
  EXPECT_EQ(Caption(), "Busy");
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(form_->batch_state(), State::kIdle);
  EXPECT_EQ(form_->task_runner().ZConnection1, nullptr);
  EXPECT_EQ(form_->task_runner().SQLRunSQL, nullptr);
}

TEST_F(BatchTest, TheTaskJustRunChosenAgainEndsTheBatch) {
  // A clock that moves on with every statement makes the task due again right after its run.
  SteppingClock engine_clock;
  catalogue::UseClockForEngine(engine_clock);
  Open();
  const int64_t id = AddTask("Again");
  form_->ReRunEdt->setText("0");
  form_->Edit11->setText("0");
  Click(form_->Button5);
  const std::vector<std::string> lines = Lines(Memo());
  // Picking the same task twice in a row ends the batch, so its run is logged once and the line
  // about nothing to run never appears.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Running SQL 1"), 1);
  EXPECT_EQ(lines.back(), ">>> Stop");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("No SQL to run"); }),
            0);
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{ResultFile(id, "Agai", kStamp)});
  // engine_clock is a local of this test. The window is closed and the fixture's clock put back
  // while it still exists, because TearDown comes after its end.
  form_.reset();
  catalogue::UseClockForEngine(clock_);
}

TEST_F(BatchTest, IntervalsTheTimerCannotTake) {
  Open();
  form_->CheckBox1->setChecked(true);
  // The last text is a valid int, but as milliseconds it would not fit the timer's int interval:
  // even at 5 ms a minute it gives 4999999995, above 2147483647.
  const struct {
    const char* text;
    const char* message;  // Empty: the batch runs.
  } cases[] = {
      {"-1", "\"-1\" is an invalid integer"},
      {"1.5", "\"1.5\" is an invalid integer"},
      {"", "\"\" is an invalid integer"},
      {"999999999", "\"999999999\" is an invalid integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The interval is read before the batch touches the memo, so "kept" survives a refused start.
    form_->Memo1->setPlainText("kept");
    form_->Edit12->setText(c.text);
    BoxWatcher watcher;
    Click(form_->Button5);
    EXPECT_EQ(watcher.messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(Memo(), "kept");
    EXPECT_EQ(form_->batch_state(), State::kIdle);
  }

  // 0 minutes: armed, but the timer never ticks.
  form_->Edit12->setText("0");
  Click(form_->Button5);
  EXPECT_EQ(form_->batch_state(), State::kWaiting);
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(Caption(), "Busy");

  // A tick that reads a bad interval has switched the timer off first.
  form_->Edit12->setText("2");
  Click(form_->Button5);
  ASSERT_TRUE(form_->Timer1->isActive());
  // The field is read anew at each tick, so the change takes effect without another click.
  form_->Edit12->setText("two");
  BoxWatcher watcher;
  ASSERT_TRUE(WaitFor([&] { return !watcher.messages().empty(); }));
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{"\"two\" is an invalid integer"});
  EXPECT_FALSE(form_->Timer1->isActive());
}

TEST_F(BatchTest, ALogOnWithoutASession) {
  Open();
  for (const char* name : {"One", "Two", "Three"}) AddTask(name);

  // The batch's first task: the batch ends at once.
  Form1Testing::SetNoSession(*form_, [](int id) { return id == 1; });
  Click(form_->Button5);
  EXPECT_EQ(Memo(), std::string("Performing Batch Run, ") + kStamp + "\n ----- \nSQL to run: 1" +
                        "\n>>> Stop");
  EXPECT_TRUE(results_.Entries().empty());
  EXPECT_EQ(form_->task_runner().ZConnection1, nullptr);

  // A later task: tried again three times, then passed over.
  clock_.Advance(std::chrono::minutes(10));
  const std::string stamp = "2026-Dec-14-174142";
  Form1Testing::SetNoSession(*form_, [](int id) { return id == 2; });
  Click(form_->Button5);
  const std::vector<std::string> lines = Lines(Memo());
  // One first try and three repeats make four announcements, and none of them gets as far as the
  // line "Running SQL 2".
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SQL to run: 2"), 4);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Running SQL 2"), 0);
  EXPECT_EQ(results_.Entries(),
            (std::vector<std::string>{ResultFile(1, "One", stamp), ResultFile(3, "Thre", stamp)}));
  EXPECT_EQ(lines.back(), ">>> Stop");
  EXPECT_EQ(lines[lines.size() - 2], "No SQL to run at this moment. " + stamp);
  EXPECT_EQ(form_->catalogue().GetLastRun(2), "0");
}

}  // namespace
}  // namespace quarrymint::app
