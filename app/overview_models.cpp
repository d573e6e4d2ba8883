/*
 * Turns the catalogue and the run journal into rows that Qt views can show: the tasks with their
 * latest run, the filtered run history, and the points of one task's trend. Each Refresh reads
 * through objects made afresh from the catalogue path and collects the result in a local vector.
 * Only when all reading is done does it replace the member, so an error thrown on the way leaves
 * the earlier rows in place. The two table models wrap that swap in a model reset, which makes
 * attached views ask for everything again. Between refreshes they answer from memory and may lag
 * behind the file.
 */
#include "app/overview_models.h"

#include <QColor>
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"

namespace quarrymint::app {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// What the tables show for a value the journal does not know.
const QString kUnknown = QStringLiteral("-");

// Keeps a known zero apart from a missing value: 0 gives "0", an empty optional gives "-".
QString Optional(const std::optional<int64_t>& value) {
  return value ? QString::number(*value) : kUnknown;
}

}  // namespace

// Any other outcome yields an invalid QVariant, which tells the view to use its own text colour.
// Both tables colour their outcome column through this function.
QVariant OutcomeColour(const std::string& outcome) {
  if (outcome == journal::kOk) return QColor(0x1b, 0x7f, 0x3b);
  if (outcome == journal::kFailed) return QColor(0xc6, 0x28, 0x28);
  if (outcome == journal::kInterrupted) return QColor(0xe0, 0x7b, 0x00);
  return {};
}

TasksModel::TasksModel(std::string catalogue_path, QObject* parent)
    : QAbstractTableModel(parent), catalogue_path_(std::move(catalogue_path)) {}

void TasksModel::Refresh(const std::string& rerun_hours, const std::string& suggestion_minutes) {
  // Nothing is sealed or opened here: the TNS entry is read as stored.
  catalogue::KeyFileProtection unused;
  catalogue::Catalogue catalogue(catalogue_path_, unused);
  std::vector<Row> rows;
  for (runner::TaskStatus& status : runner::ListTasks(catalogue, rerun_hours, suggestion_minutes)) {
    Row row;
    row.status = std::move(status);
    rows.push_back(std::move(row));
  }
  // The status does not carry the database entry, so it takes one further catalogue call for each
  // task, keyed by the id.
  for (Row& row : rows) row.database = catalogue.GetTNS(row.status.id);
  std::map<int64_t, journal::RunRecord> latest;
  {
    journal::Journal journal(catalogue_path_);
    // Keyed by task id so that the join below is a lookup for each row; if an id came twice, the
    // later record would win.
    for (journal::RunRecord& run : journal.LatestRuns()) latest[run.task_id] = std::move(run);
  }
  for (Row& row : rows) {
    // The task list decides which rows exist: a run whose task is not listed is dropped, and a
    // task without a run keeps `last` empty, which data() shows as "not run" and "-".
    const auto found = latest.find(row.status.id);
    if (found != latest.end()) row.last = found->second;
  }
  // rows_ may change only between these two calls. A reset also discards the views' selection and
  // persistent indexes, so whoever wants to keep a selection must restore it afterwards.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int TasksModel::rowCount(const QModelIndex& parent) const {
  // In a flat table no cell has children, so a valid parent must report 0 rows; the same holds for
  // columns.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TasksModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kCount;
}

QVariant TasksModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The captions are matched to the columns by position, so their order must follow the column
  // enumeration that data() switches on.
  static const char* const kHeaders[kCount] = {
      "ID", "Name", "Database", "Window", "ETA [h]", "Enabled", "Due now", "Last run", "Outcome"};
  return section >= 0 && section < kCount ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

QVariant TasksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  const runner::TaskStatus& task = row.status;
  // Every branch of this switch returns, so the code after it sees only the other roles.
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case kId:
        return QString::number(task.id);
      case kName:
        return Q(task.name);
      case kDatabase:
        return Q(row.database);
      case kWindow:
        return Q(task.from_hour) + QStringLiteral("-") + Q(task.to_hour);
      case kEta:
        return Q(task.eta);
      case kEnabled:
        return Q(task.enabled);
      case kDue: {
        if (task.due) return QStringLiteral("due");
        QString text = QStringLiteral("not due: ");
        // The separator goes before every reason but the first: reasons A and B give "not due: A,
        // B".
        for (size_t i = 0; i < task.reasons.size(); ++i) {
          text += (i > 0 ? QStringLiteral(", ") : QString()) + Q(task.reasons[i]);
        }
        return text;
      }
      case kLastRun:
        return row.last ? Q(row.last->started) : QStringLiteral("not run");
      case kOutcome:
        return row.last ? Q(row.last->outcome) : kUnknown;
      default:
        return {};
    }
  }
  if (index.column() == kOutcome && row.last) {
    if (role == Qt::ForegroundRole) return OutcomeColour(row.last->outcome);
    if (role == Qt::ToolTipRole && !row.last->message.empty()) return Q(row.last->message);
  }
  return {};
}

