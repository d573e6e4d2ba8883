#ifndef QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_CONNECTION_H_
#define QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_CONNECTION_H_

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "base/database_uri.h"
#include "engines/connection.h"

namespace quarrymint::engines::postgresql {

namespace detail {
// Frees a libpq connection.
struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
// Frees a libpq result.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnDeleter>;
using ResultHandle = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's message for the last failure on `conn`, on one line (its line breaks and indents become
// single blanks).
std::string ConnectionErrorText(const PGconn* conn);
// The server's message of a failed `result`: severity, primary message and SQLSTATE, as
// "ERROR: relation "x" does not exist (SQLSTATE 42P01)"; libpq's own words when the failure was
// the client's (a lost connection has no SQLSTATE).
std::string ResultErrorText(const PGresult* result, const PGconn* conn);
}  // namespace detail

// How a query's records come from the server.
enum class FetchRoute {
  // As the output of `COPY (query) TO STDOUT` where COPY takes the statement (a SELECT, VALUES,
  // TABLE, or a change with RETURNING): one stream of records in the server's text forms, each
  // record one buffer; row by row for the others (SHOW, EXPLAIN, CALL, FETCH, ...).
  kCopyWherePossible,
  // Always row by row.
  kRowByRow,
};

// Throws EngineError when a parameter of `uri` is not one of libpq's connection keywords
// (PQconndefaults), with the message LogOn gives.
void CheckUriParameters(const base::DatabaseUri& uri);

// A session with one PostgreSQL database through libpq. The database is named by a URI,
// `postgresql://host[:port]/dbname[?param=value&...]`; the login always comes from LogOn's
// Login, and the parameters go to libpq unchanged (sslmode, sslrootcert, connect_timeout, ...).
// Without a connect_timeout in the URI, a log-on waits at most log_on_timeout_seconds(). Sessions
// speak UTF-8 and use the ISO date output (the database's order of date fields kept for input),
// full float precision (extra_float_digits 3) and hexadecimal bytea output, which the text forms
// read. Destroying the connection ends the session. Not copyable.
class PostgresqlConnection : public Connection {
 public:
  PostgresqlConnection();
  ~PostgresqlConnection() override;

  // Throws EngineError when `database` is not a usable URI (see base::ParseDatabaseUri; a login
  // in it is refused before anything is sent) and with libpq's words when the session cannot
  // begin (a wrong password, an unknown database, a server that does not answer).
  void LogOn(const Login& login, const std::string& database) override;
  bool Connected() const override;
  void Disconnect() override;
  // A PostgresqlQuery over this session, open on its result.
  std::unique_ptr<Query> OpenQuery(const std::string& sql) override;
  std::string EngineName() const override { return "PostgreSQL"; }
  // "host:port/dbname", the port the default 5432 when the URI gives none.
  std::string ShownDatabase() const override { return shown_; }
  // Sends libpq's cancel request (PQcancel), which the server answers by ending the statement
  // with SQLSTATE 57014; Abandon shuts the session's socket.
  std::unique_ptr<StatementCanceller> Canceller() override;

  // The session. REQUIRES: Connected().
  PGconn* handle() const { return conn_.get(); }

  // How the queries opened from now on fetch their records; COPY where it takes the statement
  // unless set otherwise.
  void set_fetch_route(FetchRoute route) { route_ = route; }

 private:
  detail::ConnHandle conn_;
  FetchRoute route_ = FetchRoute::kCopyWherePossible;
  std::string shown_;
};

}  // namespace quarrymint::engines::postgresql

#endif  // QUARRYMINT_ENGINES_POSTGRESQL_POSTGRESQL_CONNECTION_H_
