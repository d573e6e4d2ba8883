// The overview window as the main window opens it with F2, over a real catalogue file.
#include "app/overview_window.h"

#include <unistd.h>

#include <QChart>
#include <QLineSeries>
#include <QPointer>
#include <QScatterSeries>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "base/process.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "catalogue/task_claims.h"
#include "delivery/store.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "tests/app/app_test_fixture.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

// Exercises the overview through its widgets and checks the effect in three places: the widgets,
// the table models and the catalogue itself. SetUp fills one catalogue file with two tasks, a
// failed run of task 2 and a mail rule for it; each test then presses F2 on the main window and
// works on the overview that the form owns. The tests depend on when data is read: a tab reads its
// data when it is shown, and the Trends tab takes its task from the row selected in the Tasks tab.
// Claims taken by the tests stand in for a running batch and block writes until their block ends.
class OverviewWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenForm();
    // Key presses are sent to this window, so it must be on screen first. A failure here is fatal,
    // and gtest then skips the test body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    for (const char* name : {"Daily stock", "Locks"}) {
      form_->catalogue().loadSQL({"select 1", name, "1", "0", "23", "scott", "tiger", "ORCL"});
    }
    journal::Journal journal("sqlchecks.dbf");
    // This is run 1 of the journal, and it leaves task 1 without a run. The first test relies on
    // that when it filters the history by task 1 and expects no rows.
    journal.Finish(journal.Begin(2, "Locks", journal::kFromRun),
                   {journal::kFailed, {}, {}, {}, {}, "ORA-01017: invalid username/password"});
    catalogue::KeyFileProtection unused(scratch_.File("password.key"));
    delivery::Store store("sqlchecks.dbf", unused);
    delivery::Rule rule;
    // Ties the rule to one task; the first test finds this number in column 1 of the rules table.
    rule.task_id = 2;
    rule.when = delivery::kWhenFailed;
    rule.channel = delivery::kChannelMail;
    rule.target = "dba@example.com";
    store.AddRule(rule);
  }
  static std::string Cell(const QAbstractItemModel& model, int row, int column,
                          int role = Qt::DisplayRole) {
    // A cell without data for the role gives an invalid QVariant, which turns into an empty
    // string, so a missing cell shows up as a failed comparison.
    return model.data(model.index(row, column), role).toString().toStdString();
  }
};

