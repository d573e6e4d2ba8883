#include "app/form1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QShortcut>
#include <chrono>
#include <exception>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "app/change_watch.h"
#include "app/delivery_worker.h"
#include "app/overview_window.h"
#include "base/error.h"
#include "base/file_stream.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/database.h"
#include "catalogue/key_file_protection.h"
#include "catalogue/lock_holders.h"
#include "catalogue/task_claims.h"
#include "delivery/after_run.h"
#include "delivery/store.h"
#include "engines/engine_table.h"
#include "journal/error.h"
#include "journal/journal.h"
#include "runner/next_task.h"

namespace quarrymint::app {
namespace {

// What the window shows in place of a login.
constexpr char kMask[] = "*****";
// The line a command that a running batch refuses leaves in the memo.
constexpr char kBatchUnderWay[] = "Batch Run is under way: command not started.";
// The line a click made while "Run SQL" runs leaves in the memo.
constexpr char kRunUnderWay[] = "Run SQL is under way: command not started.";
// What "Run SQL" says, in a box, when no stored task is shown: only the navigation buttons show a
// task with its login masked, which is what a run needs.
constexpr char kNothingRun[] = "Nothing run: show a stored task first with < or >";
// SQLite's words for a lock it gave up waiting for.
constexpr char kLocked[] = "database is locked";
// The About text.
constexpr char kAbout[] =
    "Use at own risk.\nQuarrymint is the property of its authors; all rights reserved.\nF2 opens "
    "the overview of tasks, runs and notifications.";

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Process-wide protection for the stored passwords: the current user's key file.
catalogue::PasswordProtection& UserProtection() {
  static catalogue::KeyFileProtection protection;
  return protection;
}

}  // namespace

// The runner's view of the window: the memo.
class TForm1::WindowView : public runner::RunnerView {
 public:
  explicit WindowView(TForm1& form) : form_(form) {}
  void Append(const std::string& line) override { form_.AppendLine(Q(line)); }
  void Clear() override { form_.Memo1->clear(); }

 private:
  TForm1& form_;
};

// The window's subscription to the runs that end: their notifications go into the outbox on the
// delivery worker's thread and are sent once the run or batch has ended (see RunScope,
// BatchScope).
class TForm1::RunsToDeliver : public journal::RunObserver {
 public:
  explicit RunsToDeliver(TForm1& form) : form_(form) {}
  void RunEnded(const journal::RunRecord& run) override {
    // A run without a journal row has nothing to send, as the journal has already reported.
    if (run.id <= 0) return;
    form_.delivery_->Enqueue(run);
    form_.delivery_due_ = true;
  }

