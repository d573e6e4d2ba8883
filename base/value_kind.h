#ifndef QUARRYMINT_BASE_VALUE_KIND_H_
#define QUARRYMINT_BASE_VALUE_KIND_H_

#include <cstdint>

namespace quarrymint::base {

// What the values of one result column are, as the database client describes the column. A
// writer that keeps types (a typed spreadsheet) decides from it how to store a value; one that
// writes text only ignores it.
//
// The texts a query gives in its plain forms (engines::Query::UsePlainForms) are, per kind, for a
// value that is not NULL (a NULL is always an empty text):
//   kText, kTime, kInterval   the engine's text, as in its regional forms
//   kInteger                  an optional "-" and decimal digits
//   kDecimal                  an optional "-", digits, and "." with more digits; a number with
//                             a fraction may come in the general form of kFloat (Oracle's
//                             NUMBER, rounded to 15 significant digits, "1.5E-20")
//   kFloat                    the general number form with 15 significant digits and a "."
//                             ("123.45", "1.5E20"); "NAN", "INF", "-INF" for the others
//   kBoolean                  "TRUE" or "FALSE"
//   kDate                     "YYYY-MM-DD"
//   kDateTime                 "YYYY-MM-DD HH:MM:SS", fractions of a second dropped
//   kDateTimeZone             "YYYY-MM-DD HH:MM:SS" and the zone as the server gave it
//                             ("+01", "+05:30")
//   kBinary                   upper-case hexadecimal, two digits per byte
// A year before the common era comes with a leading "-" ("-0044-03-15"). A value the engine
// cannot give in its kind's form (PostgreSQL's "infinity", MariaDB's zero date) comes as the
// server's text, which a typed writer keeps as text.
enum class ValueKind : uint8_t {
  kText = 0,
  kInteger,
  kDecimal,
  kFloat,
  kBoolean,
  kDate,
  kDateTime,
  kDateTimeZone,
  kTime,
  kInterval,
  kBinary,
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_VALUE_KIND_H_