TEST_F(OverviewWindowTest, F2OpensItBesideTheMainWindowWithTasksHistoryAndNotifications) {
  ASSERT_EQ(form_->overview(), nullptr);
  QTest::keyClick(form_.get(), Qt::Key_F2);
  OverviewWindow* overview = form_->overview();
  ASSERT_NE(overview, nullptr);
  EXPECT_TRUE(overview->isVisible());
  EXPECT_FALSE(overview->isModal());
  EXPECT_EQ(overview->status->text().toStdString(), "");

  // A reference to the live model, not a snapshot: the checks after the clicks below see the
  // refreshed rows through it.
  const TasksModel& tasks = overview->tasks_model();
  ASSERT_EQ(tasks.rowCount(), 2);
  EXPECT_EQ(Cell(tasks, 0, TasksModel::kName), "Daily stock");
  EXPECT_EQ(Cell(tasks, 1, TasksModel::kOutcome), "failed");
  EXPECT_EQ(Cell(tasks, 1, TasksModel::kOutcome, Qt::ToolTipRole),
            "ORA-01017: invalid username/password");
  // The other tabs are read when shown.
  EXPECT_EQ(overview->history_model().rowCount(), 0);
  // Switching the tab is what triggers the read: the row count goes from 0 to 1 with no call to
  // Refresh.
  overview->tabs->setCurrentIndex(1);
  ASSERT_EQ(overview->history_model().rowCount(), 1);
  overview->tabs->setCurrentIndex(OverviewWindow::kNotificationsTab);
  ASSERT_EQ(overview->rules_table->rowCount(), 1);
  overview->tabs->setCurrentIndex(0);
  // The rules table keeps its rows after its tab is left, so they can be checked from the Tasks
  // tab.
  EXPECT_EQ(overview->rules_table->item(0, 1)->text().toStdString(), "2");
  EXPECT_EQ(overview->rules_table->item(0, 4)->text().toStdString(), "dba@example.com");

  // Disable task 1 from the tasks table, then enable it again.
  overview->tasks_view->selectRow(0);
  QTest::mouseClick(overview->disable_button, Qt::LeftButton);
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext).enabled, "No");
  EXPECT_EQ(Cell(tasks, 0, TasksModel::kEnabled), "No");
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(Cell(tasks, 0, TasksModel::kDue).rfind("not due: ", 0), 0u);
  // The selection survives the refresh.
  QTest::mouseClick(overview->enable_button, Qt::LeftButton);
  // No row was selected again since the disable click. Had the refresh dropped the selection, the
  // task would still read "No".
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext).enabled, "Yes");

  // While a run holds the task, nothing is written and the status names the holder.
  {
    // The claim lasts until the end of this block. It is taken by the test process itself, which
    // is why the status below is expected to carry getpid().
    catalogue::TaskClaims batch("sqlchecks.dbf");
    ASSERT_EQ(batch.Claim(1), std::nullopt);
    QTest::mouseClick(overview->disable_button, Qt::LeftButton);
  }
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext).enabled, "Yes");
  EXPECT_EQ(
      overview->status->text().toStdString(),
      "Task 1 is being run by process " + std::to_string(::getpid()) + " on " + base::HostName());

  // The history filtered by task and by outcome.
  overview->tabs->setCurrentIndex(1);
  overview->task_filter->setText(QStringLiteral("1"));
  // Setting the text is followed by an explicit refresh here, whereas ticking failed_only below
  // reads the history again by itself: the count goes from 0 to 1 without a call.
  overview->Refresh();
  EXPECT_EQ(overview->history_model().rowCount(), 0);
  overview->task_filter->setText(QString());
  overview->failed_only->setChecked(true);
  EXPECT_EQ(overview->history_model().rowCount(), 1);

  // A second F2 raises the same window.
  QTest::keyClick(form_.get(), Qt::Key_F2);
  // The same pointer shows that the existing window is reused rather than a second one built.
  EXPECT_EQ(form_->overview(), overview);
}

