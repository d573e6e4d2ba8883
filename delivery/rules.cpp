/*
 * Decides which rules a finished run triggers and takes apart the addresses and URLs that messages
 * go to. Store::Enqueue asks Matches for each rule of the run's task, stores the text from
 * OutcomeKey to recognise repeats, and asks InQuietHours whether a message is held. The Check and
 * Parse functions raise DeliveryError on bad input, while the URL readers never raise for a
 * malformed URL and return what they can find. Nothing here keeps state between calls.
 */
#include "delivery/rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "base/text.h"
#include "delivery/error.h"

namespace quarrymint::delivery {
namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// "@" passes here; ParseAddresses checks its number and place itself.
bool AddressCharacter(unsigned char c) {
  return c > 32 && c < 127 && c != '"' && c != '<' && c != '>' && c != ',' && c != '(' &&
         c != ')' && c != ';' && c != '\\' && c != '[' && c != ']';
}

// The scheme is checked first, so the later messages can only repeat one of the known schemes and
// nothing else of the URL. A URL without "://" gets an empty scheme, which matches none of them.
void CheckUrl(std::string_view url, std::initializer_list<std::string_view> schemes,
              const char* expected) {
  const size_t colon = url.find("://");
  const std::string scheme = colon == std::string_view::npos ? "" : Lower(url.substr(0, colon));
  const bool known =
      std::any_of(schemes.begin(), schemes.end(), [&](std::string_view s) { return scheme == s; });
  if (!known) {
    throw DeliveryError(std::string("the URL must start with ") + expected);
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127) {
      throw DeliveryError("the " + scheme + ":// URL holds a blank or a control character");
    }
  }
  if (UrlHost(url).empty()) throw DeliveryError("the " + scheme + ":// URL names no host");
}

}  // namespace

bool Matches(const Rule& rule, const journal::RunRecord& run, const journal::RunChanges* changes) {
  if (rule.task_id != 0 && rule.task_id != run.task_id) return false;
  const bool ok = run.outcome == journal::kOk;
  const bool failed = run.outcome == journal::kFailed || run.outcome == journal::kInterrupted;
  // A run without a row count is treated as one with 0 records.
  const int64_t rows = run.rows.value_or(0);
  // The test for rows > 0 is separate because min_rows is 0 by default and would let an empty
  // result through.
  if (rule.when == kWhenRows) return ok && rows > 0 && rows >= rule.min_rows;
  // There is no test for rows > 0 here: with min_rows 0, a result that has just become empty
  // counts as a change too.
  if (rule.when == kWhenChanged) {
    return ok && rows >= rule.min_rows && (changes == nullptr || changes->Changed());
  }
  if (rule.when == kWhenEmpty) return ok && rows == 0;
  if (rule.when == kWhenFailed) return failed;
  if (rule.when == kWhenAlways) return ok || failed;
  return false;
}

std::string OutcomeKey(const journal::RunRecord& run, const journal::RunChanges* changes) {
  if (run.outcome != journal::kOk) return run.outcome + ":" + run.message;
  // A result over the bound is keyed by its record count, like an untracked one. Otherwise 3
  // prints with digest 255 give "ok:3:00000000000000ff"; 16 digits and the end mark fit the
  // buffer.
  if (changes != nullptr && !changes->over_bound) {
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(changes->digest));
    return "ok:" + std::to_string(changes->prints) + ":" + digest;
  }
  return "ok:rows " + std::to_string(run.rows.value_or(0));
}

std::pair<int, int> ParseQuietHours(std::string_view text) {
  const size_t dash = text.find('-');
  auto hour = [](std::string_view part) {
    // At most two digits get through, so std::stoi can neither raise nor overflow.
    if (part.empty() || part.size() > 2 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return -1;
    }
    const int value = std::stoi(std::string(part));
    return value <= 23 ? value : -1;
  };
  // Only the first dash splits: "22-06" gives 22 and 6, while "6-22-1" leaves "22-1" as its second
  // hour and is refused.
  const int from = dash == std::string_view::npos ? -1 : hour(text.substr(0, dash));
  const int to = dash == std::string_view::npos ? -1 : hour(text.substr(dash + 1));
  if (from < 0 || to < 0) {
    throw DeliveryError("\"" + std::string(text) +
                        "\" is not FROM-TO, two whole hours from 0 to 23 (22-06)");
  }
  if (from == to) throw DeliveryError("the quiet hours begin and end at the same hour");
  return {from, to};
}

