#ifndef QUARRYMINT_SHEET_RESULT_WRITER_H_
#define QUARRYMINT_SHEET_RESULT_WRITER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_stream.h"
#include "base/stream.h"
#include "base/value_kind.h"

namespace quarrymint::sheet {

// A query's result as a writer receives it: the column names (unique) and each column's kind.
struct ResultColumns {
  std::vector<std::string> names;
  std::vector<base::ValueKind> kinds;  // one per name
};

// Gives a writer a new, empty temporary file in the result folder that nobody else sees and that
// is freed however the program ends: a base::FileStream (whose descriptor can be opened again
// through /proc/self/fd), or memory in tests.
using TemporaryFileFactory = std::function<std::unique_ptr<base::Stream>()>;

// The worksheet a spreadsheet result starts in; further ones are named "My Worksheet (2)", "(3)",
// ..., each starting with the header row again.
inline constexpr char kResultSheetName[] = "My Worksheet";

// What a result writer may use while it works: temporary files in the result folder, and that
// folder for a library that makes its own (never following a symlink, removed at once).
struct ResultWriterContext {
  TemporaryFileFactory temporary_files;
  std::string folder;
  // A .csv file begins with a UTF-8 byte order mark.
  bool csv_byte_order_mark = false;
};

// Writes one query result as one file of a format, from records that arrive one after another,
// without holding them: memory stays bounded whatever the size of the result. The runner calls
// Begin once, AddRecord per record, then SaveToStream once. Errors (a limit of the format, a
// temporary file that cannot be written) are raised as the writer's subsystem error with a
// message that names what failed.
class ResultWriter {
 public:
  ResultWriter() = default;
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;
  virtual ~ResultWriter() = default;

  // True when the writer wants the values in their plain forms (base/value_kind.h) rather than
  // the regional ones; asked before Begin.
  virtual bool WantsPlainForms() const = 0;
  // Starts the result. REQUIRES: called once, first.
  virtual void Begin(const ResultColumns& columns) = 0;
  // One record: a text per column in column order, a NULL as an empty text.
  virtual void AddRecord(const std::vector<std::string>& fields) = 0;
  // Writes the whole file into `target`, an empty stream that the caller opened and closes.
  // REQUIRES: called once, last.
  virtual void SaveToStream(base::Stream& target) = 0;
};

// One result file format: its name on the command line, the file name's extension, the MIME
// type of a mail attachment, and the writer.
struct ResultFormat {
  std::string name;       // "xls"
  std::string extension;  // ".xls"
  std::string mime_type;
  std::function<std::unique_ptr<ResultWriter>(const ResultWriterContext&)> new_writer;
};

// The name of the default format.
inline constexpr char kDefaultResultFormat[] = "xls";

// Adds a format to the process-wide list. Format modules call it from static objects while the
// program loads; afterwards the list is only read. A name registered twice: the first one wins.
void RegisterResultFormat(ResultFormat format);

// The format called `name`, or nullptr when none is.
const ResultFormat* FindResultFormat(std::string_view name);

// The names of the registered formats, in the order of the names, joined by "|" ("csv|xls|xlsx").
std::string ResultFormatNames();

// "Unknown result format "<name>"; the formats are csv|xls|xlsx".
std::string UnknownResultFormatMessage(std::string_view name);

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_RESULT_WRITER_H_