TEST_F(OverviewWindowTest, TrendsAreReadWhenTheirTabIsShownAndDrawTheSelectedTasksRuns) {
  {
    // Task 1 ran three times after task 2's failed run: 4 rows in 2 s, then a failure after 1 s,
    // then 9 rows in 5 s.
    base::ManualClock clock(std::chrono::system_clock::now() - std::chrono::hours(5));
    // The clock starts five hours back and advances one hour before each run, so the three runs
    // start roughly four, three and two hours ago and none lies in the future.
    journal::Journal journal("sqlchecks.dbf", clock);
    const struct {
      int seconds;
      std::optional<int64_t> rows;
    } runs[] = {{2, 4}, {1, std::nullopt}, {5, 9}};
    for (const auto& run : runs) {
      clock.Advance(std::chrono::hours(1));
      // Begin and Finish take their times from the clock, so the advance between them becomes the
      // run time: 2, 1 and 5 seconds.
      const int64_t id = journal.Begin(1, "Daily stock", journal::kFromBatch);
      clock.Advance(std::chrono::seconds(run.seconds));
      // A run without a row count is recorded as failed, with a message; the others are recorded
      // as ok.
      journal.Finish(id, {run.rows ? journal::kOk : journal::kFailed,
                          run.rows,
                          1,
                          {},
                          {},
                          run.rows ? "" : "ORA-00942: table or view does not exist"});
    }
  }
  QTest::keyClick(form_.get(), Qt::Key_F2);
  OverviewWindow* overview = form_->overview();
  ASSERT_NE(overview, nullptr);
  // Opening reads no trends and builds no chart.
  EXPECT_EQ(overview->trends_chart, nullptr);
  // 0 is the task number of a trends model that has not been read for a task yet.
  EXPECT_EQ(overview->trends_model().task_id(), 0);

  // Without a selected task the tab says what to do.
  overview->tabs->setCurrentIndex(OverviewWindow::kTrendsTab);
  EXPECT_EQ(overview->trends_caption->text().toStdString(), "Select a task in the Tasks tab.");
  EXPECT_EQ(overview->trends_chart, nullptr);

  overview->tabs->setCurrentIndex(OverviewWindow::kTasksTab);
  // The selection is made while the Tasks tab is showing and takes effect in the chart when the
  // Trends tab is shown again.
  overview->tasks_view->selectRow(0);
  overview->tabs->setCurrentIndex(OverviewWindow::kTrendsTab);
  ASSERT_NE(overview->trends_chart, nullptr);
  EXPECT_TRUE(overview->trends_chart->isVisible());
  EXPECT_EQ(overview->trends_model().task_id(), 1);
  EXPECT_EQ(overview->trends_caption->text().toStdString(),
            "Task 1: latest runs shown: 3, failed: 1.");
  const auto ys = [](const QXYSeries* series) {
    std::vector<double> values;
    for (const QPointF& point : series->points()) values.push_back(point.y());
    return values;
  };
  // The failed run has no row count, so it leaves no point here: two values for three runs. It
  // does have a run time, so the next series has all three, and its failure mark sits at height 0.
  EXPECT_EQ(ys(overview->trends_chart->rows_series()), (std::vector<double>{4, 9}));
  EXPECT_EQ(ys(overview->trends_chart->seconds_series()), (std::vector<double>{2, 1, 5}));
  EXPECT_EQ(ys(overview->trends_chart->failed_series()), (std::vector<double>{0}));
  // The failure is marked at its own run's time, between the other two.
  const QList<QPointF> seconds = overview->trends_chart->seconds_series()->points();
  // Exact equality of doubles is intended: the mark and the run time point must share one x value,
  // not merely lie close together.
  EXPECT_EQ(overview->trends_chart->failed_series()->points().front().x(), seconds[1].x());
  EXPECT_LT(seconds[0].x(), seconds[1].x());

  // Another task: the chart is drawn again with its runs only.
  overview->tabs->setCurrentIndex(OverviewWindow::kTasksTab);
  overview->tasks_view->selectRow(1);
  overview->tabs->setCurrentIndex(OverviewWindow::kTrendsTab);
  EXPECT_EQ(overview->trends_model().task_id(), 2);
  // The only run of task 2 failed without a row count, so a point here would be left over from
  // task 1.
  EXPECT_TRUE(overview->trends_chart->rows_series()->points().isEmpty());
  EXPECT_EQ(overview->trends_chart->failed_series()->points().size(), 1);
  QPointer<QChart> chart = overview->trends_chart->chart();
  QPointer<TrendsChart> view = overview->trends_chart;
  // Destroying the form must take the chart view and its chart with it; QPointer turns null when
  // its object is deleted. The raw overview pointer must not be used after this.
  form_.reset();
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(chart.isNull());
}

