#ifndef QUARRYMINT_APP_DETACHED_DELIVERY_H_
#define QUARRYMINT_APP_DETACHED_DELIVERY_H_

#include <string>

namespace quarrymint::app {

// Set in the environment of the `deliver` that StartDetachedDelivery starts: that process prints
// no summary line and always ends with status 0, as nobody waits for it.
inline constexpr char kDetachedDeliveryVariable[] = "QUARRYMINT_DETACHED_DELIVERY";

// Starts this program's `deliver` for the catalogue file `catalogue` in a process of its own that
// is nobody's child (init adopts it) and in a session of its own, so that the caller can exit or
// go on at once while the messages of the outbox go out. The new process keeps the caller's
// working folder, environment, standard output and standard error (its lines go where the
// caller's go), reads no standard input, holds no other descriptor of the caller's and blocks no
// signal; `quiet` passes --quiet on. Returns once the process is started: an empty text, or why it
// could not be started. A message it does not send stays in the outbox for the next `deliver`.
std::string StartDetachedDelivery(const std::string& catalogue, bool quiet);

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_DETACHED_DELIVERY_H_
