#ifndef QUARRYMINT_RUNNER_VIEW_H_
#define QUARRYMINT_RUNNER_VIEW_H_

#include <string>

namespace quarrymint::runner {

// The log of a run or batch: the window's memo, the command line's standard output. How a run is
// paced, when it stops and what a failed task of a batch does are values (runner/run_policy.h);
// who is told that a run has ended subscribes to the runner (journal::RunObserver).
class RunnerView {
 public:
  virtual ~RunnerView() = default;

  // Appends one line to the log.
  virtual void Append(const std::string& line) = 0;
  // Empties the log before a run or batch writes its first line.
  virtual void Clear() = 0;
  // Reports a problem that does not change the outcome of the run, such as a journal that cannot
  // be written, or a failed task that a batch goes on after: the log by default; the command line
  // sends it to standard error.
  virtual void Warn(const std::string& line) { Append(line); }
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_VIEW_H_
