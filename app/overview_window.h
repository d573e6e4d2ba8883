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
#include "app/trends_chart.h"

namespace quarrymint::app {

// What ran, at a glance, in a window of its own beside the main window: the tasks with their state
// and last outcome (enable or disable one), the journal (filtered by task and outcome; a
// double-click opens the result file with the desktop's program, "Show in folder" opens its
// folder), the trends of the selected task's latest runs (read only while that tab is shown), and
// the notifications (rules, outbox, "Deliver now"). It reads the catalogue file in
// short read transactions at each Refresh, on a timer and whenever the main window says a run has
// ended; its only writes are one click's change of a task's enabled flag or of its name, hours and
// ETA, under the catalogue's run lock. A failure to read shows in its status line, never in a box.
class OverviewWindow : public QWidget {
 public:
  enum Tab { kTasksTab, kHistoryTab, kTrendsTab, kNotificationsTab };

  // Refreshes every `refresh_ms` milliseconds while shown. `deliver_now` sends what waits in the
  // outbox (the main window hands over its delivery worker); `rerun_hours` and
  // `suggestion_minutes` give the texts by which a task is judged due.
  OverviewWindow(std::string catalogue_path, std::function<void()> deliver_now,
                 std::function<std::string()> rerun_hours,
                 std::function<std::string()> suggestion_minutes, int refresh_ms = 10000,
                 QWidget* parent = nullptr);
  ~OverviewWindow() override;

  // Reads the tasks again, and the History or Notifications tab when it is the one shown.
  void Refresh();

  QTabWidget* tabs;
  QTableView* tasks_view;
  QPushButton *enable_button, *disable_button;
  // The selected task's name, hours and ETA, stored by the Save button.
  QLineEdit *name_edit, *from_edit, *to_edit, *eta_edit;
  QPushButton* save_button;
  QLineEdit* task_filter;
  QCheckBox* failed_only;
  QTableView* history_view;
  QPushButton *open_button, *folder_button;
  QLabel* trends_caption;
  // Made when the Trends tab is first shown, so that opening the window builds no chart.
  TrendsChart* trends_chart = nullptr;
  QTableWidget *rules_table, *outbox_table;
  QPushButton* deliver_button;
  QLabel* status;
  QTimer* refresh_timer;

  TasksModel& tasks_model() { return tasks_; }
  HistoryModel& history_model() { return history_; }
  const TrendsModel& trends_model() const { return trends_; }

  // Stores `enabled` ("Yes" or "No") as the enabled flag of the task selected in the tasks table.
  void SetSelectedEnabled(const std::string& enabled);
  // Stores the fields that differ from the selected task's, checked as `quarrymint edit` checks
  // them; a refusal goes to the status line in edit's words and stores nothing.
  void SaveSelectedFields();
  // Opens the result file of history row `row`, or its folder, with the desktop's program.
  void OpenResult(int row, bool folder);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FillFields();
  void RefreshTrends();
  void RefreshNotifications();

  std::string catalogue_path_;
  std::function<void()> deliver_now_;
  std::function<std::string()> rerun_hours_, suggestion_minutes_;
  TasksModel tasks_;
  HistoryModel history_;
  TrendsModel trends_;
  // The task whose fields the edit boxes hold; a refresh that keeps it selected keeps what is
  // typed.
  int64_t fields_task_ = 0;
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_OVERVIEW_WINDOW_H_
