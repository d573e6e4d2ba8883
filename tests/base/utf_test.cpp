/*
 * Checks conversion between UTF-8 and UTF-16 and the measuring of one UTF-8 sequence. Malformed
 * input turns into replacement characters, and the length function must return 0 for the same
 * sequences.
 */
#include "base/utf.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace quarrymint::base {
namespace {

struct Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

TEST(UtfTest, Utf8ToUtf16) {
  // The number of replacements matters: a sequence cut short gives one for the bytes it has, E4 B8
  // giving a single U+FFFD, while ED A0 80 gives one for each of its three bytes.
  const Case cases[] = {
      {"ascii", "ID", u"ID"},
      {"empty", "", u""},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE4\xB8\xAD", u"\u4E2D"},
      {"above U+FFFF as a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"line feed stays one unit", "a\nb", u"a\nb"},
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"cut-short sequence at the end", "a\xE4\xB8", u"a\uFFFD"},
      {"cut-short sequence before ascii", "\xE4Z", u"\uFFFDZ"},
      {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone invalid byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
  }
}

TEST(UtfTest, SequenceLengthIsZeroExactlyWhereConversionReplaces) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},     {"ID", 1},       {"\xC3\xA9z", 2}, {"\xE4\xB8\xAD", 3}, {"\xF0\x9F\x98\x80", 4},
      {"\x80", 0}, {"\xE4\xB8", 0}, {"\xC0\xAF", 0},  {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0},
      {"\xFF", 0}, {"\xC2\x9B", 2},
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(Utf8SequenceLength(text), length) << text;
    // Length 0 also stands for empty text, whose conversion has no first unit to look at.
    if (length > 0) {
      EXPECT_NE(Utf8ToUtf16(text.substr(0, length))[0], kReplacementCharacter);
    }
  }
}

TEST(UtfTest, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
  const std::string text = "Caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // D800 has no partner after it, so it becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace quarrymint::base
