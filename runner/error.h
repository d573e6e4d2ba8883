#ifndef QUARRYMINT_RUNNER_ERROR_H_
#define QUARRYMINT_RUNNER_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::runner {

// Raised by the check runner: the Oracle client library that cannot be loaded (the message names
// it and gives the loader's words), an Oracle call that fails (the message is the client's own
// first line, "ORA-NNNNN: ..."), a result the worksheet cannot hold, a result file that cannot be
// given its name. No message ever holds a password.
class RunnerError : public std::runtime_error {
 public:
  explicit RunnerError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_ERROR_H_
