#ifndef QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_HANDLES_H_
#define QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_HANDLES_H_

#include <memory>
#include <string>
#include <utility>

#include "engines/error.h"
#include "engines/oracle/detail/oci_api.h"
#include "engines/oracle/detail/oci_library.h"

namespace quarrymint::engines::oracle::detail {

// The first line of the first diagnostic record of `handle` (an error handle, or the environment
// when it was the environment that failed), such as "ORA-00942: table or view does not exist".
// Falls back on a text naming the status when the handle holds no record.
std::string OciErrorText(const OciFunctions& fn, void* handle, ub4 handle_type, sword status);

// Raises EngineError with the error handle's text unless `status` is a success (with or without
// information).
void CheckOci(const OciFunctions& fn, OCIError* error, sword status);

// Owns one OCI handle of type `kType`; freeing it frees what the client made under it. Holds the
// library whose function table frees it.
template <typename Handle, ub4 kType>
class OciHandle {
 public:
  OciHandle() = default;
  OciHandle(std::shared_ptr<const OciLibrary> library, Handle* handle)
      : library_(std::move(library)), handle_(handle) {}
  OciHandle(const OciHandle&) = delete;
  OciHandle& operator=(const OciHandle&) = delete;
  OciHandle(OciHandle&& other) noexcept
      : library_(std::move(other.library_)), handle_(std::exchange(other.handle_, nullptr)) {}
  OciHandle& operator=(OciHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      library_ = std::move(other.library_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~OciHandle() { Reset(); }

  // Allocates a handle of this type under `parent` (the environment).
  static OciHandle Allocate(std::shared_ptr<const OciLibrary> library, OCIEnv* parent) {
    void* raw = nullptr;
    const sword status = library->fn().HandleAlloc(parent, &raw, kType, 0, nullptr);
    if (status != oci::kSuccess || raw == nullptr) {
      throw EngineError("OCIHandleAlloc failed for handle type " + std::to_string(kType) +
                        " (status " + std::to_string(status) + ")");
    }
    return OciHandle(std::move(library), static_cast<Handle*>(raw));
  }

  Handle* get() const { return handle_; }

  void Reset() {
    if (handle_ != nullptr) library_->fn().HandleFree(handle_, kType);
    handle_ = nullptr;
  }

 private:
  std::shared_ptr<const OciLibrary> library_;
  Handle* handle_ = nullptr;
};

using EnvHandle = OciHandle<OCIEnv, oci::kHtypeEnv>;
using ErrorHandle = OciHandle<OCIError, oci::kHtypeError>;
using ServerHandle = OciHandle<OCIServer, oci::kHtypeServer>;
using ServiceHandle = OciHandle<OCISvcCtx, oci::kHtypeSvcCtx>;
using SessionHandle = OciHandle<OCISession, oci::kHtypeSession>;

// An attached server: detached on destruction, before its handle is freed.
class ServerAttachment {
 public:
  ServerAttachment() = default;
  ServerAttachment(const OciFunctions* fn, OCIServer* server, OCIError* error)
      : fn_(fn), server_(server), error_(error) {}
  ServerAttachment(const ServerAttachment&) = delete;
  ServerAttachment& operator=(const ServerAttachment&) = delete;
  ~ServerAttachment() {
    if (server_ != nullptr) fn_->ServerDetach(server_, error_, oci::kDefault);
  }

 private:
  const OciFunctions* fn_ = nullptr;
  OCIServer* server_ = nullptr;
  OCIError* error_ = nullptr;
};

// A begun session: ended on destruction, before the server is detached.
class SessionLogin {
 public:
  SessionLogin() = default;
  SessionLogin(const OciFunctions* fn, OCISvcCtx* service, OCIError* error, OCISession* session)
      : fn_(fn), service_(service), error_(error), session_(session) {}
  SessionLogin(const SessionLogin&) = delete;
  SessionLogin& operator=(const SessionLogin&) = delete;
  ~SessionLogin() {
    if (session_ != nullptr) fn_->SessionEnd(service_, error_, session_, oci::kDefault);
  }

 private:
  const OciFunctions* fn_ = nullptr;
  OCISvcCtx* service_ = nullptr;
  OCIError* error_ = nullptr;
  OCISession* session_ = nullptr;
};

// One open session and everything it is made of, declared parent to child so that destruction
// ends the session, detaches the server and frees the handles children first.
struct OciSession {
  std::shared_ptr<const OciLibrary> library;
  EnvHandle env;
  ErrorHandle error;
  ServerHandle server;
  ServiceHandle service;
  SessionHandle session;
  std::unique_ptr<ServerAttachment> attachment;
  std::unique_ptr<SessionLogin> login;

  const OciFunctions& fn() const { return library->fn(); }
};

// A prepared statement, released through OCIStmtRelease (it was made by OCIStmtPrepare2, not by
// OCIHandleAlloc). `session` must outlive it.
class OciStatement {
 public:
  OciStatement(const OciSession& session, OCIStmt* statement)
      : session_(&session), statement_(statement) {}
  OciStatement(const OciStatement&) = delete;
  OciStatement& operator=(const OciStatement&) = delete;
  ~OciStatement() {
    session_->fn().StmtRelease(statement_, session_->error.get(), nullptr, 0, oci::kDefault);
  }

  OCIStmt* get() const { return statement_; }

 private:
  const OciSession* session_;
  OCIStmt* statement_;
};

// The describe descriptor of one select item, freed on destruction.
class OciParam {
 public:
  OciParam(const OciFunctions& fn, void* param) : fn_(&fn), param_(param) {}
  OciParam(const OciParam&) = delete;
  OciParam& operator=(const OciParam&) = delete;
  ~OciParam() { fn_->DescriptorFree(param_, oci::kDtypeParam); }

  void* get() const { return param_; }

 private:
  const OciFunctions* fn_;
  void* param_;
};

}  // namespace quarrymint::engines::oracle::detail

#endif  // QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_HANDLES_H_
