// Whole files opened by LibreOffice, gnumeric and Apache POI, every text cell compared with the
// workbook; and a result of a million records read by every reader.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "biff8/biff8_writer.h"
#include "biff8/streaming_writer.h"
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

// A result of a million records: 16 worksheets of up to 65,535 records each, written by the
// streaming writer with its spools in files, then read once by every reader. The records are
// those million_cells.py computes on its own; each reader's output is compared with them there,
// so that no reader's millions of lines pass through this test. One test, so that the file is
// written once; each reader's time is printed.
TEST(Biff8MillionRecordsTest, EveryReaderReadsEveryCellOfSixteenWorksheets) {
  constexpr int64_t kRecords = 1000000;
  testing::TempDir dir;
  const std::string file = dir.File("million.xls");
  {
    StreamingWorkbookWriter writer([&dir]() -> std::unique_ptr<base::Stream> {
      const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0) return std::make_unique<base::MemoryStream>();  // no anonymous files here
      return std::make_unique<base::FileStream>(fd, dir.File("(spool)"));
    });
    const std::vector<std::string> header = {"N", "TEXT", "NOTE"};
    std::string text;
    for (int64_t k = 0; k < kRecords; ++k) {
      if (k % 65535 == 0) {
        writer.NewWorksheet(k == 0 ? std::string("My Worksheet")
                                   : "My Worksheet (" + std::to_string(k / 65535 + 1) + ")");
        for (uint32_t c = 0; c < header.size(); ++c) writer.PutText(0, c, header[c]);
      }
      const auto row = static_cast<uint32_t>(k % 65535 + 1);
      writer.PutText(row, 0, std::to_string(k + 1));
      text = "r" + std::to_string(k) + "-abcdefghijklmn";
      text.resize(static_cast<size_t>(10 + k % 5));
      writer.PutText(row, 1, text);
      writer.PutText(row, 2,
                     k % 7 == 0 ? std::string()
                                : "Gr\xC3\xBC\xC3\x9F"
                                  "e " +
                                      std::to_string(k));
    }
    ASSERT_EQ(writer.WorksheetCount(), 16);
    base::FileStream out(file, base::FileStream::Mode::kCreate);
    writer.SaveToStream(out);
    out.Close();
  }
  // 16 header rows of 3 cells, two cells per record and a third for the 857,142 records whose
  // NOTE is not NULL (k % 7 != 0).
  const std::string expected = "ok sheets 16 cells 2857190\n";
  const std::string checker = std::string(QM_PYTHON) + " " +
                              ShellQuote(std::string(QM_BIFF8_TEST_DIR) + "/million_cells.py");
  const std::string converter =
      "QM_SOFFICE=" + ShellQuote(QM_SOFFICE) + " QM_SSCONVERT=" + ShellQuote(QM_SSCONVERT) + " " +
      QM_PYTHON + " " + ShellQuote(std::string(QM_BIFF8_TEST_DIR) + "/convert_cells.py");
  const struct {
    const char* reader;
    bool available;
    std::string command;  // prints the summary line
  } readers[] = {
      {"olefile", true,
       checker + " --olefile " + std::to_string(kRecords) + " " + ShellQuote(file)},
      {"xlrd", true,
       std::string(QM_PYTHON) + " " + ShellQuote(std::string(QM_BIFF8_TEST_DIR) + "/xls_cells.py") +
           " " + ShellQuote(file) + " | " + checker + " " + std::to_string(kRecords)},
      // POI's record-event reader: HSSFWorkbook, which the fixtures above go through, turns each
      // LABEL record into a shared string by removing it from and inserting it into one list of
      // all the stream's records, which for these 2.9 million records would take hours.
      {"Apache POI", !std::string(QM_POI_CLASSPATH).empty(),
       ShellQuote(QM_JAVA) + " -cp " + ShellQuote(QM_POI_CLASSPATH) + " PoiEvents " +
           ShellQuote(file) + " 2>&1 | " + checker + " " + std::to_string(kRecords)},
      {"LibreOffice", !std::string(QM_SOFFICE).empty(),
       converter + " libreoffice " + ShellQuote(file) + " " + ShellQuote(dir.File("lo")) + " | " +
           checker + " " + std::to_string(kRecords)},
      {"gnumeric", !std::string(QM_SSCONVERT).empty(),
       converter + " gnumeric " + ShellQuote(file) + " " + ShellQuote(dir.File("gnumeric")) +
           " | " + checker + " " + std::to_string(kRecords)},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.reader);
    if (!r.available) {
      ADD_FAILURE() << r.reader << " is not installed";
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const testing::CommandResult result = testing::RunCommand(r.command);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s read the million records in %.1f s\n", r.reader, took.count());
    EXPECT_EQ(result.output, expected);
  }
}

}  // namespace
}  // namespace quarrymint::biff8
