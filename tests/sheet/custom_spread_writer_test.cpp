/*
 * Tests what the BIFF writers share: the pass that hands each cell to the call for its kind, the
 * gathering of distinct formattings into a style list, the index arithmetic, and saving with an
 * unknown format or a failing writer. Most tests build a small workbook in memory and run a writer
 * that notes its calls as text instead of producing records. Comparing those notes checks both the
 * calls and their order. The save tests work on real files in a temporary folder, since they are
 * about which files exist afterwards and what they hold.
 */
#include "sheet/custom_spread_writer.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/memory_stream.h"
#include "gtest/gtest.h"
#include "sheet/biff_writer.h"
#include "sheet/error.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"
#include "tests/support/scratch.h"

namespace quarrymint::sheet {
namespace {

// Records every call the shared passes make, as text.
class RecordingWriter : public TsSpreadBIFFWriter {
 public:
  void WriteFormulaCell(base::Stream&, uint16_t row, uint16_t col, const TsFormula&) override {
    calls.push_back("formula " + std::to_string(row) + "," + std::to_string(col));
  }
  void WriteRPNFormulaCell(base::Stream&, uint16_t row, uint16_t col,
                           const TsRPNFormula&) override {
    calls.push_back("rpn " + std::to_string(row) + "," + std::to_string(col));
  }
  void WriteTextCell(base::Stream&, uint16_t row, uint16_t col, const std::string& text,
                     const TCell& cell) override {
    // The text and the cell arrive as separate arguments; if they disagree the line gets a suffix,
    // which makes the comparison with the expected calls fail.
    calls.push_back("text " + std::to_string(row) + "," + std::to_string(col) + " " + text +
                    (cell.Text == text ? "" : " (not the cell's text)"));
  }
  // The row is 32 bits wide here but 16 in the text and formula calls, so only a number cell can
  // show a row above 65535.
  void WriteNumberCell(base::Stream&, uint32_t row, uint32_t col, double value,
                       const TCell&) override {
    // The cast to int keeps the line short: 42.0 is noted as "42", not "42.000000".
    calls.push_back("number " + std::to_string(row) + "," + std::to_string(col) + " " +
                    std::to_string(static_cast<int>(value)));
  }
  std::vector<std::string> calls;
};

// Row 65537 is 65536 + 1, so its text is reported at row 1. It still comes after the real cells of
// row 1, because the store orders by the full row and the cut happens only at the call.
TEST(CustomSpreadWriterTest, WriteCellsDispatchesByKindInStoreOrder) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  sheet->PutNumber(70000, 3, 42);     // the number writer gets the full row
  sheet->PutText(65537, 2, "wraps");  // the text writer gets the low 16 bits
  // Neither this date cell nor the empty one after it appears in the expected calls: the pass
  // skips both kinds.
  sheet->PutDateTime(0, 9, 40000);
  sheet->ObtainCell(0, 8);
  sheet->PutText(0, 1, "b");
  sheet->PutText(0, 0, "a");
  sheet->ObtainCell(1, 0)->Kind = TCellKind::ckFormula;
  sheet->ObtainCell(1, 1)->Kind = TCellKind::ckRPNFormula;
  RecordingWriter writer;
  base::MemoryStream stream;
  writer.WriteCells(stream, *sheet);
  const std::vector<std::string> expected = {
      "text 0,0 a", "text 0,1 b", "formula 1,0", "rpn 1,1", "text 1,2 wraps", "number 70000,3 42",
  };
  EXPECT_EQ(writer.calls, expected);
  // The recorder writes no bytes itself, so an empty stream shows that the pass adds none of its
  // own around the cells.
  EXPECT_EQ(stream.Size(), 0);
}

// A cell formatting for the style tables below.
struct Formatting {
  // Each of the other fields counts only while its bit is set here; the table below fills some
  // without their bit to prove it.
  CellFormatFlags flags;
  TTextRotation rotation;
  CellBorders borders;
  TCellColour background;
};

// Copies every field, including those whose flag is not set, so that a collector which compared
// unused fields would produce too many styles.
TCell* Format(TsWorksheet* sheet, uint32_t row, uint32_t col, const Formatting& f) {
  TCell* cell = sheet->ObtainCell(row, col);
  cell->FormatFlags = f.flags;
  cell->Rotation = f.rotation;
  cell->Borders = f.borders;
  cell->Background = f.background;
  return cell;
}

// Styles are numbered by first appearance, and a later cell with an equal formatting shares the
// earlier number. The last case repeats the formatting of row 3 and so gets 1 again, although six
// other styles were added in between.
TEST(CustomSpreadWriterTest, CollectStylesKeepsOneEntryPerDistinctFormatting) {
  constexpr auto kH = TTextRotation::trHorizontal;
  constexpr auto kCw = TTextRotation::trClockwise;
  struct Case {
    Formatting cell;
    int32_t expected_style;  // index in Styles after collection
  };
  // Cells in store order: row i holds case i.
  const Case cases[] = {
      {{0, kCw, bdTop, 3}, -1},       // no flag: not collected at all
      {{ffBold, kH, 0, 0}, 0},        // first entry
      {{ffBold, kCw, bdLeft, 9}, 0},  // fields without their flag do not count
      {{ffRotation, kCw, 0, 0}, 1},
      {{ffRotation, kH, 0, 0}, 2},  // rotation differs: a new entry
      {{ffBorders, kCw, bdTop | bdLeft, 0}, 3},
      {{ffBorders, kH, bdTop | bdLeft, 7}, 3},  // same borders, other unused fields
      {{ffBorders, kH, bdTop, 0}, 4},
      {{ffBackground, kH, 0, 5}, 5},
      {{ffBackground, kH, 0, 6}, 6},
      {{ffBackground | ffBold, kH, 0, 5}, 7},  // other flag set: a new entry
      {{ffRotation, kCw, 0, 0}, 1},
  };
  TsWorkbook workbook;
  TsWorksheet* first = workbook.NewWorksheet("A");
  for (uint32_t i = 0; i < std::size(cases); ++i) Format(first, i, 0, cases[i].cell);
  // A formatting seen only in a later worksheet is collected after the first one's.
  TsWorksheet* second = workbook.NewWorksheet("B");
  Format(second, 0, 0, {ffBackground, kH, 0, 17});
  RecordingWriter writer;
  writer.CollectStyles(workbook);
  // Eight entries, 0 to 7, come from the first worksheet and one, 8, from the second. The next
  // free index equals the size of the list.
  ASSERT_EQ(writer.styles().size(), 9u);
  EXPECT_EQ(writer.next_style_index(), 9);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A cell without any flag has no entry, and the lookup answers -1 for it; such a result must
    // not be used as an index, hence the check below.
    EXPECT_EQ(writer.FindStyle(*first->LookupCell(i, 0)), cases[i].expected_style);
    if (cases[i].expected_style >= 0) {
      // An entry's Row holds its own position in the list, not the row of the cell it came from:
      // the cell in row 3 made entry 1, whose Row is 1.
      EXPECT_EQ(writer.styles()[cases[i].expected_style].Row,
                static_cast<uint32_t>(cases[i].expected_style));
    }
  }
  EXPECT_EQ(writer.FindStyle(*second->LookupCell(0, 0)), 8);
  EXPECT_EQ(writer.styles()[8].Background, 17);
  // Collecting again rebuilds the same list.
  writer.CollectStyles(workbook);
  EXPECT_EQ(writer.styles().size(), 9u);
  EXPECT_EQ(writer.next_style_index(), 9);
}

