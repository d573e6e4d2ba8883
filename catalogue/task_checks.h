#ifndef QUARRYMINT_CATALOGUE_TASK_CHECKS_H_
#define QUARRYMINT_CATALOGUE_TASK_CHECKS_H_

// The checks of the hours and ETA a user types for a task, shared by every place that takes them
// (the command line's add and edit, the overview window), so that all refuse the same values in
// the same words.

#include <stdexcept>
#include <string>

namespace quarrymint::catalogue {

// A typed field a task cannot take. The message starts with the field as the caller names it.
class FieldError : public std::runtime_error {
 public:
  explicit FieldError(const std::string& message) : std::runtime_error(message) {}
};

// A task that could never be due is refused now rather than listed as "not due" for ever: the
// first and last hour of the window must be whole numbers from 0 to 23. `field` names the field
// in the message ("--from: the hour must be from 0 to 23").
void CheckHour(const std::string& field, const std::string& text);
// The ETA is a whole number of hours, 0 or more ("--eta: the hours must be 0 or more").
void CheckEta(const std::string& field, const std::string& text);

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_TASK_CHECKS_H_