bool InQuietHours(const Rule& rule, base::TimePoint moment) {
  if (rule.quiet_from < 0 || rule.quiet_to < 0 || rule.quiet_from == rule.quiet_to) return false;
  const time_t seconds = std::chrono::system_clock::to_time_t(moment);
  tm local{};
  localtime_r(&seconds, &local);
  const int hour = local.tm_hour;
  // A span that passes midnight (22-06) holds from its start to the end of the day and from the
  // day's start to its end.
  if (rule.quiet_from < rule.quiet_to) return hour >= rule.quiet_from && hour < rule.quiet_to;
  // For 22-06, hour 23 passes the first test and hour 3 the second; hour 6 passes neither.
  return hour >= rule.quiet_from || hour < rule.quiet_to;
}

std::vector<std::string> ParseAddresses(std::string_view list) {
  std::vector<std::string> addresses;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    // For the last address comma is npos, and substr cuts the huge length down to the rest of the
    // list. A trailing comma leaves one more, empty entry, which is refused.
    const std::string address = base::Trim(list.substr(start, comma - start));
    if (address.empty()) throw DeliveryError("an address of the list is empty");
    const size_t at = address.find('@');
    if (at == std::string::npos) {
      throw DeliveryError("the address \"" + address + "\" has no @");
    }
    const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
      return AddressCharacter(static_cast<unsigned char>(c));
    });
    if (at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos ||
        !printable) {
      throw DeliveryError("\"" + address + "\" is not a mail address");
    }
    addresses.push_back(address);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return addresses;
}

void CheckWebhookUrl(std::string_view url) {
  CheckUrl(url, {"http", "https"}, "http:// or https://");
}

void CheckMailServerUrl(std::string_view url) {
  CheckUrl(url, {"smtp", "smtps"}, "smtp:// or smtps://");
}

std::string UrlHost(std::string_view url) {
  const size_t scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  // The path goes before the search for "@", so an "@" in a path or query is not taken for the end
  // of a password.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A user and password before the host end at its last "@".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return Lower(close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1));
  }
  return Lower(rest.substr(0, rest.find(':')));
}

std::string UrlHostAndPort(std::string_view url) {
  const size_t scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // The port follows the last ":" that is not inside an IPv6 address's brackets.
  const size_t colon = rest.rfind(':');
  const size_t bracket = rest.rfind(']');
  std::string port;
  // In "[::1]" the last colon lies before the bracket, so it starts no port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    port = std::string(rest.substr(colon + 1));
  }
  if (port.empty()) {
    static constexpr std::pair<std::string_view, std::string_view> kDefaultPorts[] = {
        {"http", "80"}, {"https", "443"}, {"smtp", "25"}, {"smtps", "465"}};
    const std::string scheme = Lower(
        scheme_end == std::string_view::npos ? std::string_view() : url.substr(0, scheme_end));
    for (const auto& [name, number] : kDefaultPorts) {
      if (scheme == name) port = number;
    }
  }
  const std::string host = UrlHost(url);
  // UrlHost drops the brackets, so a host with a colon gets them back before a port is added.
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? shown : shown + ":" + port;
}

// The result is a view into `url` and is valid only as long as the text behind it.
std::string_view UrlPath(std::string_view url) {
  const size_t scheme_end = url.find("://");
  const size_t start =
      url.find_first_of("/?#", scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  if (start == std::string_view::npos || url.size() - start <= 1) return {};
  return url.substr(start);
}

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = Lower(host);
  if (lower == "localhost" || lower == "::1") return true;
  if (lower.rfind("127.", 0) != 0) return false;
  // Four numbers, the first 127.
  int dots = 0;
  for (const char c : lower) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3 && lower.back() != '.';
}

}  // namespace quarrymint::delivery
