// The cell texts of PostgreSQL and MariaDB values from their text forms, without a server.
#include "engines/mariadb/detail/value_text.h"

#include <clocale>
#include <string>

#include "engines/postgresql/detail/copy_text.h"
#include "engines/postgresql/detail/value_text.h"
#include "gtest/gtest.h"

namespace quarrymint::engines {
namespace {

// Sets the C locale before each test, because the expected texts need a fixed date order and
// decimal point and the locale is shared by the whole process. The ASSERT in SetUp keeps the test
// body from running when that fails.
class ValueTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }
};

TEST_F(ValueTextTest, PostgresqlValues) {
  namespace pg = postgresql::detail;
  // Dates are reordered to month/day/year, a BC suffix becomes a minus before the four-digit year,
  // fractions of a second are cut and not rounded, and a timestamp at midnight shows the date
  // alone. Infinite dates have no parts to reorder and stay as sent.
  const struct {
    uint32_t type;
    const char* sent;
    const char* text;
  } cases[] = {
      {pg::kBoolOid, "t", "TRUE"},
      {pg::kBoolOid, "f", "FALSE"},
      {pg::kFloat8Oid, "0.1", "0.1"},
      {pg::kFloat8Oid, "3.141592653589793", "3.14159265358979"},
      {pg::kFloat8Oid, "1e+20", "1E20"},
      {pg::kFloat8Oid, "-Infinity", "-INF"},
      {pg::kFloat4Oid, "NaN", "NAN"},
      {pg::kDateOid, "2026-12-14", "12/14/2026"},
      {pg::kDateOid, "0044-03-15 BC", "03/15/-0044"},
      {pg::kDateOid, "10000-01-01", "01/01/10000"},
      {pg::kDateOid, "infinity", "infinity"},
      {pg::kTimestampOid, "1992-11-30 15:17:00.5", "11/30/1992 15:17:00"},
      {pg::kTimestampOid, "2026-12-14 00:00:00", "12/14/2026"},
      {pg::kTimestampOid, "2026-12-14 00:00:01 BC", "12/14/-2026 00:00:01"},
      {pg::kTimestampOid, "-infinity", "-infinity"},
      {pg::kByteaOid, "\\x00ffa5", "00FFA5"},
      {pg::kByteaOid, "\\x", ""},
      // Other types keep the server's text: numeric, integers, timestamptz, json.
      {1700, "-12345678901234567890.000", "-12345678901234567890.000"},
      {20, "-9223372036854775808", "-9223372036854775808"},
      {1184, "2026-12-14 15:31:42+00", "2026-12-14 15:31:42+00"},
      {3802, "{\"a\": 1}", "{\"a\": 1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pg::ValueText(c.type, c.sent), c.text) << c.type << " " << c.sent;
    // Starting from other text shows that the in-place form replaces the old content: appending to
    // it, or leaving its end behind, would fail the comparison.
    std::string assigned = "room of an earlier, longer value";
    pg::AssignValueText(c.type, c.sent, assigned);
    EXPECT_EQ(assigned, c.text) << c.type << " " << c.sent;
  }
  EXPECT_EQ(pg::ValueText(25, std::string(40000, 'x')), std::string(32767, 'x'));
  // The limit counts hex digits, not bytes: 40000 digits stand for 20000 bytes, and the odd limit
  // of 32767 ends the text halfway through a byte's pair.
  EXPECT_EQ(pg::ValueText(pg::kByteaOid, "\\x" + std::string(40000, 'a')), std::string(32767, 'A'));
}

TEST_F(ValueTextTest, PostgresqlCopyRecords) {
  namespace pg = postgresql::detail;
  const std::vector<uint32_t> types = {25, pg::kBoolOid, pg::kByteaOid, 25};
  // Five old entries against four types: the call must shrink the vector to the record's fields
  // and leave none of the old text.
  std::vector<std::string> fields = {"old", "old", "old", "old", "old"};
  std::string scratch;
  // The raw strings hold COPY's escapes as sent, the ordinary ones the real tabs and newline that
  // end the fields. An escaped \t therefore becomes a tab inside its field and does not split it,
  // and \q, which has no special meaning, gives a plain q. The bytea field takes two steps:
  // \\x00ff is unescaped to \x00ff and then written as 00FF.
  ASSERT_TRUE(pg::CopyRecordFields(R"(a\\b\tc\nd\r\b\f\v\q)" "\tf\t" R"(\\x00ff)" "\t\n", types,
                                   fields, scratch));
  EXPECT_EQ(fields, (std::vector<std::string>{"a\\b\tc\nd\r\b\f\vq", "FALSE", "00FF", ""}));
  // NULL, and texts that only look like it; an empty last field.
  ASSERT_TRUE(pg::CopyRecordFields(R"(\N)" "\t" R"(\N)" "\t" R"(\\N)" "\t" R"(\\)" "\n", types,
                                   fields, scratch));
  // NULL has to be recognised before unescaping: \N as sent is NULL and gives an empty text, while
  // \\N unescapes to the two characters \N and is kept as a value.
  EXPECT_EQ(fields, (std::vector<std::string>{"", "", "\\N", "\\"}));
  ASSERT_TRUE(pg::CopyRecordFields(std::string(40000, 'x') + "\t\t\t\n", types, fields, scratch));
  EXPECT_EQ(fields[0], std::string(32767, 'x'));
  // Too few or too many fields.
  EXPECT_FALSE(pg::CopyRecordFields("a\tt\t\\x\n", types, fields, scratch));
  // Three fields and now five against four types: a record whose field count differs from the
  // types is refused with false.
  EXPECT_FALSE(pg::CopyRecordFields("a\tt\t\\x\tb\tc\n", types, fields, scratch));
  // In the plain forms a writer of typed cells asks for, as a record sent row by row gives them.
  const std::vector<uint32_t> dated = {pg::kTimestampTzOid, pg::kFloat8Oid, pg::kDateOid};
  ASSERT_TRUE(pg::CopyRecordFields("2026-12-14 15:31:42.25+05:30\t1e+20\t0044-03-15 BC\n", dated,
                                   fields, scratch, /*plain=*/true));
  EXPECT_EQ(fields, (std::vector<std::string>{"2026-12-14 15:31:42+05:30", "1E20", "-0044-03-15"}));
}

TEST_F(ValueTextTest, PostgresqlPlainForms) {
  namespace pg = postgresql::detail;
  // Unlike the default form, the plain one keeps the order year-month-day and the time at
  // midnight, and puts the BC minus in front of the whole date. Fractions of a second are still
  // cut, and a zone offset stays as sent, be it +05:30 or -08.
  const struct {
    uint32_t type;
    const char* sent;
    const char* plain;
  } cases[] = {
      {pg::kFloat8Oid, "3.141592653589793", "3.14159265358979"},
      {pg::kFloat8Oid, "1e+20", "1E20"},
      {pg::kDateOid, "2026-12-14", "2026-12-14"},
      {pg::kDateOid, "0044-03-15 BC", "-0044-03-15"},
      {pg::kTimestampOid, "1992-11-30 15:17:00.5", "1992-11-30 15:17:00"},
      {pg::kTimestampOid, "2026-12-14 00:00:00", "2026-12-14 00:00:00"},
      {pg::kTimestampOid, "infinity", "infinity"},
      {pg::kTimestampTzOid, "2026-12-14 15:31:42.25+05:30", "2026-12-14 15:31:42+05:30"},
      {pg::kTimestampTzOid, "2026-12-14 15:31:42-08", "2026-12-14 15:31:42-08"},
      {pg::kTimestampTzOid, "-infinity", "-infinity"},
      {pg::kBoolOid, "t", "TRUE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pg::ValueText(c.type, c.sent, /*plain=*/true), c.plain) << c.type << " " << c.sent;
  }
  EXPECT_EQ(pg::KindOf(pg::kInt8Oid), base::ValueKind::kInteger);
  EXPECT_EQ(pg::KindOf(pg::kNumericOid), base::ValueKind::kDecimal);
  EXPECT_EQ(pg::KindOf(pg::kTimestampTzOid), base::ValueKind::kDateTimeZone);
  EXPECT_EQ(pg::KindOf(3802), base::ValueKind::kText);  // jsonb
}

TEST_F(ValueTextTest, MariadbPlainFormsAndKinds) {
  namespace my = mariadb::detail;
  EXPECT_EQ(my::ValueText(MYSQL_TYPE_DOUBLE, false, "3.141592653589793", true), "3.14159265358979");
  EXPECT_EQ(my::ValueText(MYSQL_TYPE_DATE, false, "2026-12-14", true), "2026-12-14");
  EXPECT_EQ(my::ValueText(MYSQL_TYPE_DATETIME, false, "1992-11-30 15:17:00.123456", true),
            "1992-11-30 15:17:00");
  EXPECT_EQ(my::ValueText(MYSQL_TYPE_DATE, false, "0000-00-00", true), "0000-00-00");
  EXPECT_EQ(my::KindOf(MYSQL_TYPE_LONGLONG, false), base::ValueKind::kInteger);
  EXPECT_EQ(my::KindOf(MYSQL_TYPE_NEWDECIMAL, false), base::ValueKind::kDecimal);
  // One column type serves both bytes and text, so the binary flag decides the kind.
  EXPECT_EQ(my::KindOf(MYSQL_TYPE_BLOB, true), base::ValueKind::kBinary);
  EXPECT_EQ(my::KindOf(MYSQL_TYPE_BLOB, false), base::ValueKind::kText);
  EXPECT_EQ(my::KindOf(MYSQL_TYPE_TIME, false), base::ValueKind::kTime);
}

TEST_F(ValueTextTest, MariadbValues) {
  namespace my = mariadb::detail;
  const struct {
    enum_field_types type;
    bool binary;
    // A std::string and not a C string, because the value that begins with a zero byte needs its
    // explicit length of 3 to arrive whole.
    std::string sent;
    const char* text;
  } cases[] = {
      {MYSQL_TYPE_DOUBLE, false, "3.141592653589793", "3.14159265358979"},
      {MYSQL_TYPE_FLOAT, false, "1e20", "1E20"},
      {MYSQL_TYPE_DATE, false, "2026-12-14", "12/14/2026"},
      {MYSQL_TYPE_DATETIME, false, "1992-11-30 15:17:00.123456", "11/30/1992 15:17:00"},
      {MYSQL_TYPE_TIMESTAMP, false, "2026-12-14 00:00:00", "12/14/2026"},
      {MYSQL_TYPE_DATE, false, "0000-00-00", "0000-00-00"},
      {MYSQL_TYPE_DATETIME, false, "2026-00-00 00:00:00", "2026-00-00 00:00:00"},
      {MYSQL_TYPE_VAR_STRING, true, std::string("\x00\xff\xa5", 3), "00FFA5"},
      {MYSQL_TYPE_BLOB, true, "\x01", "01"},
      {MYSQL_TYPE_BIT, true, "\x05", "05"},
      {MYSQL_TYPE_BLOB, false, "text", "text"},
      {MYSQL_TYPE_NEWDECIMAL, true, "-0.5000000000", "-0.5000000000"},
      {MYSQL_TYPE_LONGLONG, true, "18446744073709551615", "18446744073709551615"},
      {MYSQL_TYPE_TIME, true, "-838:59:59", "-838:59:59"},
  };
  // The binary flag turns string, blob and bit values into hex, but decimals, integers and times
  // that carry it keep their text. A date with a zero month or day stays as sent, including the
  // midnight time that a real date would lose.
  for (const auto& c : cases) {
    EXPECT_EQ(my::ValueText(c.type, c.binary, c.sent), c.text) << c.type << " " << c.sent;
  }
}

}  // namespace
}  // namespace quarrymint::engines
