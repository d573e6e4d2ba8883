#ifndef QUARRYMINT_ENGINES_DETAIL_TEXT_FORMS_H_
#define QUARRYMINT_ENGINES_DETAIL_TEXT_FORMS_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// The text forms that every engine gives its values in, so that a date or a floating-point number
// reads the same whichever database it came from.
namespace quarrymint::engines::detail {

// A finite double in the general form of GeneralNumberText with 15 significant digits; "NAN",
// "INF" and "-INF" for the others. With `plain`, the decimal separator is "." whatever the locale.
std::string DoubleText(double value, bool plain = false);

// The general number form: the value (-1)^negative * 0.d1d2d3... * 10^exponent, whose significant
// `digits` are given without leading zeros, rounded half away from zero to at most `precision`
// significant digits, trailing zeros dropped. Plain notation when the value is at least 0.0001 and
// has at most `precision` digits before the point ("123.45", "0.0001"); otherwise scientific, one
// digit before the point, "E" and the exponent without a plus sign or leading zeros ("1.5E20",
// "1E-5").
// The decimal separator is the current locale's (LC_NUMERIC), or "." with `plain`.
std::string GeneralNumberText(bool negative, std::string digits, int exponent, int precision,
                              bool plain = false);

// The date form of a calendar moment (the form of an Oracle DATE): the regional short date with a
// four-digit year ("0001"; before the common era with a minus, "-4712"), then a blank and the
// regional long time unless the time is 00:00:00. The regional forms are those of the current
// LC_TIME locale ("%m/%d/%Y %H:%M:%S" in the C locale).
// REQUIRES: month 1-12, day 1-31, hour 0-23, minute and second 0-59.
std::string DateTimeText(int year, int month, int day, int hour, int minute, int second);

// The plain form of a calendar moment (base/value_kind.h): "YYYY-MM-DD HH:MM:SS", or
// "YYYY-MM-DD" alone without `with_time`; a year before the common era with a minus ("-0044").
// REQUIRES: as DateTimeText.
std::string PlainDateTimeText(int year, int month, int day, int hour, int minute, int second,
                              bool with_time);

// Upper-case hexadecimal, two digits per byte.
std::string HexText(const uint8_t* bytes, size_t size);

// `text` without a last UTF-8 sequence that a cut left incomplete.
std::string_view DropIncompleteTail(std::string_view text);

// `text` cut after its first base::kMaxCellUnits UTF-16 code units, never inside a character.
std::string CutToCellLimit(std::string text);

// `label`, or when `used` holds it already, `label` + "_1", "_2", ..., the first free one; the
// name given is added to `used`. Makes the column names of a result unique.
std::string UniqueFieldName(const std::string& label, std::set<std::string>& used);

}  // namespace quarrymint::engines::detail

#endif  // QUARRYMINT_ENGINES_DETAIL_TEXT_FORMS_H_
