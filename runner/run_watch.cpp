#include "runner/run_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "catalogue/time_limits.h"

namespace quarrymint::runner {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to `moment` for poll: 0 once it has come, -1 for none.
int PollTimeout(const std::optional<Clock::time_point>& moment) {
  if (!moment) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*moment - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000 * 60 * 60 ? 1000 * 60 * 60 : static_cast<int>(left);
}

}  // namespace

std::optional<std::chrono::seconds> DefaultTimeLimit(const std::optional<std::string>& option) {
  if (option) {
    const auto limit = catalogue::ParseTimeLimit(*option);
    if (!limit) {
      throw RunnerError("--time-limit: \"" + *option +
                        "\" is not a time limit such as 90s, 15m or 1m30s (at most a week)");
    }
    return limit;
  }
  const char* value = std::getenv(catalogue::kTimeLimitVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  const auto limit = catalogue::ParseTimeLimit(value);
  if (!limit) {
    throw RunnerError(std::string(catalogue::kTimeLimitVariable) + " holds \"" + value +
                      "\", which is not a time limit such as 90s, 15m or 1m30s (at most a week)");
  }
  return limit;
}

RunWatch::RunWatch(std::optional<std::chrono::milliseconds> limit, int stop_descriptor)
    : stop_descriptor_(stop_descriptor) {
  if (limit) deadline_ = Clock::now() + *limit;
  if (!deadline_ && stop_descriptor_ < 0) return;
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) {
    throw RunnerError(std::string("Unable to watch the run's time limit: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] { Run(); });
}

RunWatch::~RunWatch() { Finish(); }

void RunWatch::Watch(std::unique_ptr<engines::StatementCanceller> canceller) {
  const std::lock_guard<std::mutex> lock(mutex_);
  canceller_ = std::move(canceller);
}

bool RunWatch::Finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return expired_ || stopped_;
    finished_ = true;
  }
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_ && canceller_) canceller_->AfterCancel();
  return expired_ || stopped_;
}

void RunWatch::EndStopWatch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ended_ || finished_) return;
    stop_ended_ = true;
  }
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

bool RunWatch::Expired() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A call that ended by its own timeout just as the limit passed counts as past it too.
  return expired_ || (deadline_ && Clock::now() >= *deadline_);
}

bool RunWatch::Stopped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

std::string RunWatch::CancelFailure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return cancel_failure_;
}

std::optional<int> RunWatch::SecondsLeft() const {
  if (!deadline_) return std::nullopt;
  const auto left = std::chrono::ceil<std::chrono::seconds>(*deadline_ - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

void RunWatch::Run() {
  // When the session is shut down if the stopped call has not returned; none before a stop.
  std::optional<Clock::time_point> abandon_at;
  // What is still watched: the limit and the stop descriptor until a stop, then nothing but the
  // wake-up once the session was shut down.
  std::optional<Clock::time_point> deadline = deadline_;
  int stop_descriptor = stop_descriptor_;
  while (true) {
    bool watch_stop = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) return;
      if (stop_ended_) {
        // A stop that the statement outran is void: its session goes on.
        if (stopped_ && !expired_) {
          stopped_ = false;
          abandon_at.reset();
        }
        stop_descriptor = -1;
      }
      watch_stop = stop_descriptor >= 0 && !abandon_at;
    }
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {stop_descriptor, POLLIN, 0}};
    const int timeout = PollTimeout(abandon_at ? abandon_at : deadline);
    const int ready = ::poll(fds, watch_stop ? 2 : 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) return;
    if (abandon_at) {
      if (ready == 0) {
        // The server did not end the call: the session goes, and the call with it.
        if (canceller_) canceller_->Abandon();
        abandon_at.reset();
        deadline.reset();
        stop_descriptor = -1;
      }
      continue;
    }
    if (watch_stop && !stop_ended_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      stopped_ = true;
      stop_descriptor = -1;
    } else if (ready == 0 && deadline && Clock::now() >= *deadline) {
      expired_ = true;
      deadline.reset();
    } else {
      continue;
    }
    engines::StatementCanceller* canceller = canceller_.get();
    lock.unlock();
    // Outside the lock: the request goes over the network.
    const std::string failure = canceller != nullptr ? canceller->Cancel() : std::string();
    lock.lock();
    cancelled_ = cancelled_ || canceller != nullptr;
    cancel_failure_ = failure;
    abandon_at = Clock::now() + kAbandonAfter;
  }
}

}  // namespace quarrymint::runner
