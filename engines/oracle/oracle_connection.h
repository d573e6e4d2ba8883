#ifndef QUARRYMINT_ENGINES_ORACLE_ORACLE_CONNECTION_H_
#define QUARRYMINT_ENGINES_ORACLE_ORACLE_CONNECTION_H_

#include <memory>
#include <string>

#include "base/secret.h"
#include "engines/connection.h"

namespace quarrymint::engines::oracle {

namespace detail {
struct OciSession;
}

// A session with one Oracle database through the Oracle client library, loaded at run time (see
// detail::OciLibrary for where it is looked for). Set the login, then Connect. Destroying the
// connection ends the session and frees everything made for it. Not copyable.
class OracleConnection : public Connection {
 public:
  OracleConnection();
  ~OracleConnection() override;

  // Always "oracle".
  const std::string& protocol() const { return protocol_; }

  // The login used by the next Connect. `database` is a TNS entry (a net service name) or a
  // connect string.
  void set_user(std::string user) { user_ = std::move(user); }
  void set_password(base::Secret password) { password_ = std::move(password); }
  void set_database(std::string database) { database_ = std::move(database); }
  const std::string& user() const { return user_; }
  const std::string& database() const { return database_; }

  // Loads the client library, attaches to `database` and begins a session with the login.
  // Throws EngineError with the client's own first line ("ORA-12154: ...", "ORA-01017: ...") or,
  // when the library cannot be loaded, with the library's name and the loader's words. A
  // connection that is already open is closed first. After a failure the connection is closed.
  // REQUIRES: no query over this connection is open (Connect and Disconnect end the session
  // under it).
  void Connect();
  // Connection: sets the login and `database`, then Connect.
  void LogOn(const Login& login, const std::string& database) override;
  bool Connected() const override;
  void Disconnect() override;
  // Connection: an OracleQuery over this session, opened.
  std::unique_ptr<Query> OpenQuery(const std::string& sql) override;
  std::string EngineName() const override { return "Oracle"; }
  // The TNS entry or connect string as given.
  std::string ShownDatabase() const override { return database_; }
  // Breaks the blocked call (OCIBreak on the service context, from the thread that cancels), then
  // OCIReset once the call has returned; the session is created threaded for this.
  std::unique_ptr<StatementCanceller> Canceller() override;

  // The open session. REQUIRES: Connected().
  const detail::OciSession& session() const { return *session_; }

 private:
  std::string protocol_ = "oracle";
  std::string user_;
  base::Secret password_;
  std::string database_;
  std::unique_ptr<detail::OciSession> session_;
};

}  // namespace quarrymint::engines::oracle

#endif  // QUARRYMINT_ENGINES_ORACLE_ORACLE_CONNECTION_H_
