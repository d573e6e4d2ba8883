#ifndef QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_LIBRARY_H_
#define QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_LIBRARY_H_

#include <memory>
#include <string>
#include <vector>

#include "engines/oracle/detail/oci_api.h"

namespace quarrymint::engines::oracle::detail {

// The environment variable that names the client library file to load instead of searching.
inline constexpr char kOciLibraryVariable[] = "QM_OCI_LIBRARY";

// Every entry point of the client library that this program calls, resolved once at load time.
struct OciFunctions {
  OCIEnvNlsCreate_t EnvNlsCreate = nullptr;
  OCIHandleAlloc_t HandleAlloc = nullptr;
  OCIHandleFree_t HandleFree = nullptr;
  OCIDescriptorFree_t DescriptorFree = nullptr;
  OCIServerAttach_t ServerAttach = nullptr;
  OCIServerDetach_t ServerDetach = nullptr;
  OCIAttrSet_t AttrSet = nullptr;
  OCIAttrGet_t AttrGet = nullptr;
  OCISessionBegin_t SessionBegin = nullptr;
  OCISessionEnd_t SessionEnd = nullptr;
  OCIStmtPrepare2_t StmtPrepare2 = nullptr;
  OCIStmtRelease_t StmtRelease = nullptr;
  OCIStmtExecute_t StmtExecute = nullptr;
  OCIStmtFetch2_t StmtFetch2 = nullptr;
  OCIParamGet_t ParamGet = nullptr;
  OCIDefineByPos_t DefineByPos = nullptr;
  // Absent from clients before 12.1: nullptr there.
  OCIDefineByPos2_t DefineByPos2 = nullptr;
  OCIErrorGet_t ErrorGet = nullptr;
  OCIPing_t Ping = nullptr;
  OCIBreak_t Break = nullptr;
  OCIReset_t Reset = nullptr;
  OCIClientVersion_t ClientVersion = nullptr;
};

// The files tried, in order, when kOciLibraryVariable is not set: each of kOciLibraryNames in the
// folder of the running program, then each by its bare name through the system loader's search
// (LD_LIBRARY_PATH, the ldconfig cache), then each in $ORACLE_HOME/lib when ORACLE_HOME is set.
std::vector<std::string> OciLibraryCandidates();

// The names an Oracle client or Instant Client installs, newest first.
#if defined(_WIN32)
inline const std::vector<std::string> kOciLibraryNames = {"oci.dll"};
#elif defined(__APPLE__)
inline const std::vector<std::string> kOciLibraryNames = {"libclntsh.dylib"};
#else
inline const std::vector<std::string> kOciLibraryNames = {
    "libclntsh.so",      "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
    "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"};
#endif

// The loaded client library and its function table. Not copyable. A library that loaded stays
// loaded until the process ends: client libraries start threads and register thread-local
// destructors, and unloading one under them crashes the process later.
class OciLibrary {
 public:
  // The file named by kOciLibraryVariable when it is set (and only that file), otherwise the
  // first of OciLibraryCandidates() that loads, with every entry point resolved. Loads it at the
  // first call only: later calls that ask for the same (the same named file, or the search) get
  // the same library. Throws EngineError naming the library and giving the loader's words when
  // none loads, or naming the entry point that the loaded file lacks; a file that loaded but
  // lacks an entry point is unloaded again. Safe to call from several threads.
  static std::shared_ptr<const OciLibrary> Load();

  OciLibrary(const OciLibrary&) = delete;
  OciLibrary& operator=(const OciLibrary&) = delete;
  // Leaves the library loaded (see the class comment).
  ~OciLibrary() = default;

  const OciFunctions& fn() const { return functions_; }
  // The file that was loaded.
  const std::string& path() const { return path_; }
  // "major.minor.update.patch.port_update" as the library reports it.
  std::string ClientVersion() const;

 private:
  explicit OciLibrary(std::string path);
  // Resolves every entry point; unloads the file and throws when one is missing.
  static std::shared_ptr<const OciLibrary> Resolve(void* handle, const std::string& path);

  std::string path_;
  OciFunctions functions_;
};

}  // namespace quarrymint::engines::oracle::detail

#endif  // QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_LIBRARY_H_
