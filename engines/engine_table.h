#ifndef QUARRYMINT_ENGINES_ENGINE_TABLE_H_
#define QUARRYMINT_ENGINES_ENGINE_TABLE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/database_uri.h"
#include "engines/connection.h"

namespace quarrymint::engines {

// One database client that tasks can name: a row of the table of engines. A new engine is its own
// folder and one row in Engines().
struct Engine {
  // What the help and the messages call it: "Oracle", "PostgreSQL", "MariaDB/MySQL".
  std::string_view shown_name;
  // The schemes (lower case, without "://") of the database names that choose it, the usual one
  // first.
  std::vector<std::string_view> schemes;
  // True when its names are URIs of base::ParseDatabaseUri's syntax; false when a name with one of
  // its schemes goes to the client as typed (Oracle's Easy Connect strings, "tcps://host/service").
  bool uri_syntax = false;
  // The port a URI without one logs on to; empty when the client alone decides it.
  std::string_view default_port;
  // Throws EngineError with the log-on's own message when a parameter of `uri` is not one the
  // engine takes; nullptr for an engine without URIs.
  void (*check_parameters)(const base::DatabaseUri& uri) = nullptr;
  // A new connection, not yet logged on.
  std::unique_ptr<Connection> (*make)() = nullptr;
};

// The table of engines, Oracle first: it is also the engine of every database name without a
// scheme (a TNS entry, "host:1521/service", a connect descriptor).
const std::vector<Engine>& Engines();

// The engine that `database` names: the one with its scheme (base::UriScheme), Oracle for a name
// without one. Throws EngineError naming the known schemes for a scheme that no engine has.
const Engine& EngineFor(const std::string& database);

// The schemes of every engine for messages and help: "postgresql:// or postgres:// (PostgreSQL),
// mysql:// or mariadb:// (MariaDB/MySQL), tcp:// or tcps:// (an Oracle Easy Connect string)".
std::string KnownSchemes();

// Checks `database` as the log-on reads it, without connecting: its scheme (EngineError, see
// EngineFor), then for a URI its syntax and login (base::DatabaseUriError, see
// base::ParseDatabaseUri), then its parameters (EngineError with the log-on's message). A name
// without a scheme is not checked: only the Oracle client knows its TNS entries.
void CheckDatabaseName(const std::string& database);

// `uri`'s port, or its engine's default port when it gives none. REQUIRES: a scheme of Engines().
std::string PortOrDefault(const base::DatabaseUri& uri);

}  // namespace quarrymint::engines

#endif  // QUARRYMINT_ENGINES_ENGINE_TABLE_H_
