/*
 * Checks the CSV writer against exact bytes and against what independent programs read from its
 * files. The byte tests go through one helper that spools and saves in memory; the reader tests
 * spool to an anonymous file, save to disk, and let a script compare the cells found with a JSON
 * list of expected ones. In both, Begin fixes the columns, AddRecord follows once for each record,
 * and SaveToStream comes last.
 */
#include "csv/csv_result_writer.h"

#include <memory>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "gtest/gtest.h"
#include "tests/support/command.h"
#include "tests/support/result_cells.h"
#include "tests/support/scratch.h"

namespace quarrymint::csv {
namespace {

using base::ValueKind;

// The file the writer makes of `records` under the header `names`.
std::string CsvOf(const std::vector<std::string>& names,
                  const std::vector<std::vector<std::string>>& records, bool byte_order_mark) {
  // The writer gets a factory for its spool stream, not the target, which is named only when
  // saving.
  CsvResultWriter writer([] { return std::make_unique<base::MemoryStream>(); }, byte_order_mark);
  EXPECT_TRUE(writer.WantsPlainForms());
  // One kind for each column, so both lists passed to Begin have the same length.
  writer.Begin({names, std::vector<ValueKind>(names.size(), ValueKind::kText)});
  for (const auto& record : records) writer.AddRecord(record);
  base::MemoryStream target;
  writer.SaveToStream(target);
  std::string bytes(static_cast<size_t>(target.Size()), '\0');
  // Saving leaves the position behind the last byte, so the stream is rewound before reading.
  target.SetPosition(0);
  target.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TEST(CsvResultWriterTest, WritesRfc4180LinesWithQuotesOnlyWhereNeeded) {
  // A comma, a quote, CR LF or a lone LF brings quotes around the field, and a quote inside is
  // doubled. Text that looks like a formula and empty fields are written bare.
  EXPECT_EQ(CsvOf({"ID", "NOTE"},
                  {{"1", "plain"},
                   {"2", "a,b"},
                   {"3", "say \"hi\""},
                   {"", "two\r\nlines"},
                   {"4", "lf\nonly"},
                   {"5", "=1+1"},
                   {"6", ""}},
                  false),
            "ID,NOTE\r\n"
            "1,plain\r\n"
            "2,\"a,b\"\r\n"
            "3,\"say \"\"hi\"\"\"\r\n"
            ",\"two\r\nlines\"\r\n"
            "4,\"lf\nonly\"\r\n"
            "5,=1+1\r\n"
            "6,\r\n");
}

TEST(CsvResultWriterTest, BeginsWithAByteOrderMarkOnlyWhenAsked) {
  // The literal is split after the mark because a hex escape takes as many hex digits as follow,
  // and the "A" would be read as one.
  EXPECT_EQ(CsvOf({"A"}, {{"1"}}, true),
            "\xEF\xBB\xBF"
            "A\r\n1\r\n");
  // With no records the header line is still written.
  EXPECT_EQ(CsvOf({"A"}, {}, false), "A\r\n");
}

TEST(CsvResultWriterTest, ALargeResultPassesThroughTheSpoolWhole) {
  std::vector<std::vector<std::string>> records;
  std::string expected = "N,T\r\n";
  for (int i = 0; i < 50000; ++i) {
    records.push_back({std::to_string(i), "row \"" + std::to_string(i) + "\""});
    // For i = 7 the line is 7,"row ""7""" with its CR LF, so each record also passes through the
    // quoting.
    expected += std::to_string(i) + ",\"row \"\"" + std::to_string(i) + "\"\"\"\r\n";
  }
  EXPECT_EQ(CsvOf({"N", "T"}, records, false), expected);
}

// Python's csv module and LibreOffice read every field back as it was given.
class CsvReadersTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CsvReadersTest, EveryFieldReadsBackEqual) {
  const std::string reader = GetParam();
  // An empty path means the build found no LibreOffice; the case for Python's module runs
  // regardless.
  if (reader == "libreoffice-csv" && *QM_SOFFICE == '\0') GTEST_SKIP() << "no LibreOffice";
  testing::TempDir dir;
  const std::vector<std::string> names = {"ID", "TEXT", "WHEN"};
  const std::vector<std::vector<std::string>> records = {
      {"1", "comma, inside", "2026-03-04 05:06:07"},
      {"2", "quote \" inside", "2026-03-04"},
      {"3", "line\r\nbreak", ""},
      {"4", "=HYPERLINK(\"http://x\")", ""},
      {"5", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80", ""},
      {"", "", ""},
      {"6", "@cmd", ""},
  };
  {
    CsvResultWriter writer([&dir] { return testing::AnonymousFileIn(dir.path()); }, false);
    writer.Begin({names, {ValueKind::kInteger, ValueKind::kText, ValueKind::kDateTime}});
    for (const auto& record : records) writer.AddRecord(record);
    base::FileStream file(dir.File("result.csv"), base::FileStream::Mode::kCreate);
    writer.SaveToStream(file);
    // The file is closed before another process opens it.
    file.Close();
  }
  std::vector<testing::ExpectedCell> cells;
  // The header is row 0 and is expected as text under both readers, so records start at row r + 1.
  for (int c = 0; c < 3; ++c) cells.push_back({0, 0, c, 's', names[static_cast<size_t>(c)]});
  for (size_t r = 0; r < records.size(); ++r) {
    for (int c = 0; c < 3; ++c) {
      const std::string& value = records[r][static_cast<size_t>(c)];
      // An empty field makes no cell, so the record of three empty fields adds nothing to the
      // list.
      if (value.empty()) continue;
      char type = 's';
      std::string found = value;
      if (reader == "libreoffice-csv") {
        // LibreOffice takes numbers and dates in the ISO form by value; the rest stays text.
        if (c == 0) type = 'n';
        if (c == 2) {
          type = 'd';
          // Ten characters are a date without a time: "2026-03-04" is expected as "2026-03-04
          // 00:00:00".
          if (found.size() == 10) found += " 00:00:00";
        }
        // It keeps one line break for the CR LF inside a field.
        if (const size_t at = found.find("\r\n"); at != std::string::npos) found.erase(at, 1);
      }
      cells.push_back({0, static_cast<int64_t>(r + 1), c, type, found});
    }
  }
  // The sheet name depends on the reader: "csv" for Python's module, and "result" for LibreOffice,
  // after the file's base name.
  testing::WriteExpectedCells(dir.File("expected.json"), {reader == "csv" ? "csv" : "result"},
                              cells);
  const testing::CommandResult result = testing::ReadResultCells(
      "QM_SOFFICE=" + testing::ShellQuote(QM_SOFFICE) + " " + QM_PYTHON, QM_READ_RESULT, reader,
      dir.File("result.csv"), dir.path(), dir.File("expected.json"));
  // The output is cut so that a long list of differences does not flood the log.
  EXPECT_EQ(result.status, 0) << result.output.substr(0, 3000);
  EXPECT_EQ(result.output, "equal\n");
}

INSTANTIATE_TEST_SUITE_P(Readers, CsvReadersTest, ::testing::Values("csv", "libreoffice-csv"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "libreoffice-csv" becomes "libreoffice_csv".
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace quarrymint::csv
