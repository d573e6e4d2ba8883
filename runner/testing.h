#ifndef QUARRYMINT_RUNNER_TESTING_H_
#define QUARRYMINT_RUNNER_TESTING_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "base/clock.h"
#include "runner/check_run.h"
#include "runner/task_runner.h"

namespace quarrymint::runner {

// Test seams of a TaskRunner, for the tests of the programs that build one inside themselves.
class TaskRunnerTesting {
 public:
  // A log-on for which `hook` returns true ends without a session and without an error, as a
  // client layer may; the product's client raises instead.
  static void SetNoSession(TaskRunner& runner, std::function<bool(int64_t)> hook) {
    runner.no_session_hook_ = std::move(hook);
  }
  // Where result files go and the clock that stamps their names and the log; each must outlive
  // the runner.
  static void SetResultFolder(TaskRunner& runner, const ResultFolder& folder) {
    runner.folder_ = &folder;
  }
  static void SetClock(TaskRunner& runner, const base::Clock& clock) {
    runner.clock_ = &clock;
    runner.journal_.reset();
    runner.claims_.reset();
  }
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_TESTING_H_
