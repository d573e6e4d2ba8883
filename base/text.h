#ifndef QUARRYMINT_BASE_TEXT_H_
#define QUARRYMINT_BASE_TEXT_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrymint::base {

// Raised when a text typed into a field is not a whole number. The message is the text in double
// quotes followed by " is an invalid integer".
class ConvertError : public std::runtime_error {
 public:
  explicit ConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Converts a whole number typed into a field. Blanks and tabs before it are skipped; then comes an
// optional "+" or "-" and at least one decimal digit, and nothing else (no blank after it either).
// Throws ConvertError for any other text, the empty text included, and for a value outside the
// 32-bit signed range.
int32_t ParseInteger(std::string_view text);

// The same rule for the 64-bit signed range, as task ids have.
int64_t ParseInteger64(std::string_view text);

// `text` without the characters of code 32 or below (blanks and control characters) at either end.
// Bytes of multi-byte UTF-8 sequences are above 127 and never trimmed.
std::string Trim(std::string_view text);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_TEXT_H_
