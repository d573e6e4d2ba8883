#include "delivery/detail/curl.h"

#include <mutex>

#include "delivery/error.h"

namespace quarrymint::delivery::detail {
namespace {

// curl_global_init is not safe to call from two threads at once; the first handle of the process
// calls it, once. curl_global_cleanup is never called: the process ends with curl's state.
void GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw DeliveryError(std::string("Unable to start libcurl: ") + curl_easy_strerror(result));
  }
}

}  // namespace

void Slist::Append(const std::string& text) {
  curl_slist* longer = curl_slist_append(list_.get(), text.c_str());
  if (longer == nullptr) throw DeliveryError("Unable to build a list for libcurl: out of memory");
  // On success the returned pointer is the list's head, which the owner already holds unless the
  // list was empty.
  if (list_ == nullptr) list_.reset(longer);
}

Easy::Easy() {
  GlobalInit();
  handle_.reset(curl_easy_init());
  if (handle_ == nullptr) throw DeliveryError("Unable to start a libcurl transfer");
  Set(CURLOPT_ERRORBUFFER, static_cast<void*>(error_), "CURLOPT_ERRORBUFFER");
  // No signals: a timeout must not reach the program as SIGALRM, and the program's threads are
  // its own.
  Set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
}

void Easy::Set(CURLoption option, long value, const char* name) {
  const CURLcode code = curl_easy_setopt(handle_.get(), option, value);
  if (code != CURLE_OK) {
    throw DeliveryError(std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code));
  }
}

void Easy::Set(CURLoption option, const std::string& value, const char* name) {
  const CURLcode code = curl_easy_setopt(handle_.get(), option, value.c_str());
  if (code != CURLE_OK) {
    throw DeliveryError(std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code));
  }
}

void Easy::Set(CURLoption option, const base::Secret& value, const char* name) {
  const CURLcode code = curl_easy_setopt(handle_.get(), option, value.c_str());
  if (code != CURLE_OK) {
    throw DeliveryError(std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code));
  }
}

void Easy::Set(CURLoption option, void* value, const char* name) {
  const CURLcode code = curl_easy_setopt(handle_.get(), option, value);
  if (code != CURLE_OK) {
    throw DeliveryError(std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code));
  }
}

void Easy::Set(CURLoption option, curl_write_callback value, const char* name) {
  const CURLcode code = curl_easy_setopt(handle_.get(), option, value);
  if (code != CURLE_OK) {
    throw DeliveryError(std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code));
  }
}

std::string Easy::Perform() {
  error_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_.get());
  last_ = code;
  if (code == CURLE_OK) return {};
  std::string words = error_[0] != '\0' ? error_ : curl_easy_strerror(code);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
  return words;
}

bool Easy::CertificateRefused() const {
  return last_ == CURLE_PEER_FAILED_VERIFICATION || last_ == CURLE_SSL_CACERT_BADFILE;
}

bool Easy::LostAfterSending() const {
  if (last_ != CURLE_OPERATION_TIMEDOUT && last_ != CURLE_RECV_ERROR &&
      last_ != CURLE_GOT_NOTHING && last_ != CURLE_SEND_ERROR) {
    return false;
  }
  // The body of a mail counts as uploaded; an HTTP request as its request's size.
  curl_off_t sent = 0;
  long request = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(handle_.get(), CURLINFO_REQUEST_SIZE, &request);
  return sent > 0 || request > 0;
}

bool Easy::ServerUnreachable() const {
  switch (last_) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

}  // namespace quarrymint::delivery::detail
