#ifndef QUARRYMINT_ENGINES_DETAIL_DATABASE_URI_H_
#define QUARRYMINT_ENGINES_DETAIL_DATABASE_URI_H_

#include <string>

#include "base/database_uri.h"

namespace quarrymint::engines::detail {

// `database` read as a URI for the log-on, checked again there (a URI stored by other means than
// the window or `add` may carry a login): the checks of CheckDatabaseName (engine_table.h), every
// failure raised as EngineError with its message.
base::DatabaseUri UriForLogOn(const std::string& database);

}  // namespace quarrymint::engines::detail

#endif  // QUARRYMINT_ENGINES_DETAIL_DATABASE_URI_H_
