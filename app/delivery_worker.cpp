/*
 * Passes notification work from the caller's thread to a single worker thread through a queue
 * guarded by mutex_. Enqueue and SendWaiting append a job and wake Loop, which takes jobs from the
 * front and has Do carry out each one with the lock released. The condition variable changed_
 * serves both directions: it tells the worker about new work or a stop, and tells WaitUntilIdle
 * that a job has ended.
 */
#include "app/delivery_worker.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "delivery/after_run.h"

namespace quarrymint::app {

DeliveryWorker::DeliveryWorker(std::string catalogue_path, LogLine log, LogLine warn)
    : catalogue_path_(std::move(catalogue_path)),
      log_(std::move(log)),
      warn_(std::move(warn)),
      thread_([this] { Loop(); }) {}

DeliveryWorker::~DeliveryWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  // Until the join returns the worker may still call log_ and warn_, so whatever they refer to
  // must outlive this object.
  thread_.join();
}

void DeliveryWorker::Enqueue(const journal::RunRecord& run) {
  if (run.id <= 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({false, run});
  }
  changed_.notify_all();
}

void DeliveryWorker::SendWaiting() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A round that has not started yet sends whatever waits by the time it starts.
    if (!jobs_.empty() && jobs_.back().send) return;
    jobs_.push_back({true, {}});
  }
  changed_.notify_all();
}

bool DeliveryWorker::Busy() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return working_ || !jobs_.empty();
}

bool DeliveryWorker::WaitUntilIdle(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return !working_ && jobs_.empty(); });
}

void DeliveryWorker::set_timeout(std::chrono::seconds timeout) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Do copies the value when it starts, so a change applies from the next job on.
  timeout_ = timeout;
}

void DeliveryWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    const Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock as the pop, so Busy never sees an empty queue while a job is in
    // hand.
    working_ = true;
    // Do locks mutex_ itself, so holding it here would deadlock; releasing it also lets callers
    // queue more work meanwhile.
    lock.unlock();
    Do(job);
    lock.lock();
    working_ = false;
    changed_.notify_all();
  }
}

void DeliveryWorker::Do(const Job& job) {
  std::chrono::seconds timeout;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeout_;
  }
  // Each line is handed on at once; once the window is closing, the round ends after the attempt
  // just logged and what is left waits in the outbox.
  const LogLine log = [this](const std::string& line) {
    log_(line);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) throw Stopping{};
  };
  try {
    const std::unique_ptr<delivery::Deliverer> deliverer =
        delivery::CatalogueDeliverer(catalogue_path_, protection_);
    deliverer->set_timeout(timeout);
    if (job.send) {
      deliverer->SendWaiting(log);
    } else {
      deliverer->Enqueue(job.run);
    }
  } catch (const Stopping&) {
  } catch (const std::bad_alloc&) {
    warn_("Notifications: the program ran out of memory");
  } catch (const std::exception& e) {
    warn_(std::string("Notifications: ") + e.what());
  }
}

}  // namespace quarrymint::app
