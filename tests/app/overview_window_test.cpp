// The overview window as the main window opens it with F2, over a real catalogue file.
#include "app/overview_window.h"

#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "delivery/store.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "runner/run_lock.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::TempDir;

class OverviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = fs::current_path();
    fs::current_path(work_.path());
    form_ = std::make_unique<TForm1>("sqlchecks.dbf");
    Form1Testing::SetWait(*form_, [] {});
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    for (const char* name : {"Daily stock", "Locks"}) {
      form_->catalogue().loadSQL({"select 1", name, "1", "0", "23", "scott", "tiger", "ORCL"});
    }
    journal::Journal journal("sqlchecks.dbf");
    journal.Finish(journal.Begin(2, "Locks", journal::kFromRun),
                   {journal::kFailed, {}, {}, {}, {}, "ORA-01017: invalid username/password"});
    catalogue::KeyFileProtection unused(scratch_.File("password.key"));
    delivery::Store store("sqlchecks.dbf", unused);
    delivery::Rule rule;
    rule.task_id = 2;
    rule.when = delivery::kWhenFailed;
    rule.channel = delivery::kChannelMail;
    rule.target = "dba@example.com";
    store.AddRule(rule);
  }
  void TearDown() override {
    form_.reset();
    fs::current_path(previous_dir_);
  }

  static std::string Cell(const QAbstractItemModel& model, int row, int column,
                          int role = Qt::DisplayRole) {
    return model.data(model.index(row, column), role).toString().toStdString();
  }

  TempDir work_;
  TempDir scratch_;
  fs::path previous_dir_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(OverviewWindowTest, F2OpensItBesideTheMainWindowWithTasksHistoryAndNotifications) {
  ASSERT_EQ(form_->overview(), nullptr);
  QTest::keyClick(form_.get(), Qt::Key_F2);
  OverviewWindow* overview = form_->overview();
  ASSERT_NE(overview, nullptr);
  EXPECT_TRUE(overview->isVisible());
  EXPECT_FALSE(overview->isModal());
  EXPECT_EQ(overview->status->text().toStdString(), "");

  const TasksModel& tasks = overview->tasks_model();
  ASSERT_EQ(tasks.rowCount(), 2);
  EXPECT_EQ(Cell(tasks, 0, TasksModel::kName), "Daily stock");
  EXPECT_EQ(Cell(tasks, 1, TasksModel::kOutcome), "failed");
  EXPECT_EQ(Cell(tasks, 1, TasksModel::kOutcome, Qt::ToolTipRole),
            "ORA-01017: invalid username/password");
  // The other tabs are read when shown.
  EXPECT_EQ(overview->history_model().rowCount(), 0);
  overview->tabs->setCurrentIndex(1);
  ASSERT_EQ(overview->history_model().rowCount(), 1);
  overview->tabs->setCurrentIndex(2);
  ASSERT_EQ(overview->rules_table->rowCount(), 1);
  overview->tabs->setCurrentIndex(0);
  EXPECT_EQ(overview->rules_table->item(0, 1)->text().toStdString(), "2");
  EXPECT_EQ(overview->rules_table->item(0, 4)->text().toStdString(), "dba@example.com");

  // Disable task 1 from the tasks table, then enable it again.
  overview->tasks_view->selectRow(0);
  QTest::mouseClick(overview->disable_button, Qt::LeftButton);
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext).enabled, "No");
  EXPECT_EQ(Cell(tasks, 0, TasksModel::kEnabled), "No");
  EXPECT_EQ(Cell(tasks, 0, TasksModel::kDue).rfind("not due: ", 0), 0u);
  // The selection survives the refresh.
  QTest::mouseClick(overview->enable_button, Qt::LeftButton);
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext).enabled, "Yes");

  // While a batch holds the catalogue's run lock, nothing is written and the status says why.
  {
    const runner::RunLock batch("sqlchecks.dbf");
    QTest::mouseClick(overview->disable_button, Qt::LeftButton);
  }
  EXPECT_EQ(form_->catalogue().LookUpForDisplay(1, catalogue::Direction::kNext).enabled, "Yes");
  EXPECT_EQ(overview->status->text().toStdString().rfind("A batch is already running on", 0), 0u)
      << overview->status->text().toStdString();

  // The history filtered by task and by outcome.
  overview->tabs->setCurrentIndex(1);
  overview->task_filter->setText(QStringLiteral("1"));
  overview->Refresh();
  EXPECT_EQ(overview->history_model().rowCount(), 0);
  overview->task_filter->setText(QString());
  overview->failed_only->setChecked(true);
  EXPECT_EQ(overview->history_model().rowCount(), 1);

  // A second F2 raises the same window.
  QTest::keyClick(form_.get(), Qt::Key_F2);
  EXPECT_EQ(form_->overview(), overview);
}

}  // namespace
}  // namespace quarrymint::app
