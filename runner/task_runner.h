#ifndef QUARRYMINT_RUNNER_TASK_RUNNER_H_
#define QUARRYMINT_RUNNER_TASK_RUNNER_H_

// The road of one "Run SQL" click, file by file:
//   app/form1.cpp             TForm1::Button1Click reads the task id and calls RunTask.
//   runner/task_runner.cpp    RunTask claims the task (catalogue/task_claims.cpp), checks that
//                             the catalogue can be written, then ConnectToOracle and runSQL.
//   runner/check_run.cpp      ConnectToOracle reads the login (catalogue/catalogue.cpp) and asks
//                             engines/connection.cpp for a connection to the task's database,
//                             which logs on in engines/oracle/ (or engines/postgresql/,
//                             engines/mariadb/); runSQL opens the query and streams every row
//                             into the Excel 97 writer (biff8/streaming_writer.cpp), which spools
//                             them, then saves the file (runner/detail/result_file.cpp).
//   runner/task_runner.cpp    RecordRun records the run in the catalogue; the session ends.
// Around it the run's row of the journal (journal/journal.cpp) is begun before the log-on and
// completed once the run has ended, however it ends; then every subscribed journal::RunObserver
// gets it (the window's and the command line's delivery of notifications).
// Every line goes to the RunnerView (runner/view.h), which the window implements in app/form1.cpp
// and the command line in app/commands/command.h; the pauses and the rest of the program's say
// come as a RunPolicy (runner/run_policy.h).
//
// The road of one batch:
//   app/form1.cpp             Button5Click or Timer1Timer calls BatchRun, which calls RunBatch.
//   runner/task_runner.cpp    RunBatch hands its steps (BatchStepsOf) to RunBatchPasses with
//                             the view.
//   runner/batch_run.cpp      RunBatchPasses selects each due task, which the steps claim among
//                             those no other run holds, and calls the steps LogOn, Run and
//                             Record, which are ConnectToOracle, runSQL and RecordRun above.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "catalogue/task_claims.h"
#include "catalogue/time_limits.h"
#include "engines/connection.h"
#include "journal/journal.h"
#include "journal/run_observer.h"
#include "runner/batch_run.h"
#include "runner/check_run.h"
#include "runner/run_policy.h"
#include "runner/record_observer.h"
#include "runner/run_watch.h"
#include "runner/view.h"

namespace quarrymint::runner {

class TaskRunnerTesting;
class BatchStepsOf;

// Runs tasks of one catalogue against their databases: one task as "Run SQL" does, or a batch of
// the due tasks as "Batch Run" does. The window and the command line both drive it; they only map
// their fields and their log onto a RunnerView. Every run ends its database session however it
// ends.
//
// A task runs only under its claim (catalogue::TaskClaims, through a connection of the runner's
// own): "Run SQL" claims its task and raises RunLockedError naming the holder when another run
// holds it; a batch selects among the due tasks that no other run holds and claims each as it
// selects it. "Run SQL" gives its claim back once the run's journal row is complete; a batch gives
// a task back when it selects the next one (a log-on without a session is tried again under the
// same claim) and whatever it holds when it ends. Other runs, windows and batches go on with the
// other tasks meanwhile.
//
// Every run, of "Run SQL" or of a batch, is journalled as started from `origin`
// (journal::kFromWindow, kFromRun or kFromBatch): its row is written before the log-on and
// completed when the run ends, ok or failed with the message the error carries, each in a short
// transaction of the journal's own connection while the catalogue holds none and no query runs;
// then each subscriber (Subscribe) gets the row. Each run and batch first rewrites the stale
// `running` rows
// as `interrupted`. A journal that cannot be written goes to the view's Warn and never changes how
// a run ends.
//
// Each run is bounded by its task's time limit (catalogue::TimeLimits), else by the default limit
// when one is set, from the start of its log-on to its last record: past it, the statement is
// stopped on the server and the run fails with TimedOutError, journalled as failed with the reason
// journal::kTimedOut; a log-on that is not done by then fails the same way. Without a limit a
// log-on still waits at most engines::kDefaultLogOnTimeoutSeconds. While a statement runs, the
// policy's stop_descriptor turning readable stops it on the server too: the run fails with
// InterruptedError and is journalled as interrupted. The writing of the file is never cut short.
//
// `catalogue`, `view`, `folder` and `clock` must outlive the runner.
class TaskRunner {
 public:
  TaskRunner(catalogue::Catalogue& catalogue, RunnerView& view, const ResultFolder& folder,
             const base::Clock& clock, std::string origin = journal::kFromWindow);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // The task due now (see runner::GetNextSQLID), by the intervals given (set_intervals). Claims
  // nothing.
  int64_t GetNextSQLID();

