// Whole files saved through the compound container and read back by xlrd.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compound/errors.h"
#include "gtest/gtest.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"
#include "tests/biff8/fixtures.h"
#include "tests/biff8/test_support.h"

namespace quarrymint::biff8 {
namespace {

using sheet::TsWorkbook;
using sheet::TsWorksheet;
using testing::Hex;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

// Each test builds a workbook in memory, saves it as Excel 97 with SaveToFile and judges the file
// from outside: through the output of xls_cells.py, through xls-inspect, or by its raw bytes. Cell
// checks take one path: save, run the script through XlsCells, then compare its lines with those
// derived from the workbook or written out in the test. The failure tests expect a throw and then
// look at what is left on disk. Each test has its own TempDir, so saves with a false last argument
// meet no earlier file unless the test puts one there.
std::string XlsCells(const std::string& file, bool with_format = false) {
  const std::string command = std::string(QM_PYTHON) + " " +
                              ShellQuote(std::string(QM_BIFF8_TEST_DIR) + "/xls_cells.py") +
                              (with_format ? " --format " : " ") + ShellQuote(file);
  const testing::CommandResult result = RunCommand(command);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string. After a failure the caller still gets whatever was printed.
  EXPECT_EQ(result.status, 0) << result.output.substr(0, 2000);
  return result.output;
}

// A file that cannot be opened gives an empty vector, not an error, so callers also check the size
// or the content.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Matches whole lines only: a cell line whose hex text merely starts with the wanted one does not
// count.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Biff8FileTest, XlrdReadsEveryFixtureBackWhole) {
  for (const testing::Fixture& fixture : testing::Fixtures()) {
    SCOPED_TRACE(fixture.name);
    TempDir dir;
    TsWorkbook workbook;
    fixture.build(workbook);
    const std::string file = dir.File(std::string(fixture.name) + ".xls");
    workbook.SaveToFile(file, sheet::fmtExcel97, false);
    const std::string output = XlsCells(file);
    // Compares the whole lists in order, so a missing, extra or moved cell shows as well as a
    // changed one.
    const std::string difference = testing::FirstDifference(
        testing::ReportedCells(output), testing::ExpectedCells(workbook, /*with_names=*/true));
    EXPECT_EQ(difference, "");
  }
}

// ExpectedCells passes texts through the same UTF-8 conversion helpers for every fixture, so this
// test pins some results to lines written by hand.
TEST(Biff8FileTest, XlrdSeesTheExtentsAndTheReplacementCharacter) {
  struct Case {
    const char* fixture;
    std::string line;
  };
  // The sheet lines end in counts of rows and columns, not last indexes: "Tall" fills rows 0 to
  // 65535 and reports 65536. The literal before "cd" is split because a hex escape would otherwise
  // take in the c and d as further digits.
  const Case cases[] = {
      {"rows_65536", "sheet 0 " + Hex("Tall") + " 65536 1"},
      {"columns_256", "sheet 0 " + Hex("Wide") + " 2 256"},
      // The ill-formed bytes become U+FFFD, never nothing.
      {"malformed_utf8", "cell 0 0 0 " + Hex("ab\xEF\xBF\xBD"
                                             "cd")},
      {"malformed_utf8", "cell 0 0 1 " + Hex("\xEF\xBF\xBD")},
      {"emoji", "cell 0 0 0 " + Hex("\xF0\x9F\x98\x80")},
      {"line_feed", "cell 0 0 0 " + Hex("first line\nsecond line")},
      {"no_sheets", "sheets 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto& fixtures = testing::Fixtures();
    const auto it = std::find_if(fixtures.begin(), fixtures.end(),
                                 [&c](const auto& f) { return std::string(f.name) == c.fixture; });
    // ASSERT, since the iterator is dereferenced below; a misspelt fixture name ends the whole
    // test here.
    ASSERT_NE(it, fixtures.end());
    // Declared inside the loop because every case saves under the same name, f.xls, without leave
    // to overwrite.
    TempDir dir;
    TsWorkbook workbook;
    it->build(workbook);
    const std::string file = dir.File("f.xls");
    workbook.SaveToFile(file, sheet::fmtExcel97, false);
    EXPECT_TRUE(Contains(testing::Lines(XlsCells(file)), c.line)) << c.line;
  }
}

// The fixture that stands for a file past 7,087,104 bytes must keep needing a DIFAT sector, or the
// readers stop checking that part of the container.
TEST(Biff8FileTest, TheLargestFixtureNeedsADifatSector) {
  const auto& fixtures = testing::Fixtures();
  const auto it = std::find_if(fixtures.begin(), fixtures.end(), [](const auto& f) {
    return std::string(f.name) == "result_past_difat";
  });
  ASSERT_NE(it, fixtures.end());
  TempDir dir;
  TsWorkbook workbook;
  it->build(workbook);
  const std::string file = dir.File("difat.xls");
  workbook.SaveToFile(file, sheet::fmtExcel97, false);
  const std::vector<uint8_t> bytes = FileBytes(file);
  // The header lists 109 FAT sectors, each mapping 128 sectors of 512 bytes: 13,952 sectors. Less
  // the 109 FAT sectors themselves and one directory sector, 13,842 remain, or 7,087,104 bytes.
  // The file size includes the container's own sectors, so the header field below is the direct
  // check.
  EXPECT_GT(bytes.size(), 7087104u);
  EXPECT_GE(testing::U32At(bytes, 0x48), 1u);  // the header's number of DIFAT sectors
}

TEST(Biff8FileTest, FormattingReachesTheFile) {
  using sheet::TTextRotation;
  struct Case {
    uint8_t flags;
    TTextRotation rotation;
    // The four numbers after "borders=" stand in the order top, left, right, bottom, as the
    // single-border cases show.
    uint8_t borders;
    // A palette index that the file stores 8 higher: 2 becomes colour 10, 17 becomes 25. The flag,
    // not the value, turns the fill on: 0 with ffBackground gives pattern 1 and colour 8, without
    // it pattern 0.
    uint8_t background;
    const char* expected;  // as xls_cells.py --format prints it, after "fmt 0 <row> 0 "
  };
  const Case cases[] = {
      {0, TTextRotation::trHorizontal, 0, 0,
       "weight=400 rotation=0 borders=0,0,0,0 pattern=0 colour=0"},
      {sheet::ffBold, TTextRotation::trHorizontal, 0, 0,
       "weight=700 rotation=0 borders=0,0,0,0 pattern=0 colour=0"},
      {sheet::ffRotation, TTextRotation::trCounterClockwise, 0, 0,
       "weight=400 rotation=90 borders=0,0,0,0 pattern=0 colour=0"},
      {sheet::ffRotation, TTextRotation::trClockwise, 0, 0,
       "weight=400 rotation=180 borders=0,0,0,0 pattern=0 colour=0"},
      {sheet::ffBorders, TTextRotation::trHorizontal, sheet::bdTop, 0,
       "weight=400 rotation=0 borders=1,0,0,0 pattern=0 colour=0"},
      {sheet::ffBorders, TTextRotation::trHorizontal, sheet::bdLeft, 0,
       "weight=400 rotation=0 borders=0,1,0,0 pattern=0 colour=0"},
      {sheet::ffBorders, TTextRotation::trHorizontal, sheet::bdRight, 0,
       "weight=400 rotation=0 borders=0,0,1,0 pattern=0 colour=0"},
      {sheet::ffBorders, TTextRotation::trHorizontal, sheet::bdBottom, 0,
       "weight=400 rotation=0 borders=0,0,0,1 pattern=0 colour=0"},
      {sheet::ffBackground, TTextRotation::trHorizontal, 0, 2,
       "weight=400 rotation=0 borders=0,0,0,0 pattern=1 colour=10"},
      {sheet::ffBackground, TTextRotation::trHorizontal, 0, 17,
       "weight=400 rotation=0 borders=0,0,0,0 pattern=1 colour=25"},
      {sheet::ffBold | sheet::ffRotation | sheet::ffBorders | sheet::ffBackground,
       TTextRotation::trClockwise, sheet::bdTop | sheet::bdLeft | sheet::bdRight | sheet::bdBottom,
       0, "weight=700 rotation=180 borders=1,1,1,1 pattern=1 colour=8"},
  };
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("Formats");
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    sheet->PutText(i, 0, "cell " + std::to_string(i));
    // PutText comes first so that there is a cell to look up; the pointer is used without a null
    // check.
    sheet::TCell* cell = sheet->LookupCell(i, 0);
    cell->FormatFlags = cases[i].flags;
    cell->Rotation = cases[i].rotation;
    cell->Borders = cases[i].borders;
    cell->Background = cases[i].background;
  }
  TempDir dir;
  const std::string file = dir.File("formats.xls");
  workbook.SaveToFile(file, sheet::fmtExcel97, false);
  const std::vector<std::string> lines = testing::Lines(XlsCells(file, /*with_format=*/true));
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    // Case i sits in row i, so the row number in the line ties each result to its case.
    const std::string line = "fmt 0 " + std::to_string(i) + " 0 " + cases[i].expected;
    EXPECT_TRUE(Contains(lines, line)) << line;
  }
}

