/*
 * Turns column values into text: numbers, dates, bytes and column names, plus the trimming of
 * UTF-8 text to whole characters and to a cell's size. Numbers and dates come in a regional form,
 * which reads the C library's current locale at each call, and in a plain form that does not
 * depend on it. Doubles are first split into digits and an exponent, which GeneralNumberText then
 * rounds and lays out.
 */
#include "engines/detail/text_forms.h"

#include <langinfo.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/utf.h"

namespace quarrymint::engines::detail {
namespace {

std::string DecimalSeparator() {
  const std::lconv* conventions = std::localeconv();
  if (conventions == nullptr || conventions->decimal_point == nullptr ||
      *conventions->decimal_point == '\0') {
    return ".";
  }
  return conventions->decimal_point;
}

// The locale's date format with its year, two- or four-digit, put in as `year` itself: the C
// library writes year 1 as "1".
std::string ShortDateFormat(const std::string& year) {
  // With the year 2024, "%m/%d/%y" becomes "%m/%d/2024", so strftime fills in only the month and
  // day.
  const std::string format = ::nl_langinfo(D_FMT);
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    // A conversion is consumed as a whole, so the y in "%%y" stays a literal letter; a lone % at
    // the end is copied as it is.
    if (format[i] == '%' && i + 1 < format.size()) {
      std::string conversion(1, format[++i]);
      // The alternative forms %Ey and %Oy name the year too.
      if ((conversion == "E" || conversion == "O") && i + 1 < format.size()) {
        conversion += format[++i];
      }
      if (conversion.back() == 'y' || conversion.back() == 'Y') {
        out += year;
      } else {
        out += '%' + conversion;
      }
    } else {
      out += format[i];
    }
  }
  return out;
}

// Four digits at least; years before the common era with a leading minus.
std::string YearText(int year) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, year < 0 ? "-%04d" : "%04d", year < 0 ? -year : year);
  return buffer;
}

std::string FormatTm(const std::string& format, const std::tm& moment) {
  char buffer[128];
  // strftime returns 0 when the result does not fit, and the text is then empty rather than read
  // from an undefined buffer.
  const size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &moment);
  return std::string(buffer, length);
}

}  // namespace

// The value is 0.DIGITS times ten to the power `exponent`: digits "12345" with exponent 4 mean
// 1234.5. Only the first digit beyond `precision` decides the rounding, and a 5 there rounds away
// from zero.
std::string GeneralNumberText(bool negative, std::string digits, int exponent, int precision,
                              bool plain) {
  if (static_cast<int>(digits.size()) > precision) {
    const bool round_up = digits[static_cast<size_t>(precision)] >= '5';
    digits.resize(static_cast<size_t>(precision));
    if (round_up) {
      int i = precision - 1;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
        digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        // Every kept digit was a 9: "9996" at precision 3 becomes "000", then "100" with the
        // exponent one higher.
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Returned before the sign is looked at, so zero never shows as "-0".
  if (digits.empty()) return "0";
  const std::string separator = plain ? "." : DecimalSeparator();
  std::string text = negative ? "-" : "";
  const int length = static_cast<int>(digits.size());
  // At precision 15, 0.0001 (exponent -3) and 1E14 (exponent 15) are still written out in full,
  // while 0.00001 becomes "1E-5" and 1E15 stays in scientific form.
  if (exponent >= -3 && exponent <= precision) {
    if (exponent <= 0) {
      text += '0';
      text += separator;
      text.append(static_cast<size_t>(-exponent), '0');
      text += digits;
    } else if (exponent >= length) {
      text += digits;
      text.append(static_cast<size_t>(exponent - length), '0');
    } else {
      text += digits.substr(0, static_cast<size_t>(exponent)) + separator +
              digits.substr(static_cast<size_t>(exponent));
    }
    return text;
  }
  text += digits[0];
  if (length > 1) text += separator + digits.substr(1);
  text += 'E';
  // One less than `exponent`, because the point now stands after the first digit instead of before
  // it.
  text += std::to_string(exponent - 1);
  return text;
}

std::string DoubleText(double value, bool plain) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Catches negative zero as well, which compares equal to 0.
  if (value == 0) return "0";
  // Scientific with 14 decimals, as printf's "%.14e" gives it (and as exactly rounded), without
  // printf's cost: exactly 15 significant digits, d.dddddddddddddde[+-]XX.
  char buffer[64];
  // The sign is taken off here and passed on separately, so the buffer holds digits, a point and
  // the exponent only.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer - 1, std::fabs(value),
                                     std::chars_format::scientific, 14);
  *written.ptr = '\0';
  std::string digits;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  }
  const int scientific_exponent = std::atoi(p + 1);
  // The exponent grows by one because d.ddd is 0.dddd times ten: 1234.5 is written as 1.2345 with
  // zeros and e+03, and goes on with exponent 4.
  return GeneralNumberText(value < 0, std::move(digits), scientific_exponent + 1, 15, plain);
}

