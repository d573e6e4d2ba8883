// The overview's table models over a real catalogue file, read as the window reads it.
#include "app/overview_models.h"

#include <QColor>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "tests/support/command.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

using quarrymint::testing::Lines;
using quarrymint::testing::RunCommand;
using quarrymint::testing::ShellQuote;
using quarrymint::testing::TempDir;

class OverviewModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue::CreateCatalogueFileIfMissing(catalogue_);
    // Task 1 ran well, then failed; task 2 is disabled and was interrupted; task 3 never ran and
    // its hours are not hours; task 4 never ran.
    catalogue_.loadSQL({"select 1", "Daily stock", "1", "0", "23", "scott", "tiger", "ORCL"});
    catalogue_.loadSQL({"select 2", "Locks", "2", "6", "20", "scott", "tiger",
                        "postgresql://db.example.com/sales"});
    catalogue_.loadSQL({"select 3", "Broken hours", "1", "x", "23", "scott", "tiger", "ORCL"});
    catalogue_.loadSQL({"select 4", "Fresh", "1", "0", "23", "scott", "tiger", "ORCL"});
    catalogue::TaskChanges disable;
    disable.enabled = "No";
    catalogue_.UpdateTask(2, disable);
    journal::Journal journal(Path(), clock_);
    journal.Finish(journal.Begin(1, "Daily stock", journal::kFromBatch),
                   {journal::kOk, 3, 2, "/results/a.xls", 100, {}});
    clock_.Advance(std::chrono::seconds(65));
    journal.Finish(journal.Begin(1, "Daily stock", journal::kFromBatch),
                   {journal::kFailed, {}, {}, {}, {}, "ORA-00942: table or view does not exist"});
    journal.Finish(journal.Begin(2, "Locks", journal::kFromRun),
                   {journal::kOk, 0, 1, "/results/b.xls", 50, {}});
    // A run whose process is gone: interrupted.
    journal.Begin(2, "Locks", journal::kFromRun);
    quarrymint::testing::RawDb(Path()).Exec("update RUNLOG set PID = 2147483647 where ID = 4");
  }

  std::string Path() const { return dir_.File("sqlchecks.dbf"); }
  static std::string Text(const QAbstractItemModel& model, int row, int column,
                          int role = Qt::DisplayRole) {
    return model.data(model.index(row, column), role).toString().toStdString();
  }

  TempDir dir_;
  catalogue::KeyFileProtection protection_{dir_.File("password.key")};
  catalogue::Catalogue catalogue_{Path(), protection_};
  base::ManualClock clock_{std::chrono::system_clock::now() - std::chrono::hours(1)};
};

TEST_F(OverviewModelsTest, TheTasksTableShowsWhatListSaysAndEachTasksLastOutcome) {
  TasksModel model(Path());
  model.Refresh();
  ASSERT_EQ(model.rowCount(), 4);
  ASSERT_EQ(model.columnCount(), TasksModel::kCount);

  // Due now or why not, in the words of `quarrymint list` (its last field).
  const std::vector<std::string> listed = Lines(
      RunCommand(std::string(QM_APP_BINARY) + " list --catalogue " + ShellQuote(Path())).output);
  ASSERT_EQ(listed.size(), 4u);
  for (int row = 0; row < 4; ++row) {
    const std::string& line = listed[static_cast<size_t>(row)];
    EXPECT_EQ(Text(model, row, TasksModel::kId), line.substr(0, line.find('\t')));
    EXPECT_EQ(Text(model, row, TasksModel::kDue), line.substr(line.rfind('\t') + 1)) << line;
  }

  const struct {
    int row;
    const char* name;
    const char* database;
    const char* window;
    const char* enabled;
    const char* outcome;
    QColor colour;
    const char* tip;
  } cases[] = {
      {0, "Daily stock", "ORCL", "0-23", "Yes", "failed", QColor(0xc6, 0x28, 0x28),
       "ORA-00942: table or view does not exist"},
      {1, "Locks", "postgresql://db.example.com/sales", "6-20", "No", "interrupted",
       QColor(0xe0, 0x7b, 0x00), nullptr},
      {2, "Broken hours", "ORCL", "x-23", "Yes", "-", QColor(), nullptr},
      {3, "Fresh", "ORCL", "0-23", "Yes", "-", QColor(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(model, c.row, TasksModel::kName), c.name);
    EXPECT_EQ(Text(model, c.row, TasksModel::kDatabase), c.database);
    EXPECT_EQ(Text(model, c.row, TasksModel::kWindow), c.window);
    EXPECT_EQ(Text(model, c.row, TasksModel::kEnabled), c.enabled);
    EXPECT_EQ(Text(model, c.row, TasksModel::kOutcome), c.outcome);
    EXPECT_EQ(
        model.data(model.index(c.row, TasksModel::kOutcome), Qt::ForegroundRole).value<QColor>(),
        c.colour);
    if (c.tip != nullptr) {
      EXPECT_EQ(Text(model, c.row, TasksModel::kOutcome, Qt::ToolTipRole), c.tip);
    }
  }
  EXPECT_EQ(Text(model, 3, TasksModel::kLastRun), "not run");
  EXPECT_NE(Text(model, 0, TasksModel::kLastRun), "not run");
  // The login is nowhere in the table.
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < TasksModel::kCount; ++column) {
      EXPECT_EQ(Text(model, row, column).find("scott"), std::string::npos);
      EXPECT_EQ(Text(model, row, column).find("tiger"), std::string::npos);
    }
  }

  // A refresh sees what changed meanwhile.
  catalogue_.RemoveTask(4);
  model.Refresh();
  EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(OverviewModelsTest, TheHistoryIsNewestFirstAndFilteredByTaskAndOutcome) {
  HistoryModel model(Path());
  const auto runs = [&] {
    std::vector<std::string> ids;
    for (int row = 0; row < model.rowCount(); ++row) ids.push_back(Text(model, row, 0));
    return ids;
  };
  journal::Journal::HistoryFilter filter;
  model.Refresh(filter);
  EXPECT_EQ(runs(), (std::vector<std::string>{"4", "3", "2", "1"}));
  EXPECT_EQ(Text(model, 3, HistoryModel::kFileOrMessage), "/results/a.xls");
  EXPECT_EQ(Text(model, 3, HistoryModel::kRows), "3");
  EXPECT_EQ(Text(model, 2, HistoryModel::kRows), "-");
  EXPECT_EQ(Text(model, 2, HistoryModel::kFileOrMessage),
            "ORA-00942: table or view does not exist");
  EXPECT_EQ(Text(model, 0, HistoryModel::kOutcome), "interrupted");
  EXPECT_EQ(Text(model, 0, HistoryModel::kSeconds), "-");

  filter.task_id = 1;
  model.Refresh(filter);
  EXPECT_EQ(runs(), (std::vector<std::string>{"2", "1"}));
  filter.task_id.reset();
  filter.failed_only = true;
  model.Refresh(filter);
  EXPECT_EQ(runs(), (std::vector<std::string>{"4", "2"}));
}

