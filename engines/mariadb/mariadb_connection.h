#ifndef QUARRYMINT_ENGINES_MARIADB_MARIADB_CONNECTION_H_
#define QUARRYMINT_ENGINES_MARIADB_MARIADB_CONNECTION_H_

#include <mysql.h>

#include <memory>
#include <string>

#include "base/database_uri.h"
#include "engines/connection.h"

namespace quarrymint::engines::mariadb {

namespace detail {
// Closes a MariaDB Connector/C session handle.
struct MysqlDeleter {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlDeleter>;

// The server's or the connector's message for the last failure on `mysql`, in the form of the
// server's own client: "ERROR 1146 (42S02): Table 'shop.x' doesn't exist".
std::string ErrorText(MYSQL* mysql);
}  // namespace detail

// Throws EngineError when a parameter of `uri` is not one the connector takes (below) or has a
// value it does not take, with the message LogOn gives.
void CheckUriParameters(const base::DatabaseUri& uri);

// A session with one MariaDB or MySQL database through MariaDB Connector/C. The database is named
// by a URI, `mysql://host[:port]/dbname[?param=value&...]`; the login always comes from LogOn's
// Login. The parameters the connector knows by these names are set as its options:
//   ssl-mode                 DISABLED (the default), REQUIRED (TLS, certificate not checked),
//                            VERIFY_CA or VERIFY_IDENTITY (TLS, the server's certificate and
//                            name checked against ssl-ca/ssl-capath)
//   ssl-ca, ssl-capath, ssl-cert, ssl-key, ssl-cipher, ssl-crl, ssl-crlpath
//                            the files of TLS
//   ssl-verify-server-cert   1 to check the server's certificate
//   connect-timeout, read-timeout, write-timeout   seconds
//   socket                   the Unix socket of a host "localhost"
// Without connect-timeout, a log-on waits at most log_on_timeout_seconds(). Any other parameter is
// refused by name. A session that TLS was asked for (ssl-mode other than DISABLED,
// ssl-verify-server-cert=1) but that the server left unencrypted is ended at log-on. Sessions
// speak utf8mb4. Destroying the connection ends the session. Not copyable.
// Every transaction of the session is read-only (SET SESSION TRANSACTION READ ONLY), so that the
// server refuses any change a check attempts.
class MariadbConnection : public Connection {
 public:
  MariadbConnection();
  ~MariadbConnection() override;

  // Throws EngineError when `database` is not a usable URI (see base::ParseDatabaseUri; a login
  // in it is refused before anything is sent), for an unknown parameter or value, and with
  // ErrorText when the session cannot begin.
  void LogOn(const Login& login, const std::string& database) override;
  bool Connected() const override;
  void Disconnect() override;
  // A MariadbQuery over this session, open on its result.
  std::unique_ptr<Query> OpenQuery(const std::string& sql) override;
  // "MariaDB", or "MySQL" when the server says it is not MariaDB.
  std::string EngineName() const override { return engine_name_; }
  // "host:port/dbname", the port the default 3306 when the URI gives none.
  std::string ShownDatabase() const override { return shown_; }
  // Sends KILL QUERY with this session's id over a second session of the same login and URI;
  // Abandon shuts this session's socket.
  std::unique_ptr<StatementCanceller> Canceller() override;

  // The session. REQUIRES: Connected().
  MYSQL* handle() const { return mysql_.get(); }

 private:
  detail::MysqlHandle mysql_;
  std::string engine_name_ = "MariaDB";
  std::string shown_;
  // What a second session logs on with, for KILL QUERY.
  Login login_;
  std::string database_;
};

}  // namespace quarrymint::engines::mariadb

#endif  // QUARRYMINT_ENGINES_MARIADB_MARIADB_CONNECTION_H_
