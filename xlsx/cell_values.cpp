#include "xlsx/cell_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quarrymint::xlsx {
namespace {

std::optional<double> ParseDouble(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// `count` digits at `at` as a number, or -1.
int Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<double> ExactNumber(std::string_view text) {
  // An optional sign, digits with an optional point and fraction, an optional exponent.
  size_t at = text.empty() || text[0] != '-' ? 0 : 1;
  int significant = 0, pending_zeros = 0;
  bool any_digit = false, seen_point = false, seen_nonzero = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any_digit = true;
    if (c == '0') {
      // A zero counts once a later non-zero digit follows it, or when it stands before the point.
      if (seen_nonzero) {
        if (seen_point) {
          ++pending_zeros;
        } else {
          ++significant;
        }
      }
      continue;
    }
    seen_nonzero = true;
    significant += pending_zeros + 1;
    pending_zeros = 0;
  }
  if (!any_digit) return std::nullopt;
  if (at < text.size()) {
    if (text[at] != 'E' && text[at] != 'e') return std::nullopt;
    size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) ++exponent;
    if (exponent == text.size()) return std::nullopt;
    for (; exponent < text.size(); ++exponent) {
      if (text[exponent] < '0' || text[exponent] > '9') return std::nullopt;
    }
  }
  if (significant > kMostNumberDigits) return std::nullopt;
  return ParseDouble(text);
}

std::optional<double> FloatNumber(std::string_view text) {
  // from_chars would take "INF" and "NAN" as numbers; ParseDouble keeps finite ones only.
  if (text.empty() || text == "NAN") return std::nullopt;
  return ParseDouble(text);
}

std::optional<double> DateSerial(std::string_view text) {
  // Years before the common era ("-0044-...") and beyond four digits are no serial.
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || text[4] != '-' || text[7] != '-' ||
      day > DaysIn(year, month)) {
    return std::nullopt;
  }
  int seconds = 0;
  if (text.size() == 19) {
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
              second = Digits(text, 17, 2);
    if (text[10] != ' ' || text[13] != ':' || text[16] != ':' || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
      return std::nullopt;
    }
    seconds = (hour * 60 + minute) * 60 + second;
  }
  if (year < 1900 || (year == 1900 && month < 3)) return std::nullopt;
  // 1899-12-30 is day 0: the serials from 1900-03-01 on count the 29 February 1900 that the
  // spreadsheet calendar has.
  const int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + seconds / 86400.0;
}

}  // namespace quarrymint::xlsx
