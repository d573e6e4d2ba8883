/*
 * Clicks the main window's "Run SQL" button on tasks stored in a catalogue and checks what each
 * run leaves behind: the result file, the memo, the button's caption, the catalogue's last-run
 * entry and the text of any message box. The fixture fills a small stock table, opens the form and
 * notes the caption at each pause. A test then stores tasks, puts an id and a user into the edit
 * fields and clicks. Expected file names are built from the test clock's moment, so the tests that
 * expect files rely on that clock standing at 17:31:42 when a run starts.
 */
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "biff8/biff8_writer.h"
#include "catalogue/catalogue.h"
#include "catalogue/time_limits.h"
#include "compound/ole_storage.h"
#include "gtest/gtest.h"
#include "runner/check_run.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/window_test_support.h"
#include "tests/runner/test_support.h"
#include "tests/support/scratch.h"
#include "tests/support/streams.h"

namespace quarrymint::app {
namespace {

using testing::BoxWatcher;
using testing::Folder;

// 17:31:42 in the tests' zone (UTC+2).
base::TimePoint Moment() { return quarrymint::testing::TestMoment(); }

// Writes the real Excel 97 container into a file that takes `limit` bytes and then fails, as a
// full disk does.
class FullDiskFolder : public Folder {
 public:
  FullDiskFolder(std::string path, int64_t limit) : Folder(std::move(path)), limit_(limit) {}
  // Replaces only the writing step, so the choice of the file's name and the handling of a failure
  // stay those of the ordinary folder.
  void WriteResult(sheet::ResultWriter& result, base::Stream& target) const override {
    quarrymint::testing::RoomLimitedStream limited(
        target, limit_, quarrymint::testing::RoomLimitedStream::OnFull::kThrow);
    // The write that passes the limit throws out of SaveToStream, so the failure comes while the
    // workbook is being written, not when its file is opened.
    result.SaveToStream(limited);
  }

 private:
  // In bytes. The full-disk case uses 1536, less than the workbook needs, so some of it is
  // accepted before the failure.
  int64_t limit_;
};

class RunSqlTest : public AppTest {
 protected:
  RunSqlTest() {
    // Set in the constructor, which runs before SetUp, so the text is in place when AppTest::SetUp
    // runs. The second row has a null label, a whole-number price and a date without a time, to
    // show how each of these appears in the sheet.
    stock_ =
        "create table stock(id integer, label varchar(30), price real, seen date);"
        "insert into stock values (1, 'Bolt', 0.25, '2026-12-14 08:05:09');"
        "insert into stock values (2, null, 12, '2026-12-01');";
  }
  void SetUp() override {
    AppTest::SetUp();
    // The form keeps this callback, which uses the fixture's members; it looks at the caption
    // while the click is still being handled, which a check after the click cannot do.
    OpenForm([this] { captions_during_wait_.push_back(Caption()); });
  }

  std::string Caption() const { return form_->Button1->text().toStdString(); }

  // Stores a task with the window 0 to 23 and the user scott, and returns its id.
  int64_t AddTask(const std::string& name, const std::string& sql, const std::string& password,
                  const std::string& tns) {
    form_->catalogue().loadSQL({sql, name, "1", "0", "23", "scott", password, tns});
    // The id is counted here, not read back: the first call returns 1, the second 2. This holds
    // only while tasks are added through this method alone and none is deleted.
    return ++tasks_;
  }

  // Shows task `id` the way the navigation leaves it and clicks "Run SQL".
  std::vector<std::string> RunTask(int64_t id, const std::string& user = "scott") {
    form_->Edit4->setText(QString::number(id));
    form_->Edit6->setText(QString::fromStdString(user));
    BoxWatcher watcher;
    // The click is handled before mouseClick returns, so the watcher has to exist already to
    // collect the boxes that the run opens.
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    return watcher.messages();
  }

  std::string Memo() const { return form_->Memo1->toPlainText().toStdString(); }

  // The result's name at the test's moment, or `later` seconds after it.
  std::string ResultName(int64_t id, const std::string& short_name, int records,
                         int later = 0) const {
    // For id 1, "Sto" and 2 records this gives 2026-Dec-14-173142_Sto_CK_1_rows_2.xls; with
    // `later` 3 the time part is 173145. The seconds do not carry into the minutes, so `later`
    // must stay below 18.
    return results_.File("2026-Dec-14-1731" + std::to_string(42 + later) + "_" + short_name +
                         "_CK_" + std::to_string(id) + "_rows_" + std::to_string(records) + ".xls");
  }

