/*
 * Builds and runs a window of four tabs over one catalogue file. Refresh() is the centre: the
 * timer, a change of tab, the history filters and a stored edit all lead to it, and it reads the
 * tasks first, then whatever the tab on show needs. The row selected in the tasks table is shared
 * state, since the edit boxes, the enable and disable buttons and the trends chart all work on it.
 * Edits go to the catalogue under a claim on the task and are then read back through Refresh().
 * The status line carries errors and results, and a Refresh() that succeeds empties it.
 */
#include "app/overview_window.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "catalogue/task_checks.h"
#include "catalogue/task_claims.h"
#include "delivery/rules.h"
#include "delivery/store.h"

namespace quarrymint::app {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Whole-row, single selection matters to the callers: they ask selectedRows(), which lists a row
// when all its cells are selected, and take its first entry as the one choice.
QTableView* TableOf(QAbstractItemModel* model, QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setModel(model);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  view->horizontalHeader()->setStretchLastSection(true);
  return view;
}

// Starts with no rows; the caller sets the row count before filling cells with SetRow().
QTableWidget* PlainTable(const QStringList& headers, QWidget* parent) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

// The row must already exist, as setItem() does not add rows. The table takes ownership of each
// new item and deletes the one it replaces, so filling the same row at every refresh does not pile
// up items.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
  for (int column = 0; column < cells.size(); ++column) {
    table->setItem(row, column, new QTableWidgetItem(cells[column]));
  }
}

}  // namespace