HistoryModel::HistoryModel(std::string catalogue_path, QObject* parent)
    : QAbstractTableModel(parent), catalogue_path_(std::move(catalogue_path)) {}

void HistoryModel::Refresh(const journal::Journal::HistoryFilter& filter) {
  // The temporary journal lives until the end of this statement, so it is gone before the views
  // are told to read again.
  std::vector<journal::RunRecord> rows = journal::Journal(catalogue_path_).History(filter);
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kCount;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeaders[kCount] = {"Run",     "Task",    "Name", "Started",
                                               "Seconds", "Outcome", "Rows", "File or message"};
  return section >= 0 && section < kCount ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const journal::RunRecord& run = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case kRun:
        return QString::number(run.id);
      case kTask:
        return QString::number(run.task_id);
      case kName:
        return Q(run.name);
      case kStarted:
        return Q(run.started);
      case kSeconds:
        // A run started at 1000 and ended at 1042 shows "42"; one without a recorded end shows
        // "-".
        return run.ended_unix ? QString::number(*run.ended_unix - run.started_unix) : kUnknown;
      case kOutcome:
        return Q(run.outcome);
      case kRows:
        return Optional(run.rows);
      case kFileOrMessage:
        // Any outcome but ok shows the message, so a run still under way shows whatever message
        // its record holds, possibly none.
        return Q(run.outcome == journal::kOk ? run.file : run.message);
      default:
        return {};
    }
  }
  if (index.column() == kOutcome && role == Qt::ForegroundRole) return OutcomeColour(run.outcome);
  // Unlike in the task table, the message appears as a tooltip on every column of the row, which
  // helps where the last column is cut off or shows a file.
  if (role == Qt::ToolTipRole && !run.message.empty()) return Q(run.message);
  return {};
}

}  // namespace quarrymint::app

namespace quarrymint::app {

// Collects up to `runs` ended runs of one task, oldest first. There is no model reset here: the
// new points are simply there once the call returns.
void TrendsModel::Refresh(int64_t task_id, int64_t runs) {
  std::vector<TrendPoint> points;
  journal::Journal journal(catalogue_path_);
  journal::Journal::HistoryFilter filter;
  filter.task_id = task_id;
  // Running rows are skipped below; one live run at a time per process is the usual case, so a
  // few more rows than asked for nearly always suffice, and a second read covers the rest.
  filter.limit = runs + 8;
  std::vector<journal::RunRecord> history = journal.History(filter);
  const auto ended = [](const journal::RunRecord& run) { return run.outcome != journal::kRunning; };
  // Reads again only if ended runs are lacking and the first read was cut off by its limit. For 20
  // runs the limit is 28: 28 rows with 10 still running leave 18, so everything is read; 15 rows
  // in total mean the journal has no more to give.
  if (static_cast<int64_t>(std::count_if(history.begin(), history.end(), ended)) < runs &&
      static_cast<int64_t>(history.size()) == filter.limit) {
    filter.limit = std::numeric_limits<int64_t>::max();
    history = journal.History(filter);
  }
  for (const journal::RunRecord& run : history) {
    if (!ended(run)) continue;
    // Keeps the first ended rows it meets, so the points are the latest ones only as long as
    // History() lists the newest run first.
    if (static_cast<int64_t>(points.size()) == runs) break;
    TrendPoint point;
    point.run_id = run.id;
    point.started_unix = run.started_unix;
    point.rows = run.rows;
    // If the clock was set back during a run, say from 1000 to 990, the duration becomes 0 and not
    // -10. Without an end, `seconds` keeps its initial value.
    if (run.ended_unix) point.seconds = std::max<int64_t>(0, *run.ended_unix - run.started_unix);
    // Everything that ended other than ok counts as failed, interrupted runs included.
    point.failed = run.outcome != journal::kOk;
    points.push_back(point);
  }
  std::reverse(points.begin(), points.end());
  // The id and its points change together, after the last read, so they never describe different
  // tasks.
  task_id_ = task_id;
  points_ = std::move(points);
}

}  // namespace quarrymint::app
