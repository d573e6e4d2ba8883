/*
 * Runs a Python script on a spreadsheet file in a child process and parses what it prints, line by
 * line, into sheets and rows. Names and values travel as hex, so a space, comma or line break
 * inside one cannot pass for a separator. A sheet line has to come before its rows, as each row
 * joins the sheet read last.
 */
#include "test_support.h"

#include "tests/support/command.h"

namespace quarrymint::runner::testing {

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  // "4142" gives "AB", and an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

ReadBook ReadWithXlrd(const std::string& path) {
  const quarrymint::testing::CommandResult run =
      quarrymint::testing::RunCommand(std::string(QM_PYTHON) + " " + QM_RUNNER_TEST_DIR +
                                      "/read_cells.py " + quarrymint::testing::ShellQuote(path));
  const std::string& output = run.output;
  ReadBook book;
  if (run.status != 0) {
    book.error = output;
    return book;
  }
  book.opened = true;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("sheet ", 0) == 0) {
      ReadSheet sheet;
      sheet.name = FromHex(line.substr(6, line.find(' ', 6) - 6));
      book.sheets.push_back(sheet);
    } else if (line.rfind("row ", 0) == 0 && !book.sheets.empty()) {
      const std::string cells = line.substr(line.find(' ', 4) + 1);
      std::vector<std::string> row;
      size_t from = 0;
      // With <= the empty text after a last comma still counts: "t41," gives two cells, "A" and
      // "".
      while (from <= cells.size()) {
        size_t comma = cells.find(',', from);
        if (comma == std::string::npos) comma = cells.size();
        const std::string cell = cells.substr(from, comma - from);
        if (cell.empty() || cell[0] == 'e' || cell[0] == 'b') {
          row.push_back("");
        } else if (cell[0] == 't') {
          row.push_back(FromHex(cell.substr(1)));
        } else {
          row.push_back("#" + FromHex(cell.substr(1)));
        }
        from = comma + 1;
      }
      book.sheets.back().rows.push_back(row);
    }
  }
  return book;
}

}  // namespace quarrymint::runner::testing
