/*
 * Builds small workbooks, writes them to memory and checks the BIFF8 bytes that come out. Many
 * checks split the stream into records and then look at their order, their stream offsets or
 * single fields of their data; the worked example is also compared with literal bytes. A workbook
 * gives one block of globals, closed by EOF, and then one block for each worksheet. The globals
 * point to the worksheets by offset, so a change in the size of an early record moves the figures
 * expected later. Multi-byte values are stored low byte first.
 */
#include "biff8/biff8_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/memory_stream.h"
#include "biff8/error.h"
#include "gtest/gtest.h"
#include "sheet/workbook.h"
#include "tests/biff8/test_support.h"

namespace quarrymint::biff8 {
namespace {

using sheet::TsWorkbook;
using sheet::TsWorksheet;
using testing::ParseHex;
using testing::Record;
using testing::SameBytes;
using testing::SplitRecords;
using testing::U16At;
using testing::U32At;

constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kWindow1 = 0x003D, kFont = 0x0031,
                   kPalette = 0x0092, kXf = 0x00E0, kStyle = 0x0293, kBoundSheet = 0x0085,
                   kIndex = 0x020B, kDimensions = 0x0200, kWindow2 = 0x023E, kLabel = 0x0204,
                   kNumber = 0x0203, kSst = 0x00FC, kContinue = 0x003C, kLabelSst = 0x00FD;

// Uses a new writer for each call, so nothing collected for one workbook can reach the next.
std::vector<uint8_t> Write(const TsWorkbook& workbook) {
  TsSpreadBIFF8Writer writer;
  base::MemoryStream stream;
  writer.WriteToStream(stream, workbook);
  return stream.Bytes();
}

std::vector<uint16_t> Ids(const std::vector<Record>& records) {
  std::vector<uint16_t> ids;
  for (const Record& r : records) ids.push_back(r.id);
  return ids;
}

// The globals every workbook starts with, up to and including STYLE, with `extra_xfs` XFs after
// the nineteen fixed ones.
std::vector<uint16_t> GlobalsHead(int extra_xfs = 0) {
  std::vector<uint16_t> ids = {kBof, kWindow1, kFont, kFont, kFont, kFont, kFont, kPalette};
  ids.insert(ids.end(), 19 + extra_xfs, kXf);
  ids.push_back(kStyle);
  return ids;
}

// Collects the matching records in stream order. The pointers lead into the given vector, so it
// must outlive the result and must not be changed meanwhile; passing a temporary would leave them
// dangling.
std::vector<const Record*> Find(const std::vector<Record>& records, uint16_t id) {
  std::vector<const Record*> found;
  for (const Record& r : records) {
    if (r.id == id) found.push_back(&r);
  }
  return found;
}

TsWorkbook* WorkedExample(TsWorkbook& workbook) {
  TsWorksheet* sheet = workbook.NewWorksheet("My Worksheet");
  sheet->PutText(0, 0, "ID");
  sheet->PutText(0, 1, "NAME");
  sheet->PutText(1, 0, "7");
  // An empty text must give no LABEL, so this sheet has four cells and three labels.
  sheet->PutText(1, 1, "");
  return &workbook;
}

// Whole-record sizes (4-byte header and data) of the records the writer puts down.
constexpr size_t kHeaderBytes = 4;
constexpr size_t kBofBytes = kHeaderBytes + 16;
constexpr size_t kIndexBytes = kHeaderBytes + 16;
constexpr size_t kDimensionsBytes = kHeaderBytes + 14;
constexpr size_t kWindow2Bytes = kHeaderBytes + 18;
constexpr size_t kEofBytes = kHeaderBytes;
// The 9 bytes are row, column and XF index at 2 bytes each, the 2-byte length and the option byte.
// Each UTF-16 unit takes 2 more, so "ID" makes 4 + 9 + 4 = 17 bytes.
constexpr size_t LabelBytes(size_t units) { return kHeaderBytes + 9 + 2 * units; }
// The 8 bytes begin with the 4-byte offset of the worksheet and include a 1-byte name length, at
// data offset 6. A name of 12 units makes 4 + 8 + 24 = 36 bytes.
constexpr size_t BoundSheetBytes(size_t units) { return kHeaderBytes + 8 + 2 * units; }

TEST(Biff8WriterTest, WorkedExampleHasTheDocumentedLayout) {
  TsWorkbook workbook;
  const std::vector<uint8_t> bytes = Write(*WorkedExample(workbook));

  // Offsets from the record sizes alone. The globals: BOF, WINDOW1, five FONTs ("Arial"), PALETTE
  // (56 colours), nineteen XFs, STYLE, one BOUNDSHEET ("My Worksheet") and EOF.
  const size_t bound_sheet = kBofBytes + (kHeaderBytes + 18) + 5 * (kHeaderBytes + 16 + 2 * 5) +
                             (kHeaderBytes + 2 + 56 * 4) + 19 * (kHeaderBytes + 20) +
                             (kHeaderBytes + 4);
  // The terms above come to 20 + 22 + 150 + 230 + 456 + 8 = 886. The BOUNDSHEET of 36 bytes and
  // the EOF of 4 bring the worksheet to 926.
  const size_t sheet_bof = bound_sheet + BoundSheetBytes(12) + kEofBytes;
  const size_t index = sheet_bof + kBofBytes;
  const size_t dimensions = index + kIndexBytes;
  const size_t label_id = dimensions + kDimensionsBytes;
  const size_t label_name = label_id + LabelBytes(2);
  const size_t label_7 = label_name + LabelBytes(4);
  const size_t window2 = label_7 + LabelBytes(1);
  const size_t eof = window2 + kWindow2Bytes;
  // The documented figures, as a check of the arithmetic above.
  EXPECT_EQ(sheet_bof, 926u);
  EXPECT_EQ(label_id, 984u);
  EXPECT_EQ(window2, 1037u);
  EXPECT_EQ(eof, 1059u);
  // Stops here on a wrong size, because the slices below would otherwise run past the end of the
  // bytes.
  ASSERT_EQ(bytes.size(), eof + kEofBytes);
  ASSERT_EQ(bytes.size(), 1063u);

  // After the 4-byte header come the version and, at data offset 2, the kind of substream: 05 00
  // for the globals, 10 00 for a worksheet.
  EXPECT_TRUE(SameBytes({bytes.begin(), bytes.begin() + 20},
                        ParseHex("09 08 10 00 00 06 05 00 D2 1F CD 07 00 00 00 00 00 00 00 00")));
  EXPECT_EQ(U16At(bytes, bound_sheet), kBoundSheet);
  // A reader uses this offset to find the worksheet, so it must count every byte in front of that
  // BOF.
  EXPECT_EQ(U32At(bytes, bound_sheet + kHeaderBytes), sheet_bof);
  EXPECT_TRUE(SameBytes({bytes.begin() + sheet_bof - kEofBytes, bytes.begin() + sheet_bof + 8},
                        ParseHex("0A 00 00 00 09 08 10 00 00 06 10 00")));
  EXPECT_TRUE(SameBytes({bytes.begin() + index, bytes.begin() + dimensions},
                        ParseHex("0B 02 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
  // DIMENSIONS: rows 0..2, columns 0..2.
  EXPECT_TRUE(SameBytes({bytes.begin() + dimensions, bytes.begin() + label_id},
                        ParseHex("00 02 0E 00 00 00 00 00 02 00 00 00 00 00 02 00 00 00")));
  // The cell records, straight after DIMENSIONS.
  EXPECT_TRUE(SameBytes({bytes.begin() + label_id, bytes.begin() + label_name},
                        ParseHex("04 02 0D 00 00 00 00 00 0F 00 02 00 01 49 00 44 00")));
  EXPECT_TRUE(SameBytes({bytes.begin() + label_name, bytes.begin() + label_7},
                        ParseHex("04 02 11 00 00 00 01 00 0F 00 04 00 01"
                                 " 4E 00 41 00 4D 00 45 00")));
  EXPECT_TRUE(SameBytes({bytes.begin() + label_7, bytes.begin() + window2},
                        ParseHex("04 02 0B 00 01 00 00 00 0F 00 01 00 01 37 00")));
  // WINDOW2 of the first sheet, after the cells, then EOF.
  EXPECT_TRUE(SameBytes({bytes.begin() + window2, bytes.begin() + eof},
                        ParseHex("3E 02 12 00 B6 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                 " 00")));
  EXPECT_TRUE(SameBytes({bytes.begin() + eof, bytes.end()}, ParseHex("0A 00 00 00")));

  std::vector<uint16_t> expected = GlobalsHead();
  expected.insert(expected.end(), {kBoundSheet, kEof, kBof, kIndex, kDimensions, kLabel, kLabel,
                                   kLabel, kWindow2, kEof});
  EXPECT_EQ(Ids(SplitRecords(bytes)), expected);
}

// Every worksheet substream is BOF, INDEX, DIMENSIONS, its cell records, WINDOW2, EOF: readers
// that build a sheet record by record (Apache POI) refuse a WINDOW2 before the cells. An INDEX that
// names a row range names the one DIMENSIONS gives.
TEST(Biff8WriterTest, WorksheetRecordsComeInTheFileFormatsOrder) {
  struct Case {
    const char* name;
    void (*build)(TsWorkbook& workbook);
  };
  const Case cases[] = {
      {"worked example", [](TsWorkbook& w) { WorkedExample(w); }},
      {"sheet without cells", [](TsWorkbook& w) { w.NewWorksheet("Empty"); }},
      {"labels, numbers, shared strings, three sheets",
       [](TsWorkbook& w) {
         TsWorksheet* one = w.NewWorksheet("One");
         one->PutText(0, 0, "a");
         one->PutNumber(0, 1, 1.5);
         // 5000 units are too many for one LABEL, so this cell becomes a LABELSST and the SST
         // joins the globals.
         one->PutText(1, 0, std::string(5000, 'x'));
         w.NewWorksheet("Two");
         w.NewWorksheet("Three")->PutText(7, 3, "\xC3\xA9");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsWorkbook workbook;
    c.build(workbook);
    const std::vector<Record> records = SplitRecords(Write(workbook));
    // Skip the globals, up to and including their EOF.
    size_t i = 0;
    while (i < records.size() && records[i].id != kEof) ++i;
    ++i;
    int32_t sheets = 0;
    while (i < records.size()) {
      SCOPED_TRACE("worksheet " + std::to_string(sheets));
      // Even a worksheet without cells needs five records: BOF, INDEX, DIMENSIONS, WINDOW2 and
      // EOF. Checking this first keeps the lookups below within the list.
      ASSERT_LE(i + 5, records.size());
      EXPECT_EQ(records[i].id, kBof);
      ASSERT_EQ(records[i + 1].id, kIndex);
      ASSERT_EQ(records[i + 2].id, kDimensions);
      const std::vector<uint8_t>& index = records[i + 1].data;
      const std::vector<uint8_t>& dimensions = records[i + 2].data;
      // An INDEX with both row fields at 0 names no range and passes. Otherwise its fields at 4
      // and 8 must repeat the first row and the row limit from DIMENSIONS.
      if (U32At(index, 4) != 0 || U32At(index, 8) != 0) {
        EXPECT_EQ(U32At(index, 4), U32At(dimensions, 0));
        EXPECT_EQ(U32At(index, 8), U32At(dimensions, 4));
      }
      i += 3;
      // Passes over the cell records, in whatever mix and number, zero included. It halts at the
      // first other id, which must then be WINDOW2.
      while (i < records.size() &&
             (records[i].id == kLabel || records[i].id == kLabelSst || records[i].id == kNumber)) {
        ++i;
      }
      ASSERT_LE(i + 2, records.size());
      EXPECT_EQ(records[i].id, kWindow2);
      EXPECT_EQ(records[i + 1].id, kEof);
      i += 2;
      ++sheets;
    }
    EXPECT_EQ(sheets, workbook.WorksheetCount());
  }
}

TEST(Biff8WriterTest, SavingTwiceGivesTheSameStream) {
  TsWorkbook workbook;
  // Gives one cell a formatting outside the fixed ones, so a write has to collect an extra XF. If
  // the writer kept it from the first write to the second, the XF list or the indexes could
  // differ.
  WorkedExample(workbook)->WorksheetAt(0)->ObtainCell(5, 5)->FormatFlags = sheet::ffBackground;
  TsSpreadBIFF8Writer writer;
  base::MemoryStream first, second;
  writer.WriteToStream(first, workbook);
  writer.WriteToStream(second, workbook);
  EXPECT_TRUE(SameBytes(first.Bytes(), second.Bytes()));
  EXPECT_TRUE(SameBytes(Write(workbook), first.Bytes()));
}

TEST(Biff8WriterTest, WorksheetWithoutCellsHasTheSmallestDimensions) {
  TsWorkbook workbook;
  workbook.NewWorksheet("Empty");
  const std::vector<Record> records = SplitRecords(Write(workbook));
  const auto dims = Find(records, kDimensions);
  ASSERT_EQ(dims.size(), 1u);
  // Row 0 up to limit 1 and column 0 up to limit 1, the same range that a single cell at the top
  // left would give.
  EXPECT_TRUE(SameBytes(dims[0]->data, ParseHex("00 00 00 00 01 00 00 00 00 00 01 00 00 00")));
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].id, kWindow2);
  EXPECT_EQ(records.back().id, kEof);
}

TEST(Biff8WriterTest, LastRowOfEmptyTextsCountsForDimensionsButHasNoLabels) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  sheet->PutText(0, 0, "a");
  sheet->PutText(0, 1, "b");
  sheet->PutText(1, 0, "");
  sheet->PutText(1, 3, "");
  const std::vector<Record> records = SplitRecords(Write(workbook));
  // The limits are one past the last row and column in use. The empty text at row 1, column 3 is
  // enough to bring them to 2 and 4.
  EXPECT_TRUE(SameBytes(Find(records, kDimensions)[0]->data,
                        ParseHex("00 00 00 00 02 00 00 00 00 00 04 00 00 00")));
  const auto labels = Find(records, kLabel);
  ASSERT_EQ(labels.size(), 2u);
  for (const Record* label : labels) EXPECT_EQ(U16At(label->data, 0), 0);
}

TEST(Biff8WriterTest, TextsBecomeUtf16LabelData) {
  struct Case {
    const char* name;
    std::string utf8;
    const char* label_text_hex;  // length, option byte and units
  };
  const Case cases[] = {
      {"accented letter", "\xC3\xA9", "01 00 01 E9 00"},
      {"character above U+FFFF", "\xF0\x9F\x98\x80", "02 00 01 3D D8 00 DE"},
      {"line feed", "a\nb", "03 00 01 61 00 0A 00 62 00"},
      {"CJK", "\xE6\xBC\xA2\xE5\xAD\x97", "02 00 01 22 6F 57 5B"},
      {"stray continuation byte", "\x80", "01 00 01 FD FF"},
      {"cut-short sequence", "x\xE6\xBC", "02 00 01 78 00 FD FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsWorkbook workbook;
    workbook.NewWorksheet("S")->PutText(2, 3, c.utf8);
    const std::vector<Record> records = SplitRecords(Write(workbook));
    const auto labels = Find(records, kLabel);
    ASSERT_EQ(labels.size(), 1u);
    // Row 2, column 3 and XF 15. The length that follows counts UTF-16 units, so the one character
    // above U+FFFF has length 2, stored as 3D D8 00 DE.
    std::vector<uint8_t> expected = ParseHex("02 00 03 00 0F 00");
    const std::vector<uint8_t> text = ParseHex(c.label_text_hex);
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_TRUE(SameBytes(labels[0]->data, expected));
  }
}

TEST(Biff8WriterTest, EachWorksheetGetsItsOwnPositionAndOnlyTheFirstIsSelected) {
  TsWorkbook workbook;
  workbook.NewWorksheet("One")->PutText(0, 0, "first");
  TsWorksheet* two = workbook.NewWorksheet("Two");
  two->PutText(3, 1, "second");
  two->PutNumber(4, 0, 2.5);
  workbook.NewWorksheet("Three");
  const std::vector<uint8_t> bytes = Write(workbook);
  const std::vector<Record> records = SplitRecords(bytes);
  const auto sheets = Find(records, kBoundSheet);
  const auto bofs = Find(records, kBof);
  const auto eofs = Find(records, kEof);
  const auto windows = Find(records, kWindow2);
  ASSERT_EQ(sheets.size(), 3u);
  // The globals have a BOF and an EOF too, so there is one more than there are worksheets, and
  // worksheet i belongs to BOF i + 1 and EOF i + 1.
  ASSERT_EQ(bofs.size(), 4u);
  ASSERT_EQ(eofs.size(), 4u);
  ASSERT_EQ(windows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(U32At(sheets[i]->data, 0), bofs[i + 1]->offset);
    EXPECT_EQ(U16At(bofs[i + 1]->data, 2), 0x0010);
    // Each worksheet starts right after the previous substream's EOF.
    EXPECT_EQ(bofs[i + 1]->offset, eofs[i]->offset + 4);
    // The first worksheet differs from the others by the bits 0x0600.
    EXPECT_EQ(U16At(windows[i]->data, 0), i == 0 ? 0x06B6 : 0x00B6);
  }
  EXPECT_EQ(eofs[3]->offset + 4, bytes.size());
  const auto numbers = Find(records, kNumber);
  ASSERT_EQ(numbers.size(), 1u);
  // Row 4, column 0 and XF 0, then 2.5 as an 8-byte floating-point number, low byte first:
  // 0x4004000000000000.
  EXPECT_TRUE(SameBytes(numbers[0]->data, ParseHex("04 00 00 00 00 00 00 00 00 00 00 00 04 40")));
}

TEST(Biff8WriterTest, WorkbookWithoutWorksheetsIsOnlyTheGlobals) {
  TsWorkbook workbook;
  const std::vector<uint8_t> bytes = Write(workbook);
  // The worked example reaches 926 with the 36-byte BOUNDSHEET included; without it the globals
  // take 890.
  EXPECT_EQ(bytes.size(), 926u - 36u);
  std::vector<uint16_t> expected = GlobalsHead();
  expected.push_back(kEof);
  EXPECT_EQ(Ids(SplitRecords(bytes)), expected);
}

TEST(Biff8WriterTest, FormattedCellsGetTheirXfRecordsAndIndexes) {
  using sheet::TTextRotation;
  struct Case {
    // Attributes count only where their flag is set. The first case has a border and a background
    // but no flags and keeps XF 15, and the second top-and-bottom case differs in rotation and
    // background, both unflagged, yet shares XF 20.
    uint8_t flags;
    // A counter-clockwise turn appears in the XF data as 5A, or 90, at byte 7.
    TTextRotation rotation;
    // Left and right go to byte 10 of the XF data and top and bottom to byte 11, so top with
    // bottom gives 00 11 and left with right gives 11 00.
    uint8_t borders;
    // The XF data holds this number plus 8 in its second-last byte: 2 becomes 0A and 17 becomes
    // 19.
    uint8_t background;
    uint16_t expected_xf;
    const char* xf_hex;  // the XF record's data when it is not one of the fixed ones
  };
  // In store order (row i holds case i), so extra XFs are numbered from 19 in this order.
  const Case cases[] = {
      {0, TTextRotation::trClockwise, sheet::bdTop, 3, 15, nullptr},
      {sheet::ffRotation, TTextRotation::trCounterClockwise, 0, 0, 16, nullptr},
      {sheet::ffRotation, TTextRotation::trClockwise, 0, 0, 17, nullptr},
      // Written with the plain XF, yet collected as a formatting of its own: XF 19, equal to 15.
      {sheet::ffRotation, TTextRotation::trHorizontal, 0, 0, 15, nullptr},
      {sheet::ffBold, TTextRotation::trClockwise, 0, 0, 18, nullptr},
      {sheet::ffBorders, TTextRotation::trHorizontal, sheet::bdTop | sheet::bdBottom, 0, 20,
       "00 00 00 00 00 00 20 00 00 FC 00 11 08 04 08 04 00 00 00 00"},
      {sheet::ffBackground, TTextRotation::trHorizontal, 0, 2, 21,
       "00 00 00 00 00 00 20 00 00 FC 00 00 08 04 08 04 00 04 0A 00"},
      {sheet::ffBold | sheet::ffRotation, TTextRotation::trCounterClockwise, 0, 0, 22,
       "01 00 00 00 00 00 20 5A 00 FC 00 00 08 04 08 04 00 00 00 00"},
      {sheet::ffBorders, TTextRotation::trClockwise, sheet::bdTop | sheet::bdBottom, 9, 20,
       nullptr},
      {sheet::ffBackground | sheet::ffBorders, TTextRotation::trHorizontal,
       sheet::bdLeft | sheet::bdRight, 17, 23,
       "00 00 00 00 00 00 20 00 00 FC 11 00 08 04 08 04 00 04 19 00"},
  };
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    sheet->PutText(i, 0, "x");
    sheet->PutNumber(i, 1, 1);
    for (uint32_t col : {0u, 1u}) {
      sheet::TCell* cell = sheet->LookupCell(i, col);
      cell->FormatFlags = cases[i].flags;
      cell->Rotation = cases[i].rotation;
      cell->Borders = cases[i].borders;
      cell->Background = cases[i].background;
    }
  }
  const std::vector<Record> records = SplitRecords(Write(workbook));
  const auto xfs = Find(records, kXf);
  // Nineteen fixed XFs and five collected ones, 19 to 23. Cases that repeat a formatting add none.
  ASSERT_EQ(xfs.size(), 24u);
  EXPECT_TRUE(SameBytes(xfs[19]->data, xfs[15]->data));
  const auto labels = Find(records, kLabel);
  const auto numbers = Find(records, kNumber);
  ASSERT_EQ(labels.size(), std::size(cases));
  ASSERT_EQ(numbers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(U16At(labels[i]->data, 4), cases[i].expected_xf);
    EXPECT_EQ(U16At(numbers[i]->data, 4), 0);  // NUMBER records always carry XF 0
    if (cases[i].xf_hex != nullptr) {
      EXPECT_TRUE(SameBytes(xfs[cases[i].expected_xf]->data, ParseHex(cases[i].xf_hex)));
    }
  }
}

TEST(Biff8WriterTest, WriteXFIndexFollowsTheFormatFlags) {
  using sheet::TTextRotation;
  struct Case {
    uint8_t flags;
    TTextRotation rotation;
    const char* hex;
  };
  const Case cases[] = {
      {0, TTextRotation::trClockwise, "0F 00"},
      {sheet::ffRotation, TTextRotation::trClockwise, "11 00"},
      {sheet::ffRotation, TTextRotation::trCounterClockwise, "10 00"},
      {sheet::ffRotation, TTextRotation::trHorizontal, "0F 00"},
      {sheet::ffBold, TTextRotation::trHorizontal, "12 00"},
  };
  for (const Case& c : cases) {
    // A new writer that has saved nothing already gives these indexes, so they do not depend on an
    // earlier WriteToStream.
    TsSpreadBIFF8Writer writer;
    sheet::TCell cell;
    cell.FormatFlags = c.flags;
    cell.Rotation = c.rotation;
    base::MemoryStream stream;
    writer.WriteXFIndex(stream, cell);
    EXPECT_TRUE(SameBytes(stream.Bytes(), ParseHex(c.hex))) << c.hex;
  }
}

TEST(Biff8WriterTest, DefaultStylesAreTheFourFixedFormats) {
  TsSpreadBIFF8Writer writer;
  writer.AddDefaultStyles();
  ASSERT_EQ(writer.styles().size(), 4u);
  // The first index left for a collected formatting, right behind the fixed XFs 0 to 18.
  EXPECT_EQ(writer.next_style_index(), 19);
  // In a style, Row holds the XF index and not a worksheet row.
  const uint32_t rows[] = {15, 16, 17, 18};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(writer.styles()[i].Row, rows[i]);
  EXPECT_EQ(writer.styles()[0].FormatFlags, 0);
  EXPECT_EQ(writer.styles()[1].Rotation, sheet::TTextRotation::trCounterClockwise);
  EXPECT_EQ(writer.styles()[2].Rotation, sheet::TTextRotation::trClockwise);
  EXPECT_EQ(writer.styles()[3].FormatFlags, sheet::ffBold);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Biff8WriterTest, TextsUpTo4107UnitsAreLabelsAndLongerOnesSharedStrings) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("Long");
  // 4107 units make 9 + 8214 = 8223 bytes of data, within the 8224 a record may hold. One more
  // unit would make 8225, so the next text goes to the shared strings.
  sheet->PutText(0, 0, Repeat("a", 4107));
  sheet->PutText(0, 1, Repeat("b", 4108));
  // 2054 two-byte characters: 4108 bytes, but only 2054 units: still a LABEL.
  sheet->PutText(1, 0, Repeat("\xC3\xA9", 2054));
  sheet->PutText(2, 2, Repeat("c", 10000));
  const std::vector<uint8_t> bytes = Write(workbook);
  const std::vector<Record> records = SplitRecords(bytes);

  // The table sits between the BOUNDSHEET and the globals' EOF; the BOUNDSHEET still points at
  // the worksheet's BOF.
  std::vector<uint16_t> ids = Ids(records);
  const size_t sheet_index = GlobalsHead().size();
  ASSERT_GT(ids.size(), sheet_index + 4);
  EXPECT_EQ(ids[sheet_index], kBoundSheet);
  EXPECT_EQ(ids[sheet_index + 1], kSst);
  size_t i = sheet_index + 2;
  // The table takes 28230 bytes. Three records hold at most 24672, so the SST needs three CONTINUE
  // records after it.
  size_t continues = 0;
  while (i < ids.size() && ids[i] == kContinue) ++i, ++continues;
  // 8 + (3 + 8216) + (3 + 20000) bytes of data in records of at most 8224.
  EXPECT_EQ(continues, 3u);
  ASSERT_EQ(ids[i], kEof);
  ASSERT_EQ(ids[i + 1], kBof);
  EXPECT_EQ(U32At(records[sheet_index].data, 0), records[i + 1].offset);

  const Record& sst = records[sheet_index + 1];
  EXPECT_EQ(U32At(sst.data, 0), 2u);  // references
  EXPECT_EQ(U32At(sst.data, 4), 2u);  // strings
  // The first string follows the two 4-byte counts: its length in units, then an option byte,
  // where 01 marks two bytes for each unit.
  EXPECT_EQ(U16At(sst.data, 8), 4108u);
  EXPECT_EQ(sst.data[10], 0x01);

  const auto labels = Find(records, kLabel);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->data.size(), 9u + 2u * 4107u);
  EXPECT_EQ(U16At(labels[0]->data, 6), 4107u);
  EXPECT_EQ(U16At(labels[1]->data, 6), 2054u);
  const auto shared = Find(records, kLabelSst);
  ASSERT_EQ(shared.size(), 2u);
  // Row 0, column 1 and XF 15, then the 4-byte position of the text in the table. Positions follow
  // the order of the cells, so the text from row 2 gets 1.
  EXPECT_TRUE(SameBytes(shared[0]->data, ParseHex("00 00 01 00 0F 00 00 00 00 00")));
  EXPECT_TRUE(SameBytes(shared[1]->data, ParseHex("02 00 02 00 0F 00 01 00 00 00")));
}

TEST(Biff8WriterTest, TextsAreCutAt32767UnitsButNeverInsideAPair) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t expected_units;
  };
  // 32766 letters then an emoji: the pair would take units 32766 and 32767.
  const Case cases[] = {
      {"exactly the limit", Repeat("x", 32767), 32767},
      {"over the limit", Repeat("x", 40000), 32767},
      {"pair across the limit", Repeat("x", 32766) + "\xF0\x9F\x98\x80" + "tail", 32766},
      {"pair just inside", Repeat("x", 32765) + "\xF0\x9F\x98\x80" + "tail", 32767},
  };
  // With 32766 letters the pair would bring the text to 32768 units, so it is dropped whole and
  // 32766 remain. With 32765 it ends exactly at 32767 and stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsWorkbook workbook;
    workbook.NewWorksheet("S")->PutText(0, 0, c.text);
    const std::vector<Record> records = SplitRecords(Write(workbook));
    const auto sst = Find(records, kSst);
    ASSERT_EQ(sst.size(), 1u);
    EXPECT_EQ(U16At(sst[0]->data, 8), c.expected_units);
  }
}

TEST(Biff8WriterTest, LimitsOfTheFormatAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string sheet_name;
    uint32_t row;
    const char* limit_in_message;
  };
  // Names are measured in UTF-16 units: 128 characters above U+FFFF are 256 units and too long.
  // Rows are stored in 2 bytes, so 65536 is the first that does not fit.
  const Case cases[] = {
      {"row 65536", "S", 65536, "65535"},
      {"row far beyond", "S", 4000000000u, "65535"},
      {"name of 256 units", Repeat("n", 256), 0, "255"},
      {"name of 128 pairs", Repeat("\xF0\x9F\x98\x80", 128), 0, "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsWorkbook workbook;
    // A valid worksheet comes first, so the stream stays empty only if the limits of later
    // worksheets are checked before the first record goes out.
    workbook.NewWorksheet("fine")->PutText(0, 0, "ok");
    workbook.NewWorksheet(c.sheet_name)->PutText(c.row, 0, "x");
    TsSpreadBIFF8Writer writer;
    base::MemoryStream stream;
    try {
      writer.WriteToStream(stream, workbook);
      FAIL() << "no error";
    } catch (const Biff8Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.limit_in_message), std::string::npos) << e.what();
    }
    EXPECT_EQ(stream.Size(), 0);
  }
}

