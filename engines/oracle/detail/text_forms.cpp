#include "engines/oracle/detail/text_forms.h"

#include "engines/error.h"

namespace quarrymint::engines::oracle::detail {

std::string NumberText(const uint8_t* bytes, size_t size, bool plain) {
  // Layout: [0] count of the bytes that follow; [1] exponent byte; [2..] base-100 digits.
  if (size < 2 || bytes[0] < 1 || bytes[0] > 21 || bytes[0] + 1u > size) {
    throw EngineError("Malformed NUMBER value from the Oracle client");
  }
  const size_t count = bytes[0];
  const uint8_t exponent_byte = bytes[1];
  if (count == 1 && exponent_byte == 0x80) return "0";
  // The infinities, as the server's own tools print them.
  if (count == 1 && exponent_byte == 0x00) return "-~";
  if (count == 2 && exponent_byte == 0xFF && bytes[2] == 0x65) return "~";
  const bool negative = (exponent_byte & 0x80) == 0;
  const int hundreds_exponent = negative ? 62 - exponent_byte : exponent_byte - 193;
  std::string digits;
  for (size_t i = 2; i <= count; ++i) {
    int digit;
    if (negative) {
      if (bytes[i] == 102) break;  // The terminator of a negative number.
      digit = 101 - bytes[i];
    } else {
      digit = bytes[i] - 1;
    }
    if (digit < 0 || digit > 99) throw EngineError("Malformed NUMBER value from the Oracle client");
    digits.push_back(static_cast<char>('0' + digit / 10));
    digits.push_back(static_cast<char>('0' + digit % 10));
  }
  // The value is 0.<digits> * 10^exponent.
  int exponent = 2 * (hundreds_exponent + 1);
  size_t leading = 0;
  while (leading < digits.size() && digits[leading] == '0') ++leading;
  digits.erase(0, leading);
  exponent -= static_cast<int>(leading);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return "0";
  if (exponent >= static_cast<int>(digits.size())) {
    std::string text = negative ? "-" : "";
    text += digits;
    text.append(static_cast<size_t>(exponent) - digits.size(), '0');
    return text;
  }
  return GeneralNumberText(negative, std::move(digits), exponent, 15, plain);
}

std::string DateText(const uint8_t* bytes, bool plain) {
  // Layout: century+100, year+100, month, day, hour+1, minute+1, second+1.
  const int month = bytes[2], day = bytes[3];
  const int hour = bytes[4] - 1, minute = bytes[5] - 1, second = bytes[6] - 1;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    throw EngineError("Malformed DATE value from the Oracle client");
  }
  // Years before the common era have a century byte below 100: -4712 is 53, 88.
  const int year = (bytes[0] - 100) * 100 + (bytes[1] - 100);
  if (plain) {
    return engines::detail::PlainDateTimeText(year, month, day, hour, minute, second, true);
  }
  return DateTimeText(year, month, day, hour, minute, second);
}

}  // namespace quarrymint::engines::oracle::detail
