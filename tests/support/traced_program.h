#ifndef QUARRYMINT_TESTS_SUPPORT_TRACED_PROGRAM_H_
#define QUARRYMINT_TESTS_SUPPORT_TRACED_PROGRAM_H_

#include <functional>
#include <string>
#include <vector>

namespace quarrymint::testing {

// How a traced program ended.
enum class TraceEnd {
  kKilledThere,  // killed at the system call asked for
  kEndedFirst,   // it ended (or died) before reaching it
  kNotTraced,    // it could not be started under ptrace
};

// Runs `argv` (argv[0] a path) in `folder` with exactly `environment`, its standard input from
// /dev/null and its standard output and error into the files `out` and `err`, under ptrace,
// every thread followed. At the return of each system call whose number `watched` accepts and
// that succeeded, `reached` is asked; once it says yes the program is killed with SIGKILL while
// it is still stopped in the kernel, so it runs not one instruction past that call. Returns how
// it ended; the program is gone either way.
TraceEnd KillAtSystemCall(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, const std::string& folder,
                          const std::string& out, const std::string& err,
                          const std::function<bool(long number)>& watched,
                          const std::function<bool()>& reached);

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_TRACED_PROGRAM_H_
