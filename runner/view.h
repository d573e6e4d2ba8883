#ifndef QUARRYMINT_RUNNER_VIEW_H_
#define QUARRYMINT_RUNNER_VIEW_H_

#include <cstdint>
#include <string>

#include "journal/journal.h"

namespace quarrymint::runner {

// What a run or batch shows and asks of the program around it: the window and the command line
// each map their log, their pauses and their two interval fields onto one of these. A run calls
// Append, Clear and wait; a batch also the rest.
class RunnerView {
 public:
  virtual ~RunnerView() = default;

  // Appends one line to the log.
  virtual void Append(const std::string& line) = 0;
  // Empties the log before a run or batch writes its first line.
  virtual void Clear() = 0;
  // The pause of one second between the steps of a run or batch.
  virtual void wait() = 0;
  // Lets the program handle what is pending (commands, timer ticks) between two tasks of a batch.
  virtual void HandlePendingEvents() {}
  // True once the program has been asked to stop: a batch then starts no further task.
  virtual bool StopRequested() { return false; }
  // A descriptor that becomes readable once the program is asked to stop, or -1: while a statement
  // runs, the runner stops it on the server when it does (the view keeps it open and reads it, if
  // ever, itself).
  virtual int StopDescriptor() { return -1; }
  // Called once a batch holds the catalogue's lock, before it writes anything.
  virtual void BatchStarted() {}
  // Called when task `id` of a batch failed with the error `message` (its log-on, its run or the
  // record of its run): true when the batch goes on with the next due task, false when the error
  // ends the batch and passes on. The window keeps the latter rule; the command line goes on.
  virtual bool GoOnAfterFailure(int64_t id, const std::string& message) {
    (void)id;
    (void)message;
    return false;
  }
  // Asked when a batch has run its tasks: true when another batch follows by itself.
  virtual bool Repeating() { return false; }
  // Called once a run has ended, failed or not, and its journal row is complete (`run` as
  // written); the program around the runner delivers its notifications here.
  virtual void RunEnded(const journal::RunRecord& run) { (void)run; }
  // Reports a problem that does not change the outcome of the run, such as a journal that cannot
  // be written: the log by default; the command line sends it to standard error.
  virtual void Warn(const std::string& line) { Append(line); }
  // The texts of "Avoid ReRun [h]" and "Suggested Int [min]".
  virtual std::string RerunHours() = 0;
  virtual std::string SuggestionMinutes() = 0;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_VIEW_H_