std::string PlainDateTimeText(int year, int month, int day, int hour, int minute, int second,
                              bool with_time) {
  char buffer[48];
  if (with_time) {
    std::snprintf(buffer, sizeof buffer, "%s-%02d-%02d %02d:%02d:%02d", YearText(year).c_str(),
                  month, day, hour, minute, second);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s-%02d-%02d", YearText(year).c_str(), month, day);
  }
  return buffer;
}

std::string DateTimeText(int year, int month, int day, int hour, int minute, int second) {
  std::tm moment{};
  moment.tm_year = year - 1900;
  moment.tm_mon = month - 1;
  moment.tm_mday = day;
  moment.tm_hour = hour;
  moment.tm_min = minute;
  moment.tm_sec = second;
  std::string text = FormatTm(ShortDateFormat(YearText(year)), moment);
  // Midnight is shown as the date alone, so a value with time 00:00:00 looks the same as one
  // without a time.
  if (hour != 0 || minute != 0 || second != 0) {
    text += ' ';
    text += FormatTm(::nl_langinfo(T_FMT), moment);
  }
  return text;
}

// `used` carries the names given so far and must be the same set for all columns of one result.
// Labels ID, ID, ID give ID, ID_1, ID_2; a label ID_1 arriving after those becomes ID_1_1.
std::string UniqueFieldName(const std::string& label, std::set<std::string>& used) {
  std::string name = label;
  for (int n = 1; used.count(name) != 0; ++n) name = label + "_" + std::to_string(n);
  used.insert(name);
  return name;
}

std::string HexText(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0x1A gives "1A".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Removes a UTF-8 character cut off at the end of the text, such as the first two bytes of a
// three-byte sequence; a complete last character stays.
std::string_view DropIncompleteTail(std::string_view text) {
  // Step back over at most three continuation bytes to the lead byte of the last sequence.
  size_t lead = text.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    const auto byte = static_cast<uint8_t>(text[lead]);
    if ((byte & 0xC0) != 0x80) {
      const size_t needed = byte < 0x80    ? 1
                            : byte >= 0xF0 ? 4
                            : byte >= 0xE0 ? 3
                            : byte >= 0xC0 ? 2
                                           : 1;
      return text.size() - lead < needed ? text.substr(0, lead) : text;
    }
  }
  // No lead byte among the last four bytes, or an empty text: nothing is cut.
  return text;
}

std::string CutToCellLimit(std::string text) {
  if (text.size() <= base::kMaxCellUnits) return text;  // Never more units than bytes.
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    // Continuation bytes add no units; their character was counted at its lead byte.
    if ((byte & 0xC0) == 0x80) continue;
    const size_t width = byte >= 0xF0 ? 2 : 1;  // Four-byte sequences are surrogate pairs.
    // Tested before counting, so a surrogate pair is never split: with one unit left, a four-byte
    // character is dropped whole. The cut falls on a lead byte, which keeps the characters before
    // it intact.
    if (units + width > base::kMaxCellUnits) {
      text.resize(i);
      break;
    }
    units += width;
  }
  return text;
}

}  // namespace quarrymint::engines::detail
