#ifndef QUARRYMINT_DELIVERY_DETAIL_CURL_H_
#define QUARRYMINT_DELIVERY_DETAIL_CURL_H_

// Owners of libcurl's handles. Every handle of curl the delivery code makes is held by one of
// these; curl_easy_cleanup, curl_mime_free and curl_slist_free_all appear nowhere else.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/secret.h"

namespace quarrymint::delivery::detail {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A list of texts for curl (recipients, header lines). Empty holds no list.
class Slist {
 public:
  // Appends `text`. Throws DeliveryError when curl cannot take it.
  void Append(const std::string& text);
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistFree> list_;
};

// One easy handle with its error buffer, which lives as long as the handle. curl's global state
// is set up once per process before the first handle.
class Easy {
 public:
  Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* get() const { return handle_.get(); }

  // Sets an option; throws DeliveryError naming it when curl refuses it.
  void Set(CURLoption option, long value, const char* name);
  void Set(CURLoption option, const std::string& value, const char* name);
  // A secret option (a password, a URL whose path is a secret), handed over from its locked
  // memory. curl keeps a copy of its own until the handle goes.
  void Set(CURLoption option, const base::Secret& value, const char* name);
  void Set(CURLoption option, void* value, const char* name);
  void Set(CURLoption option, curl_write_callback value, const char* name);

  // Runs the transfer. Returns an empty text when it succeeded, else curl's words (the error
  // buffer when it holds some, else curl's text for the code).
  std::string Perform();
  // Whether the last Perform failed for want of the server itself (see ServerUnreachableError)
  // rather than over the one transfer.
  bool ServerUnreachable() const;
  // Whether the last Perform failed over the server's certificate or the certificate authority
  // that should vouch for it.
  bool CertificateRefused() const;
  // Whether the last Perform ended for want of an answer (a timeout or a lost connection) after
  // some of the message had been sent: the server may have taken it.
  bool LostAfterSending() const;

 private:
  std::unique_ptr<CURL, EasyCleanup> handle_;
  char error_[CURL_ERROR_SIZE] = {};
  CURLcode last_ = CURLE_OK;
};

}  // namespace quarrymint::delivery::detail

#endif  // QUARRYMINT_DELIVERY_DETAIL_CURL_H_