// The two maxima are taken independently: cells (9,1), (3,200) and (0,4) give 9 and 200 though
// nothing is stored at (9,200). An empty sheet gives 0 and 0, just like one holding only (0,0), so
// these results alone cannot tell whether there are cells.
TEST(BiffWriterTest, LastRowAndColumnIndexes) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> cells;
    int32_t last_row;
    uint16_t last_col;
  };
  const Case cases[] = {
      {"no cells", {}, 0, 0},
      {"only (0,0)", {{0, 0}}, 0, 0},
      {"row and column from different cells", {{9, 1}, {3, 200}, {0, 4}}, 9, 200},
      {"column 255", {{1, 255}}, 1, 255},
      {"row 65535", {{65535, 0}}, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsWorkbook workbook;
    TsWorksheet* sheet = workbook.NewWorksheet("S");
    for (const auto& [row, col] : c.cells) sheet->ObtainCell(row, col);
    RecordingWriter writer;
    EXPECT_EQ(writer.LastRowIndex(*sheet), c.last_row);
    EXPECT_EQ(writer.LastColIndex(*sheet), c.last_col);
  }
}

// BIFF keeps the indexes 0 to 7 for fixed colours, so colour 0 of the table becomes 8 and colour
// 17 becomes 25.
TEST(BiffWriterTest, PaletteIndexOfShiftsTheColourTableByEight) {
  const std::pair<TCellColour, uint8_t> cases[] = {{0, 8}, {1, 9}, {10, 18}, {17, 25}};
  for (const auto& [colour, index] : cases) {
    EXPECT_EQ(TsSpreadBIFFWriter::PaletteIndexOf(colour), index);
  }
}

