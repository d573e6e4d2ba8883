/*
 * Parses a typed field as a whole number and then checks its range, reporting both kinds of
 * refusal as FieldError with the field's name in front.
 */
#include "catalogue/task_checks.h"

#include <cstdint>

#include "base/text.h"

namespace quarrymint::catalogue {
namespace {

int32_t WholeNumber(const std::string& field, const std::string& text) {
  try {
    return base::ParseInteger(text);
  } catch (const base::ConvertError& e) {
    // Callers need to catch one type, whether the text is no number or out of range.
    throw FieldError(field + ": " + e.what());
  }
}

}  // namespace

void CheckHour(const std::string& field, const std::string& text) {
  const int32_t hour = WholeNumber(field, text);
  if (hour < 0 || hour > 23) throw FieldError(field + ": the hour must be from 0 to 23");
}

void CheckEta(const std::string& field, const std::string& text) {
  if (WholeNumber(field, text) < 0) throw FieldError(field + ": the hours must be 0 or more");
}

}  // namespace quarrymint::catalogue
