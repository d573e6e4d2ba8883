#include "delivery/after_run.h"

#include <exception>
#include <new>

#include "catalogue/catalogue.h"

namespace quarrymint::delivery {

std::unique_ptr<Deliverer> CatalogueDeliverer(const std::string& catalogue_path,
                                              catalogue::PasswordProtection& protection) {
  // Each lookup opens its own short-lived connection: a message is sent between two of them, and
  // nothing is held on the file while it goes.
  RunLookup find_run = [catalogue_path](int64_t run_id) {
    journal::Journal journal(catalogue_path);
    return journal.Find(run_id);
  };
  TnsLookup tns_of = [catalogue_path, &protection](int64_t task_id) {
    catalogue::Catalogue catalogue(catalogue_path, protection);
    return catalogue.GetTNS(task_id);
  };
  return std::make_unique<Deliverer>(catalogue_path, protection, std::move(find_run),
                                     std::move(tns_of));
}

void DeliverAfterRun(const std::string& catalogue_path, catalogue::PasswordProtection& protection,
                     const journal::RunRecord& run, const LogLine& log, const LogLine& warn) {
  // The outbox names runs by their journal row; without one the catalogue is most likely locked
  // or read-only, and the next run sends what waits.
  if (run.id <= 0) return;
  try {
    const std::unique_ptr<Deliverer> deliverer = CatalogueDeliverer(catalogue_path, protection);
    deliverer->Enqueue(run);
    deliverer->SendWaiting(log);
  } catch (const std::bad_alloc&) {
    warn("Notifications: the program ran out of memory");
  } catch (const std::exception& e) {
    warn(std::string("Notifications: ") + e.what());
  }
}

}  // namespace quarrymint::delivery

namespace quarrymint::delivery {

bool QueueAfterRun(const std::string& catalogue_path, catalogue::PasswordProtection& protection,
                   const journal::RunRecord& run, const LogLine& warn) {
  // As DeliverAfterRun: without a journal row the next run sends what waits.
  if (run.id <= 0) return false;
  try {
    const std::unique_ptr<Deliverer> deliverer = CatalogueDeliverer(catalogue_path, protection);
    deliverer->Enqueue(run);
    return !deliverer->store().Waiting().empty();
  } catch (const std::bad_alloc&) {
    warn("Notifications: the program ran out of memory");
  } catch (const std::exception& e) {
    warn(std::string("Notifications: ") + e.what());
  }
  return false;
}

}  // namespace quarrymint::delivery
