/*
 * Cuts a database URI into decoded parts, working on views over one trimmed copy of the text.
 * ParseDatabaseUri takes the scheme from UriScheme, has RefuseLogin look over the whole text, then
 * cuts host, port, database name and parameters from left to right. Delimiters are searched in the
 * raw text and each piece is decoded after its cut, so an escaped "/" or "&" stays part of a name
 * or value. Faults are raised as DatabaseUriError, while UriScheme answers nullopt for a name that
 * is no URI.
 */
#include "base/database_uri.h"

#include "base/text.h"

namespace quarrymint::base {
namespace {

// Bytes outside A to Z pass unchanged whatever the locale, and the length stays the same, which
// ParseDatabaseUri relies on to skip the scheme.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Gives -1 for a character that is no hex digit; Decoded() tests for it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `part` with its "%XX" escapes decoded; `what` names the part in the error.
std::string Decoded(std::string_view part, const char* what) {
  std::string out;
  out.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out += part[i];
      continue;
    }
    // Both digits must lie inside `part`: in "a%4" the "%" is at 1 and 1 + 2 is not below the size
    // 3, so high is -1. A bad first digit makes low -1 too, so one test covers both.
    const int high = i + 2 < part.size() ? HexValue(part[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(part[i + 2]) : -1;
    if (low < 0) {
      throw DatabaseUriError(std::string("The database URI has a malformed percent escape in ") +
                             what);
    }
    // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not scanned again, so "%2540" becomes
    // "%40".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> UriScheme(std::string_view name) {
  const std::string trimmed = Trim(name);
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (trimmed.empty() || !letter(trimmed[0])) return std::nullopt;
  size_t end = 1;
  while (end < trimmed.size() &&
         (letter(trimmed[end]) || (trimmed[end] >= '0' && trimmed[end] <= '9') ||
          trimmed[end] == '+' || trimmed[end] == '-' || trimmed[end] == '.')) {
    ++end;
  }
  // A tail shorter than three characters compares unequal. "host:1521/service" stops at its colon,
  // where ":15" is not "://".
  if (trimmed.compare(end, 3, "://") != 0) return std::nullopt;
  return LowerAscii(trimmed.substr(0, end));
}

void RefuseLogin(std::string_view name) {
  const std::string text = Trim(name);
  std::string_view rest = text;
  if (const size_t separator = rest.find("://"); separator != std::string_view::npos) {
    rest.remove_prefix(separator + 3);
  }
  // A login stands before an "@". Any "@" before the parameters counts, so that a password that
  // holds a "/" is refused too, never taken for the path; an "@" in a name is written "%40".
  const size_t query_start = rest.find('?');
  const std::string_view before_query = rest.substr(0, query_start);
  // The last "@" is taken, so a password that holds one still lies wholly before it. In
  // "u:p/w@host/x" it is at 5, and the colon in "u:p/w" selects the password message. Both
  // messages leave the login itself out.
  const size_t at = before_query.rfind('@');
  if (at != std::string_view::npos) {
    if (before_query.substr(0, at).find(':') != std::string_view::npos) {
      throw DatabaseUriError(
          "The database URI carries a password (user:password@): a task logs on with its own DB "
          "User and DB Password, so remove the login from the URI and store the password as the "
          "task's password");
    }
    throw DatabaseUriError(
        "The database URI carries a user (user@): a task logs on with its own DB User and DB "
        "Password, so remove the login from the URI");
  }
  if (query_start == std::string_view::npos) return;
  std::string_view query = rest.substr(query_start + 1);
  // Without a "#" find gives npos, and substr then keeps the whole query.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    // Skipped here because ParseDatabaseUri reports a parameter without "=" itself.
    if (equals == std::string_view::npos) continue;
    // A name whose escapes are malformed is left for the parse to report.
    std::string key;
    try {
      // The name is decoded and lowered before the comparison, so "%75ser" and "USER" are both
      // refused as "user".
      key = LowerAscii(Decoded(pair.substr(0, equals), "a parameter's name"));
    } catch (const DatabaseUriError&) {
      continue;
    }
    if (key == "password" || key == "user") {
      throw DatabaseUriError("The database URI carries a \"" + key +
                             "\" parameter: a task logs on with its own DB User and DB "
                             "Password, so remove it from the URI");
    }
  }
}

DatabaseUri ParseDatabaseUri(std::string_view name) {
  const std::string text = Trim(name);
  DatabaseUri uri;
  const std::optional<std::string> scheme = UriScheme(text);
  if (!scheme) throw DatabaseUriError("The database name is not a URI (scheme://host/dbname)");
  uri.scheme = *scheme;
  // Runs before the cuts below, so that "u:pw@h" is reported as a login and not as a bad port
  // "pw@h".
  RefuseLogin(text);
  std::string_view rest = text;
  rest.remove_prefix(scheme->size() + 3);

  // The delimiter stays at the front of `rest`, where the path and query steps below test for it.
  const size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string_view host_port = authority;
  // An IPv6 address holds colons itself, so it is cut at its bracket before a port is looked for:
  // "[::1]:5432" gives the host "::1" and leaves ":5432".
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) {
      throw DatabaseUriError("The database URI has an IPv6 address without its closing \"]\"");
    }
    uri.host = Decoded(host_port.substr(1, close - 1), "the host");
    host_port.remove_prefix(close + 1);
    if (!host_port.empty() && host_port.front() != ':') {
      throw DatabaseUriError("The database URI has text after its IPv6 address");
    }
  } else {
    // The first colon ends the host. A second one falls into the port and fails the digit test.
    const size_t colon = host_port.find(':');
    uri.host = Decoded(host_port.substr(0, colon), "the host");
    host_port = colon == std::string_view::npos ? std::string_view() : host_port.substr(colon);
  }
  if (!host_port.empty()) {
    const std::string_view port = host_port.substr(1);
    long value = 0;
    // Five digits at most keep the value within 99999, so the sum cannot overflow. A colon with
    // nothing after it is refused, and "00080" passes as 80 but is stored as typed.
    bool digits = !port.empty() && port.size() <= 5;
    for (const char c : port) {
      if (c < '0' || c > '9') digits = false;
      if (digits) value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
      throw DatabaseUriError("The database URI's port is not a number from 1 to 65535");
    }
    uri.port = std::string(port);
  }

