#ifndef QUARRYMINT_JOURNAL_ERROR_H_
#define QUARRYMINT_JOURNAL_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::journal {

// Raised by the run journal when its table cannot be read or written: the message names the
// catalogue file and gives SQLite's words ("database is locked", "database or disk is full").
// Callers that write the journal during a run report it and carry on.
class JournalError : public std::runtime_error {
 public:
  explicit JournalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_ERROR_H_
