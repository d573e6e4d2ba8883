#ifndef QUARRYMINT_DELIVERY_OUTBOX_H_
#define QUARRYMINT_DELIVERY_OUTBOX_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "catalogue/password.h"
#include "delivery/mail.h"
#include "delivery/store.h"
#include "journal/journal.h"

namespace quarrymint::delivery {

// The journal row of run `run_id`, or nothing when the journal has no such row.
using RunLookup = std::function<std::optional<journal::RunRecord>(int64_t run_id)>;
// The TNS entry of task `task_id` as the catalogue holds it now; empty when unknown.
using TnsLookup = std::function<std::string(int64_t task_id)>;
// Takes one line of the log.
using LogLine = std::function<void(const std::string& line)>;

// What one SendWaiting did: messages delivered, messages that wait for another attempt, messages
// given up for good.
struct SendTally {
  int delivered = 0;
  int waiting = 0;
  int failed = 0;
};

// The outbox of one catalogue: puts the messages of a finished run into it and sends what waits,
// by mail or webhook, each message at most once and at most kMaxAttempts times. A message that
// cannot be sent keeps its error and waits for the next SendWaiting; sending never raises for it.
//
// `protection`, `clock` and whatever the lookups use must outlive the deliverer.
class Deliverer {
 public:
  Deliverer(std::string catalogue_path, catalogue::PasswordProtection& protection,
            RunLookup find_run, TnsLookup tns_of, const base::Clock& clock = base::DefaultClock());
  Deliverer(const Deliverer&) = delete;
  Deliverer& operator=(const Deliverer&) = delete;
  ~Deliverer();

  // Puts one message into the outbox for each rule that matches `run`; returns how many.
  // Raises catalogue::CatalogueError when the catalogue cannot be read or written.
  int Enqueue(const journal::RunRecord& run);

  // Sends every waiting message, oldest first, and hands one line per attempt to `log`: the
  // message, its run and task, the channel with the mail's addresses or the webhook's host, and
  // "delivered" or the error. No line holds a password or a webhook's path. Raises
  // catalogue::CatalogueError only when the outbox itself cannot be read or written.
  SendTally SendWaiting(const LogLine& log);

  // How long one message may take (kSendTimeout unless a test sets it).
  void set_timeout(std::chrono::seconds timeout) { timeout_ = timeout; }

  Store& store() { return store_; }

 private:
  // Sends message `entry` by `rule` about `run`; raises on any failure.
  void Send(const OutboxEntry& entry, const Rule& rule, const journal::RunRecord& run,
            std::optional<MailServer>& server);

  Store store_;
  RunLookup find_run_;
  TnsLookup tns_of_;
  const base::Clock& clock_;
  std::chrono::seconds timeout_ = kSendTimeout;
  std::string host_;
};

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_OUTBOX_H_
