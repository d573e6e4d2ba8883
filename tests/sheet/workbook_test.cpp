/*
 * Tests the cell store of a worksheet and the list of sheets in a workbook. Cells go in through
 * the Put calls or ObtainCell and are read back in two ways, by position and by a visit of the
 * whole sheet, which have to agree. The rules checked are one cell per position, visits by row and
 * then column, cell addresses that survive later insertions, and columns no higher than 255.
 */
#include "sheet/workbook.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sheet/error.h"
#include "sheet/worksheet.h"

namespace quarrymint::sheet {
namespace {

using Position = std::pair<uint32_t, uint32_t>;

// Keeps the order in which ForEachCell hands out the cells and does not sort, so comparing the
// result tests the order as well as the set of positions.
std::vector<Position> VisitOrder(const TsWorksheet& worksheet) {
  std::vector<Position> order;
  worksheet.ForEachCell([&order](const TCell& cell) { order.emplace_back(cell.Row, cell.Col); });
  return order;
}

TEST(WorksheetTest, VisitsCellsByRowThenColumnWhateverTheInsertOrder) {
  struct Case {
    const char* name;
    std::vector<Position> inserted;
    std::vector<Position> visited;
  };
  // The far rows catch narrowed or signed comparisons: 70000 cut to 16 bits would be 4464 and sort
  // before 65535, and 4000000000 read as a signed 32-bit number would be negative and come first.
  const Case cases[] = {
      {"three cells", {{1, 0}, {0, 5}, {0, 1}}, {{0, 1}, {0, 5}, {1, 0}}},
      {"descending", {{2, 2}, {2, 1}, {1, 255}, {0, 0}}, {{0, 0}, {1, 255}, {2, 1}, {2, 2}}},
      {"far rows",
       {{4000000000u, 3}, {70000, 0}, {65535, 255}},
       {{65535, 255}, {70000, 0}, {4000000000u, 3}}},
      {"repeated position", {{0, 1}, {0, 0}, {0, 1}}, {{0, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsWorkbook workbook;
    TsWorksheet* sheet = workbook.NewWorksheet("S");
    for (const auto& [row, col] : c.inserted) sheet->PutText(row, col, "x");
    EXPECT_EQ(VisitOrder(*sheet), c.visited);
    // For the repeated position, three insertions leave a count of two.
    EXPECT_EQ(sheet->CellCount(), c.visited.size());
  }
}

// A std::map keyed by (row, column) pairs sorts by row and then column, the order the sheet
// promises, so both can be walked side by side.
TEST(WorksheetTest, RandomInsertionsMatchAnOrderedReference) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  std::map<Position, std::string> reference;
  for (int i = 0; i < 20000; ++i) {
    // There are 3000 * 256 = 768000 positions, so about 260 of the 20000 draws should hit one
    // already filled. Overwriting is thus tested along with inserting.
    const uint32_t row = random() % 3000;
    const uint32_t col = random() % 256;
    const std::string text = std::to_string(i);
    sheet->PutText(row, col, text);
    reference[{row, col}] = text;
  }
  std::vector<std::pair<Position, std::string>> visited;
  sheet->ForEachCell([&visited](const TCell& cell) {
    visited.push_back({{cell.Row, cell.Col}, cell.Text});
  });
  // Has to stop the test on a mismatch: with more visited cells than reference entries, the
  // iterator below would run past the end of the map.
  ASSERT_EQ(visited.size(), reference.size());
  auto it = reference.begin();
  for (const auto& [position, text] : visited) {
    EXPECT_EQ(position, it->first);
    EXPECT_EQ(text, it->second);
    ++it;
  }
  for (const auto& [position, text] : reference) {
    const TCell* cell = sheet->LookupCell(position.first, position.second);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->Text, text);
  }
}

TEST(WorksheetTest, StoringTwiceAtOnePositionKeepsOneCellWithTheSecondText) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  sheet->PutText(3, 4, "first");
  sheet->PutText(3, 4, "second");
  EXPECT_EQ(sheet->CellCount(), 1u);
  EXPECT_EQ(sheet->LookupCell(3, 4)->Text, "second");
}

// An empty string is still a value: the cell exists and is of the text kind, unlike the ckEmpty
// cell that ObtainCell creates.
TEST(WorksheetTest, EmptyTextMakesATextCell) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  sheet->PutText(0, 0, "");
  const TCell* cell = sheet->LookupCell(0, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->Kind, TCellKind::ckText);
  EXPECT_TRUE(cell->Text.empty());
}

TEST(WorksheetTest, ObtainCellCreatesAnAllZeroCellOnlyOnce) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  // Looking up a position does not create a cell there, so this stays null until ObtainCell is
  // called.
  EXPECT_EQ(sheet->LookupCell(7, 9), nullptr);
  TCell* cell = sheet->ObtainCell(7, 9);
  EXPECT_EQ(cell->Row, 7u);
  EXPECT_EQ(cell->Col, 9);
  EXPECT_EQ(cell->Kind, TCellKind::ckEmpty);
  EXPECT_EQ(cell->FormatFlags, 0);
  EXPECT_EQ(cell->Rotation, TTextRotation::trHorizontal);
  EXPECT_EQ(cell->Borders, 0);
  EXPECT_EQ(cell->Background, 0);
  EXPECT_EQ(cell->Number, 0.0);
  EXPECT_EQ(cell->DateTime, 0.0);
  EXPECT_TRUE(cell->Text.empty());
  // Reading a formula that was never set gives an empty one, so callers need not test for its
  // presence first.
  EXPECT_TRUE(cell->Formula.get().empty());
  EXPECT_TRUE(cell->RPNFormula.get().empty());
  EXPECT_EQ(sheet->ObtainCell(7, 9), cell);
  EXPECT_EQ(sheet->LookupCell(7, 9), cell);
}

