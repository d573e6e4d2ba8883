#ifndef QUARRYMINT_BASE_CLOCK_H_
#define QUARRYMINT_BASE_CLOCK_H_

#include <chrono>

namespace quarrymint::base {

using TimePoint = std::chrono::system_clock::time_point;

// The program's source of the current time. Code that needs "now" takes a Clock, so that tests can
// put it at any moment.
class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;
  // Waits `duration` on this clock: the machine's clock sleeps, a clock of the tests moves on.
  virtual void SleepFor(std::chrono::milliseconds duration) const;
};

// The machine's clock.
class SystemClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide machine clock, for owners that are not given another one.
const Clock& DefaultClock();

// A clock that stands still at the moment it was last set to.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint now) : now_(now) {}

  TimePoint Now() const override { return now_; }
  void Set(TimePoint now) { now_ = now; }
  void Advance(std::chrono::system_clock::duration by) { now_ += by; }
  // Moves the clock on rather than waiting.
  void SleepFor(std::chrono::milliseconds duration) const override { now_ += duration; }

 private:
  mutable TimePoint now_;
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_CLOCK_H_