TEST_F(OverviewWindowTest, NameHoursAndEtaAreEditedWithTheChecksOfEdit) {
  QTest::keyClick(form_.get(), Qt::Key_F2);
  OverviewWindow* overview = form_->overview();
  ASSERT_NE(overview, nullptr);
  overview->tasks_view->selectRow(0);
  // Selecting the row fills the boxes. The values are those SetUp passed to loadSQL, where the ETA
  // comes before the two hours.
  EXPECT_EQ(overview->name_edit->text().toStdString(), "Daily stock");
  EXPECT_EQ(overview->from_edit->text().toStdString(), "0");
  EXPECT_EQ(overview->to_edit->text().toStdString(), "23");
  EXPECT_EQ(overview->eta_edit->text().toStdString(), "1");
  // Looks the task up anew at each call, so every check sees what is stored at that moment.
  const auto stored = [&] {
    return form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext);
  };

  // A value edit refuses is refused in edit's words, the field named by its label, and nothing
  // is stored.
  const struct {
    QLineEdit* box;
    const char* label;
    const char* option;
    const char* value;
  } wrong[] = {
      {overview->from_edit, "From", "from", "24"}, {overview->to_edit, "To", "to", "-1"},
      {overview->from_edit, "From", "from", "x"},  {overview->eta_edit, "ETA", "eta", "-2"},
      {overview->eta_edit, "ETA", "eta", "1.5"},
  };
  // Each wrong value goes through both the window and the real command line, and the two messages
  // are compared, so the expected wording is not written down here.
  for (const auto& c : wrong) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    // Kept so that the box can be put back at the end of the pass; otherwise a wrong value would
    // remain and the next case would no longer test one field alone.
    const QString before = c.box->text();
    c.box->setText(QString::fromLatin1(c.value));
    QTest::mouseClick(overview->save_button, Qt::LeftButton);
    const std::string said =
        quarrymint::testing::RunCommand(std::string(QM_APP_BINARY) + " edit 1 --" + c.option +
                                        " '" + c.value + "' --catalogue sqlchecks.dbf 2>&1")
            .output;
    // For --from the output starts with "quarrymint: --from: ". What lies between this prefix and
    // the "(see" hint is the reason, and the window is expected to show it as "From: " and that
    // reason.
    const std::string prefix = std::string("quarrymint: --") + c.option + ": ";
    ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
    // The command line adds where to read more; the window does not.
    const std::string words =
        said.substr(prefix.size(), said.find(" (see \"quarrymint --help\")") - prefix.size());
    EXPECT_EQ(overview->status->text().toStdString(), std::string(c.label) + ": " + words);
    c.box->setText(before);
  }
  EXPECT_EQ(stored().from_hour, "0");
  EXPECT_EQ(stored().to_hour, "23");
  EXPECT_EQ(stored().eta, "1");

  // What is typed survives a refresh while the task stays selected.
  overview->name_edit->setText(QStringLiteral("  Stock level "));
  overview->from_edit->setText(QStringLiteral("6"));
  // This refresh re-reads the tasks while row 0 stays selected. The unsaved name and hour must
  // remain, because the final save below relies on them.
  overview->Refresh();
  EXPECT_EQ(overview->name_edit->text().toStdString(), "  Stock level ");

  // Not while a run holds the task.
  {
    catalogue::TaskClaims batch("sqlchecks.dbf");
    ASSERT_EQ(batch.Claim(1), std::nullopt);
    // The values in the boxes are valid at this point, so the claim alone is what stops the save.
    QTest::mouseClick(overview->save_button, Qt::LeftButton);
  }
  EXPECT_EQ(overview->status->text().toStdString().rfind("Task 1 is being run by process ", 0), 0u)
      << overview->status->text().toStdString();
  EXPECT_EQ(stored().name, "Daily stock");

  // Right values are stored as Load SQL stores them, and the table shows them.
  overview->to_edit->setText(QStringLiteral("20"));
  overview->eta_edit->setText(QStringLiteral("3"));
  // Saves all four boxes at once: the name and the from hour typed before the blocked attempt, and
  // the two values typed just now.
  QTest::mouseClick(overview->save_button, Qt::LeftButton);
  EXPECT_EQ(overview->status->text().toStdString(), "Changed task 1: Stock level");
  // Typed with spaces at both ends and stored without them.
  EXPECT_EQ(stored().name, "Stock level");
  EXPECT_EQ(stored().from_hour, "6");
  EXPECT_EQ(stored().to_hour, "20");
  EXPECT_EQ(stored().eta, "3");
  EXPECT_EQ(Cell(overview->tasks_model(), 0, TasksModel::kWindow), "6-20");
  EXPECT_EQ(overview->to_edit->text().toStdString(), "20");
  // Task 2 was left alone.
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(2, catalogue::Direction::kNext).name, "Locks");
}

}  // namespace
}  // namespace quarrymint::app
