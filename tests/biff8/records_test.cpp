/*
 * Pins the BIFF8 record writers to exact bytes. Each test calls an append function on a
 * RecordBuffer and compares the buffer with expected hex, so a changed field order, width or byte
 * order shows at once. One table covers the records one at a time. The shared string tests then
 * walk the output record by record, because a long string may be cut between the SST and the
 * CONTINUE records that follow it, and the place of the cut has rules of its own. The last test
 * checks the surrogate-aware cut by itself.
 */
#include "biff8/detail/records.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sheet/cell.h"
#include "tests/biff8/test_support.h"

namespace quarrymint::biff8::detail {
namespace {

using testing::ParseHex;
using testing::SameBytes;

// The header states id 0x0092 and length 0x00E2 = 226: two bytes of count (0x0038 = 56) and 56
// entries of four bytes, 2 + 224. The number of entries made here must stay in step with both
// fields.
std::string PaletteHex() {
  // The eighteen model colours, then white up to 56 entries.
  std::string hex =
      "92 00 E2 00 38 00"
      " 00 00 00 00  FF FF FF 00  FF 00 00 00  00 FF 00 00  00 00 FF 00  FF FF 00 00"
      " FF 00 FF 00  00 FF FF 00  80 00 00 00  00 80 00 00  00 00 80 00  80 80 00 00"
      " 80 00 80 00  00 80 80 00  C0 C0 C0 00  80 80 80 00  E6 E6 E6 00  CC CC CC 00";
  // Starts at 18 because the text above already holds three rows of six colours.
  for (int i = 18; i < 56; ++i) hex += " FF FF FF 00";
  return hex;
}

struct RecordCase {
  // Shown through SCOPED_TRACE, so a failure names the record and not just an offset.
  const char* name;
  std::function<void(RecordBuffer&)> append;
  // The whole record with its 4-byte header, both header fields and the data being little-endian.
  std::string hex;
};

// The DIMENSIONS cases show that the writer is given the last row and column but stores one past
// them: 65535 and 255 become 65536 and 256, which is why the row needs four bytes.
TEST(Biff8RecordsTest, EachRecordHasItsLayoutsBytes) {
  // Lengths count the data without the header. LABEL "ID" has 0x0D = 13: six bytes for row, column
  // and format, two for the character count, one option byte and two characters of two bytes.
  const std::vector<RecordCase> cases = {
      {"BOF globals", [](RecordBuffer& b) { AppendBof(b, kBofWorkbookGlobals); },
       "09 08 10 00 00 06 05 00 D2 1F CD 07 00 00 00 00 00 00 00 00"},
      {"BOF worksheet", [](RecordBuffer& b) { AppendBof(b, kBofWorksheet); },
       "09 08 10 00 00 06 10 00 D2 1F CD 07 00 00 00 00 00 00 00 00"},
      {"EOF", [](RecordBuffer& b) { AppendEof(b); }, "0A 00 00 00"},
      {"WINDOW1", [](RecordBuffer& b) { AppendWindow1(b); },
       "3D 00 12 00 00 00 69 00 9F 33 5D 1B 38 00 00 00 00 00 01 00 58 02"},
      {"FONT regular", [](RecordBuffer& b) { AppendFont(b, false); },
       "31 00 1A 00 C8 00 00 00 FF 7F 90 01 00 00 00 00 00 00 05 01"
       " 41 00 72 00 69 00 61 00 6C 00"},
      {"FONT bold", [](RecordBuffer& b) { AppendFont(b, true); },
       "31 00 1A 00 C8 00 01 00 FF 7F BC 02 00 00 00 00 00 00 05 01"
       " 41 00 72 00 69 00 61 00 6C 00"},
      {"PALETTE", [](RecordBuffer& b) { AppendPalette(b); }, PaletteHex()},
      {"XF style", [](RecordBuffer& b) { AppendXf(b, {.style_xf = true}); },
       "E0 00 14 00 00 00 00 00 F4 FF 20 00 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {"XF cell", [](RecordBuffer& b) { AppendXf(b, {}); },
       "E0 00 14 00 00 00 00 00 00 00 20 00 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {"XF counter-clockwise", [](RecordBuffer& b) { AppendXf(b, {.rotation = 90}); },
       "E0 00 14 00 00 00 00 00 00 00 20 5A 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {"XF clockwise", [](RecordBuffer& b) { AppendXf(b, {.rotation = 180}); },
       "E0 00 14 00 00 00 00 00 00 00 20 B4 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {"XF bold", [](RecordBuffer& b) { AppendXf(b, {.font = 1}); },
       "E0 00 14 00 01 00 00 00 00 00 20 00 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {"XF top border", [](RecordBuffer& b) { AppendXf(b, {.borders = sheet::bdTop}); },
       "E0 00 14 00 00 00 00 00 00 00 20 00 00 FC 00 01 08 04 08 04 00 00 00 00"},
      {"XF left border", [](RecordBuffer& b) { AppendXf(b, {.borders = sheet::bdLeft}); },
       "E0 00 14 00 00 00 00 00 00 00 20 00 00 FC 01 00 08 04 08 04 00 00 00 00"},
      {"XF right border", [](RecordBuffer& b) { AppendXf(b, {.borders = sheet::bdRight}); },
       "E0 00 14 00 00 00 00 00 00 00 20 00 00 FC 10 00 08 04 08 04 00 00 00 00"},
      {"XF bottom border", [](RecordBuffer& b) { AppendXf(b, {.borders = sheet::bdBottom}); },
       "E0 00 14 00 00 00 00 00 00 00 20 00 00 FC 00 10 08 04 08 04 00 00 00 00"},
      {"XF everything",
       [](RecordBuffer& b) {
         // With every option set, fields that share a byte must not overwrite each other. Left and
         // right take the low and high half of one byte, top and bottom those of the next, giving
         // 11 11. Rotation 180 is B4, and fill colour 18 appears as 12 only because background is
         // set.
         AppendXf(b, {.font = 1,
                      .rotation = 180,
                      .borders = sheet::bdTop | sheet::bdLeft | sheet::bdRight | sheet::bdBottom,
                      .background = true,
                      .fill_colour = 18});
       },
       "E0 00 14 00 01 00 00 00 00 00 20 B4 00 FC 11 11 08 04 08 04 00 04 12 00"},
      {"XF fill colour ignored without background",
       [](RecordBuffer& b) { AppendXf(b, {.fill_colour = 18}); },
       "E0 00 14 00 00 00 00 00 00 00 20 00 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {"STYLE", [](RecordBuffer& b) { AppendStyle(b); }, "93 02 04 00 00 80 00 FF"},
      {"BOUNDSHEET", [](RecordBuffer& b) { AppendBoundSheet(b, u"My Worksheet"); },
       "85 00 20 00 00 00 00 00 00 00 0C 01"
       " 4D 00 79 00 20 00 57 00 6F 00 72 00 6B 00 73 00 68 00 65 00 65 00 74 00"},
      {"BOUNDSHEET empty name", [](RecordBuffer& b) { AppendBoundSheet(b, u""); },
       "85 00 08 00 00 00 00 00 00 00 00 01"},
      {"INDEX", [](RecordBuffer& b) { AppendIndex(b); },
       "0B 02 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"DIMENSIONS", [](RecordBuffer& b) { AppendDimensions(b, 1, 1); },
       "00 02 0E 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00"},
      {"DIMENSIONS full", [](RecordBuffer& b) { AppendDimensions(b, 65535, 255); },
       "00 02 0E 00 00 00 00 00 00 00 01 00 00 00 00 01 00 00"},
      {"WINDOW2 first sheet", [](RecordBuffer& b) { AppendWindow2(b, kWindow2FirstSheet); },
       "3E 02 12 00 B6 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"WINDOW2 later sheet", [](RecordBuffer& b) { AppendWindow2(b, kWindow2OtherSheet); },
       "3E 02 12 00 B6 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"LABEL ID", [](RecordBuffer& b) { AppendLabel(b, 0, 0, 15, u"ID"); },
       "04 02 0D 00 00 00 00 00 0F 00 02 00 01 49 00 44 00"},
      {"LABEL accented", [](RecordBuffer& b) { AppendLabel(b, 0x0102, 3, 18, u"\u00E9"); },
       "04 02 0B 00 02 01 03 00 12 00 01 00 01 E9 00"},
      {"LABEL surrogate pair", [](RecordBuffer& b) { AppendLabel(b, 1, 255, 19, u"\U0001F600"); },
       "04 02 0D 00 01 00 FF 00 13 00 02 00 01 3D D8 00 DE"},
      {"LABELSST", [](RecordBuffer& b) { AppendLabelSst(b, 1, 2, 15, 0x01020304); },
       "FD 00 0A 00 01 00 02 00 0F 00 04 03 02 01"},
      {"NUMBER", [](RecordBuffer& b) { AppendNumber(b, 3, 4, 0, 1.5); },
       "03 02 0E 00 03 00 04 00 00 00 00 00 00 00 00 00 F8 3F"},
      {"NUMBER negative", [](RecordBuffer& b) { AppendNumber(b, 0xFFFF, 0, 0, -2.0); },
       "03 02 0E 00 FF FF 00 00 00 00 00 00 00 00 00 00 00 C0"},
      {"SST one short string", [](RecordBuffer& b) { AppendSharedStrings(b, {u"ab"}, 3); },
       "FC 00 0F 00 03 00 00 00 01 00 00 00 02 00 01 61 00 62 00"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer for each case, so the comparison covers exactly one record and starts at its
    // header.
    RecordBuffer buffer;
    c.append(buffer);
    EXPECT_TRUE(SameBytes(buffer.bytes(), ParseHex(c.hex)));
  }
}

// The data of each record in `bytes`, checking that the ids are SST then CONTINUE.
std::vector<std::vector<uint8_t>> SstPieces(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> pieces;
  for (const testing::Record& r : testing::SplitRecords(bytes)) {
    // The size of `pieces` is read before the push below, so only the first record is expected to
    // be the SST.
    EXPECT_EQ(r.id, pieces.empty() ? 0x00FC : 0x003C) << "record " << pieces.size();
    // 8224 is the most data a BIFF8 record may carry; its 4-byte header is not counted.
    EXPECT_LE(r.data.size(), 8224u);
    pieces.push_back(r.data);
  }
  return pieces;
}

// The letter at an index follows from the index modulo 26, so a test can work out which unit must
// come first after a cut. Letters(28) ends in "yzab".
std::u16string Letters(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
  return s;
}

// The 8213 bytes are odd and a two-byte unit is not cut in half, so the first record ends one byte
// short of the limit: 8 + 3 + 8212 = 8223.
TEST(Biff8RecordsTest, SstSplitsLongStringsIntoContinueRecords) {
  // 8 bytes of counts and a 3-byte string header leave 8213 bytes, room for 4106 units.
  const std::u16string text = Letters(5000);
  RecordBuffer buffer;
  AppendSharedStrings(buffer, {text}, 1);
  const auto pieces = SstPieces(buffer.bytes());
  // Asserted, not expected, because the lines below index both pieces.
  ASSERT_EQ(pieces.size(), 2u);
  ASSERT_EQ(pieces[0].size(), 8u + 3u + 2u * 4106u);
  // Total and distinct counts come first, then 0x1388 = 5000, the length of the whole string and
  // not of the part held in this record. The option byte 01 announces two-byte units; the 14 bytes
  // end halfway through 'b'.
  EXPECT_TRUE(SameBytes({pieces[0].begin(), pieces[0].begin() + 14},
                        ParseHex("01 00 00 00 01 00 00 00 88 13 01 61 00 62")));
  // The continuation restates the option byte, then the remaining 894 units.
  ASSERT_EQ(pieces[1].size(), 1u + 2u * 894u);
  EXPECT_EQ(pieces[1][0], 0x01);
  // Unit 4106 is 'a' + 4106 % 26 = 'a' + 24 = 'y'.
  EXPECT_EQ(pieces[1][1], 'y');
  EXPECT_EQ(pieces[1][2], 0);
}

// Counted from 0, unit 4105 would still fit in the first record but its partner would not. The
// writer must stop one unit early, leaving three bytes unused and 12 units, the pair and ten
// letters, for the CONTINUE.
TEST(Biff8RecordsTest, SstNeverSplitsASurrogatePair) {
  // A pair at units 4105-4106 would straddle the end of the first record.
  std::u16string text = Letters(4105) + u"\U0001F600" + Letters(10);
  RecordBuffer buffer;
  AppendSharedStrings(buffer, {text}, 1);
  const auto pieces = SstPieces(buffer.bytes());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 8u + 3u + 2u * 4105u);
  EXPECT_TRUE(SameBytes({pieces[1].begin(), pieces[1].begin() + 5}, ParseHex("01 3D D8 00 DE")));
  EXPECT_EQ(pieces[1].size(), 1u + 2u * 12u);
}

// The three bytes left would hold the second string's header but no character. Header and first
// character need five, so the whole string moves to the next record.
TEST(Biff8RecordsTest, SstStartsAStringInANewRecordWhenItsHeaderWouldNotFitWithAFirstCharacter) {
  // The first string ends 3 bytes before the limit: 8 + 3 + 2 * 4105 = 8221.
  RecordBuffer buffer;
  AppendSharedStrings(buffer, {Letters(4105), u"xyz"}, 2);
  const auto pieces = SstPieces(buffer.bytes());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 8221u);
  EXPECT_TRUE(
      SameBytes({pieces[0].begin(), pieces[0].begin() + 8}, ParseHex("02 00 00 00 02 00 00 00")));
  // A string that begins in a CONTINUE record has no extra option byte.
  EXPECT_TRUE(SameBytes(pieces[1], ParseHex("03 00 01 78 00 79 00 7A 00")));
}

// 32767 units is the longest text a cell holds. Two such strings also show that a second string
// may begin in the middle of a CONTINUE record.
TEST(Biff8RecordsTest, SstOfTheLongestCellTextsSpansSeveralRecords) {
  const std::u16string text = Letters(32767);
  RecordBuffer buffer;
  AppendSharedStrings(buffer, {text, text}, 2);
  const auto pieces = SstPieces(buffer.bytes());
  // Reassemble the characters independently of the writer and compare.
  std::vector<uint8_t> all;
  for (size_t i = 0; i < pieces.size(); ++i) {
    all.insert(all.end(), pieces[i].begin(), pieces[i].end());
  }
  // Total data = 8 + 2 * (3 + 65534) + one option byte per CONTINUE that carries on a string.
  size_t continues_with_flag = 0;
  size_t expected_total = 8 + 2 * (3 + 2 * 32767);
  ASSERT_GE(pieces.size(), 9u);
  for (size_t i = 1; i < pieces.size(); ++i) {
    // A CONTINUE that began with a new string would start with FF, the low byte of 32767 = 0x7FFF,
    // so a first byte of 01 can only be the repeated option byte.
    if (pieces[i][0] == 0x01) ++continues_with_flag;
  }
  EXPECT_EQ(all.size(), expected_total + continues_with_flag);
  // No string may begin exactly at the start of a CONTINUE. With 4106 units in the first record
  // and up to 4111 in each later one, the first string ends 7991 bytes into its last record,
  // leaving 233 bytes in which the second begins.
  EXPECT_EQ(continues_with_flag, pieces.size() - 1);
}

TEST(Biff8RecordsTest, CutWithoutSplittingPairs) {
  const std::u16string pair_at_end = u"ab\U0001F600";
  // `text` is a view, so `pair_at_end` has to be declared before the table and outlive it.
  struct Case {
    std::u16string_view text;
    size_t limit;
    size_t expected;
  };
  // The result is the smaller of limit and size, less one when it would fall between the halves of
  // a pair: "ab" plus a pair is four units, so limit 3 gives 2. A lone pair with limit 1 gives 0,
  // which a caller that loops until the text is used up must reckon with.
  const Case cases[] = {
      {u"abc", 5, 3},      {u"abc", 3, 3},      {u"abc", 2, 2},        {pair_at_end, 3, 2},
      {pair_at_end, 4, 4}, {pair_at_end, 2, 2}, {u"\U0001F600", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutWithoutSplittingPairs(c.text, c.limit), c.expected)
        << "limit " << c.limit << " size " << c.text.size();
  }
}

}  // namespace
}  // namespace quarrymint::biff8::detail
