/*
 * Turns typed text into range-checked integers and strips the ends of a text. The 32-bit parser
 * narrows the result of the 64-bit one, so both accept the same syntax and quote the whole text in
 * their errors.
 */
#include "base/text.h"

#include <cstddef>
#include <cstdint>

namespace quarrymint::base {
namespace {

[[noreturn]] void ThrowInvalid(std::string_view text) {
  throw ConvertError("\"" + std::string(text) + "\" is an invalid integer");
}

// Where char is signed, a byte such as 0xC3 would be negative and count as a blank without the
// cast.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

int64_t ParseInteger64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses an empty text, blanks alone and a lone sign, which the digit loop would let through as
  // 0.
  if (i == text.size()) ThrowInvalid(text);
  // The magnitude is gathered as unsigned and checked digit by digit, so a long run of digits
  // cannot overflow; the negative range reaches one further than the positive one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') ThrowInvalid(text);
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests magnitude * 10 + digit against the limit without computing it: at 922337203685477580 a
    // positive number may still take a 7, but not an 8.
    if (magnitude > (limit - digit) / 10) ThrowInvalid(text);
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

int32_t ParseInteger(std::string_view text) {
  const int64_t value = ParseInteger64(text);
  if (value < INT32_MIN || value > INT32_MAX) ThrowInvalid(text);
  return static_cast<int32_t>(value);
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace quarrymint::base
