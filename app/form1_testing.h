#ifndef QUARRYMINT_APP_FORM1_TESTING_H_
#define QUARRYMINT_APP_FORM1_TESTING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/delivery_worker.h"
#include "app/form1.h"
#include "base/clock.h"
#include "runner/check_run.h"
#include "runner/testing.h"

namespace quarrymint::app {

// Test seams of the main window.
class Form1Testing {
 public:
  // wait() calls `hook` instead of pausing (the product always pauses 1000 ms).
  static void SetWait(TForm1& form, std::function<void()> hook) {
    form.wait_hook_ = std::move(hook);
  }
  // Where result files go (the product's is the executable's folder).
  static void SetResultFolder(TForm1& form, std::unique_ptr<runner::ResultFolder> folder) {
    form.result_folder_ = std::move(folder);
    runner::TaskRunnerTesting::SetResultFolder(*form.runner_, *form.result_folder_);
  }
  // The clock that stamps result files' names and the log (the product's is the machine's).
  // `clock` must outlive the window.
  static void SetRunClock(TForm1& form, const base::Clock& clock) {
    runner::TaskRunnerTesting::SetClock(*form.runner_, clock);
  }
  // The length of the minute by which "ReRun Interval [min]" sets Timer1 (the product's is
  // 60000 ms).
  static void SetTimerMinute(TForm1& form, int milliseconds) {
    form.timer_minute_ms_ = milliseconds;
  }
  // The worker that sends the window's notifications.
  static DeliveryWorker& Delivery(TForm1& form) { return *form.delivery_; }
  // A log-on for which `hook` returns true ends without a session and without an error, as a
  // client layer may; the product's client raises instead.
  static void SetNoSession(TForm1& form, std::function<bool(int64_t)> hook) {
    runner::TaskRunnerTesting::SetNoSession(*form.runner_, std::move(hook));
  }
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_FORM1_TESTING_H_