// The three models are built from the member catalogue_path_, not from the parameter, which has
// been moved from by then. This relies on catalogue_path_ being declared before them in the class,
// because members are initialised in the order of declaration.
OverviewWindow::OverviewWindow(std::string catalogue_path, std::function<void()> deliver_now,
                               std::function<std::string()> rerun_hours,
                               std::function<std::string()> suggestion_minutes, int refresh_ms,
                               QWidget* parent)
    : QWidget(parent),
      catalogue_path_(std::move(catalogue_path)),
      deliver_now_(std::move(deliver_now)),
      rerun_hours_(std::move(rerun_hours)),
      suggestion_minutes_(std::move(suggestion_minutes)),
      tasks_(catalogue_path_),
      history_(catalogue_path_),
      trends_(catalogue_path_) {
  setWindowTitle(QStringLiteral("Quarrymint overview"));
  resize(960, 540);
  auto* layout = new QVBoxLayout(this);
  tabs = new QTabWidget(this);
  layout->addWidget(tabs);
  status = new QLabel(this);
  layout->addWidget(status);

  // Tasks.
  auto* tasks_page = new QWidget(tabs);
  auto* tasks_layout = new QVBoxLayout(tasks_page);
  tasks_view = TableOf(&tasks_, tasks_page);
  tasks_layout->addWidget(tasks_view);
  auto* tasks_buttons = new QHBoxLayout;
  enable_button = new QPushButton(QStringLiteral("Enable"), tasks_page);
  disable_button = new QPushButton(QStringLiteral("Disable"), tasks_page);
  tasks_buttons->addWidget(enable_button);
  tasks_buttons->addWidget(disable_button);
  tasks_buttons->addSpacing(24);
  // Adds a label and its edit box to the button row and returns the box. A width of 0 sets no
  // maximum, so the name box may grow while the hour and ETA boxes stay within 40 pixels.
  const auto field = [&](const QString& label, int width) {
    tasks_buttons->addWidget(new QLabel(label, tasks_page));
    auto* edit = new QLineEdit(tasks_page);
    if (width > 0) edit->setMaximumWidth(width);
    tasks_buttons->addWidget(edit);
    return edit;
  };
  name_edit = field(QStringLiteral("Name:"), 0);
  from_edit = field(QStringLiteral("From:"), 40);
  to_edit = field(QStringLiteral("To:"), 40);
  eta_edit = field(QStringLiteral("ETA [h]:"), 40);
  save_button = new QPushButton(QStringLiteral("Save"), tasks_page);
  tasks_buttons->addWidget(save_button);
  tasks_buttons->addStretch();
  tasks_layout->addLayout(tasks_buttons);
  tabs->addTab(tasks_page, QStringLiteral("Tasks"));

  // History.
  auto* history_page = new QWidget(tabs);
  auto* history_layout = new QVBoxLayout(history_page);
  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel(QStringLiteral("Task ID:"), history_page));
  task_filter = new QLineEdit(history_page);
  // Seen while the box is empty, which is when Refresh() sets no task in the filter.
  task_filter->setPlaceholderText(QStringLiteral("all"));
  task_filter->setMaximumWidth(80);
  filters->addWidget(task_filter);
  failed_only = new QCheckBox(QStringLiteral("Failed and interrupted only"), history_page);
  filters->addWidget(failed_only);
  filters->addStretch();
  history_layout->addLayout(filters);
  history_view = TableOf(&history_, history_page);
  history_layout->addWidget(history_view);
  auto* history_buttons = new QHBoxLayout;
  open_button = new QPushButton(QStringLiteral("Open file"), history_page);
  folder_button = new QPushButton(QStringLiteral("Show in folder"), history_page);
  history_buttons->addWidget(open_button);
  history_buttons->addWidget(folder_button);
  history_buttons->addStretch();
  history_layout->addLayout(history_buttons);
  tabs->addTab(history_page, QStringLiteral("History"));

  // Trends: the chart is added to the page when the tab is first shown.
  auto* trends_page = new QWidget(tabs);
  auto* trends_layout = new QVBoxLayout(trends_page);
  // RefreshTrends() finds the page and its layout through this label's parent, so the label has to
  // stay a direct child of the page.
  trends_caption = new QLabel(trends_page);
  trends_layout->addWidget(trends_caption);
  tabs->addTab(trends_page, QStringLiteral("Trends"));

  // Notifications.
  auto* notify_page = new QWidget(tabs);
  auto* notify_layout = new QVBoxLayout(notify_page);
  notify_layout->addWidget(new QLabel(QStringLiteral("Rules"), notify_page));
  rules_table = PlainTable({QStringLiteral("Rule"), QStringLiteral("Task"), QStringLiteral("When"),
                            QStringLiteral("Channel"), QStringLiteral("To")},
                           notify_page);
  notify_layout->addWidget(rules_table);
  notify_layout->addWidget(new QLabel(QStringLiteral("Outbox"), notify_page));
  outbox_table = PlainTable(
      {QStringLiteral("Message"), QStringLiteral("Run"), QStringLiteral("Rule"),
       QStringLiteral("State"), QStringLiteral("Attempts"), QStringLiteral("Last error")},
      notify_page);
  notify_layout->addWidget(outbox_table);
  deliver_button = new QPushButton(QStringLiteral("Deliver now"), notify_page);
  notify_layout->addWidget(deliver_button, 0, Qt::AlignLeft);
  tabs->addTab(notify_page, QStringLiteral("Notifications"));

  // Connected after all the tabs are added: adding the first tab already changes the current
  // index, and a Refresh() at that moment would reach for widgets not yet made.
  QObject::connect(tabs, &QTabWidget::currentChanged, this, [this] { Refresh(); });
  refresh_timer = new QTimer(this);
  // The timer is only set up here; showEvent() starts it and hideEvent() stops it.
  refresh_timer->setInterval(refresh_ms);
  QObject::connect(refresh_timer, &QTimer::timeout, this, [this] { Refresh(); });
  QObject::connect(enable_button, &QPushButton::clicked, this,
                   [this] { SetSelectedEnabled("Yes"); });
  QObject::connect(disable_button, &QPushButton::clicked, this,
                   [this] { SetSelectedEnabled("No"); });
  QObject::connect(save_button, &QPushButton::clicked, this, [this] { SaveSelectedFields(); });
  // The selection model belongs to the model set on the view, so this connection has to follow the
  // setModel() in TableOf(). Setting another model later would leave it tied to the old selection.
  QObject::connect(tasks_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { FillFields(); });
  // editingFinished comes on Return or when the box loses the focus, so a half-typed id does not
  // start a read at each key.
  QObject::connect(task_filter, &QLineEdit::editingFinished, this, [this] { Refresh(); });
  QObject::connect(failed_only, &QCheckBox::toggled, this, [this] { Refresh(); });
  QObject::connect(history_view, &QTableView::doubleClicked, this,
                   [this](const QModelIndex& index) { OpenResult(index.row(), false); });
  // Gives -1 when no run is selected, which OpenResult() answers with a request to select one. The
  // row is looked up at the click, not when the connection is made.
  const auto selected_run = [this] {
    const QModelIndexList rows = history_view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
  };
  QObject::connect(open_button, &QPushButton::clicked, this,
                   [this, selected_run] { OpenResult(selected_run(), false); });
  QObject::connect(folder_button, &QPushButton::clicked, this,
                   [this, selected_run] { OpenResult(selected_run(), true); });
  QObject::connect(deliver_button, &QPushButton::clicked, this, [this] {
    // The test is needed because calling an empty std::function throws std::bad_function_call.
    if (deliver_now_) deliver_now_();
    status->setText(
        QStringLiteral("Delivering what waits in the outbox; the main window's log "
                       "shows each attempt."));
  });
}

