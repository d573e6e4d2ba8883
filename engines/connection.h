#ifndef QUARRYMINT_ENGINES_CONNECTION_H_
#define QUARRYMINT_ENGINES_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/secret.h"
#include "base/value_kind.h"

namespace quarrymint::engines {

// The login a task's checks run under; the password in locked memory, so a login moves and is
// not copied.
struct Login {
  std::string user;
  base::Secret password;
};

// One query's result set, open from the moment the connection gives it, walked forward record by
// record. Every call may raise EngineError with the client's own words. Not copyable.
class Query {
 public:
  Query() = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  virtual ~Query() = default;

  // The columns, in result order; each name unique within the result.
  virtual int FieldCount() const = 0;
  virtual const std::string& FieldName(int index) const = 0;
  // Moves to the next record (the first one at the first call) and puts its fields into
  // `fields`, FieldCount() texts in column order, a NULL as an empty text, each text at most a
  // spreadsheet cell's 32,767 UTF-16 code units. False, with `fields` untouched, once no record is
  // left.
  virtual bool NextRow(std::vector<std::string>& fields) = 0;
  // Round trips to the server made for the records so far.
  virtual int64_t FetchCalls() const = 0;
  // What the values of column `index` are, from the column's type; kText for a type of no other
  // kind, and from an engine that does not tell.
  virtual base::ValueKind FieldKind(int /*index*/) const { return base::ValueKind::kText; }
  // Makes NextRow give the values of the records that follow in the plain forms of their kind
  // (base/value_kind.h) rather than in the regional forms: for a writer that stores numbers and
  // dates by value, or writes them the same in every locale.
  virtual void UsePlainForms() { plain_forms_ = true; }
  // Ends the result set and frees what it holds. Closing a closed query does nothing.
  virtual void Close() = 0;

 protected:
  bool plain_forms() const { return plain_forms_; }

 private:
  bool plain_forms_ = false;
};

// Stops, on the server, the statement that runs over one session, from a thread other than the
// one waiting for it: the waiting call (OpenQuery, NextRow) then ends with an EngineError. Made by
// Connection::Canceller while the session is open; it must not outlive the connection.
class StatementCanceller {
 public:
  StatementCanceller() = default;
  StatementCanceller(const StatementCanceller&) = delete;
  StatementCanceller& operator=(const StatementCanceller&) = delete;
  virtual ~StatementCanceller() = default;

  // Asks the server to stop the statement under way (nothing happens when none runs). Safe to call
  // from any thread, and more than once. Returns an empty text when the request was made, else
  // what kept it from being made (the client's words); never raises.
  virtual std::string Cancel() noexcept = 0;
  // Called by the thread that waited, once its call has returned after a Cancel, before the
  // session is used or ended. Never raises.
  virtual void AfterCancel() noexcept {}
  // Shuts the session's connection to the server down, for a server that does not answer the
  // request of Cancel: the waiting call then ends at once with the client's error, and the session
  // can only be ended. Safe from any thread. Never raises.
  virtual void Abandon() noexcept {}
};

// How long a log-on waits for a server that does not answer, unless the database's URI sets its
// own connect timeout or the caller sets a shorter one (Connection::SetLogOnTimeout).
inline constexpr int kDefaultLogOnTimeoutSeconds = 30;

// A session with one database. Log on, open queries over it, destroy it to end the session. Not
// copyable.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // Begins a session on `database` (for Oracle a TNS entry or a connect string, for the others a
  // URI) with `login`. A
  // session that is already open is ended first. Raises EngineError with the client's words; the
  // connection is then not connected. A client layer may also end without a session and without
  // an error: Connected() tells.
  // REQUIRES: no query over this connection is open.
  virtual void LogOn(const Login& login, const std::string& database) = 0;
  // True while a session is open.
  virtual bool Connected() const = 0;
  // Ends the session, if any.
  virtual void Disconnect() = 0;
  // Runs `sql` unchanged and opens its result set. Raises EngineError when the statement fails or
  // gives no result set, and before any record is fetched when a column has no text form.
  // REQUIRES: Connected(); the query must not outlive the connection.
  virtual std::unique_ptr<Query> OpenQuery(const std::string& sql) = 0;

  // What the log calls the database once a session is open, never with a login in it: the
  // engine ("Oracle", "PostgreSQL", "MariaDB", "MySQL") and the database ("ORCL" for a TNS entry,
  // "host:port/dbname" for a URI).
  virtual std::string EngineName() const = 0;
  virtual std::string ShownDatabase() const = 0;

  // Bounds the next LogOn to `seconds` (at least 1) where the database's URI sets no connect
  // timeout of its own; kDefaultLogOnTimeoutSeconds otherwise. The Oracle client takes its bound
  // from its own configuration (sqlnet.ora) and ignores this.
  void SetLogOnTimeout(int seconds) { log_on_timeout_seconds_ = seconds < 1 ? 1 : seconds; }
  int log_on_timeout_seconds() const { return log_on_timeout_seconds_; }
  // What stops this session's statements on the server. REQUIRES: Connected(); the canceller
  // must not outlive the session.
  virtual std::unique_ptr<StatementCanceller> Canceller() = 0;

 private:
  int log_on_timeout_seconds_ = kDefaultLogOnTimeoutSeconds;
};

// A new connection, not yet logged on, for the database a task names: the engine of its scheme in
// the table of engines (engines/engine_table.h), an Oracle one for a name without a scheme (a TNS
// entry or connect string). Throws EngineError for a scheme that no engine knows. The rest of the
// name is checked at log-on.
std::unique_ptr<Connection> ConnectionFor(const std::string& database);

}  // namespace quarrymint::engines

#endif  // QUARRYMINT_ENGINES_CONNECTION_H_
