#ifndef QUARRYMINT_RUNNER_RUN_LOCK_H_
#define QUARRYMINT_RUNNER_RUN_LOCK_H_

#include <string>

#include "runner/error.h"

namespace quarrymint::runner {

// Raised when another run or batch holds the lock of the catalogue.
class RunLockedError : public RunnerError {
 public:
  explicit RunLockedError(const std::string& message) : RunnerError(message) {}
};

// The lock file of a catalogue: the catalogue's path with ".lock" added.
std::string RunLockPath(const std::string& catalogue_path);

// One run or batch at a time per catalogue, across processes: an advisory lock (flock) on the lock
// file beside the catalogue, held while the object lives. The holder's process id is kept in the
// file so that a refused process can name it. The file itself stays; only the lock comes and goes.
// Two locks of one catalogue exclude each other within one process too.
class RunLock {
 public:
  // Takes the lock without waiting. Raises RunLockedError "A batch is already running on
  // <catalogue_path> (process <pid>)" when another holds it, RunnerError when the lock file cannot
  // be made or locked.
  explicit RunLock(const std::string& catalogue_path);
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  int fd_ = -1;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_RUN_LOCK_H_
