#include "engines/postgresql/postgresql_connection.h"

#include <sys/socket.h>

#include <cctype>
#include <vector>

#include "base/database_uri.h"
#include "engines/detail/database_uri.h"
#include "engines/engine_table.h"
#include "engines/error.h"
#include "engines/postgresql/postgresql_query.h"

namespace quarrymint::engines::postgresql {

namespace detail {
namespace {

std::string OneLine(const char* message) {
  std::string text;
  bool blank = false;
  for (const char* p = message; p != nullptr && *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\t' || *p == '\r' || *p == ' ') {
      blank = !text.empty();
      continue;
    }
    if (blank) text += ' ';
    blank = false;
    text += *p;
  }
  return text.empty() ? "The PostgreSQL client failed without a message" : text;
}

// A log-on refused over the server's certificate says where the certificate authority is given.
std::string WithCertificateHint(std::string message) {
  std::string lower = message;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("certificate") != std::string::npos) {
    message +=
        " (give the certificate authority that vouches for the server with the URI parameter "
        "sslrootcert=FILE)";
  }
  return message;
}

}  // namespace

std::string ConnectionErrorText(const PGconn* conn) {
  return OneLine(conn != nullptr ? PQerrorMessage(conn)
                                 : "The PostgreSQL client ran out of memory");
}

std::string ResultErrorText(const PGresult* result, const PGconn* conn) {
  if (result == nullptr) return ConnectionErrorText(conn);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) {
    const char* message = PQresultErrorMessage(result);
    return message != nullptr && *message != '\0' ? OneLine(message) : ConnectionErrorText(conn);
  }
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string text = severity != nullptr ? std::string(severity) + ": " : "";
  text += OneLine(primary);
  if (state != nullptr) text += std::string(" (SQLSTATE ") + state + ")";
  return text;
}

}  // namespace detail

void CheckUriParameters(const base::DatabaseUri& uri) {
  // libpq's own list of connection keywords.
  const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> defaults(PQconndefaults(),
                                                                                PQconninfoFree);
  if (defaults == nullptr) throw EngineError("The PostgreSQL client ran out of memory");
  for (const auto& parameter : uri.parameters) {
    bool known = false;
    for (const PQconninfoOption* option = defaults.get(); option->keyword != nullptr; ++option) {
      known = known || parameter.first == option->keyword;
    }
    if (!known) {
      throw EngineError("The URI parameter \"" + parameter.first +
                        "\" is not a connection keyword of libpq");
    }
  }
}

PostgresqlConnection::PostgresqlConnection() = default;
PostgresqlConnection::~PostgresqlConnection() = default;

void PostgresqlConnection::LogOn(const Login& login, const std::string& database) {
  Disconnect();
  const base::DatabaseUri uri = engines::detail::UriForLogOn(database);

  // Later keywords win in libpq, so the login and the encoding come last, after the URI's
  // parameters.
  std::vector<std::pair<std::string, std::string>> settings;
  if (!uri.host.empty()) settings.emplace_back("host", uri.host);
  if (!uri.port.empty()) settings.emplace_back("port", uri.port);
  settings.emplace_back("dbname", uri.dbname);
  settings.emplace_back("fallback_application_name", "quarrymint");
  // A server that asks for the password in clear is refused, unless the URI's own require_auth
  // (which comes later and wins) allows it. libpq knows require_auth from version 16 on; an older
  // libpq answers such a request, so only TLS with sslmode=verify-full keeps the password from a
  // server that is not the one meant.
  if (PQlibVersion() >= 160000) settings.emplace_back("require_auth", "!password");
  // A server that accepts the connection and never answers must not hold the log-on; a
  // connect_timeout of the URI comes later and wins.
  settings.emplace_back("connect_timeout", std::to_string(log_on_timeout_seconds()));
  for (const auto& parameter : uri.parameters) settings.push_back(parameter);
  settings.emplace_back("user", login.user);
  settings.emplace_back("client_encoding", "UTF8");
  std::vector<const char*> keywords, values;
  for (const auto& [key, value] : settings) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  // libpq reads the password from the login's own memory, and wipes its copy when the session
  // ends.
  keywords.push_back("password");
  values.push_back(login.password.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  detail::ConnHandle conn(PQconnectdbParams(keywords.data(), values.data(), 0));
  if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
    throw EngineError(detail::WithCertificateHint(detail::ConnectionErrorText(conn.get())));
  }
  // Notices and warnings of the server (a NOTICE raised by the SQL text) are not errors; libpq
  // would print them on standard error.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  // The forms that the text forms read, whatever the database or the role sets: ISO output of
  // dates (year first; the order in which the SQL text's own date literals are read stays the
  // database's), floats with every digit that tells them apart, and hexadecimal bytea.
  const detail::ResultHandle set(PQexec(
      conn.get(), "SET DateStyle = ISO; SET extra_float_digits = 3; SET bytea_output = hex"));
  if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
    throw EngineError(detail::ResultErrorText(set.get(), conn.get()));
  }
  // The server and database the session uses, which host=, hostaddr= or dbname= parameters of the
  // URI may have changed; a host that is a Unix socket's folder is shown as it is.
  const char* host = PQhost(conn.get());
  const char* port = PQport(conn.get());
  const char* dbname = PQdb(conn.get());
  shown_ = std::string(host != nullptr ? host : uri.host.c_str()) + ":" +
           (port != nullptr && *port != '\0' ? std::string(port) : PortOrDefault(uri)) + "/" +
           (dbname != nullptr ? dbname : uri.dbname.c_str());
  conn_ = std::move(conn);
}

namespace {

// Sends libpq's cancel request, over a connection of its own, for the session it was made for.
class PostgresqlCanceller : public StatementCanceller {
 public:
  PostgresqlCanceller(PGcancel* cancel, int socket) : cancel_(cancel), socket_(socket) {}
  ~PostgresqlCanceller() override { PQfreeCancel(cancel_); }

  std::string Cancel() noexcept override {
    char reason[256] = {};
    if (PQcancel(cancel_, reason, sizeof reason) == 1) return {};
    return reason[0] != '\0' ? reason : "The PostgreSQL client could not send the cancel request";
  }

  void Abandon() noexcept override {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

 private:
  PGcancel* cancel_;
  int socket_;
};

}  // namespace

std::unique_ptr<StatementCanceller> PostgresqlConnection::Canceller() {
  if (!Connected()) throw EngineError("Not connected to a PostgreSQL database");
  PGcancel* cancel = PQgetCancel(conn_.get());
  if (cancel == nullptr) throw EngineError(detail::ConnectionErrorText(conn_.get()));
  return std::make_unique<PostgresqlCanceller>(cancel, PQsocket(conn_.get()));
}

bool PostgresqlConnection::Connected() const { return conn_ != nullptr; }

void PostgresqlConnection::Disconnect() { conn_.reset(); }

std::unique_ptr<Query> PostgresqlConnection::OpenQuery(const std::string& sql) {
  if (!Connected()) throw EngineError("Not connected to a PostgreSQL database");
  auto query = std::make_unique<PostgresqlQuery>(conn_.get(), route_);
  query->Open(sql);
  return query;
}

}  // namespace quarrymint::engines::postgresql
