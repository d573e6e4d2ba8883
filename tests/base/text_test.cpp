/*
 * Checks the integer parsers and the trimming function against tables of inputs. Accepted texts
 * must give the stated value; refused ones must raise ConvertError with the unchanged text quoted
 * in the message, so blanks and control characters show up there too. The 32-bit and 64-bit
 * parsers are tried at both ends of their ranges and one step beyond.
 */
#include "base/text.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace quarrymint::base {
namespace {

TEST(ParseIntegerTest, AcceptsBlanksSignAndDigits) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {" 12", 12},
      {"\t\t 3", 3},
      {" \t-42", -42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"000000000000000000002147483647", 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ParseIntegerTest, RejectsEverythingElseWithTheTextInTheMessage) {
  const std::string cases[] = {
      "",
      " ",
      "\t",
      "+",
      "-",
      "12 ",  // a blank after the digits
      "12\t",
      "\n12",  // only blanks and tabs may lead
      "\r12",
      "1 2",
      "+-1",
      "--1",
      "1.5",
      "1e3",
      "0x10",
      "$10",
      "abc",
      "12a",
      "\xEF\xBC\x91",  // a full-width digit one
      "2147483648",
      "-2147483649",
      "99999999999999999999",
      "1\x01",
  };
  for (const auto& text : cases) {
    try {
      ParseInteger(text);
      // Records a failure without leaving the test, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + text + "\" is an invalid integer");
    }
  }
}

TEST(ParseIntegerTest, The64BitFormCoversTheWholeRangeAndNoMore) {
  EXPECT_EQ(ParseInteger64("2147483648"), int64_t{2147483648});
  EXPECT_EQ(ParseInteger64(" 9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInteger64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInteger64("+0000000000000000000000042"), 42);
  // The first two lie one step outside the range. The third is 2 to the power 64, which would come
  // out as 0 if the sum were allowed to wrap in 64 bits.
  for (const std::string text : {"9223372036854775808", "-9223372036854775809",
                                 "18446744073709551616", "99999999999999999999", "12x", ""}) {
    try {
      ParseInteger64(text);
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + text + "\" is an invalid integer");
    }
  }
}

TEST(TrimTest, RemovesCodes32AndBelowAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The text that starts with a zero byte needs its length of 7 given, since a plain literal would
  // end at that byte and be empty.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"\t\r\n abc \r\n", "abc"},
      {"a b\tc", "a b\tc"},
      {std::string("\0\x01\x1F x \x7F", 7), "x \x7F"},  // 127 is above 32 and stays
      {"\x20\x21", "!"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // UTF-8 bytes are above 127
      {" \xC2\xA0 ", "\xC2\xA0"},                  // a no-break space is not code 32 or below
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.text), c.trimmed) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quarrymint::base
