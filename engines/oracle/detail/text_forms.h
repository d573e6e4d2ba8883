#ifndef QUARRYMINT_ENGINES_ORACLE_DETAIL_TEXT_FORMS_H_
#define QUARRYMINT_ENGINES_ORACLE_DETAIL_TEXT_FORMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarrymint::engines::oracle::detail {

// The text of an Oracle NUMBER given in its variable-length form (a length byte, the exponent
// byte, then base-100 digits). Whole numbers are written with every digit; numbers with a
// fraction in the general form of GeneralNumberText with 15 significant digits; the infinities
// (`01 00` and `02 FF 65`) as "-~" and "~". Throws EngineError for bytes that are not a NUMBER.
std::string NumberText(const uint8_t* bytes, size_t size);

// A finite double in the general form of GeneralNumberText with 15 significant digits; "NAN",
// "INF" and "-INF" for the others.
std::string DoubleText(double value);

// The general number form: the value (-1)^negative * 0.d1d2d3... * 10^exponent, whose significant
// `digits` are given without leading zeros, rounded half away from zero to at most `precision`
// significant digits, trailing zeros dropped. Plain notation when the value is at least 0.0001 and
// has at most `precision` digits before the point ("123.45", "0.0001"); otherwise scientific, one
// digit before the point, "E" and the exponent without a plus sign or leading zeros ("1.5E20",
// "1E-5").
// The decimal separator is the current locale's (LC_NUMERIC).
std::string GeneralNumberText(bool negative, std::string digits, int exponent, int precision);

// The text of an Oracle DATE (7 bytes: century and year in excess-100, month, day, hour, minute and
// second in excess-1): the regional short date with a four-digit year ("0001"; before the common
// era with a minus, "-4712"), then a blank and the regional long time unless the time is 00:00:00.
// The regional forms are those of the current LC_TIME locale ("%m/%d/%Y %H:%M:%S" in the C locale).
// Throws EngineError for bytes that are not a date.
std::string DateText(const uint8_t* bytes);

// Upper-case hexadecimal, two digits per byte.
std::string HexText(const uint8_t* bytes, size_t size);

// `text` without a last UTF-8 sequence that a cut left incomplete.
std::string_view DropIncompleteTail(std::string_view text);

// `text` cut after its first base::kMaxCellUnits UTF-16 code units, never inside a character.
std::string CutToCellLimit(std::string text);

}  // namespace quarrymint::engines::oracle::detail

#endif  // QUARRYMINT_ENGINES_ORACLE_DETAIL_TEXT_FORMS_H_
