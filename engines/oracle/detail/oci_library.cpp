/*
 * Loads the Oracle client library at run time and turns its exported names into a table of typed
 * function pointers. Load works under one lock: it returns a library already in its process-wide
 * map, or opens the file that the environment variable names, or else tries the candidates in
 * order until one opens. Resolve then fills the table, and only a library with its required entry
 * points enters the map. Failures surface as EngineError and are not remembered, so a later Load
 * tries again.
 */
#include "engines/oracle/detail/oci_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "engines/error.h"

namespace quarrymint::engines::oracle::detail {
namespace {

#if defined(_WIN32)
// `error` is written only on failure, here and in the dlopen version, so it means something only
// after a null return.
void* OpenLibrary(const std::string& path, std::string& error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr) error = "system error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }
std::string ProgramFolder() {
  char buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A failed call returns length 0, which gives an empty folder, and the candidate list then
  // leaves the program folder out.
  return std::filesystem::path(std::string(buffer, length)).parent_path().string();
}
#else
void* OpenLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW binds every undefined symbol here, so a missing dependency fails the load and not
  // some later OCI call; RTLD_LOCAL keeps the client's symbols from resolving those of other
  // libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* text = ::dlerror();
    error = text != nullptr ? text : "unknown loader error";
  }
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return ::dlsym(handle, name); }
void CloseLibrary(void* handle) { ::dlclose(handle); }
std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}
#endif

// The slot's own pointer type drives the cast. Nothing checks it against the library, so the
// declarations in oci_api.h must match the real signatures.
template <typename Function>
void ResolveOne(void* handle, const std::string& path, const char* name, Function& slot) {
  void* symbol = FindSymbol(handle, name);
  if (symbol == nullptr) {
    throw EngineError("The Oracle client library " + path + " has no entry point " + name);
  }
  slot = reinterpret_cast<Function>(symbol);
}

}  // namespace

// The order is the precedence: with names a and b, the list is program folder/a, program folder/b,
// a, b, then ORACLE_HOME/lib/a and ORACLE_HOME/lib/b. The bare names leave the search to the
// system loader.
std::vector<std::string> OciLibraryCandidates() {
  std::vector<std::string> candidates;
  const std::string program_folder = ProgramFolder();
  if (!program_folder.empty()) {
    for (const std::string& name : kOciLibraryNames) {
      candidates.push_back((std::filesystem::path(program_folder) / name).string());
    }
  }
  for (const std::string& name : kOciLibraryNames) candidates.push_back(name);
  if (const char* home = std::getenv("ORACLE_HOME"); home != nullptr && *home != '\0') {
    for (const std::string& name : kOciLibraryNames) {
      candidates.push_back((std::filesystem::path(home) / "lib" / name).string());
    }
  }
  return candidates;
}

std::shared_ptr<const OciLibrary> OciLibrary::Load() {
  // Every library loaded, by what was asked for: the named file, or "" for the search.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const OciLibrary>> loaded;
  const char* named = std::getenv(kOciLibraryVariable);
  // An unset variable and an empty one share the key "", and both mean the search.
  const std::string wanted = named != nullptr ? named : "";
  // Held through the load itself, so two threads that arrive first cannot both load the library.
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto found = loaded.find(wanted); found != loaded.end()) return found->second;

  std::string error;
  if (!wanted.empty()) {
    void* handle = OpenLibrary(wanted, error);
    if (handle == nullptr) {
      throw EngineError("Unable to load the Oracle client library " + wanted + " (named by " +
                        kOciLibraryVariable + "): " + error);
    }
    // The right side of the assignment is evaluated first, so a Resolve that throws leaves no null
    // entry in the map.
    return loaded[wanted] = Resolve(handle, wanted);
  }
  // A file that exists but does not load (wrong architecture, missing dependencies) tells more
  // than a name that is simply absent, so its error is the one reported.
  std::string reported;
  bool reported_exists = false;
  for (const std::string& candidate : OciLibraryCandidates()) {
    void* handle = OpenLibrary(candidate, error);
    // The first candidate that opens decides: if it lacks an entry point, Resolve throws and the
    // later candidates are not tried.
    if (handle != nullptr) return loaded[wanted] = Resolve(handle, candidate);
    std::error_code ignored;
    const bool exists = std::filesystem::exists(candidate, ignored);
    // With candidates absent, present but broken, present but broken, the first error is kept,
    // then replaced by the second; the third changes nothing.
    if (reported.empty() || (exists && !reported_exists)) {
      reported = error;
      reported_exists = exists;
    }
  }
  throw EngineError("Unable to load the Oracle client library " + kOciLibraryNames.front() +
                    " (set " + kOciLibraryVariable + " to its file, or put it on the loader's " +
                    "search path): " + reported);
}

