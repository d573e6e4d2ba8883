/*
 * Checks the workbooks the writer produces by reading them back with independent programs. A
 * fixture supplies the columns and records to write and the cells expected in the file; Write runs
 * it through the writer and leaves a workbook and a JSON expectation side by side in a temporary
 * folder. The parameterized tests hand both to a reader script for every pairing of reader and
 * fixture. Separate tests cover leftover temporary files, a refused temporary stream and the look
 * of the header.
 */
#include "xlsx/xlsx_result_writer.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "gtest/gtest.h"
#include "tests/support/command.h"
#include "tests/support/result_cells.h"
#include "tests/support/scratch.h"
#include "xlsx/error.h"

namespace quarrymint::xlsx {
namespace {

using base::ValueKind;
using testing::ExpectedCell;

// A result: its columns, its records in plain forms, and what a reader finds in the file.
struct Fixture {
  const char* name;
  // Both functions fill empty containers passed in by Write. The data is built only when a test
  // asks for it, so the large fixtures take no memory before that.
  std::function<void(sheet::ResultColumns&, std::vector<std::vector<std::string>>&)> records;
  std::function<void(std::vector<std::string>&, std::vector<ExpectedCell>&)> cells;
};

// `times` counts pieces, not bytes: a four-byte emoji repeated 16383 times is 65532 bytes.
std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// One column per kind; each record a row of the table below: the plain form given and the cell
// a reader finds (type and value; type 0 for an empty cell).
struct KindValue {
  ValueKind kind;
  const char* given;
  char type;
  const char* found;
};
// Each entry adds both a column and a record to the "kinds" fixture. Values that a spreadsheet
// number or date cannot hold exactly are expected as text: the least bigint and
// 123456789012.3456789 have 19 significant digits, more than the fifteen a cell keeps, and
// 1899-12-31 lies before the first date given a serial. Text that looks like a formula or a number
// must stay text.
const KindValue kKindValues[] = {
    {ValueKind::kInteger, "42", 'n', "42"},
    {ValueKind::kInteger, "-9223372036854775808", 's', "-9223372036854775808"},
    {ValueKind::kInteger, "", 0, ""},
    {ValueKind::kDecimal, "12345.6789012345", 'n', "12345.6789012345"},
    {ValueKind::kDecimal, "123456789012.3456789", 's', "123456789012.3456789"},
    {ValueKind::kDecimal, "NaN", 's', "NaN"},
    {ValueKind::kDecimal, "1.5E-20", 'n', "1.5e-20"},
    {ValueKind::kFloat, "3.14159265358979", 'n', "3.14159265358979"},
    {ValueKind::kFloat, "-1.5E20", 'n', "-1.5e20"},
    {ValueKind::kFloat, "INF", 's', "INF"},
    {ValueKind::kBoolean, "TRUE", 'b', "true"},
    {ValueKind::kBoolean, "FALSE", 'b', "false"},
    {ValueKind::kDate, "2026-03-04", 'd', "2026-03-04 00:00:00"},
    {ValueKind::kDate, "1899-12-31", 's', "1899-12-31"},
    {ValueKind::kDateTime, "2026-03-04 05:06:07", 'd', "2026-03-04 05:06:07"},
    {ValueKind::kDateTime, "9999-12-31 23:59:59", 'd', "9999-12-31 23:59:59"},
    {ValueKind::kDateTime, "-0044-03-15 12:00:00", 's', "-0044-03-15 12:00:00"},
    {ValueKind::kDateTimeZone, "2026-03-04 05:06:07+01", 's', "2026-03-04 05:06:07+01"},
    {ValueKind::kTime, "05:06:07", 's', "05:06:07"},
    {ValueKind::kInterval, "1 day 02:03:04", 's', "1 day 02:03:04"},
    {ValueKind::kBinary, "00FF10", 's', "00FF10"},
    {ValueKind::kText, "=1+1", 's', "=1+1"},
    {ValueKind::kText, "@SUM(A1)", 's', "@SUM(A1)"},
    {ValueKind::kText, "a,b \"c\"\r\nd\re", 's', "a,b \"c\"\nd\ne"},  // line breaks as LF
    {ValueKind::kText, "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", 's',
     "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {ValueKind::kText, "0042", 's', "0042"},
};

const Fixture kFixtures[] = {
    {"kinds",
     [](sheet::ResultColumns& columns, std::vector<std::vector<std::string>>& records) {
       // Column c holds value c of the table in row c + 1, so that each cell has a kind of its
       // own; the other rows of the column are NULL.
       const size_t count = std::size(kKindValues);
       for (size_t c = 0; c < count; ++c) {
         columns.names.push_back("C" + std::to_string(c));
         columns.kinds.push_back(kKindValues[c].kind);
       }
       for (size_t r = 0; r < count; ++r) {
         // Every record starts as all empty strings, which stand for NULL, and only the diagonal
         // gets a value.
         std::vector<std::string> record(count);
         record[r] = kKindValues[r].given;
         records.push_back(record);
       }
     },
     [](std::vector<std::string>& sheets, std::vector<ExpectedCell>& cells) {
       sheets = {"My Worksheet"};
       for (size_t c = 0; c < std::size(kKindValues); ++c) {
         // Row 0 is the header row, whose names are expected as text whatever the column's kind.
         cells.push_back({0, 0, static_cast<int>(c), 's', "C" + std::to_string(c)});
       }
       for (size_t r = 0; r < std::size(kKindValues); ++r) {
         const KindValue& value = kKindValues[r];
         // An empty cell is left out, since the expectation lists non-empty cells only.
         if (value.type == 0) continue;
         // The header takes row 0, so record r is found in row r + 1: the first entry, 42, is
         // expected in row 1, column 0.
         cells.push_back(
             {0, static_cast<int64_t>(r + 1), static_cast<int>(r), value.type, value.found});
       }
     }},
    {"empty",
     [](sheet::ResultColumns& columns, std::vector<std::vector<std::string>>&) {
       // A result without records still gives a sheet with its header row.
       columns = {{"ID", "NAME"}, {ValueKind::kInteger, ValueKind::kText}};
     },
     [](std::vector<std::string>& sheets, std::vector<ExpectedCell>& cells) {
       sheets = {"My Worksheet"};
       cells = {{0, 0, 0, 's', "ID"}, {0, 0, 1, 's', "NAME"}};
     }},
    {"nulls",
     [](sheet::ResultColumns& columns, std::vector<std::vector<std::string>>& records) {
       columns = {{"A", "B", "C"}, {ValueKind::kInteger, ValueKind::kDate, ValueKind::kText}};
       records = {{"", "", ""}, {"1", "", ""}, {"", "", "x"}};
     },
     [](std::vector<std::string>& sheets, std::vector<ExpectedCell>& cells) {
       sheets = {"My Worksheet"};
       // The first record is all NULL and yields no cell, yet it keeps its row: the "1" of the
       // second record is in row 2 and the "x" of the third in row 3.
       cells = {{0, 0, 0, 's', "A"},
                {0, 0, 1, 's', "B"},
                {0, 0, 2, 's', "C"},
                {0, 2, 0, 'n', "1"},
                {0, 3, 2, 's', "x"}};
     }},
    {"long_texts",
     [](sheet::ResultColumns& columns, std::vector<std::vector<std::string>>& records) {
       columns = {{"T"}, {ValueKind::kText}};
       // The most a cell holds, exactly; one more, cut; emoji (two units each) past the limit,
       // cut between two of them.
       records = {{Repeat("a", 32767)}, {Repeat("b", 32768)}, {Repeat("\xf0\x9f\x98\x80", 16384)}};
     },
     [](std::vector<std::string>& sheets, std::vector<ExpectedCell>& cells) {
       sheets = {"My Worksheet"};
       // 16384 emoji are 32768 units, one over the limit of 32767. Cutting exactly there would
       // leave half an emoji, so 16383 whole ones, 32766 units, are expected.
       cells = {{0, 0, 0, 's', "T"},
                {0, 1, 0, 's', Repeat("a", 32767)},
                {0, 2, 0, 's', Repeat("b", 32767)},
                {0, 3, 0, 's', Repeat("\xf0\x9f\x98\x80", 16383)}};
     }},
    {"two_sheets",
     // One record more than a sheet holds: the last one starts the second sheet, which has the
     // header row again.
     [](sheet::ResultColumns& columns, std::vector<std::vector<std::string>>& records) {
       columns = {{"N"}, {ValueKind::kInteger}};
       // The bound is inclusive: values 0 to kXlsxRecordsPerSheet make one record more than the
       // limit.
       for (int64_t r = 0; r <= kXlsxRecordsPerSheet; ++r) records.push_back({std::to_string(r)});
     },
     [](std::vector<std::string>& sheets, std::vector<ExpectedCell>& cells) {
       sheets = {"My Worksheet", "My Worksheet (2)"};
       cells.push_back({0, 0, 0, 's', "N"});
       for (int64_t r = 0; r < kXlsxRecordsPerSheet; ++r) {
         cells.push_back({0, r + 1, 0, 'n', std::to_string(r)});
       }
       cells.push_back({1, 0, 0, 's', "N"});
       // The value of the last record equals the limit itself, and it stands in row 1 of the
       // second sheet, under the repeated header.
       cells.push_back({1, 1, 0, 'n', std::to_string(kXlsxRecordsPerSheet)});
     }},
};

// Owns the temporary folder and the way from a fixture to its two files, shared by the plain tests
// and the reader tests.
class XlsxResultWriterTest : public ::testing::Test {
 protected:
  // Writes `fixture` as `dir_`/<name>.xlsx and its expectation as <name>.json.
  void Write(const Fixture& fixture) {
    sheet::ResultColumns columns;
    std::vector<std::vector<std::string>> records;
    fixture.records(columns, records);
    sheet::ResultWriterContext context;
    context.folder = dir_.path();
    // Keeps the writer's temporary files in the same folder as the result, so that a leftover
    // would show up in Entries. The function holds `this` and must not be called after the test
    // object is gone.
    context.temporary_files = [this] { return testing::AnonymousFileIn(dir_.path()); };
    {
      // The block ends the writer's life before a test lists the folder or opens the workbook.
      XlsxResultWriter writer(context);
      // The fixtures hold plain forms, so the writer must ask for them. A failed ASSERT leaves
      // only Write, not the test that called it.
      ASSERT_TRUE(writer.WantsPlainForms());
      writer.Begin(columns);
      for (const auto& record : records) writer.AddRecord(record);
      base::FileStream file(dir_.File(std::string(fixture.name) + ".xlsx"),
                            base::FileStream::Mode::kCreate);
      writer.SaveToStream(file);
      file.Close();
    }
    std::vector<std::string> sheets;
    std::vector<ExpectedCell> cells;
    fixture.cells(sheets, cells);
    testing::WriteExpectedCells(dir_.File(std::string(fixture.name) + ".json"), sheets, cells);
  }

  testing::TempDir dir_;
};

TEST_F(XlsxResultWriterTest, LeavesNoTemporaryFileInTheFolder) {
  // Index 0 is the "kinds" fixture, which gives the two file names below; moving it in the table
  // would break them.
  Write(kFixtures[0]);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"kinds.json", "kinds.xlsx"}));
  // A run that fails before the file is saved leaves nothing either.
  {
    sheet::ResultWriterContext context;
    context.folder = dir_.path();
    context.temporary_files = [this] { return testing::AnonymousFileIn(dir_.path()); };
    XlsxResultWriter writer(context);
    writer.Begin({{"A"}, {ValueKind::kText}});
    // The writer is destroyed with its records added but SaveToStream never called.
    for (int i = 0; i < 1000; ++i) writer.AddRecord({"x"});
  }
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"kinds.json", "kinds.xlsx"}));
}

