#ifndef QUARRYMINT_BASE_ERROR_H_
#define QUARRYMINT_BASE_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::base {

// Raised by the run-time services: a file that cannot be created, opened, read, written or closed
// (the message names the file and carries strerror's words), a copy that a stream cut short.
class IoError : public std::runtime_error {
 public:
  explicit IoError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_ERROR_H_
