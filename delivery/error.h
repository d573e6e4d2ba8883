#ifndef QUARRYMINT_DELIVERY_ERROR_H_
#define QUARRYMINT_DELIVERY_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::delivery {

// Raised by delivery: a value that cannot be a rule's or the mail server's (an address without
// "@", a URL of another scheme), a message that the server or the webhook did not take (curl's
// words or the answer's status). No message holds a password or a webhook's path.
class DeliveryError : public std::runtime_error {
 public:
  explicit DeliveryError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when the server itself could not be reached or would not talk: no connection, an unknown
// name, no answer in time, TLS or the log-on refused. Every other message to it would fail the
// same way for now.
class ServerUnreachableError : public DeliveryError {
 public:
  explicit ServerUnreachableError(const std::string& message) : DeliveryError(message) {}
};

// Raised when the answer to a message did not come (no reply in time, the connection lost) after
// the message had been sent, wholly or in part: the server may have taken it, and sending it
// again may deliver it twice.
class MaybeDeliveredError : public DeliveryError {
 public:
  explicit MaybeDeliveredError(const std::string& message) : DeliveryError(message) {}
};

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_ERROR_H_
