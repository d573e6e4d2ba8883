// Saving through the format registry alone: this program links the Excel 97 library but names
// none of its symbols, so the writer is only there if the library's registration survived linking.
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::sheet {
namespace {

TEST(RegistrationTest, TheExcel97WriterIsRegisteredBeforeMainRuns) {
  int registered = 0;
  for (const TsSpreadFormatData& entry : FormatRegistry()) {
    if (entry.Format == fmtExcel97) ++registered;
    EXPECT_EQ(entry.ReaderClass, nullptr);
  }
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(FormatRegistry().size(), 1u);
  EXPECT_NE(CreateWriterFor(fmtExcel97), nullptr);
}

TEST(RegistrationTest, SavingWithFormatId4WritesAWorkbookXlrdReads) {
  const quarrymint::testing::TempDir dir;
  const std::string file = dir.File("result.xls");
  TsWorkbook workbook;
  TsWorksheet* sheet = workbook.NewWorksheet("My Worksheet");
  sheet->PutText(0, 0, "ID");
  sheet->PutText(1, 0, "42");
  workbook.SaveToFile(file, 4, false);
  ASSERT_TRUE(std::filesystem::exists(file));

  const std::string script =
      "import sys, xlrd\n"
      "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
      "print(s.name, s.nrows, s.ncols, s.cell_value(0, 0), s.cell_value(1, 0))\n";
  const quarrymint::testing::CommandResult result = quarrymint::testing::RunCommand(
      std::string(QM_PYTHON) + " -c " + quarrymint::testing::ShellQuote(script) + " " +
      quarrymint::testing::ShellQuote(file));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "My Worksheet 2 1 ID 42\n");
}

}  // namespace
}  // namespace quarrymint::sheet
