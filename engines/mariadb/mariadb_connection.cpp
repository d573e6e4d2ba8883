#include "engines/mariadb/mariadb_connection.h"

#include <sys/socket.h>

#include <cctype>
#include <string_view>

#include "base/database_uri.h"
#include "engines/detail/database_uri.h"
#include "engines/engine_table.h"
#include "engines/error.h"
#include "engines/mariadb/mariadb_query.h"

namespace quarrymint::engines::mariadb {

namespace detail {

std::string ErrorText(MYSQL* mysql) {
  const unsigned int code = mysql_errno(mysql);
  std::string message = mysql_error(mysql);
  if (code == 0) return message.empty() ? "The MariaDB client failed without a message" : message;
  return "ERROR " + std::to_string(code) + " (" + mysql_sqlstate(mysql) + "): " + message;
}

}  // namespace detail

namespace {

void SetOption(MYSQL* mysql, mysql_option option, const void* value, const std::string& name) {
  if (mysql_optionsv(mysql, option, value) != 0) {
    throw EngineError("The MariaDB client refused the URI parameter \"" + name + "\"");
  }
}

unsigned int Seconds(const std::string& name, const std::string& value) {
  unsigned int seconds = 0;
  bool digits = !value.empty() && value.size() <= 6;
  for (const char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) seconds = seconds * 10 + static_cast<unsigned int>(c - '0');
  }
  if (!digits) {
    throw EngineError("The URI parameter \"" + name + "\" takes a whole number of seconds");
  }
  return seconds;
}

// Sets the option of URI parameter `name`; `tls_demanded` becomes true when it asks for TLS.
void ApplyParameter(MYSQL* mysql, const std::string& name, const std::string& value,
                    bool& tls_demanded) {
  static constexpr std::pair<std::string_view, mysql_option> kFiles[] = {
      {"ssl-ca", MYSQL_OPT_SSL_CA},           {"ssl-capath", MYSQL_OPT_SSL_CAPATH},
      {"ssl-cert", MYSQL_OPT_SSL_CERT},       {"ssl-key", MYSQL_OPT_SSL_KEY},
      {"ssl-cipher", MYSQL_OPT_SSL_CIPHER},   {"ssl-crl", MYSQL_OPT_SSL_CRL},
      {"ssl-crlpath", MYSQL_OPT_SSL_CRLPATH},
  };
  for (const auto& [file_name, option] : kFiles) {
    if (name == file_name) return SetOption(mysql, option, value.c_str(), name);
  }
  const my_bool on = 1;
  if (name == "ssl-mode") {
    if (value == "DISABLED") return;
    if (value == "REQUIRED") {
      tls_demanded = true;
      return SetOption(mysql, MYSQL_OPT_SSL_ENFORCE, &on, name);
    }
    if (value == "VERIFY_CA" || value == "VERIFY_IDENTITY") {
      tls_demanded = true;
      SetOption(mysql, MYSQL_OPT_SSL_ENFORCE, &on, name);
      return SetOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on, name);
    }
    throw EngineError(
        "The URI parameter \"ssl-mode\" takes DISABLED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY");
  }
  if (name == "ssl-verify-server-cert") {
    const my_bool verify = value == "1" || value == "true" || value == "TRUE";
    if (verify) {
      tls_demanded = true;
      SetOption(mysql, MYSQL_OPT_SSL_ENFORCE, &on, name);
    }
    return SetOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify, name);
  }
  if (name == "connect-timeout") {
    const unsigned int seconds = Seconds(name, value);
    return SetOption(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds, name);
  }
  if (name == "read-timeout") {
    const unsigned int seconds = Seconds(name, value);
    return SetOption(mysql, MYSQL_OPT_READ_TIMEOUT, &seconds, name);
  }
  if (name == "write-timeout") {
    const unsigned int seconds = Seconds(name, value);
    return SetOption(mysql, MYSQL_OPT_WRITE_TIMEOUT, &seconds, name);
  }
  if (name == "socket") return;  // Given to mysql_real_connect.
  throw EngineError("The URI parameter \"" + name + "\" is not one the MariaDB client takes");
}

// A log-on refused over the server's certificate says where the certificate authority is given.
std::string WithCertificateHint(std::string message) {
  std::string lower = message;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("certificate") != std::string::npos ||
      lower.find("tls/ssl error") != std::string::npos) {
    message +=
        " (give the certificate authority that vouches for the server with the URI parameter "
        "ssl-ca=FILE)";
  }
  return message;
}

// The authentication plugins the client answers. None of them sends the password itself: a server
// that asks for it in clear (mysql_clear_password, dialog) is refused, since the connector would
// answer before it checks that the session is encrypted. When the URI asks for TLS, the plugins
// that send the password encrypted with a public key the server hands over (sha256_password,
// caching_sha2_password) are refused too: on a session that is not encrypted that key could be
// the attacker's own.
constexpr char kChallengeOnlyPlugins[] = "mysql_native_password,client_ed25519";
constexpr char kPluginsWithoutClearText[] =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

}  // namespace