// This body runs before the models are destroyed and before the QWidget base deletes the child
// widgets, so the connection is cut while both ends still exist.
OverviewWindow::~OverviewWindow() {
  // The tab widget removes its pages one by one as it is destroyed, and each removal changes the
  // current tab: no Refresh may run on the half-destroyed window (it would reach views already
  // deleted and read the catalogue again).
  QObject::disconnect(tabs, nullptr, this, nullptr);
}

// Reads at once, as the timer's first tick comes only after a full interval: with the default of
// 10000 ms the window would otherwise stay empty or stale for ten seconds.
void OverviewWindow::showEvent(QShowEvent* event) {
  Refresh();
  refresh_timer->start();
  QWidget::showEvent(event);
}

// A hidden window stops reading the catalogue on its own; a direct call of Refresh() still reads
// it.
void OverviewWindow::hideEvent(QHideEvent* event) {
  refresh_timer->stop();
  QWidget::hideEvent(event);
}

// Any exception from the reads, those of the Trends and Notifications tabs included, ends in the
// status line, so callers need no handler of their own. Success empties that line, so a caller
// with a message to show must set it after this call, as SaveSelectedFields() does.
void OverviewWindow::Refresh() {
  try {
    // The selection is kept by task id and run id across the reset of the models.
    const QModelIndexList selected = tasks_view->selectionModel()->selectedRows();
    // Taken before the models are read again, because a row number may then stand for another
    // task. 0 stands for no selection.
    const int64_t task = selected.isEmpty() ? 0 : tasks_.TaskId(selected.front().row());
    // Without a callback the fallbacks equal the default arguments of TasksModel::Refresh().
    tasks_.Refresh(rerun_hours_ ? rerun_hours_() : "12",
                   suggestion_minutes_ ? suggestion_minutes_() : "5");
    // Looks for the remembered id in the new rows. If task 7 was in row 3 and an earlier row has
    // gone, row 2 is selected now; if task 7 itself has gone, nothing is.
    for (int row = 0; row < tasks_.rowCount(); ++row) {
      if (task != 0 && tasks_.TaskId(row) == task) tasks_view->selectRow(row);
    }
    // Called directly because a model reset drops the selection without a selectionChanged signal.
    // Otherwise the boxes would keep the texts of a task that is no longer there.
    FillFields();
    tasks_view->resizeColumnsToContents();
    // The tab on show is read with the tasks; the others when they are shown, so that opening
    // reads no more than the first paint needs.
    const int tab = tabs->currentIndex();
    // Has to come after the tasks are read and selected again, since the chart follows the
    // selected row.
    if (tab == kTrendsTab) RefreshTrends();
    if (tab == kNotificationsTab) RefreshNotifications();
    if (tab != kHistoryTab) {
      status->setText(QString());
      return;
    }
    journal::Journal::HistoryFilter filter;
    // Bounds the rows read and laid out at each tick, however long the journal grows.
    filter.limit = 1000;
    filter.failed_only = failed_only->isChecked();
    const std::string id_text = base::Trim(task_filter->text().toStdString());
    // A text that is empty once trimmed leaves task_id unset. An exception from the parsing skips
    // the history read, so the table keeps its former rows.
    if (!id_text.empty()) filter.task_id = base::ParseInteger64(id_text);
    history_.Refresh(filter);
    history_view->resizeColumnsToContents();
    status->setText(QString());
  } catch (const std::exception& e) {
    status->setText(QStringLiteral("Could not read the catalogue: ") + Q(e.what()));
  }
}