  if (rest.empty() || rest.front() != '/') {
    throw DatabaseUriError("The database URI names no database: add \"/dbname\" after the host");
  }
  rest.remove_prefix(1);
  const size_t path_end = rest.find_first_of("?#");
  // Further slashes belong to the name: "/a/b" names the database "a/b".
  uri.dbname = Decoded(rest.substr(0, path_end), "the database name");
  if (uri.dbname.empty()) {
    throw DatabaseUriError("The database URI names no database: add \"/dbname\" after the host");
  }
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  if (!rest.empty() && rest.front() == '#') {
    throw DatabaseUriError("The database URI has a fragment (\"#...\"), which names nothing here");
  }
  if (!rest.empty()) {
    std::string_view query = rest.substr(1);
    if (query.find('#') != std::string_view::npos) {
      throw DatabaseUriError(
          "The database URI has a fragment (\"#...\"), which names nothing here");
    }
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      // Tolerates doubled or trailing separators, as in "a=1&&b=2&".
      if (pair.empty()) continue;
      const size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        throw DatabaseUriError("The database URI has a parameter without \"name=value\"");
      }
      // The split is at the first "=", so "a=b=c" gives "a" the value "b=c". Repeated names are
      // all kept.
      std::string key = Decoded(pair.substr(0, equals), "a parameter's name");
      uri.parameters.emplace_back(std::move(key),
                                  Decoded(pair.substr(equals + 1), "a parameter's value"));
    }
  }
  return uri;
}

}  // namespace quarrymint::base
