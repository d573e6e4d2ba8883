/*
 * Pins down the exact cell texts made from Oracle's binary values, with byte arrays written by
 * hand and no server. Raw NUMBER bytes come first, then the rounding and layout of decimal digits,
 * then doubles, dates, hex and the cell length limit. The tests share no state but the process
 * locale, which the date tests set themselves before comparing. Malformed numbers and dates must
 * end in EngineError, not in some text.
 */
#include "engines/oracle/detail/text_forms.h"

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/error.h"
#include "gtest/gtest.h"

namespace quarrymint::engines::oracle::detail {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

struct NumberCase {
  std::vector<uint8_t> bytes;  // Length byte first, as the variable-length form holds them.
  const char* text;
};

TEST(NumberTextTest, PrintsTheServerFormExactly) {
  // 0x14 counts twenty bytes: the exponent byte and nineteen digit bytes. 0xD3 is 211 = 193 + 18
  // and each 0x64 is 99 + 1, so nineteen pairs of 99 give 38 nines.
  std::vector<uint8_t> nines = {0x14, 0xD3};
  nines.insert(nines.end(), 19, 0x64);
  // -(10^38 - 1): exponent byte 255 - (193 + 18) = 44, nineteen digit bytes 101 - 99 = 2, and the
  // terminator 102.
  std::vector<uint8_t> minus_nines = {0x15, 44};
  minus_nines.insert(minus_nines.end(), 19, 2);
  minus_nines.push_back(102);
  // Twenty digit bytes carry no terminator even when negative: -1.0203...20 (40 digits).
  std::vector<uint8_t> twenty = {21, 62};
  for (int d = 1; d <= 20; ++d) twenty.push_back(static_cast<uint8_t>(101 - d));
  // A positive number's exponent byte is 193 plus the power of 100 of its first pair, and its
  // digit bytes are one too high: C2 02 18 is power 1 with pairs 1 and 23, so 1 * 100 + 23 = 123.
  // Whole numbers here keep up to 38 digits, while a value with a fraction is rounded to fifteen.
  const NumberCase cases[] = {
      {Bytes({0x03, 0xC2, 0x02, 0x18}), "123"},
      {Bytes({0x04, 0x3E, 0x64, 0x33, 0x66}), "-1.5"},
      {nines, "99999999999999999999999999999999999999"},
      {minus_nines, "-99999999999999999999999999999999999999"},
      {Bytes({0x01, 0x80}), "0"},
      {Bytes({0x02, 0xC3, 0x0B}), "100000"},
      {Bytes({0x02, 0xBF, 0x0B}), "0.001"},
      // 0.00001: exponent 191 - 193 = -2 hundreds, digit pair 10 -> 0.1 * 100^-2 ... = 1E-5
      {Bytes({0x02, 0xBE, 0x0B}), "1E-5"},
      // 12.5 = 12 + 50/100: exponent 193, digits 13, 51.
      {Bytes({0x03, 0xC1, 0x0D, 0x33}), "12.5"},
      // 1234567890123456.78: 16 integer digits and a fraction: 15 significant digits, scientific.
      {Bytes({0x0A, 0xC8, 0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F}),
       "1.23456789012346E15"},
      {twenty, "-1.02030405060708"},
      // The infinities.
      {Bytes({0x01, 0x00}), "-~"},
      {Bytes({0x02, 0xFF, 0x65}), "~"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(NumberText(c.bytes.data(), c.bytes.size()), c.text);
  }
}

TEST(NumberTextTest, RejectsBytesThatAreNoNumber) {
  const std::vector<uint8_t> bad[] = {Bytes({0x00}), Bytes({0x05, 0xC1, 0x02}),
                                      Bytes({0x02, 0xC1, 0xFF})};
  // In turn: a length of zero, a length of five with only two bytes behind it, and a digit byte of
  // 255, where 100 is the highest valid one.
  for (const auto& bytes : bad) {
    EXPECT_THROW(NumberText(bytes.data(), bytes.size()), EngineError);
  }
}

// The value is 0.digits times ten to the exponent: 12345 with exponent 3 is 0.12345 * 1000 =
// 123.45.
struct GeneralCase {
  bool negative;
  const char* digits;
  int exponent;
  const char* text;
};

TEST(GeneralNumberTextTest, RoundsToFifteenDigitsAndChoosesTheNotation) {
  // The cases sit on both sides of each switch: 0.0001 is plain but 1E-5 is not, fifteen integer
  // digits are plain but sixteen are not. A half rounds up, and the carry can run through all the
  // digits: sixteen nines with exponent 0 become 1.
  const GeneralCase cases[] = {
      {false, "12345", 3, "123.45"},
      {false, "1", -3, "0.0001"},
      {false, "1", -4, "1E-5"},
      {true, "15", 21, "-1.5E20"},
      {false, "123456789012345", 15, "123456789012345"},
      {false, "1234567890123456", 16, "1.23456789012346E15"},
      {false, "9999999999999999", 0, "1"},
      {false, "9999999999999999", 1, "10"},
      {false, "1000000000000005", 0, "0.100000000000001"},
      {false, "33333333333333333", 1, "3.33333333333333"},
  };
  for (const GeneralCase& c : cases) {
    EXPECT_EQ(GeneralNumberText(c.negative, c.digits, c.exponent, 15), c.text)
        << c.digits << "e" << c.exponent;
  }
}

TEST(DoubleTextTest, GivesFifteenSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {3.0, "3"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {123456.789, "123456.789"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(DoubleText(value), text) << value;
}

TEST(DateTextTest, ShortDateAndLongTimeOfTheLocale) {
  ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  // Oracle's own example: 30-NOV-1992 15:17:00.
  const uint8_t afternoon[] = {119, 192, 11, 30, 16, 18, 1};
  // Century and year are stored plus 100, and hour, minute and second plus one: 119, 192 is 1992
  // and 16, 18, 1 is 15:17:00.
  EXPECT_EQ(DateText(afternoon), "11/30/1992 15:17:00");
  const uint8_t midnight[] = {120, 126, 12, 14, 1, 1, 1};
  // Midnight, stored as 1, 1, 1, drops the time.
  EXPECT_EQ(DateText(midnight), "12/14/2026");
  const uint8_t one_second[] = {120, 126, 1, 2, 1, 1, 2};
  EXPECT_EQ(DateText(one_second), "01/02/2026 00:00:01");
  const uint8_t bad_month[] = {120, 126, 13, 2, 1, 1, 1};
  EXPECT_THROW(DateText(bad_month), EngineError);
}

TEST(DateTextTest, EarlyYearsKeepFourDigitsAndBeforeTheCommonEraAMinus) {
  ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  // The year is (first - 100) * 100 + (second - 100), so 109, 199 is 999 and 100, 99 is -1.
  const struct {
    uint8_t bytes[7];
    const char* text;
  } cases[] = {
      {{100, 101, 1, 1, 1, 1, 1}, "01/01/0001"},
      {{100, 112, 3, 4, 6, 7, 8}, "03/04/0012 05:06:07"},
      {{109, 199, 12, 31, 24, 60, 60}, "12/31/0999 23:59:59"},
      {{110, 100, 1, 1, 1, 1, 1}, "01/01/1000"},
      // -4712: century 100 - 47, year 100 - 12.
      {{53, 88, 1, 1, 1, 1, 1}, "01/01/-4712"},
      {{100, 99, 6, 15, 13, 1, 1}, "06/15/-0001 12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(c.bytes), c.text);
}

TEST(HexTextTest, UpperCaseTwoDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(HexText(bytes, 4), "000FA5FF");
  EXPECT_EQ(HexText(bytes, 0), "");
}

TEST(CellLimitTest, CutsAfter32767CodeUnitsNeverInsideACharacter) {
  EXPECT_EQ(CutToCellLimit(std::string(40000, 'a')), std::string(32767, 'a'));
  EXPECT_EQ(CutToCellLimit(std::string(32767, 'a')).size(), 32767u);
  // U+1F600 is four bytes and two UTF-16 units: 16383 of them fill 32766 units, the next would
  // need 32768.
  std::string emoji;
  for (int i = 0; i < 20000; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(CutToCellLimit(emoji).size(), 16383u * 4);
  // "é" is two bytes and one unit: 32767 of them stay.
  std::string accents;
  for (int i = 0; i < 33000; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(CutToCellLimit(accents).size(), 32767u * 2);
}

// The lead byte tells the sequence's length: C3 needs two bytes, E2 three and F0 four. A short
// sequence goes as a whole, lead byte included.
TEST(CellLimitTest, DropsASequenceACutLeftIncomplete) {
  EXPECT_EQ(DropIncompleteTail("ab\xC3"), "ab");
  EXPECT_EQ(DropIncompleteTail("ab\xE2\x82"), "ab");
  EXPECT_EQ(DropIncompleteTail("ab\xE2\x82\xAC"), "ab\xE2\x82\xAC");
  EXPECT_EQ(DropIncompleteTail("ab\xF0\x9F\x98"), "ab");
  EXPECT_EQ(DropIncompleteTail("abc"), "abc");
}

}  // namespace
}  // namespace quarrymint::engines::oracle::detail
