#ifndef QUARRYMINT_DELIVERY_AFTER_RUN_H_
#define QUARRYMINT_DELIVERY_AFTER_RUN_H_

// Delivery as the window and the command line use it: over the journal and the task catalogue of
// one catalogue file.

#include <memory>
#include <string>

#include "catalogue/password.h"
#include "delivery/outbox.h"
#include "journal/journal.h"

namespace quarrymint::delivery {

// The outbox of the catalogue file at `catalogue_path`: runs are looked up in its journal, TNS
// entries in its task catalogue. `protection` must outlive the deliverer.
std::unique_ptr<Deliverer> CatalogueDeliverer(const std::string& catalogue_path,
                                              catalogue::PasswordProtection& protection);

// What the program does once run `run` has ended and its journal row is complete: puts the
// messages of the matching rules into the outbox (unless the run has no journal row, which the
// log then says), then sends everything that waits, one log line per attempt. Never raises: a
// failure of the outbox itself becomes one log line
// ("Notifications: " and the reason), and the run stands as it is.
void DeliverAfterRun(const std::string& catalogue_path, catalogue::PasswordProtection& protection,
                     const journal::RunRecord& run, const LogLine& log);

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_AFTER_RUN_H_
