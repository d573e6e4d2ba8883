#ifndef QUARRYMINT_RUNNER_TASK_RUNNER_H_
#define QUARRYMINT_RUNNER_TASK_RUNNER_H_

// The road of one "Run SQL" click, file by file:
//   app/form1.cpp             TForm1::Button1Click reads the task id and calls RunTask.
//   runner/task_runner.cpp    RunTask takes the RunLock (runner/run_lock.cpp), checks that the
//                             catalogue can be written, then ConnectToOracle and runSQL.
//   runner/check_run.cpp      ConnectToOracle reads the login (catalogue/catalogue.cpp) and asks
//                             engines/connection.cpp for a connection to the task's database,
//                             which logs on in engines/oracle/oracle_connection.cpp; runSQL
//                             opens the query (engines/oracle/oracle_query.cpp), puts every row
//                             into a workbook (sheet/) and saves it
//                             (runner/detail/result_file.cpp).
//   runner/task_runner.cpp    RecordRun records the run in the catalogue; the session ends.
// Every line and pause goes to the RunnerView (runner/view.h), which the window implements in
// app/form1.cpp and the command line in its own files.
//
// The road of one batch:
//   app/form1.cpp             Button5Click or Timer1Timer calls BatchRun, which calls RunBatch.
//   runner/task_runner.cpp    RunBatch takes the RunLock and hands itself, as the BatchSteps,
//                             to RunBatchPasses with the view.
//   runner/batch_run.cpp      RunBatchPasses selects each due task and calls the steps LogOn,
//                             Run and Record, which are ConnectToOracle, runSQL and RecordRun
//                             above.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "engines/connection.h"
#include "runner/batch_run.h"
#include "runner/check_run.h"
#include "runner/view.h"

namespace quarrymint::runner {

class TaskRunnerTesting;

// Runs tasks of one catalogue against their databases: one task as "Run SQL" does, or a batch of
// the due tasks as "Batch Run" does. The window and the command line both drive it; they only map
// their fields and their log onto a RunnerView. Every run and batch holds the catalogue's RunLock
// while it lasts, and ends its database session however it ends.
//
// `catalogue`, `view`, `folder` and `clock` must outlive the runner.
class TaskRunner : private BatchSteps {
 public:
  TaskRunner(catalogue::Catalogue& catalogue, RunnerView& view, const ResultFolder& folder,
             const base::Clock& clock);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner() override;

  // The task due now (see runner::GetNextSQLID), with the view's two interval texts.
  int64_t GetNextSQLID() override;

  // Logs on with the login of task `id` into ZConnection1; the outcome goes to the view.
  void ConnectToOracle(int64_t id);
  // Runs `sql` without the semicolons that end it (see catalogue::WithoutClosingSemicolons) over
  // ZConnection1 (which must be connected) and keeps its result file.
  RunResult runSQL(const std::string& sql, const std::string& id, const std::string& short_name);
  // Records the run of task `id` whose result is `file_name`. A catalogue that refuses raises
  // RunnerError "The result was saved as "<file_name>", but its run could not be recorded: " and
  // SQLite's message.
  void RecordRun(int64_t id, const std::string& file_name);

  // Runs task `id` as "Run SQL" does: first checks that the catalogue can be written (see
  // Catalogue::CheckWritable), then log-on, "not connected" when no session opened; otherwise
  // the view is cleared, "SQL is: " and the SQL text are logged, the result file is written and
  // "Saved " with its full path logged, "SQL Completed" is logged, the run recorded (RecordRun)
  // and then the view pauses. Returns the run, or nothing without a session. A result folder that
  // cannot be found (see ResultFolder::Path) fails the run before the log-on.
  std::optional<RunResult> RunTask(int64_t id);

  // One batch: checks that the catalogue can be written, then "Performing Batch Run, " and the
  // time, then the due tasks (see RunBatchPasses), each result file followed by "Saved " and its
  // full path, each run recorded with RecordRun.
  // Unless the view is repeating, ends with ">>> Stop" and a pause. Returns the id the batch
  // stopped at.
  int64_t RunBatch();

  // The database connection and query of the run in progress; empty outside a run.
  std::unique_ptr<engines::Connection> ZConnection1;
  std::unique_ptr<engines::Query> SQLRunSQL;

 private:
  friend class TaskRunnerTesting;

  // BatchSteps, over the catalogue and the methods above.
  void UpdateSuggested(int64_t id) override;
  std::string GetSQL(int64_t id) override;
  std::string GetSQLname(int64_t id) override;
  bool LogOn(int64_t id) override;
  void Run(const std::string& sql, const std::string& id, const std::string& short_name) override;
  void Record(int64_t id) override;
  void CloseSession() override;

  catalogue::Catalogue& catalogue_;
  RunnerView& view_;
  const ResultFolder* folder_;
  const base::Clock* clock_;
  // See TaskRunnerTesting::SetNoSession.
  std::function<bool(int64_t)> no_session_hook_;
  // The result file of the batch's run just made, for the message of a run that cannot be
  // recorded.
  std::string last_file_;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_TASK_RUNNER_H_
