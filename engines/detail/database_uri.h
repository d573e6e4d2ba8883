#ifndef QUARRYMINT_ENGINES_DETAIL_DATABASE_URI_H_
#define QUARRYMINT_ENGINES_DETAIL_DATABASE_URI_H_

#include <string>

#include "base/database_uri.h"

namespace quarrymint::engines::detail {

// `database` read as a URI of `engine`, checked again at log-on (a URI stored by other means than
// the window or `add` may carry a login). Raises EngineError with the reason.
base::DatabaseUri UriForLogOn(const std::string& database, base::UriEngine engine);

}  // namespace quarrymint::engines::detail

#endif  // QUARRYMINT_ENGINES_DETAIL_DATABASE_URI_H_