  // Logs on with the login of task `id` into ZConnection1; the outcome goes to the view.
  void ConnectToOracle(int64_t id);
  // Runs `sql` without the semicolons that end it (see catalogue::WithoutClosingSemicolons) over
  // ZConnection1 (which must be connected) and keeps its result file.
  RunResult runSQL(const std::string& sql, const std::string& id, const std::string& short_name);
  // Records the run of task `id` whose result is `file_name`. A catalogue that refuses raises
  // RunnerError "The result was saved as "<file_name>", but its run could not be recorded: " and
  // SQLite's message.
  void RecordRun(int64_t id, const std::string& file_name);

  // Runs task `id` as "Run SQL" does: first claims it (RunLockedError "Task <id> is being run by
  // process <pid> on <host>" when another run holds it), then checks that the catalogue can be
  // written (see Catalogue::CheckWritable), then log-on, "not connected" when no session opened;
  // otherwise the view is cleared, "SQL is: " and the SQL text are logged, the result file is
  // written and "Saved " with its full path logged, "SQL Completed" is logged, the run recorded
  // (RecordRun) and then the policy pauses. Returns the run, or nothing without a session. A result
  // folder that cannot be found (see ResultFolder::Path) fails the run before the log-on.
  std::optional<RunResult> RunTask(int64_t id);

  // One batch: checks that the catalogue can be written, then "Performing Batch Run, " and the
  // time, then the due tasks (see RunBatchPasses), each result file followed by "Saved " and its
  // full path, each run recorded with RecordRun.
  // Unless the policy's repeating says so, ends with ">>> Stop" and a pause. Returns the id the
  // batch stopped at. It is BeginBatch, RunBatchTasks and EndBatch in turn.
  int64_t RunBatch();

  // The parts of a batch, for a batch whose tasks several runners (one per worker process) share:
  // BeginBatch rewrites the stale journal rows, checks the catalogue and the result folder and
  // writes the opening lines; RunBatchTasks runs due tasks until the selection has none left for
  // this runner (see RunBatchPasses), claiming each; EndBatch writes the closing lines.
  void BeginBatch();
  int64_t RunBatchTasks();
  void EndBatch();

  // The task this runner holds the claim of while it announces, runs and records it; 0 between
  // tasks.
  int64_t claimed_task() const;

  // How runs and batches pause, stop and go on after a failed task; see RunPolicy. The default
  // pauses never and ends a batch at its first error.
  void set_policy(RunPolicy policy) { policy_ = std::move(policy); }
  // The intervals by which the due tasks are selected; "12" and "5" by default.
  void set_intervals(SelectionIntervals intervals) { intervals_ = std::move(intervals); }
  // Tells `observer` of every run that ends from now on (see journal::RunObserver); it must
  // outlive the runner or the runner's last run.
  void Subscribe(journal::RunObserver& observer);
  // The tasks of this runner's batches that failed and that a batch went on after.
  int64_t failed_tasks() const { return failed_tasks_; }

  // The limit of the tasks without one of their own; none by default.
  void set_default_time_limit(std::optional<std::chrono::seconds> limit) {
    default_time_limit_ = limit;
  }

