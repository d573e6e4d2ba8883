#ifndef QUARRYMINT_ENGINES_ERROR_H_
#define QUARRYMINT_ENGINES_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::engines {

// Raised by the database clients: a client library that cannot be loaded (the message names it
// and gives the loader's words), a call that fails (the message is the client's own first line,
// such as "ORA-NNNNN: ..."), a column whose type has no text form. No message ever holds a
// password.
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::engines

#endif  // QUARRYMINT_ENGINES_ERROR_H_
