#ifndef QUARRYMINT_TESTS_SUPPORT_RESULT_CELLS_H_
#define QUARRYMINT_TESTS_SUPPORT_RESULT_CELLS_H_

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "tests/support/command.h"

namespace quarrymint::testing {

// One non-empty cell a reader must find: type 'n' (value: the number's text), 'b' ("true" or
// "false"), 'd' ("YYYY-MM-DD HH:MM:SS") or 's' (the text).
struct ExpectedCell {
  int sheet = 0;
  int64_t row = 0;
  int col = 0;
  char type = 's';
  std::string value;
};

inline std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

// Writes the expectation file of tests/support/read_result.py to `path`.
inline void WriteExpectedCells(const std::string& path, const std::vector<std::string>& sheets,
                               const std::vector<ExpectedCell>& cells) {
  std::ofstream file(path, std::ios::binary);
  file << "{\"sheets\": [";
  for (size_t i = 0; i < sheets.size(); ++i) file << (i ? ", " : "") << JsonText(sheets[i]);
  file << "], \"cells\": [\n";
  for (size_t i = 0; i < cells.size(); ++i) {
    const ExpectedCell& cell = cells[i];
    file << (i ? ",\n" : "") << "[" << cell.sheet << ", " << cell.row << ", " << cell.col << ", \""
         << cell.type << "\", "
         << (cell.type == 'n' || cell.type == 'b' ? cell.value : JsonText(cell.value)) << "]";
  }
  file << "]}\n";
}

// Runs tests/support/read_result.py with `reader` on `file` against the expectation file
// `expected`: status 0 and "equal" when every cell matches.
inline CommandResult ReadResultCells(const std::string& python, const std::string& script,
                                     const std::string& reader, const std::string& file,
                                     const std::string& workdir, const std::string& expected) {
  return RunCommand(python + " " + ShellQuote(script) + " " + reader + " " + ShellQuote(file) +
                    " " + ShellQuote(workdir) + " " + ShellQuote(expected) + " 2>&1");
}

// A new anonymous file in `folder` as a stream, as the runner gives a writer its temporary files.
inline std::unique_ptr<base::Stream> AnonymousFileIn(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<base::FileStream>(fd, folder + "/(temporary file)");
}

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_RESULT_CELLS_H_
