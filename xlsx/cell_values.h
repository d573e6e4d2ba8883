#ifndef QUARRYMINT_XLSX_CELL_VALUES_H_
#define QUARRYMINT_XLSX_CELL_VALUES_H_

#include <optional>
#include <string_view>

namespace quarrymint::xlsx {

// The most significant digits a number cell keeps: a spreadsheet's double holds 15 exactly.
inline constexpr int kMostNumberDigits = 15;

// The number that the plain form of an integer or decimal (base/value_kind.h) stands for, when a
// double holds it exactly to its last significant digit: at most kMostNumberDigits significant
// digits (trailing zeros of a fraction do not count). nullopt otherwise, and for a text that is
// not such a number ("NaN", "Infinity", "~").
std::optional<double> ExactNumber(std::string_view text);

// The number of a float's plain form; nullopt for "NAN", "INF", "-INF" and anything else that is
// not a finite number.
std::optional<double> FloatNumber(std::string_view text);

// The spreadsheet serial of a plain date or date-time ("YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"):
// days since 1899-12-30, the time of day as the fraction. nullopt for a text of another form, for
// a day that does not exist, and for a moment before 1900-03-01, which spreadsheet serials do not
// give the same way in every program.
std::optional<double> DateSerial(std::string_view text);

}  // namespace quarrymint::xlsx

#endif  // QUARRYMINT_XLSX_CELL_VALUES_H_
