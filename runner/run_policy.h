#ifndef QUARRYMINT_RUNNER_RUN_POLICY_H_
#define QUARRYMINT_RUNNER_RUN_POLICY_H_

#include <functional>
#include <string>

namespace quarrymint::runner {

// What the program around the runner decides about its runs and batches, given as a value
// (TaskRunner::set_policy): the window paces its steps so that a person can follow its captions
// and ends a batch at an error; the command line never pauses and goes on after a failed task.
// The default is a run without pauses that nothing stops, and a batch that an error ends.
struct RunPolicy {
  // The pause of one second between the steps of a run or batch; none when empty.
  std::function<void()> pause;
  // Lets the program handle what is pending (commands, timer ticks) between two tasks of a batch;
  // nothing when empty.
  std::function<void()> between_tasks;
  // Called once a batch has checked the catalogue and the result folder, before its first line.
  std::function<void()> batch_started;

  // What a batch does when a task's log-on, run or record fails.
  enum class OnFailure {
    kEndBatch,  // the error ends the batch and passes on
    kGoOn,      // "Task <id> failed: <message>" goes to the view's Warn; the next due task runs
  };
  OnFailure on_failure = OnFailure::kEndBatch;

  // True once the program has been asked to stop: a batch then starts no further task. Never when
  // empty.
  std::function<bool()> stop_requested;
  // A descriptor that becomes readable once the program is asked to stop, or -1: while a statement
  // runs, the runner stops it on the server when it does (the owner keeps it open and reads it, if
  // ever, itself).
  int stop_descriptor = -1;
  // Asked when a batch has run its tasks: true when another batch follows by itself (the batch then
  // ends without ">>> Stop"). Never when empty.
  std::function<bool()> repeating;
};

// The texts of "Avoid ReRun [h]" and "Suggested Int [min]" by which the due tasks are selected
// (see runner::GetNextSQLID).
struct SelectionIntervals {
  std::string rerun_hours = "12";
  std::string suggestion_minutes = "5";
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_RUN_POLICY_H_