 private:
  TForm1& form_;
};

TForm1::TForm1(const std::string& catalogue_path, int busy_timeout_ms, QWidget* parent)
    : QWidget(parent),
      catalogue_(std::make_unique<catalogue::Catalogue>(catalogue_path, UserProtection(),
                                                        base::DefaultClock(), busy_timeout_ms)),
      result_folder_(std::make_unique<runner::ResultFolder>()),
      view_(std::make_unique<WindowView>(*this)),
      runner_(std::make_unique<runner::TaskRunner>(*catalogue_, *view_, *result_folder_,
                                                   base::DefaultClock())) {
  // Each line of the worker, from its own thread, goes to the memo through the event loop; lines
  // still on their way when the window goes are dropped with it.
  const auto to_memo = [this](const std::string& line) {
    QMetaObject::invokeMethod(
        this, [this, text = Q(line)] { AppendLine(text); }, Qt::QueuedConnection);
  };
  delivery_ = std::make_unique<DeliveryWorker>(catalogue_->database_name(), to_memo, to_memo);
  // The window's pace and rules: a pause of a second between the steps so that a person can
  // follow the captions, the event loop between two tasks, an error ends a batch, and a batch
  // repeats while "Unattended" is checked.
  runner::RunPolicy policy;
  policy.pause = [this] { wait(); };
  policy.between_tasks = [] { QCoreApplication::processEvents(); };
  policy.batch_started = [this] {
    CleanInterface();
    ShowCaption(Button5, QStringLiteral("Busy"));
  };
  policy.repeating = [this] { return CheckBox1->isChecked(); };
  runner_->set_policy(std::move(policy));
  runs_to_deliver_ = std::make_unique<RunsToDeliver>(*this);
  runner_->Subscribe(*runs_to_deliver_);
  change_watch_ = NewChangeWatch(catalogue_->database_name(),
                                 [this](const std::string& line) { AppendLine(Q(line)); });
  runner_->set_record_observer(change_watch_.get());
  BuildControls();
  auto bind = [this](QPushButton* button, void (TForm1::*handler)()) {
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, handler] { Report([this, handler] { (this->*handler)(); }); });
  };
  bind(Button1, &TForm1::Button1Click);
  bind(Button2, &TForm1::Button2Click);
  bind(Button3, &TForm1::Button3Click);
  bind(Button4, &TForm1::Button4Click);
  bind(Button5, &TForm1::Button5Click);
  bind(Button6, &TForm1::Button6Click);
  bind(Button7, &TForm1::Button7Click);
  bind(Button8, &TForm1::Button8Click);
  bind(DeleteAllBtn, &TForm1::DeleteAllBtnClick);
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { Report([this] { Timer1Timer(); }); });
  auto* overview_key = new QShortcut(QKeySequence(Qt::Key_F2), this);
  QObject::connect(overview_key, &QShortcut::activated, this,
                   [this] { Report([this] { ShowOverview(); }); });
  Report([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::ShowOverview() {
  if (!overview_) {
    overview_ = std::make_unique<OverviewWindow>(
        catalogue_->database_name(), [this] { delivery_->SendWaiting(); },
        [this] { return Text(ReRunEdt); }, [this] { return Text(Edit11); });
  }
  overview_->show();
  overview_->raise();
  overview_->activateWindow();
}

void TForm1::Report(const std::function<void()>& handler) {
  QString message;
  try {
    handler();
    return;
  } catch (const std::bad_alloc&) {
    message = QString::fromLatin1(base::kOutOfMemoryMessage);
  } catch (const std::exception& e) {
    message = QString::fromStdString(e.what());
    // SQLite only says that it gave up waiting; the kernel may know who holds the file.
    if (message.endsWith(QString::fromLatin1(kLocked))) {
      message +=
          QStringLiteral("\n") + Q(catalogue::LockedCatalogueText(catalogue_->database_name()));
    }
  } catch (...) {
    message = QStringLiteral("Unknown error");
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarrymint"), message, QMessageBox::Ok,
                  this);
  box.exec();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // The memo takes the double-click first, as a person selecting a word expects; the About box
    // follows from the event loop, and the memo's text stays as it is.
    QTimer::singleShot(0, this, [this] { Report([this] { About(); }); });
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::AppendLine(const QString& line) { Memo1->appendPlainText(line); }

void TForm1::SendAfterCommand() {
  if (overview_ && overview_->isVisible()) overview_->Refresh();
  if (!delivery_due_) return;
  delivery_due_ = false;
  delivery_->SendWaiting();
}

void TForm1::ShowCaption(QPushButton* button, const QString& caption) {
  button->setText(caption);
  button->repaint();
}

void TForm1::FormCreate() {
  catalogue::SetSqliteLibraryName("sqlite3.7.11.dll");
  Timer1->setInterval(base::ParseInteger(Text(Edit12)) * 60000);
  const bool made = !base::FileExists(catalogue_->database_name());
  catalogue::CreateCatalogueFileIfMissing(*catalogue_);
  if (!made) return;
  // The run journal's table beside SQLTASKS; a journal that cannot be written is no reason to
  // stop the window, and each run tries again.
  try {
    journal::Journal(catalogue_->database_name(), base::DefaultClock(),
                     catalogue_->busy_timeout_ms())
        .CreateTable();
  } catch (const journal::JournalError& e) {
    AppendLine(Q(e.what()));
  }
}

void TForm1::About() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("About Quarrymint"),
                  QString::fromLatin1(kAbout), QMessageBox::Ok, this);
  box.exec();
}

void TForm1::CleanInterface() {
  for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit10}) e->clear();
  Memo1->clear();
}

