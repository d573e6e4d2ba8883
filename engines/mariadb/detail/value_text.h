#ifndef QUARRYMINT_ENGINES_MARIADB_DETAIL_VALUE_TEXT_H_
#define QUARRYMINT_ENGINES_MARIADB_DETAIL_VALUE_TEXT_H_

#include <mysql.h>

#include <string>
#include <string_view>

#include "base/value_kind.h"

namespace quarrymint::engines::mariadb::detail {

// The character set number of binary strings.
inline constexpr unsigned int kBinaryCharset = 63;

// The cell text of a non-NULL value of a column of type `type` that the server sent as `value` in
// its text form; `binary` when the column's character set is binary:
//   FLOAT, DOUBLE                  engines::detail::DoubleText (15 significant digits)
//   DATE, DATETIME, TIMESTAMP      engines::detail::DateTimeText, fractions of a second dropped;
//                                  a zero date ("0000-00-00") stays as sent
//   BIT, GEOMETRY, binary strings  upper-case hexadecimal of the bytes
//   anything else                  the server's text (integers and DECIMAL with every digit)
// Every text is cut at the cell's limit (engines::detail::CutToCellLimit).
// With `plain`, the plain forms of base/value_kind.h instead: FLOAT and DOUBLE with a "." whatever
// the locale, DATE as "YYYY-MM-DD", DATETIME and TIMESTAMP as "YYYY-MM-DD HH:MM:SS".
std::string ValueText(enum_field_types type, bool binary, std::string_view value,
                      bool plain = false);

// The kind of a column of type `type` (`binary` as for ValueText): the integer types and YEAR
// kInteger, DECIMAL kDecimal, FLOAT and DOUBLE kFloat, DATE kDate, DATETIME and TIMESTAMP
// kDateTime, TIME kTime, BIT, GEOMETRY and binary strings kBinary; every other kText (BOOLEAN is
// TINYINT(1) to the server, so kInteger).
base::ValueKind KindOf(enum_field_types type, bool binary);

}  // namespace quarrymint::engines::mariadb::detail

#endif  // QUARRYMINT_ENGINES_MARIADB_DETAIL_VALUE_TEXT_H_
