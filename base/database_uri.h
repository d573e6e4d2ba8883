#ifndef QUARRYMINT_BASE_DATABASE_URI_H_
#define QUARRYMINT_BASE_DATABASE_URI_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrymint::base {

// A database named by a URI, `scheme://host[:port]/dbname[?name=value&...]`, in the generic syntax
// that every engine with URIs shares; which schemes name which engine is the engines' business.
// Every part is percent-decoded. The login is never part of it.
struct DatabaseUri {
  // The scheme in lower case, without "://".
  std::string scheme;
  // A name or address; an IPv6 address without its brackets. Empty for the client's default.
  std::string host;
  // The port as typed (digits, 1 to 65535); empty for the engine's default.
  std::string port;
  std::string dbname;
  // The parameters in the order given, for the client.
  std::vector<std::pair<std::string, std::string>> parameters;
};

// Raised for a text that is meant as a database URI but cannot be used as one. The message names
// the fault and never repeats a login or a parameter's value.
class DatabaseUriError : public std::runtime_error {
 public:
  explicit DatabaseUriError(const std::string& message) : std::runtime_error(message) {}
};

// The scheme that `name` (blanks around it ignored) begins with, in lower case, when it begins
// like a URI: a letter, then letters, digits, "+", "-" or ".", then "://". nullopt for every other
// name (an Oracle TNS entry, "host:1521/service", "//host/service", a connect descriptor).
std::optional<std::string> UriScheme(std::string_view name);

// Raises DatabaseUriError when the URI `name` carries a login: "user@" or "user:password@" before
// the host (any "@" before the parameters), or a "user" or "password" parameter. A task logs on
// with its own user and password only. REQUIRES: UriScheme(name).
void RefuseLogin(std::string_view name);

// The parts of the database URI `name` (blanks around it ignored). Raises DatabaseUriError when it
// carries a login (see RefuseLogin), when its port is not a number from 1 to 65535, when the
// database name is missing, and for a malformed percent escape, host or parameter.
// REQUIRES: UriScheme(name).
DatabaseUri ParseDatabaseUri(std::string_view name);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_DATABASE_URI_H_