TEST_F(XlsxResultWriterTest, RefusesATemporaryStreamWithoutAFile) {
  sheet::ResultWriterContext context;
  context.folder = dir_.path();
  context.temporary_files = [] { return std::make_unique<base::MemoryStream>(); };
  XlsxResultWriter writer(context);
  // The refusal must come from Begin: the constructor stands outside the check, so an exception
  // from it would fail the test.
  EXPECT_THROW(writer.Begin({{"A"}, {ValueKind::kText}}), XlsxError);
}

TEST_F(XlsxResultWriterTest, TheWorkbookHasABoldFrozenHeaderWithAnAutofilterAndWidths) {
  // Index 2 is the "nulls" fixture: three columns, and three records under a header, hence the
  // filter range A1:C4 expected below.
  Write(kFixtures[2]);
  const testing::CommandResult result = testing::RunCommand(
      std::string(QM_PYTHON) + " -c " +
      testing::ShellQuote(
          "import sys, openpyxl\n"
          "s = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
          "print(s.freeze_panes, s.auto_filter.ref, s['A1'].font.b, s['A2'].font.b,\n"
          "      s['B3'].number_format, s.column_dimensions['A'].width >= 8)\n") +
      " " + testing::ShellQuote(dir_.File("nulls.xlsx")));
  ASSERT_EQ(result.status, 0) << result.output;
  // Frozen at A2 means that row 1 stays in view. A1 is bold and A2 is not; B3 is a NULL in the
  // date column and so has the General format.
  EXPECT_EQ(result.output, "A2 A1:C4 True False General True\n");
}

