#ifndef QUARRYMINT_ENGINES_MARIADB_DETAIL_VALUE_TEXT_H_
#define QUARRYMINT_ENGINES_MARIADB_DETAIL_VALUE_TEXT_H_

#include <mysql.h>

#include <string>
#include <string_view>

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
std::string ValueText(enum_field_types type, bool binary, std::string_view value);

}  // namespace quarrymint::engines::mariadb::detail

#endif  // QUARRYMINT_ENGINES_MARIADB_DETAIL_VALUE_TEXT_H_