// Overwriting is allowed in these calls, so the format has to be checked before the file is
// opened; otherwise a refused save could leave an empty file or wipe an existing one.
TEST(FormatRegistryTest, UnregisteredIdsAreRefusedBeforeAnyFileExists) {
  const quarrymint::testing::TempDir scratch;
  const std::filesystem::path dir = scratch.path();
  TsWorkbook workbook;
  workbook.NewWorksheet("S")->PutText(0, 0, "x");
  // Id 4 is left out because the Excel 97 writer registers under it.
  for (FormatId id : {FormatId{1}, FormatId{2}, FormatId{7}, FormatId{255}, fmtExcel2, fmtOOXML}) {
    SCOPED_TRACE(static_cast<int>(id));
    const std::filesystem::path file = dir / ("out" + std::to_string(id) + ".xls");
    try {
      workbook.SaveToFile(file.string(), id, true);
      FAIL() << "no error";
    } catch (const SheetError& e) {
      EXPECT_STREQ(e.what(), "Tried to write a spreadsheet using an unsupported format");
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_THROW(CreateWriterFor(id), SheetError);
  }
}

// The recorder does not override WriteToStream, so the call reaches the base class, which always
// refuses. A writer has to supply its own version to save anything.
TEST(FormatRegistryTest, BaseWriteToStreamRaisesTheUnsupportedFormatError) {
  RecordingWriter writer;
  TsWorkbook workbook;
  base::MemoryStream stream;
  try {
    writer.WriteToStream(stream, workbook);
    FAIL() << "no error";
  } catch (const SheetError& e) {
    EXPECT_STREQ(e.what(), "Tried to write a spreadsheet using an unsupported format");
  }
}

// Writes a fixed text, then fails when asked to.
class TextWriter : public RecordingWriter {
 public:
  explicit TextWriter(bool fail) : fail_(fail) {}
  void WriteToStream(base::Stream& stream, const TsWorkbook&) override {
    stream.WriteAll("written", 7);
    // Thrown after the write, so the failure comes when the output has already been started.
    if (fail_) throw SheetError("disk on fire");
  }

 private:
  bool fail_;
};

// Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty string.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CustomSpreadWriterTest, BaseSaveToFileReplacesTheFileWhateverTheFlag) {
  const quarrymint::testing::TempDir scratch;
  const std::filesystem::path dir = scratch.path();
  const std::filesystem::path file = dir / "plain.out";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // save. Its 26 bytes outnumber the 7 of the new text, and a file that was not truncated would
  // show the rest.
  std::ofstream(file) << "old content that is longer";
  TsWorkbook workbook;
  TextWriter writer(/*fail=*/false);
  // Passing false does not protect the existing file at this level: the base class replaces it all
  // the same.
  writer.SaveToFile(file.string(), workbook, /*overwrite_existing=*/false);
  EXPECT_EQ(FileText(file), "written");

  TextWriter failing(/*fail=*/true);
  EXPECT_THROW(failing.SaveToFile((dir / "failed.out").string(), workbook, true), SheetError);
  // The error reaches the caller, but the file begun before it stays on disk; the base class does
  // not remove it.
  EXPECT_TRUE(std::filesystem::exists(dir / "failed.out"));
}

}  // namespace
}  // namespace quarrymint::sheet
