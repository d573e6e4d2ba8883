#ifndef QUARRYMINT_RUNNER_RUN_WATCH_H_
#define QUARRYMINT_RUNNER_RUN_WATCH_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "engines/connection.h"
#include "runner/error.h"

namespace quarrymint::runner {

// A run that went past its time limit; the message says whether its statement was stopped on the
// server or its log-on did not complete.
class TimedOutError : public RunnerError {
 public:
  explicit TimedOutError(const std::string& message) : RunnerError(message) {}
};

// A run whose statement was stopped on the server because the program was asked to stop.
class InterruptedError : public RunnerError {
 public:
  explicit InterruptedError(const std::string& message) : RunnerError(message) {}
};

// The limit of the tasks that have none of their own: `option` (a run's or batch's --time-limit)
// when given, else catalogue::kTimeLimitVariable when set and not empty, else none. Raises
// RunnerError naming the option or the variable when its value is not a limit.
std::optional<std::chrono::seconds> DefaultTimeLimit(const std::optional<std::string>& option);

// How long a watch waits, after asking the server to stop a statement, for the waiting call to
// return before it shuts the session's connection down (StatementCanceller::Abandon).
inline constexpr std::chrono::seconds kAbandonAfter{5};

// Watches one run, from its log-on to its last record, from a thread of its own: once `limit` has
// passed, or once `stop_descriptor` (a descriptor that becomes readable when the program is asked
// to stop; -1 for none) is readable before the statement's first record, it stops the statement
// under way through the canceller given to Watch, and shuts the session down kAbandonAfter later if
// the call has not returned by then. With neither a limit nor a descriptor no thread is started and
// the watch costs nothing.
//
// The thread that runs the check calls Watch once the session is open and Finish once the last
// record is in (or the run failed); the canceller must outlive the watch's Finish.
class RunWatch {
 public:
  RunWatch(std::optional<std::chrono::milliseconds> limit, int stop_descriptor);
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;
  // Finishes the watch.
  ~RunWatch();

  // Hands the watch what stops the session's statements. A limit or stop that came before (during
  // the log-on) stops nothing: the caller asks Expired or Stopped before it runs the statement.
  void Watch(std::unique_ptr<engines::StatementCanceller> canceller);
  // Called once the statement has given its first record (or its end): from then on a stop no
  // longer stops the run, which finishes and writes its file; a stop that came before but that
  // the statement outran (its call returned without an error) is forgotten. The limit still runs.
  void EndStopWatch();
  // Ends the watch and its thread; once a statement was stopped, lets the canceller put the session
  // back in step (StatementCanceller::AfterCancel). Returns whether the limit passed or a stop came
  // before. Calling it again does nothing more.
  bool Finish();
  // Whether the limit has passed (also when the thread has not seen it yet); whether a stop was
  // asked for.
  bool Expired() const;
  bool Stopped() const;
  // What kept the server from being asked to stop the statement (the client's words); empty when
  // it was asked or nothing was stopped.
  std::string CancelFailure() const;
  // The time left of the limit, rounded up to whole seconds; nothing without a limit.
  std::optional<int> SecondsLeft() const;

 private:
  void Run();
  // Asks the canceller (if any) to stop the statement. REQUIRES: mutex_ held.
  void CancelLocked();

  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int stop_descriptor_;
  // Written to by Finish to wake the thread.
  base::UniqueFd wake_;
  mutable std::mutex mutex_;
  std::unique_ptr<engines::StatementCanceller> canceller_;
  bool expired_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
  bool stop_ended_ = false;
  bool finished_ = false;
  std::string cancel_failure_;
  std::thread thread_;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_RUN_WATCH_H_