OciLibrary::OciLibrary(std::string path) : path_(std::move(path)) {}

// Takes over `handle`: it is closed when a required entry point is missing, and otherwise left
// open, since the function pointers are valid only while the file stays loaded.
std::shared_ptr<const OciLibrary> OciLibrary::Resolve(void* handle, const std::string& path) {
  std::shared_ptr<OciLibrary> library(new OciLibrary(path));
  OciFunctions& f = library->functions_;
  try {
    ResolveOne(handle, path, "OCIEnvNlsCreate", f.EnvNlsCreate);
    ResolveOne(handle, path, "OCIHandleAlloc", f.HandleAlloc);
    ResolveOne(handle, path, "OCIHandleFree", f.HandleFree);
    ResolveOne(handle, path, "OCIDescriptorFree", f.DescriptorFree);
    ResolveOne(handle, path, "OCIServerAttach", f.ServerAttach);
    ResolveOne(handle, path, "OCIServerDetach", f.ServerDetach);
    ResolveOne(handle, path, "OCIAttrSet", f.AttrSet);
    ResolveOne(handle, path, "OCIAttrGet", f.AttrGet);
    ResolveOne(handle, path, "OCISessionBegin", f.SessionBegin);
    ResolveOne(handle, path, "OCISessionEnd", f.SessionEnd);
    ResolveOne(handle, path, "OCIStmtPrepare2", f.StmtPrepare2);
    ResolveOne(handle, path, "OCIStmtRelease", f.StmtRelease);
    ResolveOne(handle, path, "OCIStmtExecute", f.StmtExecute);
    ResolveOne(handle, path, "OCIStmtFetch2", f.StmtFetch2);
    ResolveOne(handle, path, "OCIParamGet", f.ParamGet);
    ResolveOne(handle, path, "OCIDefineByPos", f.DefineByPos);
    ResolveOne(handle, path, "OCIErrorGet", f.ErrorGet);
    ResolveOne(handle, path, "OCIPing", f.Ping);
    ResolveOne(handle, path, "OCIBreak", f.Break);
    ResolveOne(handle, path, "OCIReset", f.Reset);
    ResolveOne(handle, path, "OCIClientVersion", f.ClientVersion);
  } catch (const EngineError&) {
    // Nothing of the file has run yet: it can go again.
    CloseLibrary(handle);
    // The partly filled table is destroyed with `library`, so no pointer into the closed file
    // survives.
    throw;
  }
  // Looked up without ResolveOne because clients before 12.1 lack it: the slot is then null, and a
  // caller must test it before use.
  f.DefineByPos2 = reinterpret_cast<OCIDefineByPos2_t>(FindSymbol(handle, "OCIDefineByPos2"));
  return library;
}

// Joins the five numbers the client reports: 19, 3, 0, 0, 0 gives "19.3.0.0.0". The call takes no
// handle, so it needs no environment or session.
std::string OciLibrary::ClientVersion() const {
  sword major = 0, minor = 0, update = 0, patch = 0, port_update = 0;
  functions_.ClientVersion(&major, &minor, &update, &patch, &port_update);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(update) + "." +
         std::to_string(patch) + "." + std::to_string(port_update);
}

}  // namespace quarrymint::engines::oracle::detail