TEST_F(OverviewModelsTest, TrendsHoldTheLast50EndedRunsOfATaskOldestFirst) {
  // Task 4 runs 55 times: run i finds i rows in i seconds; every seventh fails without rows. Then
  // one run of this process is under way.
  {
    journal::Journal journal(Path(), clock_);
    for (int64_t i = 1; i <= 55; ++i) {
      clock_.Advance(std::chrono::minutes(10));
      const int64_t run = journal.Begin(4, "Fresh", journal::kFromBatch);
      clock_.Advance(std::chrono::seconds(i));
      if (i % 7 == 0) {
        journal.Finish(run, {journal::kFailed, {}, {}, {}, {}, "ORA-01017"});
      } else {
        journal.Finish(run, {journal::kOk, i, 1, "/results/f.xls", 10, {}});
      }
    }
    clock_.Advance(std::chrono::minutes(10));
    journal.Begin(4, "Fresh", journal::kFromBatch);
  }

  TrendsModel model(Path());
  model.Refresh(4);
  EXPECT_EQ(model.task_id(), 4);
  const std::vector<TrendPoint>& points = model.points();
  ASSERT_EQ(points.size(), 50u);
  for (size_t k = 0; k < points.size(); ++k) {
    const int64_t i = static_cast<int64_t>(k) + 6;  // runs 1 to 5 are older than the last 50
    SCOPED_TRACE(i);
    EXPECT_EQ(points[k].seconds, std::optional<int64_t>(i));
    EXPECT_EQ(points[k].failed, i % 7 == 0);
    EXPECT_EQ(points[k].rows, i % 7 == 0 ? std::nullopt : std::optional<int64_t>(i));
    if (k > 0) EXPECT_GT(points[k].started_unix, points[k - 1].started_unix);
  }
  // The run ids are those of the journal, whose first four rows belong to tasks 1 and 2.
  EXPECT_EQ(points.front().run_id, 4 + 6);
  EXPECT_EQ(points.back().run_id, 4 + 55);

  // A run whose process is gone counts as failed, with no known run time; another task's runs and
  // a task that never ran show nothing of task 4.
  model.Refresh(2);
  ASSERT_EQ(model.points().size(), 2u);
  EXPECT_FALSE(model.points()[0].failed);
  EXPECT_EQ(model.points()[0].rows, std::optional<int64_t>(0));
  EXPECT_TRUE(model.points()[1].failed);
  EXPECT_EQ(model.points()[1].seconds, std::nullopt);
  model.Refresh(3);
  EXPECT_TRUE(model.points().empty());

  // Fewer runs asked for: the latest ones.
  model.Refresh(4, 3);
  ASSERT_EQ(model.points().size(), 3u);
  EXPECT_EQ(model.points().front().run_id, 4 + 53);
}

}  // namespace
}  // namespace quarrymint::app
