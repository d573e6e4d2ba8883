#ifndef QUARRYMINT_TESTS_BIFF8_FIXTURES_H_
#define QUARRYMINT_TESTS_BIFF8_FIXTURES_H_

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "sheet/workbook.h"
#include "tests/biff8/test_support.h"

namespace quarrymint::biff8::testing {

// A workbook to save and read back with readers nobody here wrote.
struct Fixture {
  const char* name;
  void (*build)(sheet::TsWorkbook& workbook);
};

// A text of `units` UTF-16 code units whose characters vary, so that a piece lost, repeated or
// moved shows in the comparison.
inline std::string LongText(size_t units, char tag) {
  std::string text;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    text.push_back(i % 100 == 0 ? tag : static_cast<char>('a' + (i * 7 + i / 26) % 26));
  }
  return text;
}

inline const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"ascii",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("My Worksheet");
         s->PutText(0, 0, "ID");
         s->PutText(0, 1, "NAME");
         s->PutText(1, 0, "7");
         s->PutText(1, 1, "Plain ASCII, with punctuation; \"quotes\" and 'apostrophes'.");
       }},
      {"accented",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Accents");
         s->PutText(0, 0, "\xC3\xA9");
         s->PutText(0, 1, "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, \xC3\x9C\x62\x65rma\xC3\x9F");
       }},
      {"cjk",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("\xE8\xA1\xA8");
         s->PutText(0, 0, "\xE6\xBC\xA2\xE5\xAD\x97");
         s->PutText(1, 0, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86");
       }},
      {"emoji",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Emoji");
         s->PutText(0, 0, "\xF0\x9F\x98\x80");
         s->PutText(0, 1, "before \xF0\x9F\x8E\x89 after");
       }},
      {"line_feed",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Lines");
         s->PutText(0, 0, "first line\nsecond line");
         s->PutText(0, 1, "next cell");
       }},
      {"empty_last_row",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Sparse");
         s->PutText(0, 0, "head 1");
         s->PutText(0, 1, "head 2");
         s->PutText(1, 0, "");
         s->PutText(1, 1, "");
       }},
      {"malformed_utf8",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Bytes");
         s->PutText(0, 0,
                    "ab\xFF"
                    "cd");
         s->PutText(0, 1, "\xC3");
       }},
      {"columns_256",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Wide");
         for (uint32_t c = 0; c < 256; ++c) s->PutText(0, c, "c" + std::to_string(c));
         s->PutText(1, 255, "last column");
       }},
      {"rows_65536",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Tall");
         for (uint32_t r = 0; r < 65536; ++r) s->PutText(r, 0, "row " + std::to_string(r));
       }},
      {"two_sheets",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* a = w.NewWorksheet("First");
         a->PutText(0, 0, "in the first sheet");
         a->PutText(1, 1, "more");
         sheet::TsWorksheet* b = w.NewWorksheet("Second");
         b->PutText(0, 0, "in the second sheet");
         b->PutText(2, 3, "elsewhere");
       }},
      {"long_texts",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("Long");
         s->PutText(0, 0, LongText(4107, 'A'));
         s->PutText(0, 1, LongText(4108, 'B'));
         s->PutText(1, 0, LongText(10000, 'C'));
         s->PutText(1, 1, LongText(32767, 'D'));
         s->PutText(2, 0, "short after long");
         // Cut at 32,767 units, like every text of a cell.
         s->PutText(2, 1, LongText(40000, 'E'));
       }},
      {"no_sheets", [](sheet::TsWorkbook&) {}},
      // Workbooks as a run lays out a result: a header row in "My Worksheet", NULL as an empty
      // text, 65,535 records a sheet, each further sheet with the header again.
      {"result_header_only",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("My Worksheet");
         for (uint32_t c = 0; c < 3; ++c) s->PutText(0, c, "COLUMN_" + std::to_string(c));
       }},
      {"result_one_row_with_nulls",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("My Worksheet");
         const char* header[] = {"ID", "NAME", "NOTE", "CREATED"};
         for (uint32_t c = 0; c < 4; ++c) s->PutText(0, c, header[c]);
         s->PutText(1, 0, "1");
         s->PutText(1, 1, "");
         s->PutText(1, 2, "not null");
         s->PutText(1, 3, "");
       }},
      {"result_65536_records_two_sheets",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = nullptr;
         for (uint32_t record = 0; record < 65536; ++record) {
           if (record % 65535 == 0) {
             s = w.NewWorksheet(record == 0 ? "My Worksheet" : "My Worksheet (2)");
             s->PutText(0, 0, "N");
             s->PutText(0, 1, "TEXT");
           }
           const uint32_t row = record % 65535 + 1;
           s->PutText(row, 0, std::to_string(record));
           s->PutText(row, 1, "record " + std::to_string(record));
         }
       }},
      // A "Workbook" stream past 7,087,104 bytes: the compound file needs a DIFAT sector.
      {"result_past_difat",
       [](sheet::TsWorkbook& w) {
         sheet::TsWorksheet* s = w.NewWorksheet("My Worksheet");
         for (uint32_t c = 0; c < 10; ++c) s->PutText(0, c, "COL" + std::to_string(c));
         // 200,000 LABEL records of 13 + 2 * (12..13) bytes: about 7.6 MB.
         for (uint32_t r = 1; r <= 20000; ++r) {
           for (uint32_t c = 0; c < 10; ++c) {
             s->PutText(r, c, "r" + std::to_string(100000 + r) + "c" + std::to_string(c) + "-ab");
           }
         }
       }},
  };
  return fixtures;
}

