#include "base/clock.h"

namespace quarrymint::base {

const Clock& DefaultClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace quarrymint::base