TEST(Biff8FileTest, AnExistingFileIsNotReplacedWithoutLeave) {
  TempDir dir;
  const std::string file = dir.File("kept.xls");
  {
    // The inner scope closes the stream, so the text is on disk before SaveToFile looks at the
    // path.
    std::ofstream out(file, std::ios::binary);
    out << "someone else's file";
  }
  TsWorkbook workbook;
  workbook.NewWorksheet("S")->PutText(0, 0, "new");
  try {
    workbook.SaveToFile(file, sheet::fmtExcel97, false);
    // Reached only when the save did not throw; an exception of another type escapes the catch and
    // fails the test too.
    FAIL() << "no error";
  } catch (const compound::StreamError& e) {
    EXPECT_EQ(std::string(e.what()), "File already exists \"" + file + "\"");
  }
  const std::vector<uint8_t> kept = FileBytes(file);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's file");

  // The same workbook and path now succeed, so the last argument alone decides whether the file is
  // replaced.
  workbook.SaveToFile(file, sheet::fmtExcel97, true);
  EXPECT_TRUE(Contains(testing::Lines(XlsCells(file)), "cell 0 0 0 " + Hex("new")));
}

// Saving must neither alter the workbook nor put anything into the file that varies between runs,
// such as a time.
TEST(Biff8FileTest, SavingTheSameWorkbookTwiceGivesIdenticalFiles) {
  TempDir dir;
  TsWorkbook workbook;
  testing::Fixtures()[0].build(workbook);
  workbook.NewWorksheet("Second")->PutText(3, 3, testing::LongText(5000, 'Z'));
  workbook.SaveToFile(dir.File("a.xls"), sheet::fmtExcel97, false);
  workbook.SaveToFile(dir.File("b.xls"), sheet::fmtExcel97, false);
  const std::vector<uint8_t> a = FileBytes(dir.File("a.xls"));
  // Keeps two unreadable or empty files from passing as identical; 5,000 units at two bytes each
  // already make 10,000 bytes.
  EXPECT_GT(a.size(), 10000u);
  EXPECT_TRUE(testing::SameBytes(a, FileBytes(dir.File("b.xls"))));
}

