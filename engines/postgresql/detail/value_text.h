#ifndef QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_VALUE_TEXT_H_
#define QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_VALUE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarrymint::engines::postgresql::detail {

// The type codes (OIDs) that have a text form of their own; every other type keeps the server's
// text.
inline constexpr uint32_t kBoolOid = 16;
inline constexpr uint32_t kByteaOid = 17;
inline constexpr uint32_t kFloat4Oid = 700;
inline constexpr uint32_t kFloat8Oid = 701;
inline constexpr uint32_t kDateOid = 1082;
inline constexpr uint32_t kTimestampOid = 1114;

// The cell text of a non-NULL value of type `type` that the server sent as `value` in its text
// form (ISO date style, hexadecimal bytea):
//   bool                 "TRUE" or "FALSE"
//   float4, float8       engines::detail::DoubleText (15 significant digits)
//   date, timestamp      engines::detail::DateTimeText; fractions of a second are dropped, a year
//                        "BC" gets a minus; "infinity" and "-infinity" stay as sent
//   bytea                upper-case hexadecimal of the bytes
//   anything else        the server's text (integers and numeric with every digit)
// Every text is cut at the cell's limit (engines::detail::CutToCellLimit).
std::string ValueText(uint32_t type, std::string_view value);

}  // namespace quarrymint::engines::postgresql::detail

#endif  // QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_VALUE_TEXT_H_