  // Sees every record of each run beside the writer (nothing when null); must outlive the runner.
  void set_record_observer(RecordObserver* observer) { record_observer_ = observer; }

  // The database connection and query of the run in progress; empty outside a run.
  std::unique_ptr<engines::Connection> ZConnection1;
  std::unique_ptr<engines::Query> SQLRunSQL;

 private:
  friend class TaskRunnerTesting;
  friend class SessionScope;
  friend class BatchStepsOf;

  // The steps of a batch (BatchSteps, through BatchStepsOf), over the catalogue and the methods
  // above.
  // The due task with the oldest last run that no other run holds, claimed; 0 for none.
  int64_t ClaimNextDue();
  void UpdateSuggested(int64_t id);
  std::string GetSQL(int64_t id);
  std::string GetSQLname(int64_t id);
  bool LogOn(int64_t id);
  void Run(const std::string& sql, const std::string& id, const std::string& short_name);
  void Record(int64_t id);
  void CloseSession();

  // The policy's pause, when it has one.
  void Pause();
  // Hands `run` to every subscriber.
  void Notify(const journal::RunRecord& run);

  // The runner's claims, opened at the first use.
  catalogue::TaskClaims& Claims();
  // Claims task `id` for a run; raises RunLockedError naming the holder when another holds it.
  void ClaimTask(int64_t id);
  // Gives back the claim of task `id`; an error goes to the view's Warn (the claim goes stale
  // with the process).
  void ReleaseClaim(int64_t id);

  catalogue::Catalogue& catalogue_;
  RunnerView& view_;
  const ResultFolder* folder_;
  const base::Clock* clock_;
  // See TaskRunnerTesting::SetNoSession.
  std::function<bool(int64_t)> no_session_hook_;
  // The result file of the batch's run just made, for the message of a run that cannot be
  // recorded.
  std::string last_file_;

  // The journal: what a run under way has written of its row, and the calls that write it.
  struct OpenRun {
    int64_t row = 0;  // the journal's row; 0 when it could not be written
    int64_t task_id = 0;
    std::string name;
    base::TimePoint started;
    std::optional<RunResult> result;  // once the result file is saved
  };
  journal::Journal& RunJournal();
  // Rewrites the stale `running` rows as `interrupted` and hands each to the subscribers.
  void MarkInterrupted();
  // Begins the row of a run of task `id`; a run still open is ended as failed first.
  void BeginRun(int64_t id);
  // Completes the open run's row (nothing when no run is open) and hands it to the subscribers.
  void EndRun(journal::RunEnd end);
  // Ends the open run as failed with the message of the error under way.
  void FailRun(std::exception_ptr error);
  // Runs `step` of an open run; an error that leaves it ends the run as failed and passes on.
  template <typename Step>
  auto Journalled(Step step) -> decltype(step());

  // The time limit of task `id`: its own, else the default.
  std::optional<std::chrono::seconds> TimeLimitOf(int64_t id);
  // Raises what ended the run the watch stopped. REQUIRES: watch_ stopped or expired.
  [[noreturn]] void ThrowStopped(bool log_on);
  // Ends the watch of the run and the session, the watch first (it holds the session's canceller).
  void EndSession();

  std::optional<std::chrono::seconds> default_time_limit_;
  RecordObserver* record_observer_ = nullptr;
  std::unique_ptr<catalogue::TimeLimits> time_limits_;
  // The watch of the run under way and the text of its limit.
  std::unique_ptr<RunWatch> watch_;
  std::string limit_text_;

  RunPolicy policy_;
  SelectionIntervals intervals_;
  std::vector<journal::RunObserver*> observers_;
  int64_t failed_tasks_ = 0;

  std::string origin_;
  std::unique_ptr<catalogue::TaskClaims> claims_;
  std::unique_ptr<journal::Journal> journal_;
  std::optional<OpenRun> open_run_;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_TASK_RUNNER_H_
