// Whole files opened by LibreOffice, gnumeric and Apache POI, every text cell compared with the
// workbook.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/memory_stream.h"
#include "biff8/biff8_writer.h"
#include "gtest/gtest.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"
#include "tests/biff8/fixtures.h"
#include "tests/biff8/test_support.h"

namespace quarrymint::biff8 {
namespace {

using testing::ShellQuote;

struct Reader {
  const char* tool;
  const char* program;
};

class Biff8InteropTest : public ::testing::TestWithParam<std::tuple<Reader, testing::Fixture>> {};

TEST_P(Biff8InteropTest, EveryTextCellReadsBackEqual) {
  const auto& [reader, fixture] = GetParam();
  if (std::string(reader.program).empty()) GTEST_SKIP() << reader.tool << " is not installed";
  testing::TempDir dir;
  sheet::TsWorkbook workbook;
  fixture.build(workbook);
  const std::string file = dir.File(std::string(fixture.name) + ".xls");
  workbook.SaveToFile(file, sheet::fmtExcel97, false);

  const std::string command =
      "QM_SOFFICE=" + ShellQuote(QM_SOFFICE) + " QM_SSCONVERT=" + ShellQuote(QM_SSCONVERT) + " " +
      QM_PYTHON + " " + ShellQuote(std::string(QM_BIFF8_TEST_DIR) + "/convert_cells.py") + " " +
      reader.tool + " " + ShellQuote(file) + " " + ShellQuote(dir.path());
  const testing::CommandResult result = testing::RunCommand(command);
  if (workbook.WorksheetCount() == 0 && std::string(reader.tool) == "gnumeric") {
    // gnumeric refuses a workbook without worksheets.
    EXPECT_NE(result.status, 0) << result.output;
    return;
  }
  ASSERT_EQ(result.status, 0) << result.output.substr(0, 2000);
  std::vector<std::string> expected = testing::ExpectedCells(workbook, /*with_names=*/false);
  std::vector<std::string> actual = testing::ReportedCells(result.output);
  if (workbook.WorksheetCount() == 0) {
    // LibreOffice opens it, showing one empty sheet of its own.
    EXPECT_EQ(actual, std::vector<std::string>{"sheets 1"});
    return;
  }
  EXPECT_EQ(testing::FirstDifference(actual, expected), "");
}

INSTANTIATE_TEST_SUITE_P(Readers, Biff8InteropTest,
                         ::testing::Combine(::testing::Values(Reader{"libreoffice", QM_SOFFICE},
                                                              Reader{"gnumeric", QM_SSCONVERT}),
                                            ::testing::ValuesIn(testing::Fixtures())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).tool) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Apache POI: HSSFWorkbook opens the file (sheet names and every cell, compared with the
// workbook), then its record dump decodes every record of the stream on its own and must meet
// none it does not know.
class Biff8PoiTest : public ::testing::TestWithParam<testing::Fixture> {};

TEST_P(Biff8PoiTest, HssfWorkbookReadsEveryCellAndTheDumpKnowsEveryRecord) {
  const testing::Fixture& fixture = GetParam();
  if (std::string(QM_POI_CLASSPATH).empty()) GTEST_SKIP() << "javac or Apache POI is missing";
  testing::TempDir dir;
  sheet::TsWorkbook workbook;
  fixture.build(workbook);
  const std::string file = dir.File(std::string(fixture.name) + ".xls");
  workbook.SaveToFile(file, sheet::fmtExcel97, false);

  const testing::CommandResult result =
      testing::RunCommand(ShellQuote(QM_JAVA) + " -cp " + ShellQuote(QM_POI_CLASSPATH) +
                          " PoiCells " + ShellQuote(file) + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output.substr(0, 2000);
  const std::vector<std::string> lines = testing::Lines(result.output);
  EXPECT_EQ(testing::FirstDifference(testing::ReportedCells(result.output),
                                     testing::ExpectedCells(workbook, /*with_names=*/true)),
            "");
  // Only text cells: an empty text (NULL) is no cell at all, never a blank one.
  for (const std::string& line : lines) EXPECT_NE(line.rfind("other ", 0), 0u) << line;

  // The dump lists as many records as the stream holds.
  TsSpreadBIFF8Writer writer;
  base::MemoryStream stream;
  writer.WriteToStream(stream, workbook);
  const size_t records = testing::SplitRecords(stream.Bytes()).size();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "records " + std::to_string(records) + " unknown 0"),
      lines.end())
      << "want " << records << " records; last line: " << (lines.empty() ? "" : lines.back());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Biff8PoiTest, ::testing::ValuesIn(testing::Fixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrymint::biff8