  std::vector<std::string> captions_during_wait_;
  int64_t tasks_ = 0;
};

TEST_F(RunSqlTest, RunSqlLeavesTheResultFileAndRecordsTheRun) {
  const std::string sql = "select id, label, price, seen from stock order by id";
  // The leading blank matters for the file's name: the first four characters, " Sto", give "Sto",
  // while the task "Good" in the failure test keeps all four letters.
  const int64_t id = AddTask(" Stock levels", sql, "tiger", "ORCL");
  // "0" stands for a task without a recorded run; the other tests use it to show that nothing was
  // recorded.
  ASSERT_EQ(form_->catalogue().GetLastRun(id), "0");

  EXPECT_EQ(RunTask(id), std::vector<std::string>{});

  const std::string file = ResultName(id, "Sto", 2);
  // The whole listing is compared, so a leftover temporary file would fail the test too.
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{fs::path(file).filename().string()});
  const runner::testing::ReadBook book = ReadWithXlrd(file);
  ASSERT_TRUE(book.opened) << book.error;
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "My Worksheet");
  // Column names come back in capitals although the query has them in small letters, the null
  // label is an empty cell, and a date without a time shows no clock part.
  EXPECT_EQ(book.sheets[0].rows, (std::vector<std::vector<std::string>>{
                                     {"ID", "LABEL", "PRICE", "SEEN"},
                                     {"1", "Bolt", "0.25", "12/14/2026 08:05:09"},
                                     {"2", "", "12", "12/01/2026"},
                                 }));
  EXPECT_EQ(Memo(), "SQL is: \n" + sql + "\n--------------\nRunning SQL: " + sql + "\nSaved " +
                        file + "\nSQL Completed");
  // Only the shape is checked, as in 14-Dec-2026-173142.
  EXPECT_TRUE(std::regex_match(form_->catalogue().GetLastRun(id),
                               std::regex(R"(\d\d-[A-Z][a-z][a-z]-\d{4}-\d{6})")))
      << form_->catalogue().GetLastRun(id);
  // One pause at the end of runSQL and one at the end of the command, both while busy.
  EXPECT_EQ(captions_during_wait_, (std::vector<std::string>{"Busy", "Busy"}));
  EXPECT_EQ(Caption(), "Run SQL");
  EXPECT_EQ(form_->task_runner().ZConnection1, nullptr);
  EXPECT_EQ(form_->task_runner().SQLRunSQL, nullptr);
}

TEST_F(RunSqlTest, EmptyFieldsRunNothing) {
  const int64_t id = AddTask("Stock", "select * from stock", "tiger", "ORCL");
  // A marker text: it must still be there after the refused clicks, whereas a run writes its own
  // log into the memo.
  form_->Memo1->setPlainText("kept");
  const struct {
    QString id;
    const char* user;
  } cases[] = {{"", "scott"}, {"0", "scott"}, {"-3", "scott"}, {QString::number(id), ""}};
  for (const auto& c : cases) {
    form_->Edit4->setText(c.id);
    form_->Edit6->setText(c.user);
    BoxWatcher watcher;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    // Nothing runs, and each click says why in a box; the memo keeps its text.
    EXPECT_EQ(watcher.messages(),
              std::vector<std::string>{"Nothing run: show a stored task first with < or >"});
    EXPECT_EQ(Caption(), "Run SQL");
  }
  EXPECT_EQ(Memo(), "kept");
  EXPECT_TRUE(results_.Entries().empty());
  EXPECT_EQ(form_->catalogue().GetLastRun(id), "0");

  // Text that is not a number takes another path than an empty, zero or negative id: the
  // conversion fails with its own message, and the caption stays "Busy" instead of returning to
  // "Run SQL".
  form_->Edit4->setText("7x");
  form_->Edit6->setText("scott");
  BoxWatcher watcher;
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{"\"7x\" is an invalid integer"});
  EXPECT_EQ(Caption(), "Busy");
}

