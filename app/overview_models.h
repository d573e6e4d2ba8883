#ifndef QUARRYMINT_APP_OVERVIEW_MODELS_H_
#define QUARRYMINT_APP_OVERVIEW_MODELS_H_

// Table models of what ran: the tasks with their state and last outcome, and the journal. Each
// Refresh reads the catalogue file afresh through connections of its own, in short read
// transactions, and holds nothing on the file between two refreshes.

#include <QAbstractTableModel>
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "runner/next_task.h"

namespace quarrymint::app {

// One row per task: id, name, database (the TNS entry or URI, never the login), window, ETA,
// enabled, "due" or "not due: " and the reasons in the words of `quarrymint list`, the start of
// its latest run and that run's outcome (ok / failed / interrupted), coloured, with the run's
// message as the outcome's tool tip.
class TasksModel : public QAbstractTableModel {
 public:
  enum Column { kId, kName, kDatabase, kWindow, kEta, kEnabled, kDue, kLastRun, kOutcome, kCount };

  // `catalogue_path` must name an existing catalogue file.
  explicit TasksModel(std::string catalogue_path, QObject* parent = nullptr);

  // Reads every task again, judged with the re-run hours and suggestion minutes given as the
  // window's fields give them. Raises what the catalogue or the journal raise.
  void Refresh(const std::string& rerun_hours = "12", const std::string& suggestion_minutes = "5");

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // The task of row `row`.
  int64_t TaskId(int row) const { return rows_.at(static_cast<size_t>(row)).status.id; }
  // The stored fields of the task of row `row`.
  const runner::TaskStatus& Task(int row) const {
    return rows_.at(static_cast<size_t>(row)).status;
  }

 private:
  struct Row {
    runner::TaskStatus status;
    std::string database;
    std::optional<journal::RunRecord> last;
  };
  std::string catalogue_path_;
  std::vector<Row> rows_;
};

// The journal, newest first, optionally of one task or only of failed and interrupted runs: run
// id, task id, name, started, seconds taken, outcome (coloured), rows, and the file or message.
class HistoryModel : public QAbstractTableModel {
 public:
  enum Column { kRun, kTask, kName, kStarted, kSeconds, kOutcome, kRows, kFileOrMessage, kCount };

  explicit HistoryModel(std::string catalogue_path, QObject* parent = nullptr);

  // Reads the journal again with `filter`. Raises journal::JournalError.
  void Refresh(const journal::Journal::HistoryFilter& filter);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  const journal::RunRecord& Run(int row) const { return rows_.at(static_cast<size_t>(row)); }

 private:
  std::string catalogue_path_;
  std::vector<journal::RunRecord> rows_;
};

// One run of a task as the Trends chart draws it.
struct TrendPoint {
  int64_t run_id = 0;
  int64_t started_unix = 0;
  std::optional<int64_t> rows;     // none when the run found none to count (a failed log-on)
  std::optional<int64_t> seconds;  // from start to end; none for a run interrupted unseen
  bool failed = false;             // failed or interrupted
};

// The latest runs of one task from the journal, oldest first, for the Trends chart. A run still
// under way is left out: it has neither rows nor an end yet. A run whose process is gone counts as
// interrupted, and so as failed.
class TrendsModel {
 public:
  static constexpr int64_t kRuns = 50;

  explicit TrendsModel(std::string catalogue_path) : catalogue_path_(std::move(catalogue_path)) {}

  // Reads the last `runs` runs that are not under way of task `task_id`. Raises
  // journal::JournalError.
  void Refresh(int64_t task_id, int64_t runs = kRuns);

  int64_t task_id() const { return task_id_; }
  const std::vector<TrendPoint>& points() const { return points_; }

 private:
  std::string catalogue_path_;
  int64_t task_id_ = 0;
  std::vector<TrendPoint> points_;
};

// The colour an outcome is shown in: green for ok, red for failed, orange for interrupted, none
// otherwise.
QVariant OutcomeColour(const std::string& outcome);

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_OVERVIEW_MODELS_H_