struct Reader {
  const char* name;
  // False skips the reader's tests instead of failing them.
  bool available;
};

// Each pairing runs on a test object of its own and so in its own temporary folder.
class XlsxReadersTest : public XlsxResultWriterTest,
                        public ::testing::WithParamInterface<std::tuple<Reader, Fixture>> {};

TEST_P(XlsxReadersTest, EveryCellReadsBackEqualAndOfItsType) {
  const auto& [reader, fixture] = GetParam();
  if (!reader.available) GTEST_SKIP() << reader.name << " is not installed";
  if (std::string(fixture.name) == "two_sheets" && std::string(reader.name) != "openpyxl") {
    // A million rows take each of the other readers many minutes on a shared 2-core machine.
    GTEST_SKIP() << "the two-sheet fixture is read by openpyxl only";
  }
  Write(fixture);
  const std::string name = fixture.name;
  // The assignments before the interpreter set variables for that one command only. They work
  // because ReadResultCells puts its first argument into the shell line unquoted, while the paths
  // in them are quoted here.
  const testing::CommandResult result = testing::ReadResultCells(
      "QM_SOFFICE=" + testing::ShellQuote(QM_SOFFICE) +
          " QM_SSCONVERT=" + testing::ShellQuote(QM_SSCONVERT) + " " + QM_PYTHON,
      QM_READ_RESULT, reader.name, dir_.File(name + ".xlsx"), dir_.path(),
      dir_.File(name + ".json"));
  // The message is cut to 3000 characters, so that a mismatch in a large fixture does not flood
  // the log.
  EXPECT_EQ(result.status, 0) << result.output.substr(0, 3000);
  EXPECT_EQ(result.output, "equal\n");
}

// Four readers and five fixtures make 20 tests; the two-sheet one is skipped for three of the
// readers.
INSTANTIATE_TEST_SUITE_P(
    Readers, XlsxReadersTest,
    ::testing::Combine(::testing::Values(Reader{"openpyxl", true}, Reader{"pandas", true},
                                         Reader{"libreoffice", *QM_SOFFICE != '\0'},
                                         Reader{"gnumeric", *QM_SSCONVERT != '\0'}),
                       ::testing::ValuesIn(kFixtures)),
    [](const auto& info) {
      // Gives names such as openpyxl_kinds. They must be unique and made of letters, digits and
      // underscores, so the names of readers and fixtures must be too.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace quarrymint::xlsx
