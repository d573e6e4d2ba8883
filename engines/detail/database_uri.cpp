#include "engines/detail/database_uri.h"

#include "engines/error.h"

namespace quarrymint::engines::detail {

base::DatabaseUri UriForLogOn(const std::string& database, base::UriEngine engine) {
  base::DatabaseUri uri;
  try {
    uri = base::ParseDatabaseUri(database);
  } catch (const base::DatabaseUriError& e) {
    throw EngineError(e.what());
  }
  if (uri.engine != engine) {
    throw EngineError(std::string("The database name is not a ") +
                      (engine == base::UriEngine::kPostgresql ? "postgresql://" : "mysql://") +
                      " URI");
  }
  return uri;
}

}  // namespace quarrymint::engines::detail
