/*
 * Opens, holds and ends a database session through the function table that OciLibrary loads.
 * Connect builds an OciSession step by step in a local pointer and hands it to session_ only when
 * the login is complete, so a non-null session_ is what "connected" means. Queries and cancellers
 * borrow that session, so they must be gone before Connect or Disconnect destroys it. Client
 * statuses pass through CheckOci, which turns failures into EngineError with the text from
 * OciErrorText.
 */
#include "engines/oracle/oracle_connection.h"

#include "engines/error.h"
#include "engines/oracle/detail/oci_handles.h"
#include "engines/oracle/oracle_query.h"

namespace quarrymint::engines::oracle {

namespace detail {

// Asks the handle for its first diagnostic record and falls back to the status when the handle is
// null or yields no text: status -1 then gives "The Oracle client reported status -1 without a
// message".
std::string OciErrorText(const OciFunctions& fn, void* handle, ub4 handle_type, sword status) {
  if (handle != nullptr) {
    OraText buffer[3072] = {};
    sb4 code = 0;
    // The buffer starts zeroed and its last byte is withheld from the client, so the text is
    // terminated even when it fills the buffer.
    const sword got =
        fn.ErrorGet(handle, 1, nullptr, &code, buffer, sizeof buffer - 1, handle_type);
    if (got == oci::kSuccess) {
      std::string text(reinterpret_cast<const char*>(buffer));
      // Newer clients add lines (a help link); the first line is the message.
      text = text.substr(0, text.find('\n'));
      while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
      if (!text.empty()) return text;
    }
  }
  if (status == oci::kInvalidHandle)
    return "OCI_INVALID_HANDLE: the Oracle client refused a handle";
  return "The Oracle client reported status " + std::to_string(status) + " without a message";
}

// "No data" throws here like any other failure, so OracleQuery::Fetch tests for it before calling
// this.
void CheckOci(const OciFunctions& fn, OCIError* error, sword status) {
  if (status == oci::kSuccess || status == oci::kSuccessWithInfo) return;
  throw EngineError(OciErrorText(fn, error, oci::kHtypeError, status));
}

}  // namespace detail

namespace {

// The length goes along explicitly, so the view needs no terminating zero.
void SetText(const detail::OciSession& s, void* handle, ub4 handle_type, std::string_view text,
             ub4 attribute) {
  detail::CheckOci(s.fn(), s.error.get(),
                   s.fn().AttrSet(handle, handle_type, const_cast<char*>(text.data()),
                                  static_cast<ub4>(text.size()), attribute, s.error.get()));
}

}  // namespace

// Defined here because the header only forward-declares OciSession, and the unique_ptr needs the
// complete type to delete it.
OracleConnection::OracleConnection() = default;
OracleConnection::~OracleConnection() = default;

void OracleConnection::Connect() {
  session_.reset();
  auto s = std::make_unique<detail::OciSession>();
  s->library = detail::OciLibrary::Load();
  const detail::OciFunctions& fn = s->fn();

  OCIEnv* env = nullptr;
  // Threaded mode lets a canceller call Break while another thread is blocked in a call. Both
  // character sets are UTF-8, so ordinary and national texts arrive in the same encoding.
  const sword env_status = fn.EnvNlsCreate(&env, oci::kThreaded, nullptr, nullptr, nullptr, nullptr,
                                           0, nullptr, oci::kAl32Utf8, oci::kAl32Utf8);
  // Owned before the status is tested, so the throw below also frees an environment that came with
  // a failure.
  if (env != nullptr) s->env = detail::EnvHandle(s->library, env);
  // "Success with information" still gives a usable environment.
  if (env_status != oci::kSuccess && env_status != oci::kSuccessWithInfo) {
    // No error handle exists yet, so the message is read from the environment itself.
    throw EngineError(detail::OciErrorText(fn, env, oci::kHtypeEnv, env_status));
  }
  s->error = detail::ErrorHandle::Allocate(s->library, env);
  s->server = detail::ServerHandle::Allocate(s->library, env);
  s->service = detail::ServiceHandle::Allocate(s->library, env);
  s->session = detail::SessionHandle::Allocate(s->library, env);
  OCIError* err = s->error.get();

  detail::CheckOci(
      fn, err,
      fn.ServerAttach(s->server.get(), err, reinterpret_cast<const OraText*>(database_.data()),
                      static_cast<sb4>(database_.size()), oci::kDefault));
  // Made only once the attach has succeeded, so there is never an attachment object for a server
  // that was not reached.
  s->attachment = std::make_unique<detail::ServerAttachment>(&fn, s->server.get(), err);
  // The service context must know its server before SessionBegin, which logs in through that
  // context.
  detail::CheckOci(
      fn, err,
      fn.AttrSet(s->service.get(), oci::kHtypeSvcCtx, s->server.get(), 0, oci::kAttrServer, err));
  SetText(*s, s->session.get(), oci::kHtypeSession, user_, oci::kAttrUsername);
  SetText(*s, s->session.get(), oci::kHtypeSession, password_.view(), oci::kAttrPassword);
  detail::CheckOci(
      fn, err,
      fn.SessionBegin(s->service.get(), err, s->session.get(), oci::kCredRdbms, oci::kDefault));
  s->login = std::make_unique<detail::SessionLogin>(&fn, s->service.get(), err, s->session.get());
  // Statements run on the service context, so it has to carry the session that has just begun.
  detail::CheckOci(
      fn, err,
      fn.AttrSet(s->service.get(), oci::kHtypeSvcCtx, s->session.get(), 0, oci::kAttrSession, err));
  session_ = std::move(s);
}

namespace {

// Breaks the call under way on the session's service context from another thread, through an
// error handle of its own so that the blocked call's handle is left to that call.
class OracleCanceller : public StatementCanceller {
 public:
  // Keeps a reference to the session, not a share in it: the canceller must not outlive the
  // connection's current session.
  OracleCanceller(const detail::OciSession& session)
      : session_(session),
        error_(detail::ErrorHandle::Allocate(session.library, session.env.get())) {}

  // An empty result means the client accepted the break; otherwise it is the client's message.
  std::string Cancel() noexcept override {
    const sword status = session_.fn().Break(session_.service.get(), error_.get());
    if (status == oci::kSuccess || status == oci::kSuccessWithInfo) return {};
    return detail::OciErrorText(session_.fn(), error_.get(), oci::kHtypeError, status);
  }

  // Puts the session's protocol back in step after the break; harmless for a blocking call.
  void AfterCancel() noexcept override {
    session_.fn().Reset(session_.service.get(), error_.get());
  }

 private:
  const detail::OciSession& session_;
  detail::ErrorHandle error_;
};

}  // namespace

std::unique_ptr<StatementCanceller> OracleConnection::Canceller() {
  if (!Connected()) throw EngineError("Not connected to an Oracle database");
  return std::make_unique<OracleCanceller>(*session_);
}

bool OracleConnection::Connected() const { return session_ != nullptr; }

void OracleConnection::Disconnect() { session_.reset(); }

void OracleConnection::LogOn(const Login& login, const std::string& database) {
  set_user(login.user);
  // The login is const and stays with the caller, so the password is duplicated, not moved out.
  set_password(login.password.Duplicate());
  set_database(database);
  Connect();
}

// Open also executes the statement and fetches the first batch, so errors in the SQL text surface
// here. The query keeps a reference to this connection, which must outlive it.
std::unique_ptr<Query> OracleConnection::OpenQuery(const std::string& sql) {
  auto query = std::make_unique<OracleQuery>(*this);
  query->set_sql(sql);
  query->Open();
  return query;
}

}  // namespace quarrymint::engines::oracle
