#ifndef QUARRYMINT_BASE_ERROR_H_
#define QUARRYMINT_BASE_ERROR_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrymint::base {

// Raised by the run-time services: a file that cannot be created, opened, read, written or closed
// (the message names the file and carries strerror's words), a copy that a stream cut short.
class IoError : public std::runtime_error {
 public:
  explicit IoError(const std::string& message) : std::runtime_error(message) {}
};

// What the one reporting point of the window or the command line says when a command ran out of
// memory (std::bad_alloc), in place of the library's bare word.
inline constexpr char kOutOfMemoryMessage[] = "Unable to finish: the program ran out of memory";

// The one wording of a failed system call on a file: `what` (a sentence start such as "Unable to
// open the lock file"), the path in double quotes, then strerror's words for `error`:
//   Unable to open the lock file "/srv/checks.dbf.lock": Permission denied
std::string SystemErrorText(std::string_view what, std::string_view path, int error);

// The same wording for a failed system call that concerns no file: `what`, then strerror's words:
//   Unable to get random bytes: Function not implemented
std::string SystemErrorText(std::string_view what, int error);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_ERROR_H_
