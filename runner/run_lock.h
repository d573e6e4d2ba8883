#ifndef QUARRYMINT_RUNNER_RUN_LOCK_H_
#define QUARRYMINT_RUNNER_RUN_LOCK_H_

#include <string>

#include "base/unique_fd.h"
#include "runner/error.h"

namespace quarrymint::runner {

// Raised when another run or batch holds the lock of the catalogue.
class RunLockedError : public RunnerError {
 public:
  explicit RunLockedError(const std::string& message) : RunnerError(message) {}
};

// The lock file of a catalogue: the catalogue's path with ".lock" added.
std::string RunLockPath(const std::string& catalogue_path);

// One run or batch at a time per catalogue, across processes and users: an advisory lock (flock)
// on the lock file beside the catalogue, held while the object lives. The file is only ever read:
// it is opened read-only without following a symlink, and made (mode 0644, whatever the umask)
// only where it is missing, so that one made by another user (root's scheduled batch) serves the
// catalogue's owner as well, and nothing planted under its name is ever written or truncated. The
// holder is found through the kernel's table of locks. The file itself stays; only the lock comes
// and goes. Two locks of one catalogue exclude each other within one process too.
class RunLock {
 public:
  // Takes the lock without waiting. Raises RunLockedError "A batch is already running on
  // <catalogue_path> (process <pid>)" when another holds it, RunnerError naming the lock file when
  // it is not a regular file (a symlink included), cannot be made, opened or locked.
  explicit RunLock(const std::string& catalogue_path);
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() = default;  // closing the descriptor releases the lock

 private:
  base::UniqueFd fd_;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_RUN_LOCK_H_
