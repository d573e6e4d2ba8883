#ifndef QUARRYMINT_CATALOGUE_ERROR_H_
#define QUARRYMINT_CATALOGUE_ERROR_H_

#include <stdexcept>
#include <string>

namespace quarrymint::catalogue {

// Raised by the task catalogue: a failing SQLite call (the message is SQLite's own, or names the
// file and gives SQLite's words when the file cannot be opened), a stored password that cannot be
// made clear, a key file that cannot be made or read. No message ever holds a password.
class CatalogueError : public std::runtime_error {
 public:
  explicit CatalogueError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_ERROR_H_