void TForm1::wait() {
  if (wait_hook_) {
    wait_hook_();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

int TForm1::GetNextSQLID() {
  runner_->set_intervals({Text(ReRunEdt), Text(Edit11)});
  return static_cast<int>(runner_->GetNextSQLID());
}

// Load SQL: adds the task typed into the window.
void TForm1::Button2Click() {
  if (RefuseDuringRun()) return;
  wait();
  const std::string user = Text(Edit6);
  // The mask left by the navigation buttons means the task shown is already stored.
  if (user.empty() || user == kMask) return;
  ShowCaption(Button2, QStringLiteral("Loading"));
  catalogue::TaskEntry typed;
  typed.sql = Memo1->toPlainText().toStdString();
  typed.name = Text(Edit1);
  typed.eta = Text(Edit2);
  typed.from_hour = Text(Edit5);
  typed.to_hour = Text(Edit3);
  typed.user = user;
  typed.password = Text(Edit7);
  typed.tns = Text(Edit8);
  const catalogue::TaskEntry entry = catalogue::EntryForLoad(typed);
  engines::CheckDatabaseName(entry.tns);
  const int64_t id = catalogue_->loadSQL(entry);
  wait();
  CleanInterface();
  // A task that no hour can make due would otherwise only show as "No SQLs to be run".
  const std::vector<std::string> reasons = runner::NeverDueReasons(*catalogue_, id);
  if (!reasons.empty()) {
    std::string line = "Task " + std::to_string(id) + " can never be due: ";
    for (size_t i = 0; i < reasons.size(); ++i) line += (i > 0 ? ", " : "") + reasons[i];
    AppendLine(Q(line));
  }
  Button2->setText(QStringLiteral("Load SQL"));
  Memo1->setFocus();
}

void TForm1::Browse(int step) {
  for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit5, Edit8}) e->clear();
  Memo1->clear();
  for (QLineEdit* e : {Edit6, Edit7, Edit10}) e->clear();
  const std::string id_text = Text(Edit4);
  int64_t id = base::Trim(id_text).empty() ? 0 : base::ParseInteger(id_text);
  id += step;
  if (id < 0) id = 0;
  Edit4->setText(QString::number(id));
  const catalogue::TaskRow row = catalogue_->LookUpForDisplay(
      id, step < 0 ? catalogue::Direction::kPrevious : catalogue::Direction::kNext);
  if (row.id.empty()) return;
  Edit1->setText(Q(row.name));
  Edit2->setText(Q(row.eta));
  Edit3->setText(Q(row.to_hour));
  Edit4->setText(Q(row.id));
  Edit5->setText(Q(row.from_hour));
  Edit8->setText(Q(row.tns));
  Edit10->setText(Q(row.enabled));
  Memo1->setPlainText(Q(row.sql));
  Edit6->setText(QString::fromLatin1(kMask));
  Edit7->setText(QString::fromLatin1(kMask));
}

void TForm1::Button3Click() {
  if (RefuseDuringRun()) return;
  Browse(-1);
}
void TForm1::Button4Click() {
  if (RefuseDuringRun()) return;
  Browse(+1);
}

// Reload SQL: stores the edited SQL text and TNS entry into the task shown, in the form Load SQL
// gives them.
void TForm1::Button8Click() {
  if (RefuseDuringRun()) return;
  const QString id_text = Q(base::Trim(Text(Edit4)));
  catalogue::TaskEntry typed;
  typed.sql = Memo1->toPlainText().toStdString();
  typed.tns = Text(Edit8);
  const catalogue::TaskEntry entry = catalogue::EntryForLoad(typed);
  engines::CheckDatabaseName(entry.tns);
  catalogue_->UpdateSqlAndTns(entry.sql, id_text.toStdString(), entry.tns);
  CleanInterface();
  Edit4->setText(id_text);
}

