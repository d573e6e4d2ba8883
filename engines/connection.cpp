/*
 * Looks up the engine for a database name and makes its connection.
 */
#include "engines/connection.h"

#include "engines/engine_table.h"

namespace quarrymint::engines {

std::unique_ptr<Connection> ConnectionFor(const std::string& database) {
  return EngineFor(database).make();
}

}  // namespace quarrymint::engines
