#ifndef QUARRYMINT_BASE_DATABASE_URI_H_
#define QUARRYMINT_BASE_DATABASE_URI_H_

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrymint::base {

// The database servers a URI can name.
enum class UriEngine { kPostgresql, kMysql };

// A task's database given as a URI: `postgresql://host[:port]/dbname[?name=value&...]` or
// `mysql://host[:port]/dbname[?...]`. Every part is percent-decoded. The login is never part of it.
struct DatabaseUri {
  UriEngine engine = UriEngine::kPostgresql;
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

// True when `name` (blanks around it ignored) begins with "postgresql://" or "mysql://", the scheme
// in any letter case: a database URI. Every other name is an Oracle TNS entry or connect string.
bool IsDatabaseUri(std::string_view name);

// The engine a database URI names. REQUIRES: IsDatabaseUri(name).
UriEngine EngineOfDatabaseUri(std::string_view name);

// The parts of the database URI `name` (blanks around it ignored). Raises DatabaseUriError when it
// carries a login ("user@" or "user:password@" before the host, or a "user" or "password"
// parameter: a task logs on with its own user and password only), when its port is not a number
// from 1 to 65535, when the database name is missing, and for a malformed percent escape, host or
// parameter. REQUIRES: IsDatabaseUri(name).
DatabaseUri ParseDatabaseUri(std::string_view name);

// The engine's port when a URI gives none: 5432 for PostgreSQL, 3306 for MySQL and MariaDB.
std::string DefaultPort(UriEngine engine);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_DATABASE_URI_H_
