/*
 * Starts a program under ptrace and kills it just after a chosen system call has succeeded. The
 * forked child sets up its files and folder, asks to be traced and stops itself; the parent then
 * sets its options and resumes it from one stop to the next. Each thread's call number is noted at
 * entry and judged at return. Every wait takes any child of the calling process, so the caller
 * must have no other children while this runs.
 */
#include "tests/support/traced_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace quarrymint::testing {
namespace {

// Waits for `pid` and every thread of it to be gone.
void Reap(pid_t pid) {
  // Threads may be reported before or after one another, so other reports are dropped until the
  // process itself has ended or no child is left.
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(-1, &status, __WALL);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;  // ECHILD: nothing of it is left
    if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) return;
  }
}

}  // namespace

TraceEnd KillAtSystemCall(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, const std::string& folder,
                          const std::string& out, const std::string& err,
                          const std::function<bool(long number)>& watched,
                          const std::function<bool()>& reached) {
  // execve wants pointers to writable characters, so they point into these copies, which must not
  // change afterwards. All of it is built before the fork, which leaves the child no allocating to
  // do.
  std::vector<std::string> argv_texts = argv, env_texts = environment;
  std::vector<char*> argv_pointers, env_pointers;
  for (std::string& a : argv_texts) argv_pointers.push_back(a.data());
  argv_pointers.push_back(nullptr);
  for (std::string& e : env_texts) env_pointers.push_back(e.data());
  env_pointers.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return TraceEnd::kNotTraced;
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    // The tracer sets its options while the child waits here.
    ::raise(SIGSTOP);
    ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    ::_exit(127);
  }

  int status = 0;
  // The first report must be the child's own SIGSTOP; an exit instead means that its setup failed.
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ::kill(pid, SIGKILL);
    Reap(pid);
    return TraceEnd::kNotTraced;
  }
  // TRACESYSGOOD marks system call stops with bit 0x80 so that they differ from a real SIGTRAP,
  // TRACECLONE attaches new threads by itself, and EXITKILL takes the program down if the test
  // process dies.
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) != 0 ||
      ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) {
    ::kill(pid, SIGKILL);
    Reap(pid);
    return TraceEnd::kNotTraced;
  }

  // The system call each thread is in, from its entry to its return.
  std::map<pid_t, long> calls;
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      return TraceEnd::kEndedFirst;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      calls.erase(tid);
      if (tid == pid) {
        Reap(pid);
        return TraceEnd::kEndedFirst;
      }
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    // What the thread receives when it is resumed: 0 for stops that tracing itself causes,
    // otherwise the program's own signal, which must be passed on or it would be lost.
    int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      signal = 0;
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0) {
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          // The kernel gives the call's number at entry only, and threads interleave, so it is
          // kept per thread until the return.
          calls[tid] = static_cast<long>(info.entry.nr);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
          const auto call = calls.find(tid);
          // `reached` runs only after a watched call that succeeded, while the calling thread is
          // still stopped.
          if (call != calls.end() && !info.exit.is_error && watched(call->second) && reached()) {
            ::kill(pid, SIGKILL);
            Reap(pid);
            return TraceEnd::kKilledThere;
          }
        }
      }
    } else if ((status >> 16) != 0 || signal == SIGSTOP || signal == SIGTRAP) {
      // A ptrace event (a new thread), a new thread's first stop, or the stop after execve:
      // none of them is the program's own signal.
      signal = 0;
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
}

}  // namespace quarrymint::testing
