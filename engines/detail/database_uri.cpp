/*
 * Checks a database name, then parses it, turning a DatabaseUriError from either step into an
 * EngineError with the same message.
 */
#include "engines/detail/database_uri.h"

#include "engines/engine_table.h"
#include "engines/error.h"

namespace quarrymint::engines::detail {

base::DatabaseUri UriForLogOn(const std::string& database) {
  try {
    CheckDatabaseName(database);
    return base::ParseDatabaseUri(database);
  } catch (const base::DatabaseUriError& e) {
    throw EngineError(e.what());
  }
}

}  // namespace quarrymint::engines::detail
