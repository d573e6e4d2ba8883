#ifndef QUARRYMINT_RUNNER_TASK_RUNNER_H_
#define QUARRYMINT_RUNNER_TASK_RUNNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "runner/batch_run.h"
#include "runner/check_run.h"
#include "runner/oracle_connection.h"
#include "runner/oracle_query.h"

namespace quarrymint::runner {

// What the program around a TaskRunner provides: where the lines go, the pauses, the two interval
// fields and, for a batch, the handling of pending events and a request to stop.
class RunnerView : public RunLog {
 public:
  // Empties the log before a run or batch writes its first line.
  virtual void Clear() = 0;
  // The pause of one second between the steps of a run or batch.
  virtual void wait() = 0;
  // Lets the program handle what is pending between two tasks of a batch.
  virtual void HandlePendingEvents() {}
  // True once the program has been asked to stop: a batch then starts no further task.
  virtual bool StopRequested() { return false; }
  // Called once a batch holds the catalogue's lock, before it writes anything.
  virtual void BatchStarted() {}
  // Asked when a batch has run its tasks: true when another batch follows by itself.
  virtual bool Repeating() { return false; }
  // The texts of "Avoid ReRun [h]" and "Suggested Int [min]".
  virtual std::string RerunHours() = 0;
  virtual std::string SuggestionMinutes() = 0;
};

// Runs tasks of one catalogue against Oracle: one task as "Run SQL" does, or a batch of the due
// tasks as "Batch Run" does. The window and the command line both drive it; they only map their
// fields and their log onto a RunnerView. Every run and batch holds the catalogue's RunLock while
// it lasts, and ends its Oracle session however it ends.
//
// `catalogue`, `view`, `folder` and `clock` must outlive the runner.
class TaskRunner {
 public:
  TaskRunner(catalogue::Catalogue& catalogue, RunnerView& view, const ResultFolder& folder,
             const base::Clock& clock);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // The task due now (see runner::GetNextSQLID), with the view's two interval texts.
  int64_t GetNextSQLID();

  // Logs on with the login of task `id` into ZConnection1; the outcome goes to the view.
  void ConnectToOracle(int64_t id);
  // Runs `sql` over ZConnection1 (which must be connected) and keeps its result file.
  RunResult runSQL(const std::string& sql, const std::string& id, const std::string& short_name);
  // Records the run of task `id` whose result is `file_name`. A catalogue that refuses raises
  // RunnerError "The result was saved as "<file_name>", but its run could not be recorded: " and
  // SQLite's message.
  void RecordRun(int64_t id, const std::string& file_name);

  // Runs task `id` as "Run SQL" does: first checks that the catalogue can be written (see
  // Catalogue::CheckWritable), then log-on, "not connected" when no session opened; otherwise
  // the view is cleared, "SQL is: " and the SQL text are logged, the result file is written,
  // "SQL Completed" is logged, the run recorded (RecordRun) and then the view pauses. Returns the
  // run, or nothing without a session.
  std::optional<RunResult> RunTask(int64_t id);

  // One batch: checks that the catalogue can be written, then "Performing Batch Run, " and the
  // time, then the due tasks (see RunBatchPasses), each recorded with RecordRun.
  // Unless the view is repeating, ends with ">>> Stop" and a pause. Returns the id the batch
  // stopped at.
  int64_t RunBatch();

  // The Oracle connection and query of the run in progress; empty outside a run.
  std::unique_ptr<OracleConnection> ZConnection1;
  std::unique_ptr<OracleQuery> SQLRunSQL;

  // Test seam: a log-on for which `hook` returns true ends without a session and without an
  // error, as a client layer may; the product's client raises instead.
  void SetNoSessionForTesting(std::function<bool(int64_t)> hook) {
    no_session_hook_ = std::move(hook);
  }
  // Test seams: where result files go and the clock that stamps their names and the log.
  void SetResultFolderForTesting(const ResultFolder& folder) { folder_ = &folder; }
  void SetClockForTesting(const base::Clock& clock) { clock_ = &clock; }

 private:
  class Host;

  catalogue::Catalogue& catalogue_;
  RunnerView& view_;
  const ResultFolder* folder_;
  const base::Clock* clock_;
  std::function<bool(int64_t)> no_session_hook_;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_TASK_RUNNER_H_