// Called from Refresh(), whose handler catches what the journal raises. The chart is made once,
// then hidden or shown as the selection goes and comes.
void OverviewWindow::RefreshTrends() {
  const QModelIndexList selected = tasks_view->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    trends_caption->setText(QStringLiteral("Select a task in the Tasks tab."));
    // Hidden rather than deleted, so the next selection can use it again; the show() further down
    // undoes this.
    if (trends_chart != nullptr) trends_chart->hide();
    return;
  }
  const int row = selected.front().row();
  const int64_t id = tasks_.TaskId(row);
  trends_.Refresh(id);
  // The page becomes the chart's parent and so deletes it. Later calls find the pointer set and
  // just draw again.
  if (trends_chart == nullptr) {
    trends_chart = new TrendsChart(trends_caption->parentWidget());
    trends_caption->parentWidget()->layout()->addWidget(trends_chart);
  }
  trends_chart->show();
  const QString name = tasks_.data(tasks_.index(row, TasksModel::kName)).toString();
  const int64_t failed = std::count_if(trends_.points().begin(), trends_.points().end(),
                                       [](const TrendPoint& point) { return point.failed; });
  // With 50 points of which 3 failed, task 7 reads "Task 7: latest runs shown: 50, failed: 3."
  trends_caption->setText(trends_.points().empty()
                              ? QStringLiteral("Task %1 has no run that ended.").arg(id)
                              : QStringLiteral("Task %1: latest runs shown: %2, failed: %3.")
                                    .arg(id)
                                    .arg(trends_.points().size())
                                    .arg(failed));
  trends_chart->Draw(trends_, QStringLiteral("%1 (task %2)").arg(name).arg(id));
}

void OverviewWindow::RefreshNotifications() {
  // Declared before the store that is given it, so it is destroyed after the store.
  catalogue::KeyFileProtection protection;
  delivery::Store store(catalogue_path_, protection);
  const std::vector<delivery::Rule> rules = store.Rules();
  // Comes before the loop because SetRow() needs existing rows. A smaller count than last time
  // drops the surplus rows.
  rules_table->setRowCount(static_cast<int>(rules.size()));
  for (size_t i = 0; i < rules.size(); ++i) {
    const delivery::Rule& rule = rules[i];
    // A webhook's URL is a secret: only its host is shown.
    const QString to =
        rule.channel == delivery::kChannelWebhook
            ? QStringLiteral("webhook host ") + Q(delivery::UrlHost(rule.target.view()))
            : Q(std::string(rule.target.view()));
    // A rule with task id 0 is shown as applying to all tasks.
    SetRow(rules_table, static_cast<int>(i),
           {QString::number(rule.id),
            rule.task_id == 0 ? QStringLiteral("all") : QString::number(rule.task_id), Q(rule.when),
            Q(rule.channel), to});
  }
  const std::vector<delivery::OutboxEntry> outbox = store.Outbox();
  outbox_table->setRowCount(static_cast<int>(outbox.size()));
  // Newest first.
  for (size_t i = 0; i < outbox.size(); ++i) {
    // Walks the list from its end: with three entries, table row 0 takes index 2 and row 2 takes
    // index 0. An empty outbox never enters the loop, so the unsigned subtraction cannot wrap.
    const delivery::OutboxEntry& entry = outbox[outbox.size() - 1 - i];
    SetRow(
        outbox_table, static_cast<int>(i),
        {QString::number(entry.id), QString::number(entry.run_id), QString::number(entry.rule_id),
         Q(entry.state), QString::number(entry.attempts), Q(entry.last_error)});
  }
}

void OverviewWindow::SetSelectedEnabled(const std::string& enabled) {
  const QModelIndexList selected = tasks_view->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    status->setText(QStringLiteral("Select a task first."));
    return;
  }
  const int64_t id = tasks_.TaskId(selected.front().row());
  try {
    catalogue::KeyFileProtection unused;
    catalogue::Catalogue catalogue(catalogue_path_, unused);
    catalogue::TaskChanges changes;
    // Only this member is set, so the change carries no new name, hours or ETA.
    changes.enabled = enabled;
    {
      // As `quarrymint edit` does: never while a run holds the task.
      catalogue::TaskClaims claims(catalogue_path_);
      // Held until the end of the inner block, so the claim is given up before Refresh() runs. If
      // taking it throws, UpdateTask() is not reached and the message goes to the status line.
      const catalogue::ScopedClaim claim(claims, id);
      catalogue.UpdateTask(id, changes);
    }
    Refresh();
  } catch (const std::exception& e) {
    status->setText(Q(e.what()));
  }
}

