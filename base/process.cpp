#include "base/process.h"

#include <signal.h>

#include <cerrno>
#include <cstdint>

namespace quarrymint::base {

bool ProcessExists(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  // EPERM: it runs under another user; only ESRCH says it is gone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace quarrymint::base