TEST_F(RunSqlTest, EveryFailureReachesTheMessageBoxAndLeavesNoFile) {
  // The first three tasks each carry their own defect. The last one is sound, and the cases that
  // use it break its surroundings instead: the library, the file names or the folder.
  const int64_t unknown_tns = AddTask("Unknown", "select * from stock", "tiger", "NOWHERE");
  const int64_t wrong_password = AddTask("Wrong", "select * from stock", "lion", "ORCL");
  const int64_t missing_table = AddTask("Missing", "select * from no_such", "tiger", "ORCL");
  const int64_t good = AddTask("Good", "select * from stock", "tiger", "ORCL");
  // Serves as a path component in the "folder through a file" case, and so appears in the expected
  // listing of each case.
  std::ofstream(results_.File("plain")) << "a file, not a folder";
  // A run waits for the next second while its file's name is taken, a few times at most.
  std::vector<std::string> existing;
  // The bound is inclusive because the first try comes before any wait: with 3 waits, the names
  // for seconds 42 to 45 must all be taken. The error then names the last one tried,
  // existing.back().
  for (int later = 0; later <= runner::kMostNameWaits; ++later) {
    existing.push_back(ResultName(good, "Good", 2, later));
  }

  const struct {
    const char* what;
    int64_t id;
    std::optional<std::string> library;  // Overrides the client library.
    // Where results go; empty: the test's results folder.
    std::function<std::unique_ptr<runner::ResultFolder>()> folder;
    std::string message;  // A part of the message box's text.
  } cases[] = {
      {"unknown TNS",
       unknown_tns,
       std::nullopt,
       {},
       "ORA-12154: TNS:could not resolve the connect identifier specified"},
      {"wrong password",
       wrong_password,
       std::nullopt,
       {},
       "ORA-01017: invalid username/password; logon denied"},
      {"missing table", missing_table, std::nullopt, {}, "ORA-00942: table or view does not exist"},
      {"no client library",
       good,
       "/nonexistent/libclntsh.so.19.1",
       {},
       "/nonexistent/libclntsh.so.19.1"},
      {"existing files", good, std::nullopt, {}, "File already exists \"" + existing.back() + "\""},
      {"folder through a file", good, std::nullopt,
       [this] { return std::make_unique<Folder>(results_.File("plain") + "/sub"); },
       "Not a directory"},
      {"full disk", good, std::nullopt,
       [this] { return std::make_unique<FullDiskFolder>(results_.path(), 1536); },
       "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool existing_case = std::string(c.what) == "existing files";
    if (existing_case) {
      for (const std::string& file : existing) std::ofstream(file) << "earlier result";
    }
    // Lives for one pass of the loop, so an overridden library path does not reach the next case.
    std::optional<ScopedEnv> library;
    if (c.library) library.emplace("QM_OCI_LIBRARY", *c.library);
    // Set anew for each case, or the folder of the case before would still be in use.
    Form1Testing::SetResultFolder(
        *form_, c.folder ? c.folder() : std::make_unique<Folder>(results_.path()));
    captions_during_wait_.clear();

    const std::vector<std::string> messages = RunTask(c.id);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
    EXPECT_EQ(Caption(), "Busy");
    EXPECT_EQ(form_->task_runner().ZConnection1, nullptr);
    EXPECT_EQ(form_->task_runner().SQLRunSQL, nullptr);
    EXPECT_EQ(Memo().find("SQL Completed"), std::string::npos);
    // Holds for the sound task in case after case, since none of its runs here succeeds.
    EXPECT_EQ(form_->catalogue().GetLastRun(c.id), "0");
    std::vector<std::string> expected_entries = {"plain"};
    if (existing_case) {
      for (const std::string& file : existing) {
        EXPECT_EQ(ReadWholeFile(file), "earlier result");
        expected_entries.push_back(fs::path(file).filename().string());
      }
      // "plain" was put in first, but the result names begin with a digit and sort ahead of it in
      // the folder's listing.
      std::sort(expected_entries.begin(), expected_entries.end());
    }
    // In the full-disk case this also shows that the partly written file was removed.
    EXPECT_EQ(results_.Entries(), expected_entries);
    if (existing_case) {
      for (const std::string& file : existing) fs::remove(file);
      // Waiting for a free name moves the test clock on, so it is set back for the cases that
      // follow.
      clock_.Set(Moment());
    }
  }
}

TEST_F(RunSqlTest, ATasksTimeLimitStopsItsRunAndTheMessageBoxSaysSo) {
  const int64_t id = AddTask("Hang", "select qm_sleep(600000) as slept from dual", "tiger", "ORCL");
  // The limit is stored through a separate object on the same database, so the run has to find it
  // there by the task's id.
  catalogue::TimeLimits(form_->catalogue().database_name()).Set(id, std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> messages = RunTask(id);
  // Measured in real time, not on the test clock. The margin over the 1 s limit allows for a slow
  // machine, yet is far too short for the sleep to have ended by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(
      messages[0].find("The check ran longer than its limit of 1s and was stopped on the server"),
      std::string::npos)
      << messages[0];
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  EXPECT_EQ(form_->catalogue().GetLastRun(id), "0");
  // As after any failure: the session is gone.
  EXPECT_EQ(form_->task_runner().ZConnection1, nullptr);
}

}  // namespace
}  // namespace quarrymint::app