TEST(Biff8WriterTest, LimitsThemselvesAreAccepted) {
  TsWorkbook workbook;
  workbook.NewWorksheet(Repeat("n", 255))->PutText(65535, 255, "last");
  workbook.NewWorksheet(Repeat("\xC3\xA9", 255))->PutText(0, 0, "x");
  const std::vector<Record> records = SplitRecords(Write(workbook));
  const auto sheets = Find(records, kBoundSheet);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0]->data[6], 255);
  // This name is 510 bytes of UTF-8 but 255 units, so it is accepted.
  EXPECT_EQ(sheets[1]->data.size(), 8u + 2u * 255u);
  const auto labels = Find(records, kLabel);
  ASSERT_EQ(labels.size(), 2u);
  // Row 65535 is FF FF and column 255 is FF 00.
  EXPECT_TRUE(
      SameBytes({labels[0]->data.begin(), labels[0]->data.begin() + 4}, ParseHex("FF FF FF 00")));
}

// A sink whose room is its size: it grows to `limit` bytes and refuses the rest. Bytes written
// again over earlier ones need no more room, as on a full disk; the writer patches bytes it wrote
// before, so the shared RoomLimitedStream, which counts every byte written, would run out sooner.
class FullStream : public base::MemoryStream {
 public:
  explicit FullStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Passes on what still fits and returns that smaller count, or 0 once the size has reached the
    // limit. Lack of room is thus reported by the count, and the exception expected below has to
    // come from the writer.
    const int64_t n = std::min(count, limit_ - Size());
    return n <= 0 ? 0 : MemoryStream::Write(buffer, n);
  }

 private:
  int64_t limit_;
};

TEST(Biff8WriterTest, ASinkThatRunsOutOfRoomStopsTheWrite) {
  TsWorkbook workbook;
  WorkedExample(workbook);
  // In the globals, inside the BOUNDSHEET, in a worksheet's first records, in a LABEL, in
  // WINDOW2, at EOF.
  for (int64_t limit : {0, 20, 500, 900, 930, 1010, 1040, 1060}) {
    // By the offsets of the worked example, 900 falls in the BOUNDSHEET (886 to 921), 930 in the
    // worksheet's BOF, 1010 in the label NAME, 1040 in WINDOW2 and 1060 in the last EOF.
    SCOPED_TRACE(limit);
    TsSpreadBIFF8Writer writer;
    FullStream stream(limit);
    EXPECT_THROW(writer.WriteToStream(stream, workbook), base::IoError);
  }
  // Exactly the size of the finished stream, so a write that needed even one byte more for a while
  // would fail.
  FullStream enough(1063);
  TsSpreadBIFF8Writer writer;
  writer.WriteToStream(enough, workbook);
  EXPECT_EQ(enough.Size(), 1063);
}

}  // namespace
}  // namespace quarrymint::biff8
