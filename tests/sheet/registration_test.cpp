// Saving through the format registry alone: this program links the Excel 97 library but names
// none of its symbols, so the writer is only there if the library's registration survived linking.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"

namespace quarrymint::sheet {
namespace {

std::string RunShell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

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
  std::string dir = (std::filesystem::temp_directory_path() / "qm_reg_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/result.xls";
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
  int status = -1;
  const std::string output =
      RunShell(std::string(QM_PYTHON) + " -c '" + script + "' '" + file + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "My Worksheet 2 1 ID 42\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarrymint::sheet
