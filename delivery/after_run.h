#ifndef QUARRYMINT_DELIVERY_AFTER_RUN_H_
#define QUARRYMINT_DELIVERY_AFTER_RUN_H_

// Delivery as the window and the command line use it: over the journal and the task catalogue of
// one catalogue file.

#include <memory>
#include <string>
#include <utility>

#include "catalogue/password.h"
#include "delivery/outbox.h"
#include "journal/journal.h"
#include "journal/run_observer.h"

namespace quarrymint::delivery {

// The outbox of the catalogue file at `catalogue_path`: runs are looked up in its journal, TNS
// entries in its task catalogue. `protection` must outlive the deliverer.
std::unique_ptr<Deliverer> CatalogueDeliverer(const std::string& catalogue_path,
                                              catalogue::PasswordProtection& protection);

// What the program does once run `run` has ended and its journal row is complete: puts the
// messages of the matching rules into the outbox, then sends everything that waits, one line per
// attempt to `log`. A run without a journal row (the catalogue could not be written, as the
// journal has already reported) is left alone. Never raises: a failure of the outbox itself goes
// to `warn` as one line ("Notifications: " and the reason), and the run stands as it is.
void DeliverAfterRun(const std::string& catalogue_path, catalogue::PasswordProtection& protection,
                     const journal::RunRecord& run, const LogLine& log, const LogLine& warn);

// DeliverAfterRun as a subscriber of the runner: each run that ends is delivered at once, on the
// runner's thread. `protection` must outlive it.
class DeliveryAfterRun : public journal::RunObserver {
 public:
  DeliveryAfterRun(std::string catalogue_path, catalogue::PasswordProtection& protection,
                   LogLine log, LogLine warn)
      : catalogue_path_(std::move(catalogue_path)),
        protection_(protection),
        log_(std::move(log)),
        warn_(std::move(warn)) {}
  void RunEnded(const journal::RunRecord& run) override {
    DeliverAfterRun(catalogue_path_, protection_, run, log_, warn_);
  }

 private:
  std::string catalogue_path_;
  catalogue::PasswordProtection& protection_;
  LogLine log_;
  LogLine warn_;
};

// The first half of DeliverAfterRun, for a program that leaves the sending to another process:
// puts the messages of the matching rules into the outbox, where they stay until sent, and tells
// whether any message waits there (this run's or an earlier one's). Never raises: a failure of the
// outbox itself goes to `warn` as one line ("Notifications: " and the reason), and gives false.
bool QueueAfterRun(const std::string& catalogue_path, catalogue::PasswordProtection& protection,
                   const journal::RunRecord& run, const LogLine& warn);

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_AFTER_RUN_H_