// Callers may hold on to the pointer from ObtainCell while they fill the rest of the sheet, so the
// store must not move a cell once it is made.
TEST(WorksheetTest, CellAddressesStayValidWhileOtherCellsAreInserted) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  TCell* first = sheet->ObtainCell(5, 100);
  first->FormatFlags = ffBold;
  // Enough cells, before and after it in its own row and elsewhere, to move any
  // array-backed storage several times.
  for (uint32_t col = 0; col < 256; ++col) {
    if (col != 100) sheet->PutText(5, col, "x");
  }
  // Fills rows 1, 4, 7 and so on up to 14998. Row 5 is not among them, so the watched cell and its
  // neighbours are left alone.
  for (uint32_t row = 0; row < 5000; ++row) sheet->PutNumber(row * 3 + 1, row % 256, row);
  EXPECT_EQ(sheet->LookupCell(5, 100), first);
  EXPECT_EQ(first->Row, 5u);
  EXPECT_EQ(first->Col, 100);
  EXPECT_EQ(first->FormatFlags, ffBold);
}

// A cell that changes its kind keeps the text of its earlier life, so a reader must go by Kind and
// not by which fields are filled. Formatting set beforehand survives each of the setters.
TEST(WorksheetTest, SettersChangeOnlyKindAndTheirOwnField) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  TCell* cell = sheet->ObtainCell(0, 0);
  cell->FormatFlags = ffBorders | ffBackground;
  cell->Borders = bdTop | bdBottom;
  cell->Background = 4;
  sheet->PutNumber(0, 0, 2.5);
  EXPECT_EQ(cell->Kind, TCellKind::ckNumber);
  sheet->PutText(0, 0, "t");
  EXPECT_EQ(cell->Kind, TCellKind::ckText);
  EXPECT_EQ(cell->Number, 2.5);
  sheet->PutDateTime(0, 0, 45000.25);
  EXPECT_EQ(cell->Kind, TCellKind::ckDateTime);
  EXPECT_EQ(cell->DateTime, 45000.25);
  EXPECT_EQ(cell->Text, "t");
  // Number and DateTime share their storage; the text and the formatting stay.
  sheet->PutNumber(0, 0, -1);
  EXPECT_EQ(cell->Kind, TCellKind::ckNumber);
  EXPECT_EQ(cell->Number, -1);
  EXPECT_EQ(cell->Text, "t");
  EXPECT_EQ(cell->FormatFlags, ffBorders | ffBackground);
  EXPECT_EQ(cell->Borders, bdTop | bdBottom);
  EXPECT_EQ(cell->Background, 4);
}