TEST(Biff8FileTest, TheInspectorFindsOneWorkbookStreamOfWholeRecords) {
  if (!std::filesystem::exists(QM_XLS_INSPECT))
    GTEST_SKIP() << "no xls-inspect at " << QM_XLS_INSPECT;
  TempDir dir;
  TsWorkbook workbook;
  // The counts below rest on the first fixture being "ascii", with one sheet and four short texts;
  // reordering the fixtures would change them.
  testing::Fixtures()[0].build(workbook);
  workbook.NewWorksheet("Long")->PutText(1, 1, testing::LongText(20000, 'Q'));
  const std::string file = dir.File("inspect.xls");
  workbook.SaveToFile(file, sheet::fmtExcel97, false);
  const testing::CommandResult result =
      RunCommand(ShellQuote(QM_XLS_INSPECT) + " --records " + ShellQuote(file));
  ASSERT_EQ(result.status, 0) << result.output;
  const std::vector<std::string> lines = testing::Lines(result.output);
  ASSERT_FALSE(lines.empty());
  // A prefix test: rfind from position 0 matches only at the start, which leaves the rest of the
  // line open.
  EXPECT_EQ(lines.front().rfind("stream Workbook ", 0), 0u) << lines.front();
  EXPECT_TRUE(Contains(lines, "records end-ok"));
  EXPECT_TRUE(Contains(lines, "record 0x00FC SST 1"));
  // 20,000 units at two bytes make 40,000 bytes, and a BIFF8 record holds at most 8,224 bytes of
  // data, so the text needs the SST record and four CONTINUE records.
  EXPECT_TRUE(Contains(lines, "record 0x003C CONTINUE 4"));
  EXPECT_TRUE(Contains(lines, "record 0x00FD LABELSST 1"));
  // One WINDOW2 record for each of the two worksheets.
  EXPECT_TRUE(Contains(lines, "record 0x023E WINDOW2 2"));
}

TEST(Biff8FileTest, AFolderThatDoesNotExistRaisesAndWritesNothing) {
  TempDir dir;
  TsWorkbook workbook;
  workbook.NewWorksheet("S")->PutText(0, 0, "x");
  const std::string file = dir.File("missing/sub/out.xls");
  EXPECT_ANY_THROW(workbook.SaveToFile(file, sheet::fmtExcel97, false));
  // Checks the topmost missing folder, so a save that created only part of the path would fail as
  // well.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(Biff8FileTest, ALimitOfTheFormatLeavesNoFile) {
  TempDir dir;
  TsWorkbook workbook;
  // Rows count from 0, so 65535 is the last one the format holds and this is the first beyond it.
  workbook.NewWorksheet("S")->PutText(65536, 0, "too far");
  const std::string file = dir.File("none.xls");
  // Overwriting is allowed here, so the throw cannot come from the check for an existing file.
  EXPECT_ANY_THROW(workbook.SaveToFile(file, sheet::fmtExcel97, true));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quarrymint::biff8
