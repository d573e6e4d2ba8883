// deliver: sends the notifications that wait in the outbox, as a run or batch does after each run.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/detached_delivery.h"
#include "app/commands/command.h"
#include "delivery/after_run.h"

namespace quarrymint::app::commands {

int Deliver(const Invocation& invocation) {
  OpenExisting(invocation);
  const std::unique_ptr<delivery::Deliverer> deliverer =
      delivery::CatalogueDeliverer(invocation.catalogue, UserProtection());
  const delivery::SendTally tally = deliverer->SendWaiting(NotificationLine);
  // Started by a run that did not wait for it: its lines are the whole report.
  if (const char* detached = std::getenv(kDetachedDeliveryVariable);
      detached != nullptr && *detached != '\0') {
    return kExitDone;
  }
  Say("Delivered " + std::to_string(tally.delivered) + ", waiting " +
      std::to_string(tally.waiting) + ", failed " + std::to_string(tally.failed));
  // A message that could not go is a failure worth a scheduler's attention.
  return tally.waiting + tally.failed > 0 ? kExitFailed : kExitDone;
}

}  // namespace quarrymint::app::commands
