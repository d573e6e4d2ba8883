#ifndef QUARRYMINT_APP_OVERVIEW_WINDOW_H_
#define QUARRYMINT_APP_OVERVIEW_WINDOW_H_

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/overview_models.h"

namespace quarrymint::app {

// What ran, at a glance, in a window of its own beside the main window: the tasks with their state
// and last outcome (enable or disable one), the journal (filtered by task and outcome; a
// double-click opens the result file with the desktop's program, "Show in folder" opens its
// folder), and the notifications (rules, outbox, "Deliver now"). It reads the catalogue file in
// short read transactions at each Refresh, on a timer and whenever the main window says a run has
// ended; its only write is one click's change of a task's enabled flag, under the catalogue's run
// lock. A failure to read shows in its status line, never in a box.
class OverviewWindow : public QWidget {
 public:
  // Refreshes every `refresh_ms` milliseconds while shown. `deliver_now` sends what waits in the
  // outbox (the main window hands over its delivery worker); `rerun_hours` and
  // `suggestion_minutes` give the texts by which a task is judged due.
  OverviewWindow(std::string catalogue_path, std::function<void()> deliver_now,
                 std::function<std::string()> rerun_hours,
                 std::function<std::string()> suggestion_minutes, int refresh_ms = 10000,
                 QWidget* parent = nullptr);

  // Reads the tasks again, and the History or Notifications tab when it is the one shown.
  void Refresh();

  QTabWidget* tabs;
  QTableView* tasks_view;
  QPushButton *enable_button, *disable_button;
  QLineEdit* task_filter;
  QCheckBox* failed_only;
  QTableView* history_view;
  QPushButton *open_button, *folder_button;
  QTableWidget *rules_table, *outbox_table;
  QPushButton* deliver_button;
  QLabel* status;
  QTimer* refresh_timer;

  TasksModel& tasks_model() { return tasks_; }
  HistoryModel& history_model() { return history_; }

  // Stores `enabled` ("Yes" or "No") as the enabled flag of the task selected in the tasks table.
  void SetSelectedEnabled(const std::string& enabled);
  // Opens the result file of history row `row`, or its folder, with the desktop's program.
  void OpenResult(int row, bool folder);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void RefreshNotifications();

  std::string catalogue_path_;
  std::function<void()> deliver_now_;
  std::function<std::string()> rerun_hours_, suggestion_minutes_;
  TasksModel tasks_;
  HistoryModel history_;
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_OVERVIEW_WINDOW_H_
