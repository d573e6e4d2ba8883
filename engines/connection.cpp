#include "engines/connection.h"

#include "base/database_uri.h"
#include "engines/mariadb/mariadb_connection.h"
#include "engines/oracle/oracle_connection.h"
#include "engines/postgresql/postgresql_connection.h"

namespace quarrymint::engines {

std::unique_ptr<Connection> ConnectionFor(const std::string& database) {
  if (!base::IsDatabaseUri(database)) return std::make_unique<oracle::OracleConnection>();
  if (base::EngineOfDatabaseUri(database) == base::UriEngine::kMysql) {
    return std::make_unique<mariadb::MariadbConnection>();
  }
  return std::make_unique<postgresql::PostgresqlConnection>();
}

}  // namespace quarrymint::engines
