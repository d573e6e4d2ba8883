#include "engines/connection.h"

#include "engines/oracle/oracle_connection.h"

namespace quarrymint::engines {

std::unique_ptr<Connection> ConnectionFor(const std::string& /*database*/) {
  return std::make_unique<oracle::OracleConnection>();
}

}  // namespace quarrymint::engines