void CheckUriParameters(const base::DatabaseUri& uri) {
  // The options are set on a handle that never connects, so that the words are the log-on's.
  const detail::MysqlHandle mysql(mysql_init(nullptr));
  if (mysql == nullptr) throw EngineError("The MariaDB client ran out of memory");
  bool tls_demanded = false;
  for (const auto& [name, value] : uri.parameters) {
    ApplyParameter(mysql.get(), name, value, tls_demanded);
  }
}

MariadbConnection::MariadbConnection() = default;
MariadbConnection::~MariadbConnection() = default;

void MariadbConnection::LogOn(const Login& login, const std::string& database) {
  Disconnect();
  const base::DatabaseUri uri = engines::detail::UriForLogOn(database);

  detail::MysqlHandle mysql(mysql_init(nullptr));
  if (mysql == nullptr) throw EngineError("The MariaDB client ran out of memory");
  SetOption(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4", "charset");
  // A server that accepts the connection and never answers must not hold the log-on; a
  // connect-timeout of the URI is applied later and wins.
  const unsigned int log_on_seconds = static_cast<unsigned int>(log_on_timeout_seconds());
  SetOption(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &log_on_seconds, "connect-timeout");
  std::string socket;
  bool tls_demanded = false;
  for (const auto& [name, value] : uri.parameters) {
    ApplyParameter(mysql.get(), name, value, tls_demanded);
    if (name == "socket") socket = value;
  }
  SetOption(mysql.get(), MARIADB_OPT_RESTRICTED_AUTH,
            tls_demanded ? kChallengeOnlyPlugins : kPluginsWithoutClearText, "restricted-auth");
  const std::string port = PortOrDefault(uri);
  if (mysql_real_connect(mysql.get(), uri.host.empty() ? nullptr : uri.host.c_str(),
                         login.user.c_str(), login.password.c_str(), uri.dbname.c_str(),
                         static_cast<unsigned int>(std::stoul(port)),
                         socket.empty() ? nullptr : socket.c_str(), 0) == nullptr) {
    throw EngineError(WithCertificateHint(detail::ErrorText(mysql.get())));
  }
  // The connector may go on without TLS when the server offers none; a session that was to be
  // encrypted ends here, before a query is sent.
  if (tls_demanded && mysql_get_ssl_cipher(mysql.get()) == nullptr) {
    throw EngineError(
        "The server did not encrypt the session, but the URI's ssl-mode or "
        "ssl-verify-server-cert asks for TLS");
  }
  // Every transaction of the session, each autocommitted statement included, is read-only: the
  // server itself refuses a change of data or schema that a check's statement (or a procedure it
  // calls) attempts, and an implicit commit cannot end that.
  static constexpr std::string_view kReadOnly = "SET SESSION TRANSACTION READ ONLY";
  if (mysql_real_query(mysql.get(), kReadOnly.data(), kReadOnly.size()) != 0) {
    throw EngineError(detail::ErrorText(mysql.get()));
  }
  const char* server = mysql_get_server_info(mysql.get());
  engine_name_ =
      server == nullptr || std::string_view(server).find("MariaDB") != std::string_view::npos
          ? "MariaDB"
          : "MySQL";
  mysql_ = std::move(mysql);
  shown_ = uri.host + ":" + port + "/" + uri.dbname;
  login_ = Login{login.user, login.password.Duplicate()};
  database_ = database;
}

namespace {

// How long the second session that sends KILL QUERY may take to begin.
constexpr int kKillLogOnSeconds = 5;

// Stops a statement with KILL QUERY over a second session of the same login and URI, the way the
// server's own client does on Ctrl-C; the first session stays open until it is ended.
class MariadbCanceller : public StatementCanceller {
 public:
  MariadbCanceller(Login login, std::string database, unsigned long thread_id, int socket)
      : login_(std::move(login)),
        database_(std::move(database)),
        thread_id_(thread_id),
        socket_(socket) {}

  std::string Cancel() noexcept override {
    try {
      MariadbConnection killer;
      killer.SetLogOnTimeout(kKillLogOnSeconds);
      killer.LogOn(login_, database_);
      const std::string kill = "KILL QUERY " + std::to_string(thread_id_);
      if (mysql_real_query(killer.handle(), kill.data(), kill.size()) != 0) {
        return detail::ErrorText(killer.handle());
      }
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  void Abandon() noexcept override {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

 private:
  Login login_;
  std::string database_;
  unsigned long thread_id_;
  int socket_;
};

}  // namespace

std::unique_ptr<StatementCanceller> MariadbConnection::Canceller() {
  if (!Connected()) throw EngineError("Not connected to a MariaDB or MySQL database");
  return std::make_unique<MariadbCanceller>(Login{login_.user, login_.password.Duplicate()},
                                            database_, mysql_thread_id(mysql_.get()),
                                            static_cast<int>(mysql_get_socket(mysql_.get())));
}

bool MariadbConnection::Connected() const { return mysql_ != nullptr; }

void MariadbConnection::Disconnect() { mysql_.reset(); }

std::unique_ptr<Query> MariadbConnection::OpenQuery(const std::string& sql) {
  if (!Connected()) throw EngineError("Not connected to a MariaDB or MySQL database");
  auto query = std::make_unique<MariadbQuery>(mysql_.get());
  query->Open(sql);
  return query;
}

}  // namespace quarrymint::engines::mariadb
