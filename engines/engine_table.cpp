/*
 * Keeps one row per database client and answers from the rows which client a database name
 * selects, which port applies, and whether a name is acceptable before log-on. EngineFor reads the
 * scheme and scans the rows; CheckDatabaseName and PortOrDefault both go through it, and its error
 * for an unknown scheme lists what KnownSchemes gathers from the same rows.
 */
#include "engines/engine_table.h"

#include <optional>

#include "engines/error.h"
#include "engines/mariadb/mariadb_connection.h"
#include "engines/oracle/oracle_connection.h"
#include "engines/postgresql/postgresql_connection.h"

namespace quarrymint::engines {
namespace {

// The `make` field needs a function returning unique_ptr<Connection>; std::make_unique<Kind>
// returns unique_ptr<Kind>, so its address would not fit.
template <typename Kind>
std::unique_ptr<Connection> Make() {
  return std::make_unique<Kind>();
}

}  // namespace

const std::vector<Engine>& Engines() {
  // Built once, on the first call, and constant afterwards, so references to rows can be handed
  // out. Oracle has to stay first because EngineFor takes front() for names without a scheme.
  static const std::vector<Engine> kEngines = {
      {"Oracle", {"tcp", "tcps"}, false, "", nullptr, Make<oracle::OracleConnection>},
      {"PostgreSQL",
       {"postgresql", "postgres"},
       true,
       "5432",
       postgresql::CheckUriParameters,
       Make<postgresql::PostgresqlConnection>},
      {"MariaDB/MySQL",
       {"mysql", "mariadb"},
       true,
       "3306",
       mariadb::CheckUriParameters,
       Make<mariadb::MariadbConnection>},
  };
  return kEngines;
}

std::string KnownSchemes() {
  std::string text;
  for (const Engine& engine : Engines()) {
    if (!text.empty()) text += ", ";
    for (size_t i = 0; i < engine.schemes.size(); ++i) {
      if (i > 0) text += " or ";
      text += std::string(engine.schemes[i]) + "://";
    }
    text += engine.uri_syntax ? " (" + std::string(engine.shown_name) + ")"
                              : " (an " + std::string(engine.shown_name) + " Easy Connect string)";
  }
  return text;
}

const Engine& EngineFor(const std::string& database) {
  const std::optional<std::string> scheme = base::UriScheme(database);
  if (!scheme) return Engines().front();
  for (const Engine& engine : Engines()) {
    for (const std::string_view known : engine.schemes) {
      if (known == *scheme) return engine;
    }
  }
  throw EngineError("The database name begins with \"" + *scheme +
                    "://\", a scheme that no engine here knows; the known ones are " +
                    KnownSchemes() + ", and a name without a scheme is an Oracle TNS entry");
}

void CheckDatabaseName(const std::string& database) {
  const Engine& engine = EngineFor(database);
  if (!engine.uri_syntax || !base::UriScheme(database)) return;
  const base::DatabaseUri uri = base::ParseDatabaseUri(database);
  if (engine.check_parameters != nullptr) engine.check_parameters(uri);
}

std::string PortOrDefault(const base::DatabaseUri& uri) {
  if (!uri.port.empty()) return uri.port;
  return std::string(EngineFor(uri.scheme + "://").default_port);
}

}  // namespace quarrymint::engines
