#ifndef QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_VALUE_TEXT_H_
#define QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_VALUE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/value_kind.h"

namespace quarrymint::engines::postgresql::detail {

// The type codes (OIDs) that have a text form of their own; every other type keeps the server's
// text.
inline constexpr uint32_t kBoolOid = 16;
inline constexpr uint32_t kByteaOid = 17;
inline constexpr uint32_t kFloat4Oid = 700;
inline constexpr uint32_t kFloat8Oid = 701;
inline constexpr uint32_t kDateOid = 1082;
inline constexpr uint32_t kTimestampOid = 1114;
// Types that keep the server's text but have a kind of their own.
inline constexpr uint32_t kInt8Oid = 20;
inline constexpr uint32_t kInt2Oid = 21;
inline constexpr uint32_t kInt4Oid = 23;
inline constexpr uint32_t kOidOid = 26;
inline constexpr uint32_t kTimeOid = 1083;
inline constexpr uint32_t kTimestampTzOid = 1184;
inline constexpr uint32_t kIntervalOid = 1186;
inline constexpr uint32_t kTimeTzOid = 1266;
inline constexpr uint32_t kNumericOid = 1700;

// The kind of a column of type `type`: int2, int4, int8 and oid kInteger, numeric kDecimal,
// float4 and float8 kFloat, bool kBoolean, date kDate, timestamp kDateTime, timestamptz
// kDateTimeZone, time and timetz kTime, interval kInterval, bytea kBinary; every other kText.
base::ValueKind KindOf(uint32_t type);

// The cell text of a non-NULL value of type `type` that the server sent as `value` in its text
// form (ISO date style, hexadecimal bytea):
//   bool                 "TRUE" or "FALSE"
//   float4, float8       engines::detail::DoubleText (15 significant digits)
//   date, timestamp      engines::detail::DateTimeText; fractions of a second are dropped, a year
//                        "BC" gets a minus; "infinity" and "-infinity" stay as sent
//   bytea                upper-case hexadecimal of the bytes
//   anything else        the server's text (integers and numeric with every digit)
// Every text is cut at the cell's limit (engines::detail::CutToCellLimit).
// With `plain`, the plain forms of base/value_kind.h instead: floats with a "." whatever the
// locale, date and timestamp as "YYYY-MM-DD[ HH:MM:SS]", timestamptz with the fraction of a
// second dropped and its zone kept.
std::string ValueText(uint32_t type, std::string_view value, bool plain = false);

}  // namespace quarrymint::engines::postgresql::detail

#endif  // QUARRYMINT_ENGINES_POSTGRESQL_DETAIL_VALUE_TEXT_H_
