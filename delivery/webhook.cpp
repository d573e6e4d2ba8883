/*
 * Sends one JSON body to a webhook in a single curl transfer and turns the outcome into a plain
 * return or an exception. The URL is checked first, then the handle is set up and the transfer
 * run; the HTTP status is looked at only when the transfer itself succeeded. Error texts are built
 * around the host, with the full URL and its path redacted.
 */
#include "delivery/webhook.h"

#include "delivery/detail/curl.h"
#include "delivery/error.h"
#include "delivery/message.h"
#include "delivery/rules.h"

#ifndef QUARRYMINT_VERSION
#define QUARRYMINT_VERSION "0"
#endif

namespace quarrymint::delivery {
namespace {

// The answer's body is not needed; curl would otherwise write it to standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

void PostWebhook(const base::Secret& url, const std::string& json, std::chrono::seconds timeout) {
  CheckWebhookUrl(url.view());
  const std::string host = UrlHost(url.view());
  detail::Easy easy;
  easy.Set(CURLOPT_URL, url, "CURLOPT_URL");
  easy.Set(CURLOPT_PROTOCOLS_STR, std::string("http,https"), "CURLOPT_PROTOCOLS_STR");
  // A 3xx answer is therefore final and fails the status test at the end.
  easy.Set(CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION");
  // Chat services ask callers to name themselves.
  easy.Set(CURLOPT_USERAGENT, std::string("quarrymint/") + QUARRYMINT_VERSION, "CURLOPT_USERAGENT");
  easy.Set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
  easy.Set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
  easy.Set(CURLOPT_TIMEOUT, static_cast<long>(timeout.count()), "CURLOPT_TIMEOUT");
  easy.Set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()), "CURLOPT_CONNECTTIMEOUT");
  // Set before the body is copied: without a size curl would measure the text with strlen and stop
  // at a NUL byte.
  easy.Set(CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()), "CURLOPT_POSTFIELDSIZE");
  easy.Set(CURLOPT_COPYPOSTFIELDS, json, "CURLOPT_COPYPOSTFIELDS");
  detail::Slist headers;
  headers.Append("Content-Type: application/json");
  // curl keeps only the pointer, so the list must live until Perform has returned.
  easy.Set(CURLOPT_HTTPHEADER, static_cast<void*>(headers.get()), "CURLOPT_HTTPHEADER");
  easy.Set(CURLOPT_WRITEFUNCTION, &Discard, "CURLOPT_WRITEFUNCTION");

  const std::string_view path = UrlPath(url.view());
  const std::string failure = easy.Perform();
  if (!failure.empty()) {
    const std::string message =
        Redact("Unable to post to " + host + ": " + failure, {url.view(), path});
    // Tested first, so a message that may have arrived is reported as such even if the next test
    // would hold too.
    if (easy.LostAfterSending()) throw MaybeDeliveredError(message);
    if (easy.ServerUnreachable()) throw ServerUnreachableError(message);
    throw DeliveryError(message);
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    throw DeliveryError(host + " answered the post with HTTP status " + std::to_string(status));
  }
}

}  // namespace quarrymint::delivery
