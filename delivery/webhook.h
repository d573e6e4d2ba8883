#ifndef QUARRYMINT_DELIVERY_WEBHOOK_H_
#define QUARRYMINT_DELIVERY_WEBHOOK_H_

#include <chrono>
#include <string>

#include "base/secret.h"
#include "delivery/mail.h"

namespace quarrymint::delivery {

// POSTs `json` as application/json to the http:// or https:// `url`, following no redirection
// and verifying certificates. An answer of status 200 to 299 is delivery; any other status, no
// answer within `timeout` or a failed connection raises DeliveryError, whose message names the
// URL's host only (a chat webhook's path is its secret).
void PostWebhook(const base::Secret& url, const std::string& json,
                 std::chrono::seconds timeout = kSendTimeout);

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_WEBHOOK_H_
