/*
 * Turns a value in PostgreSQL's text form into cell text, and a type code into a value kind.
 * ValueText picks a conversion by type; dates and timestamps go through a small parser whose
 * helpers share one read position and move it forward. Input that a conversion does not recognise
 * is not an error: it falls through to the end of ValueText, where the server's own text is cut to
 * the cell limit.
 */
#include "engines/postgresql/detail/value_text.h"

#include <charconv>
#include <optional>

#include "engines/detail/text_forms.h"

namespace quarrymint::engines::postgresql::detail {
namespace {

using engines::detail::CutToCellLimit;

// The digits of `text` from `at`, exactly `count` of them (or, with count 0, one or more), as a
// number; nullopt when there are none or too few.
std::optional<int> Digits(std::string_view text, size_t& at, size_t count) {
  // The cap of nine digits keeps the value within an int. With count 2, "07" gives 7 and "7-"
  // gives nullopt; `at` stays past the digits read even on failure, so a caller has to give up
  // then.
  const size_t start = at;
  int value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
         (count == 0 || at - start < count) && at - start < 9) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == start || (count != 0 && at - start != count)) return std::nullopt;
  return value;
}

// Moves `at` only on a match, so optional parts can be tried one after another.
bool Take(std::string_view text, size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]][ BC]" as the date form, or the plain form with `plain`;
// nullopt for anything else (infinity). With `zone`, a zone may follow the time, and is kept in
// the plain form.
std::optional<std::string> IsoDateText(std::string_view text, bool with_time, bool plain,
                                       bool zone = false) {
  size_t at = 0;
  // Count 0 because a year can have more than four digits. "infinity" and "-infinity" fail here,
  // as neither starts with a digit.
  const auto year = Digits(text, at, 0);
  if (!year || !Take(text, at, '-')) return std::nullopt;
  const auto month = Digits(text, at, 2);
  if (!month || !Take(text, at, '-')) return std::nullopt;
  const auto day = Digits(text, at, 2);
  if (!day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (with_time) {
    if (!Take(text, at, ' ')) return std::nullopt;
    const auto h = Digits(text, at, 2);
    if (!h || !Take(text, at, ':')) return std::nullopt;
    const auto m = Digits(text, at, 2);
    if (!m || !Take(text, at, ':')) return std::nullopt;
    const auto s = Digits(text, at, 2);
    if (!s) return std::nullopt;
    hour = *h;
    minute = *m;
    second = *s;
    // The fraction is read only to get past it: 23:59:59.999999 stays 23:59:59, with no rounding
    // that would have to carry into the date.
    if (Take(text, at, '.') && !Digits(text, at, 0)) return std::nullopt;
  }
  std::string_view zone_text;
  if (zone) {
    // "+HH", "-HH:MM" or "+HH:MM:SS".
    const size_t start = at;
    if (!Take(text, at, '+') && !Take(text, at, '-')) return std::nullopt;
    if (!Digits(text, at, 2)) return std::nullopt;
    // Takes the optional minutes and seconds of the zone: "+05:30" goes round once, "+05" not at
    // all.
    while (Take(text, at, ':')) {
      if (!Digits(text, at, 2)) return std::nullopt;
    }
    zone_text = text.substr(start, at - start);
  }
  bool before_common_era = false;
  // The era comes last, after any zone, so it is compared with the whole rest of the text.
  if (text.substr(at) == " BC") {
    before_common_era = true;
    at = text.size();
  }
  // Unread characters reject the text, so a date followed by a time is refused when `with_time` is
  // false. The day is checked against 31 whatever the month.
  if (at != text.size() || *month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  // "0044-03-15 BC" gives year -44.
  const int signed_year = before_common_era ? -*year : *year;
  if (plain) {
    return engines::detail::PlainDateTimeText(signed_year, *month, *day, hour, minute, second,
                                              with_time) +
           std::string(zone_text);
  }
  return engines::detail::DateTimeText(signed_year, *month, *day, hour, minute, second);
}

}  // namespace

base::ValueKind KindOf(uint32_t type) {
  switch (type) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      return base::ValueKind::kInteger;
    case kNumericOid:
      return base::ValueKind::kDecimal;
    case kFloat4Oid:
    case kFloat8Oid:
      return base::ValueKind::kFloat;
    case kBoolOid:
      return base::ValueKind::kBoolean;
    case kDateOid:
      return base::ValueKind::kDate;
    case kTimestampOid:
      return base::ValueKind::kDateTime;
    case kTimestampTzOid:
      return base::ValueKind::kDateTimeZone;
    case kTimeOid:
    case kTimeTzOid:
      return base::ValueKind::kTime;
    case kIntervalOid:
      return base::ValueKind::kInterval;
    case kByteaOid:
      return base::ValueKind::kBinary;
    default:
      return base::ValueKind::kText;
  }
}

std::string ValueText(uint32_t type, std::string_view value, bool plain) {
  switch (type) {
    case kBoolOid:
      if (value == "t") return "TRUE";
      if (value == "f") return "FALSE";
      break;
    case kFloat4Oid:
    case kFloat8Oid: {
      double number = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      // The whole value has to be consumed; a partly read or out-of-range number keeps the
      // server's text. from_chars ignores the locale, so "." is the decimal point everywhere.
      if (error == std::errc() && end == value.data() + value.size()) {
        return engines::detail::DoubleText(number, plain);
      }
      break;
    }
    case kDateOid:
    case kTimestampOid:
      // Infinite dates give nullopt and so stay as sent.
      if (auto text = IsoDateText(value, type == kTimestampOid, plain)) return *text;
      break;
    case kTimestampTzOid:
      // The default form keeps the server's text, with its fraction and zone.
      if (!plain) break;
      if (auto text = IsoDateText(value, true, true, true)) return *text;
      break;
    case kByteaOid:
      // The prefix is dropped and the digits are raised to upper case: \x0aff becomes 0AFF.
      if (value.substr(0, 2) == "\\x") {
        std::string hex(value.substr(2));
        for (char& c : hex) {
          if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
        return CutToCellLimit(std::move(hex));
      }
      break;
    default:
      break;
  }
  // Reached by types without a conversion and by values that theirs did not accept.
  return CutToCellLimit(std::string(value));
}

}  // namespace quarrymint::engines::postgresql::detail