// The UTF-16 units a cell holds of `text`: at most 32,767, one fewer when the last would be the
// first half of a surrogate pair.
inline std::u16string CellUnits(const std::string& text) {
  std::u16string units = base::Utf8ToUtf16(text);
  constexpr size_t kMaxUnits = 32767;
  if (units.size() > kMaxUnits) {
    const bool splits_pair = units[kMaxUnits - 1] >= 0xD800 && units[kMaxUnits - 1] <= 0xDBFF;
    units.resize(splits_pair ? kMaxUnits - 1 : kMaxUnits);
  }
  return units;
}

// What a reader must report for `workbook`: "sheets <n>", then per sheet its name and each
// non-empty text cell, as the reader scripts print them.
inline std::vector<std::string> ExpectedCells(const sheet::TsWorkbook& workbook, bool with_names) {
  std::vector<std::string> lines;
  lines.push_back("sheets " + std::to_string(workbook.WorksheetCount()));
  for (int32_t i = 0; i < workbook.WorksheetCount(); ++i) {
    const sheet::TsWorksheet& s = *workbook.WorksheetAt(i);
    if (with_names) {
      lines.push_back("name " + std::to_string(i) + " " +
                      Hex(base::Utf16ToUtf8(base::Utf8ToUtf16(s.Name))));
    }
    s.ForEachCell([&lines, i](const sheet::TCell& cell) {
      if (cell.Kind != sheet::TCellKind::ckText || cell.Text.empty()) return;
      lines.push_back("cell " + std::to_string(i) + " " + std::to_string(cell.Row) + " " +
                      std::to_string(cell.Col) + " " +
                      Hex(base::Utf16ToUtf8(CellUnits(cell.Text))));
    });
  }
  return lines;
}

// The "sheets", "name" and "cell" lines of a reader's output, in its order. "sheet" lines of
// xls_cells.py become "name" lines.
inline std::vector<std::string> ReportedCells(const std::string& output) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(output)) {
    if (line.rfind("sheets ", 0) == 0 || line.rfind("cell ", 0) == 0 ||
        line.rfind("name ", 0) == 0) {
      lines.push_back(line);
    } else if (line.rfind("sheet ", 0) == 0) {
      // sheet <i> <name> <rows> <cols>
      std::istringstream in(line);
      std::string word, index, name;
      in >> word >> index >> name;
      lines.push_back("name " + index + " " + name);
    }
  }
  return lines;
}

// The first difference of two line lists, or "" when they are equal.
inline std::string FirstDifference(const std::vector<std::string>& actual,
                                   const std::vector<std::string>& expected) {
  const size_t n = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (actual[i] != expected[i]) {
      return "line " + std::to_string(i) + ": got \"" + actual[i].substr(0, 200) + "\", want \"" +
             expected[i].substr(0, 200) + "\"";
    }
  }
  if (actual.size() != expected.size()) {
    return "got " + std::to_string(actual.size()) + " lines, want " +
           std::to_string(expected.size());
  }
  return "";
}

}  // namespace quarrymint::biff8::testing

#endif  // QUARRYMINT_TESTS_BIFF8_FIXTURES_H_
