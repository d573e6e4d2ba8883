/*
 * Turns the text the server sent for a value into cell text, and a column type into a value kind.
 * ValueText chooses by column type: floating-point numbers are parsed and written anew, dates are
 * taken apart by DateText, and binary data becomes hexadecimal. A number or date that does not
 * have the expected form is no error: it falls through to the server's own text, cut to the cell
 * limit.
 */
#include "engines/mariadb/detail/value_text.h"

#include <charconv>
#include <optional>

#include "engines/detail/text_forms.h"

namespace quarrymint::engines::mariadb::detail {
namespace {

using engines::detail::CutToCellLimit;

// The number `count` digits long at `at`; nullopt when they are not all digits.
std::optional<int> Field(std::string_view text, size_t at, size_t count) {
  // Lets DateText ask for fields before it knows the length: a short text gives nullopt instead of
  // a read past its end. A `count` of 0 at the very end passes and gives 0.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" as the date form; nullopt for anything else, the zero dates
// included.
std::optional<std::string> DateText(std::string_view text, bool plain) {
  const auto year = Field(text, 0, 4), month = Field(text, 5, 2), day = Field(text, 8, 2);
  // The fields are tested first: a day that was read proves at least 10 characters, so indexing
  // the separators stays in range.
  if (!year || !month || !day || text.size() < 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    const auto h = Field(text, 11, 2), m = Field(text, 14, 2), s = Field(text, 17, 2);
    if (!h || !m || !s || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
      return std::nullopt;
    }
    // The fraction only has to be digits; it is dropped, not rounded, so "07:08:09.999" keeps
    // second 9.
    if (text.size() > 19 && (text[19] != '.' || !Field(text, 20, text.size() - 20))) {
      return std::nullopt;
    }
    hour = *h;
    minute = *m;
    second = *s;
  }
  // Keeps the ranges that DateTimeText requires. "0000-00-00" fails on its month, which sends
  // ValueText back to the server's text; the day is not compared with the month's length, so
  // "2024-02-31" passes.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  if (plain) {
    // The length decides whether a time is shown, not its value: a DATETIME at midnight keeps its
    // "00:00:00".
    return engines::detail::PlainDateTimeText(*year, *month, *day, hour, minute, second,
                                              text.size() > 10);
  }
  return engines::detail::DateTimeText(*year, *month, *day, hour, minute, second);
}

std::string Hex(std::string_view value) {
  // The limit applies to the digits, two for each byte.
  return CutToCellLimit(
      engines::detail::HexText(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

}  // namespace

base::ValueKind KindOf(enum_field_types type, bool binary) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return base::ValueKind::kInteger;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return base::ValueKind::kDecimal;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return base::ValueKind::kFloat;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return base::ValueKind::kDate;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return base::ValueKind::kDateTime;
    case MYSQL_TYPE_TIME:
      return base::ValueKind::kTime;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return base::ValueKind::kBinary;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // The server uses the same types for character and binary strings; only the column's
      // character set, passed as `binary`, tells them apart.
      return binary ? base::ValueKind::kBinary : base::ValueKind::kText;
    default:
      return base::ValueKind::kText;
  }
}

std::string ValueText(enum_field_types type, bool binary, std::string_view value, bool plain) {
  switch (type) {
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
      double number = 0;
      // from_chars reads "." as the separator whatever the locale. It may stop early, so `end`
      // must reach the end of the value before the number counts as read.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error == std::errc() && end == value.data() + value.size()) {
        return engines::detail::DoubleText(number, plain);
      }
      break;
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      if (auto text = DateText(value, plain)) return *text;
      break;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return Hex(value);
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      if (binary) return Hex(value);
      break;
    default:
      break;
  }
  // Reached by integers, DECIMAL, TIME and character strings, and by numbers and dates that could
  // not be read above.
  return CutToCellLimit(std::string(value));
}

}  // namespace quarrymint::engines::mariadb::detail
