#ifndef QUARRYMINT_CATALOGUE_DETAIL_FREE_STATEMENTS_H_
#define QUARRYMINT_CATALOGUE_DETAIL_FREE_STATEMENTS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace quarrymint::catalogue::detail {

// The catalogue's general reads with a statement of the caller's own, for the catalogue's tests:
// the program itself reaches the file through the catalogue's named operations only. Same
// contracts as Catalogue's private ReadInteger and ReadRows.
class FreeStatements {
 public:
  static int64_t ReadInteger(Catalogue& catalogue, const std::string& statement,
                             std::span<const IntegerParameter> parameters) {
    return catalogue.ReadInteger(statement, parameters);
  }
  static void ReadRows(Catalogue& catalogue, const std::string& statement,
                       std::span<const IntegerParameter> parameters,
                       const std::function<void(const std::vector<std::string>&)>& row) {
    catalogue.ReadRows(statement, parameters, row);
  }
};

}  // namespace quarrymint::catalogue::detail

#endif  // QUARRYMINT_CATALOGUE_DETAIL_FREE_STATEMENTS_H_