// Next SQL: shows the task due now.
void TForm1::Button6Click() {
  if (RefuseDuringRun()) return;
  CleanInterface();
  const int id = GetNextSQLID();
  if (id > 0) {
    std::string name = catalogue_->GetSQLname(id);
    if (name.empty()) name = "No name defined.";
    Edit4->setText(QString::number(id));
    Memo1->setPlainText(QStringLiteral("SQL %1 - %2").arg(id).arg(Q(name)));
    std::string last_run = catalogue_->GetLastRun(id);
    if (last_run.empty()) last_run = "not run";
    AppendLine(QStringLiteral("Last Run: ") + Q(last_run));
  } else {
    Memo1->setPlainText(QStringLiteral("No SQLs to be run. Check Avoid rerun time. "));
  }
}

// Show Runs: every task from id 1 on with its last run.
void TForm1::Button7Click() {
  if (RefuseDuringRun()) return;
  CleanInterface();
  for (int id = 1; id <= 999; ++id) {
    const std::string name = catalogue_->GetSQLname(id);
    if (name.empty()) break;
    std::string last_run = catalogue_->GetLastRun(id);
    if (last_run == "0") last_run = "not run";
    AppendLine(Q(name) + QStringLiteral(" : ") + Q(last_run));
  }
}

// DeleteAll: removes every task and the notification rules bound to tasks, whose ids the next
// tasks will have again; the rules for all tasks stay, and the journal keeps the old runs apart
// from the new tasks' (see journal::Journal::TasksRenumbered).
void TForm1::DeleteAllBtnClick() {
  if (RefuseDuringBatch()) return;
  const int64_t tasks = catalogue_->TaskCount();
  delivery::Store rules(catalogue_->database_name(), UserProtection());
  int bound = 0;
  for (const delivery::Rule& rule : rules.Rules()) {
    if (rule.task_id != 0) ++bound;
  }
  const QString text =
      bound == 0 ? QStringLiteral("Delete all %1 tasks?").arg(tasks)
                 : QStringLiteral("Delete all %1 tasks and their %2 notification %3?")
                       .arg(tasks)
                       .arg(bound)
                       .arg(bound == 1 ? QStringLiteral("rule") : QStringLiteral("rules"));
  QMessageBox question(QMessageBox::Question, QStringLiteral("Quarrymint"), text,
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  if (question.exec() != QMessageBox::Yes) return;
  // Never while a run of any program holds a task: the whole catalogue is claimed meanwhile.
  catalogue::TaskClaims claims(catalogue_->database_name());
  const catalogue::ScopedClaim whole(claims, catalogue::kWholeCatalogue);
  ShowCaption(DeleteAllBtn, QStringLiteral("Busy"));
  // Rules first: should the reset fail, no rule is left to fire for a new task of an old id.
  rules.RemoveTaskRules(std::nullopt);
  catalogue_->Reset();
  journal::Journal(catalogue_->database_name(), base::DefaultClock(), catalogue_->busy_timeout_ms())
      .TasksRenumbered();
  wait();
  CleanInterface();
  DeleteAllBtn->setText(QStringLiteral("DeleteAll"));
}

void TForm1::ConnectToOracle(int id) { runner_->ConnectToOracle(id); }

void TForm1::runSQL(const std::string& sql, const std::string& id, const std::string& short_name) {
  runner_->runSQL(sql, id, short_name);
}

// Marks "Run SQL" as under way while it lives. The window's thread is the run's until it ends, so
// the clicks made meanwhile wait in the event queue: at its end they are taken while the run still
// counts as under way, and start nothing. Then the run's notifications are sent, away from the
// window's thread, and a tick of Timer1 held back is taken up.
class TForm1::RunScope {
 public:
  explicit RunScope(TForm1& form) : form_(form) { form_.run_under_way_ = true; }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() {
    QCoreApplication::processEvents();
    form_.run_under_way_ = false;
    form_.SendAfterCommand();
    if (form_.tick_pending_) {
      form_.tick_pending_ = false;
      TForm1* form = &form_;
      QTimer::singleShot(0, form, [form] { form->Report([form] { form->Timer1Timer(); }); });
    }
  }

 private:
  TForm1& form_;
};

// Run SQL: runs the task shown and keeps its result as a result file.
void TForm1::Button1Click() {
  if (RefuseDuringBatch()) return;
  const RunScope scope(*this);
  ShowCaption(Button1, QStringLiteral("Busy"));
  const std::string id_text = Text(Edit4);
  const int id = id_text.empty() ? 0 : base::ParseInteger(id_text);
  // The login used is the stored one; the "DB User" field only has to be filled.
  if (id > 0 && !Text(Edit6).empty()) {
    runner_->RunTask(id);
  } else {
    // A box, not a line of the memo, which may hold an SQL text being typed.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quarrymint"),
                    QString::fromLatin1(kNothingRun), QMessageBox::Ok, this);
    box.exec();
  }
  wait();
  Button1->setText(QStringLiteral("Run SQL"));
}

