#include "xlsx/cell_values.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace quarrymint::xlsx {
namespace {

struct NumberCase {
  const char* text;
  std::optional<double> expected;
};

TEST(CellValuesTest, ExactNumberKeepsFifteenSignificantDigitsAndRefusesMore) {
  const NumberCase cases[] = {
      {"0", 0.0},
      {"-17", -17.0},
      {"123456789012345", 123456789012345.0},   // 15 digits
      {"1234567890123456", std::nullopt},       // 16: a double would round it
      {"-9223372036854775808", std::nullopt},   // bigint's least
      {"12345.6789012345", 12345.6789012345},   // 15 digits with a fraction
      {"12345.67890123456", std::nullopt},      // 16
      {"0.000000000000000001", 1e-18},          // leading zeros are not significant
      {"1.50000000000000000000", 1.5},          // neither are a fraction's trailing zeros
      {"100000000000000000000", std::nullopt},  // nor proven zero: kept as text
      {"1.5E-20", 1.5e-20},                     // Oracle's general form
      {"NaN", std::nullopt},
      {"Infinity", std::nullopt},
      {"~", std::nullopt},
      {"-~", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"1E", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(ExactNumber(c.text), c.expected) << c.text;
  }
}

TEST(CellValuesTest, FloatNumberRefusesWhatIsNoFiniteNumber) {
  EXPECT_EQ(FloatNumber("3.14159265358979"), 3.14159265358979);
  EXPECT_EQ(FloatNumber("1.5E20"), 1.5e20);
  EXPECT_EQ(FloatNumber("-0.0001"), -0.0001);
  for (const char* text : {"NAN", "INF", "-INF", "", "1,5"}) {
    EXPECT_EQ(FloatNumber(text), std::nullopt) << text;
  }
}

TEST(CellValuesTest, DateSerialCountsDaysFromTheSpreadsheetEpoch) {
  // The serials as Python's datetime counts days from 1899-12-30.
  const NumberCase cases[] = {
      {"2026-03-04 05:06:07", 46085.21258101852},
      {"2026-03-04", 46085.0},
      {"1900-03-01", 61.0},
      {"2000-02-29", 36585.0},
      {"9999-12-31 23:59:59", 2958465.999988426},
      // No serial: before 1900-03-01, before the common era, days and times that do not exist.
      {"1900-02-28", std::nullopt},
      {"1899-12-31 12:00:00", std::nullopt},
      {"-0044-03-15", std::nullopt},
      {"2026-02-29", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"2026-03-04 24:00:00", std::nullopt},
      {"2026-03-04 05:06", std::nullopt},
      {"2026-03-04 05:06:07+01", std::nullopt},
      {"infinity", std::nullopt},
      {"0000-00-00", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    const auto serial = DateSerial(c.text);
    ASSERT_EQ(serial.has_value(), c.expected.has_value()) << c.text;
    if (serial) {
      EXPECT_NEAR(*serial, *c.expected, 1e-9) << c.text;
    }
  }
}

}  // namespace
}  // namespace quarrymint::xlsx
