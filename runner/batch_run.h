#ifndef QUARRYMINT_RUNNER_BATCH_RUN_H_
#define QUARRYMINT_RUNNER_BATCH_RUN_H_

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "runner/run_policy.h"
#include "runner/view.h"

namespace quarrymint::runner {

// How often, within one batch, a log-on that ends without a session and without an error is
// tried again for a task that is not the batch's first, before the batch moves on.
inline constexpr int kNoSessionRetries = 3;

// The steps of the batch loop, one task at a time: the selection, the catalogue and one run. The
// loop shows its lines through a RunnerView and paces itself by a RunPolicy. Each call may raise;
// the loop catches only what its policy lets it go on after.
class BatchSteps {
 public:
  virtual ~BatchSteps() = default;

  // The task due now, 0 for none.
  virtual int64_t GetNextSQLID() = 0;
  // Marks task `id` as put forward now (0 for none).
  virtual void UpdateSuggested(int64_t id) = 0;
  virtual std::string GetSQL(int64_t id) = 0;
  virtual std::string GetSQLname(int64_t id) = 0;
  // Logs on with the login of task `id`; true when a session is open afterwards.
  virtual bool LogOn(int64_t id) = 0;
  // Runs `sql` over the open session and keeps its result file; `id` in decimal.
  virtual void Run(const std::string& sql, const std::string& id,
                   const std::string& short_name) = 0;
  // Records the run of task `id` just made.
  virtual void Record(int64_t id) = 0;
  // Ends the session of the task just run.
  virtual void CloseSession() = 0;
  // Told of a task that failed with `message` and that the batch goes on after (see
  // RunPolicy::OnFailure::kGoOn).
  virtual void TaskFailed(int64_t id, const std::string& message) {
    (void)id;
    (void)message;
  }
};

// Runs the due tasks one after another, each announced by " ----- " and "SQL to run: " + id and a
// pause (policy.pause, then policy.between_tasks), then "Running SQL " + id, the time (from
// `clock`), "Name: " + short name and the run's own lines; each run is recorded right after it
// (Record) and followed by a pause. Appends
// "No SQL to run at this moment. " + time when the selection has nothing more. Returns the id the
// batch stopped at (0 when nothing was left).
//
// The batch ends when the selection gives 0, the batch's first task again, or the task just run
// again, or before announcing a task once policy.stop_requested says so (the task under way
// completes). A
// task whose log-on ends without a session is taken again by the next pass; for the batch's first
// task that ends the batch at once, for any other task the batch moves on to the next selected task
// after kNoSessionRetries further tries (and ends if that one has used up its tries as well). An
// error ends the batch at once and passes on; what was done stays done. Only where the policy says
// so (RunPolicy::OnFailure::kGoOn) does an error of a task's log-on, run or record leave the batch
// going: "Task <id> failed: <message>" goes to the view's Warn and to steps.TaskFailed, the next
// due task is selected, and the batch ends when that is a task that failed in this batch, the
// batch's first task, or none.
int64_t RunBatchPasses(BatchSteps& steps, RunnerView& view, const RunPolicy& policy,
                       const base::Clock& clock);

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_BATCH_RUN_H_
