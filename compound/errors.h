#ifndef QUARRYMINT_COMPOUND_ERRORS_H_
#define QUARRYMINT_COMPOUND_ERRORS_H_

#include <stdexcept>
#include <string>

namespace quarrymint::compound {

// Raised for failures of a stream of the container: an existing target file, a write through an
// entry opened read-only, a read through an entry opened write-only, a seek before the start, an
// entry that cannot be opened, and a file that takes fewer bytes than the container must write.
class StreamError : public std::runtime_error {
 public:
  explicit StreamError(const std::string& message) : std::runtime_error(message) {}
};

// Raised for damaged or unsupported containers and unsupported operations: "Damaged stream",
// "Invalid Seek mode", "OLE file version %d not supported.", "MiniFAT internal structure
// damaged", "Not implemented or not possible to be done.", and a FAT lookup the DIFAT cannot
// resolve.
class GeneralError : public std::runtime_error {
 public:
  explicit GeneralError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::compound

#endif  // QUARRYMINT_COMPOUND_ERRORS_H_
