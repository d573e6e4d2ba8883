#include "engines/postgresql/postgresql_connection.h"

#include <sys/socket.h>

#include <vector>

#include "base/database_uri.h"
#include "engines/detail/database_uri.h"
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

PostgresqlConnection::PostgresqlConnection() = default;
PostgresqlConnection::~PostgresqlConnection() = default;

void PostgresqlConnection::LogOn(const Login& login, const std::string& database) {
  Disconnect();
  const base::DatabaseUri uri =
      engines::detail::UriForLogOn(database, base::UriEngine::kPostgresql);

  // Later keywords win in libpq, so the login and the encoding come last, after the URI's
  // parameters.
  std::vector<std::pair<std::string, std::string>> settings;
  if (!uri.host.empty()) settings.emplace_back("host", uri.host);
  if (!uri.port.empty()) settings.emplace_back("port", uri.port);
  settings.emplace_back("dbname", uri.dbname);
  settings.emplace_back("fallback_application_name", "quarrymint");
  // A server that accepts the connection and never answers must not hold the log-on; a
  // connect_timeout of the URI comes later and wins.
  settings.emplace_back("connect_timeout", std::to_string(log_on_timeout_seconds()));
  for (const auto& parameter : uri.parameters) settings.push_back(parameter);
  settings.emplace_back("user", login.user);
  settings.emplace_back("password", login.password);
  settings.emplace_back("client_encoding", "UTF8");
  std::vector<const char*> keywords, values;
  for (const auto& [key, value] : settings) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  detail::ConnHandle conn(PQconnectdbParams(keywords.data(), values.data(), 0));
  if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
    throw EngineError(detail::ConnectionErrorText(conn.get()));
  }
  // Notices and warnings of the server (a NOTICE raised by the SQL text) are not errors; libpq
  // would print them on standard error.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  // The forms that the text forms read: ISO dates (year first) and hexadecimal bytea.
  const detail::ResultHandle set(
      PQexec(conn.get(), "SET DateStyle = ISO, YMD; SET bytea_output = hex"));
  if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
    throw EngineError(detail::ResultErrorText(set.get(), conn.get()));
  }
  conn_ = std::move(conn);
  shown_ = uri.host + ":" + (uri.port.empty() ? base::DefaultPort(uri.engine) : uri.port) + "/" +
           uri.dbname;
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
  auto query = std::make_unique<PostgresqlQuery>(conn_.get());
  query->Open(sql);
  return query;
}

}  // namespace quarrymint::engines::postgresql