// Cut to 8 bits, 256 would become 0, and 511 and 4294967295 would become 255. The cells (0,0) and
// (0,255) are therefore the ones a wrapped column would hit, and both are checked at the end.
TEST(WorksheetTest, ColumnAbove255IsRefusedAndNothingIsStored) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  // Made in advance and left empty: a wrapped PutText would turn its kind into text, which the
  // last check would notice.
  EXPECT_NE(sheet->ObtainCell(0, 255), nullptr);
  for (uint32_t col : {256u, 511u, 4294967295u}) {
    SCOPED_TRACE(col);
    try {
      sheet->PutText(0, col, "x");
      FAIL() << "no error";
    } catch (const SheetError& e) {
      EXPECT_NE(std::string(e.what()).find("255"), std::string::npos) << e.what();
    }
    // The lookup must not wrap either: column 511 gives null, not the existing cell in column 255.
    EXPECT_EQ(sheet->LookupCell(0, col), nullptr);
  }
  // The column must not have wrapped round onto one the 8-bit field can hold.
  EXPECT_EQ(sheet->CellCount(), 1u);
  EXPECT_EQ(sheet->LookupCell(0, 0), nullptr);
  EXPECT_EQ(sheet->LookupCell(0, 255)->Kind, TCellKind::ckEmpty);
}

// At the bound, the records of a million cells take 72 MB.
TEST(WorksheetTest, ACellRecordStaysSmall) {
  // A result set holds millions of text cells; the record must not grow unnoticed.
  EXPECT_LE(sizeof(TCell), 72u);
}

// Every i makes a new cell: three in a row share the row i / 3 and differ in i % 7. The columns do
// not always rise, as i = 6, 7, 8 fill columns 6, 0 and 1 of row 2.
TEST(WorksheetTest, ClearCellsEmptiesTheStoreAndItCanBeRefilled) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  // Enough cells to need the large blocks as well as the small ones.
  for (uint32_t i = 0; i < 30000; ++i) sheet->PutText(i / 3, i % 7, "v");
  sheet->ClearCells();
  EXPECT_EQ(sheet->CellCount(), 0u);
  EXPECT_EQ(sheet->LookupCell(0, 0), nullptr);
  EXPECT_TRUE(VisitOrder(*sheet).empty());
  sheet->PutText(2, 2, "again");
  EXPECT_EQ(VisitOrder(*sheet), (std::vector<Position>{{2, 2}}));
  EXPECT_EQ(sheet->LookupCell(2, 2)->Text, "again");
}

// Names need be neither unique nor filled: two sheets are called "A" and one has no name. An index
// below zero or past the last sheet gives null. The pointer from NewWorksheet is the sheet in the
// book itself, so renaming through it shows up in WorksheetAt.
TEST(WorkbookTest, WorksheetsAreKeptInTheOrderAdded) {
  TsWorkbook workbook;
  EXPECT_EQ(workbook.WorksheetCount(), 0);
  EXPECT_EQ(workbook.WorksheetAt(0), nullptr);
  TsWorksheet* a = workbook.NewWorksheet("A");
  TsWorksheet* b = workbook.NewWorksheet("");
  TsWorksheet* c = workbook.NewWorksheet("A");
  EXPECT_TRUE(VisitOrder(*a).empty());
  EXPECT_EQ(workbook.WorksheetCount(), 3);
  EXPECT_EQ(workbook.WorksheetAt(0), a);
  EXPECT_EQ(workbook.WorksheetAt(1), b);
  EXPECT_EQ(workbook.WorksheetAt(2), c);
  EXPECT_EQ(workbook.WorksheetAt(-1), nullptr);
  EXPECT_EQ(workbook.WorksheetAt(3), nullptr);
  EXPECT_EQ(b->Name, "");
  b->Name = "renamed";
  EXPECT_EQ(workbook.WorksheetAt(1)->Name, "renamed");
}

TEST(WorkbookTest, StoredTextIsTheCellsOwnCopy) {
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("S");
  std::string text = "caller's text, long enough to live outside the string object";
  sheet->PutText(0, 0, text);
  // The new text has the same length and fits the buffer already there, so a cell that only
  // pointed at the caller's characters would now read as # signs.
  text.assign(text.size(), '#');
  EXPECT_EQ(sheet->LookupCell(0, 0)->Text,
            "caller's text, long enough to live outside the string object");
}

}  // namespace
}  // namespace quarrymint::sheet
