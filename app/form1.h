#ifndef QUARRYMINT_APP_FORM1_H_
#define QUARRYMINT_APP_FORM1_H_

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/database.h"
#include "runner/change_tracker.h"
#include "runner/check_run.h"
#include "runner/task_runner.h"

namespace quarrymint::catalogue {
class Catalogue;
}

namespace quarrymint::app {

class DeliveryWorker;
class Form1Testing;
class OverviewWindow;

// The main window. It keeps no task in memory: a command reads the fields it needs, calls the
// catalogue, and writes the result back. Every handler runs through Report(), the one place where
// errors are caught and shown.
class TForm1 : public QWidget {
 public:
  // Builds every control and runs FormCreate. `catalogue_path` is the catalogue file, relative to
  // the working directory unless absolute; `busy_timeout_ms` is how long a catalogue operation
  // waits for a lock another program holds.
  explicit TForm1(const std::string& catalogue_path = "sqlchecks.dbf",
                  int busy_timeout_ms = catalogue::kBusyTimeoutMs, QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, under their design names.
  QPlainTextEdit* Memo1;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit10, *Edit11,
      *Edit12, *ReRunEdt;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label10, *Label11,
      *Label12, *Label13;
  QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8,
      *DeleteAllBtn;
  QCheckBox* CheckBox1;
  QTimer* Timer1;

  void FormCreate();
  // Shows the About text in a modal box; the memo keeps its text. A double-click in the memo
  // calls it once the memo has taken the double-click (selecting a word).
  void About();
  void CleanInterface();
  // Pauses the user-interface thread without handling window events.
  void wait();

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void DeleteAllBtnClick();
  void Timer1Timer();
  // One batch: runs the due tasks one after another and, with "Unattended" checked, arms Timer1
  // for the next batch.
  void BatchRun();

  // Where the batch cycle stands: no batch, a batch under way, or waiting for Timer1's tick.
  enum class BatchState { kIdle, kRunning, kWaiting };
  BatchState batch_state() const { return batch_state_; }

  int GetNextSQLID();

  // Makes a new connection with the login of task `id`, stores it in the runner's ZConnection1
  // and logs on; the outcome is appended to the memo.
  void ConnectToOracle(int id);
  // Runs `sql` over the runner's ZConnection1 (which must be connected) and saves its result as a
  // result file; `id` is the task id in decimal, `short_name` the task's short name. Pauses at the
  // end.
  void runSQL(const std::string& sql, const std::string& id, const std::string& short_name);

  catalogue::Catalogue& catalogue() { return *catalogue_; }
  // What runs the tasks; its ZConnection1 and SQLRunSQL are empty outside a run.
  runner::TaskRunner& task_runner() { return *runner_; }

  // Opens the overview window (key F2), or raises it when open. It never blocks this window.
  void ShowOverview();
  // The overview window; nullptr until first opened.
  OverviewWindow* overview() { return overview_.get(); }

  // Runs `handler`; an error that leaves it is shown in a modal message box and goes no further.
  void Report(const std::function<void()>& handler);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class Form1Testing;

  void BuildControls();
  void Browse(int step);
  void AppendLine(const QString& line);
  // Sets `button`'s caption and paints it at once, since the command that follows keeps the
  // event loop from doing so until it ends.
  static void ShowCaption(QPushButton* button, const QString& caption);
  // Asks the delivery worker for a round of sending when a run of the command has ended.
  void SendAfterCommand();
  // True, after logging which command is under way, when a click must start nothing now: during a
  // batch ("Batch Run is under way: ...", for the commands that would run or change tasks) or a
  // run of "Run SQL" (every command).
  bool RefuseDuringBatch();
  bool RefuseDuringRun();
  // Sets Timer1's interval to the minutes in "ReRun Interval [min]"; 0 minutes stops it.
  void SetTimerFromField();

  class BatchScope;
  class RunScope;
  class WindowView;
  class RunsToDeliver;

  std::unique_ptr<catalogue::Catalogue> catalogue_;
  // See Form1Testing::SetWait.
  std::function<void()> wait_hook_;
  std::unique_ptr<runner::ResultFolder> result_folder_;
  std::unique_ptr<WindowView> view_;
  std::unique_ptr<runner::TaskRunner> runner_;
  std::unique_ptr<RunsToDeliver> runs_to_deliver_;
  // Remembers the results of the tasks that notification rules watch (see app/change_watch.h).
  std::unique_ptr<runner::ChangeTracker> change_watch_;
  // Sends the notifications of the runs that end, away from the window's thread.
  std::unique_ptr<DeliveryWorker> delivery_;
  std::unique_ptr<OverviewWindow> overview_;
  // Whether "Run SQL" is under way (see RunScope).
  bool run_under_way_ = false;
  // Whether a run of the command under way has ended with a journal row: its command then ends
  // with a round of sending, as the command line's runs do.
  bool delivery_due_ = false;
  int timer_minute_ms_ = 60000;
  BatchState batch_state_ = BatchState::kIdle;
  // A tick of Timer1 that arrived while a batch was under way, taken up when it ends.
  bool tick_pending_ = false;
  bool centred_ = false;
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_FORM1_H_