bool TForm1::RefuseDuringRun() {
  if (!run_under_way_) return false;
  AppendLine(QString::fromLatin1(kRunUnderWay));
  return true;
}

bool TForm1::RefuseDuringBatch() {
  if (RefuseDuringRun()) return true;
  if (batch_state_ != BatchState::kRunning) return false;
  AppendLine(QString::fromLatin1(kBatchUnderWay));
  return true;
}

void TForm1::SetTimerFromField() {
  const std::string text = Text(Edit12);
  const int minutes = base::ParseInteger(text);
  if (minutes < 0 || minutes > std::numeric_limits<int>::max() / timer_minute_ms_) {
    throw base::ConvertError("\"" + text + "\" is an invalid integer");
  }
  // A zero interval would make the timer fire at once, over and over: 0 minutes means no tick.
  if (minutes == 0) Timer1->stop();
  Timer1->setInterval(minutes * timer_minute_ms_);
}

// Batch Run: one batch now. The timer keeps its state, with the field's interval.
void TForm1::Button5Click() {
  if (RefuseDuringBatch()) return;
  SetTimerFromField();
  BatchRun();
}

// The tick of the unattended cycle: the timer goes off until the batch has ended.
void TForm1::Timer1Timer() {
  if (batch_state_ == BatchState::kRunning || run_under_way_) {
    tick_pending_ = true;
    return;
  }
  Timer1->stop();
  SetTimerFromField();
  BatchRun();
}

// Marks a batch as under way while it lives. At its end, however it ends, the cycle is waiting
// when the timer is armed (or "Unattended" armed it with 0 minutes) and idle otherwise, and a tick
// that the batch held back is taken up from the event loop.
class TForm1::BatchScope {
 public:
  explicit BatchScope(TForm1& form) : form_(form) { form_.batch_state_ = BatchState::kRunning; }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  ~BatchScope() {
    // The clicks made during the batch's last pause start nothing either (see RunScope).
    QCoreApplication::processEvents();
    form_.SendAfterCommand();
    form_.batch_state_ =
        (armed_ || form_.Timer1->isActive()) ? BatchState::kWaiting : BatchState::kIdle;
    if (form_.tick_pending_) {
      form_.tick_pending_ = false;
      TForm1* form = &form_;
      QTimer::singleShot(0, form, [form] { form->Report([form] { form->Timer1Timer(); }); });
    }
  }
  void Armed() { armed_ = true; }

 private:
  TForm1& form_;
  bool armed_ = false;
};

void TForm1::BatchRun() {
  BatchScope scope(*this);
  runner_->set_intervals({Text(ReRunEdt), Text(Edit11)});
  runner_->RunBatch();
  if (CheckBox1->isChecked()) {
    if (Timer1->interval() > 0) Timer1->start();
    scope.Armed();
    QCoreApplication::processEvents();
  } else {
    Button5->setText(QStringLiteral("Batch Run"));
  }
}

}  // namespace quarrymint::app
