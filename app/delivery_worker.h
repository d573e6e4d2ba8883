#ifndef QUARRYMINT_APP_DELIVERY_WORKER_H_
#define QUARRYMINT_APP_DELIVERY_WORKER_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "catalogue/key_file_protection.h"
#include "delivery/mail.h"
#include "journal/journal.h"

namespace quarrymint::app {

// The window's notifications, on a thread of their own, so that a mail server or webhook that
// does not answer never holds up a run, a batch or a click. Plain C++: the window hands it the
// runs that end and asks for a round of sending; the lines it logs come back through `log` and
// `warn`, called on the worker's thread.
//
// Work is done in order: each ended run's messages go into the outbox (Enqueue), and a round
// (SendWaiting) sends everything that waits, as `quarrymint deliver` does. Rounds asked for while
// one waits to start are one round, so a server that did not answer in a round is not tried again
// for the runs of the same batch. A failure of the outbox itself goes to `warn` as
// "Notifications: " and the reason.
//
// The worker reads the catalogue file `catalogue_path` through connections of its own and seals
// nothing; it opens the sealed passwords with the running user's key file.
class DeliveryWorker {
 public:
  using LogLine = std::function<void(const std::string& line)>;

  DeliveryWorker(std::string catalogue_path, LogLine log, LogLine warn);
  DeliveryWorker(const DeliveryWorker&) = delete;
  DeliveryWorker& operator=(const DeliveryWorker&) = delete;
  // Lets the attempt under way end (at most one message's timeout), leaves everything else
  // waiting in the outbox for the next program, and joins the thread.
  ~DeliveryWorker();

  // Puts the messages of run `run` into the outbox, after what was asked before. A run without a
  // journal row (id 0) is left alone, as the journal has already reported.
  void Enqueue(const journal::RunRecord& run);
  // Asks for a round of sending once what was asked before is done.
  void SendWaiting();
  // True while something is asked for or under way.
  bool Busy() const;
  // Waits until nothing is asked for or under way, at most `limit`; returns !Busy().
  bool WaitUntilIdle(std::chrono::milliseconds limit) const;

  // How long one message may take (delivery::kSendTimeout unless a test sets it).
  void set_timeout(std::chrono::seconds timeout);

 private:
  struct Job {
    bool send = false;  // a round of sending; otherwise Enqueue of `run`
    journal::RunRecord run;
  };
  // Thrown out of a round by the log when the worker is told to stop.
  struct Stopping {};

  void Loop();
  void Do(const Job& job);

  const std::string catalogue_path_;
  const LogLine log_;
  const LogLine warn_;
  // Used on the worker's thread only.
  catalogue::KeyFileProtection protection_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool working_ = false;
  bool stopping_ = false;
  std::chrono::seconds timeout_ = delivery::kSendTimeout;
  // Last, so that it starts once everything above is ready.
  std::thread thread_;
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_DELIVERY_WORKER_H_