// Runs at each change of selection and each refresh, but rewrites the boxes only when the task
// differs from the one they hold. While a name is being typed for task 7, a timer tick finds id 7
// again and returns; selecting task 9 replaces the typed text.
void OverviewWindow::FillFields() {
  const QModelIndexList selected = tasks_view->selectionModel()->selectedRows();
  const int64_t id = selected.isEmpty() ? 0 : tasks_.TaskId(selected.front().row());
  if (id == fields_task_) return;
  fields_task_ = id;
  // Supplies the texts when nothing is selected. As a named constant it lets the reference below
  // bind to either choice without a copy.
  const runner::TaskStatus none;
  const runner::TaskStatus& task = id == 0 ? none : tasks_.Task(selected.front().row());
  name_edit->setText(Q(task.name));
  from_edit->setText(Q(task.from_hour));
  to_edit->setText(Q(task.to_hour));
  eta_edit->setText(Q(task.eta));
}

void OverviewWindow::SaveSelectedFields() {
  const QModelIndexList selected = tasks_view->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    status->setText(QStringLiteral("Select a task first."));
    return;
  }
  // A copy, not a reference, because its id is still needed after Refresh() has read the rows
  // again.
  const runner::TaskStatus task = tasks_.Task(selected.front().row());
  try {
    // As `quarrymint edit`: only what is changed is checked (by the same checks, the field named
    // by its label here) and stored, trimmed as Load SQL stores it; a refused value stores
    // nothing.
    catalogue::TaskEntry typed;
    typed.name = name_edit->text().toStdString();
    typed.from_hour = from_edit->text().toStdString();
    typed.to_hour = to_edit->text().toStdString();
    typed.eta = eta_edit->text().toStdString();
    // The comparisons and the store use `entry`, while the checks get the text as typed. The
    // checks run before the catalogue is opened, so an exception from one of them leaves the other
    // fields unstored too.
    const catalogue::TaskEntry entry = catalogue::EntryForLoad(typed);
    catalogue::TaskChanges changes;
    if (entry.name != task.name) changes.name = entry.name;
    if (entry.from_hour != task.from_hour) {
      catalogue::CheckHour("From", typed.from_hour);
      changes.from_hour = entry.from_hour;
    }
    if (entry.to_hour != task.to_hour) {
      catalogue::CheckHour("To", typed.to_hour);
      changes.to_hour = entry.to_hour;
    }
    if (entry.eta != task.eta) {
      catalogue::CheckEta("ETA", typed.eta);
      changes.eta = entry.eta;
    }
    // Returns before any claim is taken, so pressing Save without a change does not touch the
    // catalogue.
    if (!changes.name && !changes.from_hour && !changes.to_hour && !changes.eta) {
      status->setText(QStringLiteral("Task %1: nothing changed.").arg(task.id));
      return;
    }
    catalogue::KeyFileProtection unused;
    catalogue::Catalogue catalogue(catalogue_path_, unused);
    bool changed = false;
    {
      catalogue::TaskClaims claims(catalogue_path_);
      const catalogue::ScopedClaim claim(claims, task.id);
      // All changed fields go in one call. The result is kept so that a task that has gone can be
      // reported once the claim is released.
      changed = catalogue.UpdateTask(task.id, changes);
    }
    if (!changed) {
      status->setText(QStringLiteral("No task %1 any more.").arg(task.id));
      return;
    }
    fields_task_ = 0;  // the boxes show what is stored now
    Refresh();
    // Usually returns at once, since Refresh() has filled the boxes; it does the work if Refresh()
    // failed before getting that far.
    FillFields();
    status->setText(QStringLiteral("Changed task %1: %2").arg(task.id).arg(Q(entry.name)));
  } catch (const std::exception& e) {
    status->setText(Q(e.what()));
  }
}

// Serves the double-click and both buttons; `row` is an index into history_, or -1 for no
// selection.
void OverviewWindow::OpenResult(int row, bool folder) {
  if (row < 0 || row >= history_.rowCount()) {
    status->setText(QStringLiteral("Select a run first."));
    return;
  }
  const std::string& file = history_.Run(row).file;
  // Checked at each opening, because the journal keeps the path even after the file has been moved
  // or deleted.
  if (file.empty() || !QFileInfo::exists(Q(file))) {
    status->setText(QStringLiteral("Run %1 has no result file here.").arg(history_.Run(row).id));
    return;
  }
  // For /data/out/a.csv the folder is /data/out. fromLocalFile() below then builds a proper file
  // URL, so a space or # in the name does not cut the path short.
  const QString target = folder ? QFileInfo(Q(file)).absolutePath() : Q(file);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target))) {
    status->setText(QStringLiteral("No program opens \"%1\".").arg(target));
  }
}

}  // namespace quarrymint::app
