#ifndef QUARRYMINT_RUNNER_ERROR_H_
#define QUARRYMINT_RUNNER_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::runner {

// Raised by the check runner: a result the worksheet cannot hold, a result file that cannot be
// written or given its name, a task that another run holds, a run that cannot be recorded. The
// database clients raise engines::EngineError, which passes through the runner unchanged. No
// message ever holds a password.
class RunnerError : public std::runtime_error {
 public:
  explicit RunnerError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when another run holds what a run needs: the task's claim (see catalogue::TaskClaims).
// The command line exits with status 75 ("try again later"); the message names the holder.
class RunLockedError : public RunnerError {
 public:
  explicit RunLockedError(const std::string& message) : RunnerError(message) {}
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_ERROR_H_
