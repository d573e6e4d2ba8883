/*
 * Blocks the calling thread for the default wait and builds the shared machine clock on first use.
 */
#include "base/clock.h"

#include <thread>

namespace quarrymint::base {

void Clock::SleepFor(std::chrono::milliseconds duration) const {
  std::this_thread::sleep_for(duration);
}

const Clock& DefaultClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace quarrymint::base
