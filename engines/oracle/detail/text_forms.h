#ifndef QUARRYMINT_ENGINES_ORACLE_DETAIL_TEXT_FORMS_H_
#define QUARRYMINT_ENGINES_ORACLE_DETAIL_TEXT_FORMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/detail/text_forms.h"

namespace quarrymint::engines::oracle::detail {

// The forms shared with the other engines.
using engines::detail::CutToCellLimit;
using engines::detail::DateTimeText;
using engines::detail::DoubleText;
using engines::detail::DropIncompleteTail;
using engines::detail::GeneralNumberText;
using engines::detail::HexText;

// The text of an Oracle NUMBER given in its variable-length form (a length byte, the exponent
// byte, then base-100 digits). Whole numbers are written with every digit; numbers with a
// fraction in the general form of GeneralNumberText with 15 significant digits; the infinities
// (`01 00` and `02 FF 65`) as "-~" and "~". Throws EngineError for bytes that are not a NUMBER.
// With `plain`, the decimal separator is "." whatever the locale.
std::string NumberText(const uint8_t* bytes, size_t size, bool plain = false);

// The text of an Oracle DATE (7 bytes: century and year in excess-100, month, day, hour, minute and
// second in excess-1) in the form of engines::detail::DateTimeText.
// Throws EngineError for bytes that are not a date. With `plain`, as "YYYY-MM-DD HH:MM:SS"
// (engines::detail::PlainDateTimeText).
std::string DateText(const uint8_t* bytes, bool plain = false);

}  // namespace quarrymint::engines::oracle::detail

#endif  // QUARRYMINT_ENGINES_ORACLE_DETAIL_TEXT_FORMS_H_
