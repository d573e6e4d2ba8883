#ifndef QUARRYMINT_RUNNER_CHECK_RUN_H_
#define QUARRYMINT_RUNNER_CHECK_RUN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/stream.h"
#include "biff8/xls_result_writer.h"
#include "catalogue/catalogue.h"
#include "engines/connection.h"
#include "runner/view.h"
#include "sheet/result_writer.h"

namespace quarrymint::runner {

// The worksheet a result starts in; further ones are named "My Worksheet (2)", "(3)", ...
inline constexpr const char* kResultSheetName = sheet::kResultSheetName;
// The records one Excel 97 worksheet holds below its header row.
inline constexpr int64_t kRecordsPerSheet = biff8::kXlsRecordsPerSheet;
// The columns one worksheet holds.
inline constexpr int kMaxResultColumns = 256;

// The environment variable that, when set and not empty, names the result folder that the window
// and the command line use unless a folder is chosen by path.
inline constexpr char kResultsVariable[] = "QUARRYMINT_RESULTS";
// The environment variable that, when set and not empty, names the format of the result files of
// the tasks and commands that choose none.
inline constexpr char kFormatVariable[] = "QUARRYMINT_FORMAT";

// The folder that result files go to, and the writing of one file there: one chosen by path, else
// the folder that QUARRYMINT_RESULTS names, else the executable's folder.
class ResultFolder {
 public:
  ResultFolder() = default;
  // `path` without a trailing separator.
  explicit ResultFolder(std::string path) : path_(std::move(path)) {}
  virtual ~ResultFolder() = default;
  // The folder as a full path without a trailing separator. Raises RunnerError
  // "QUARRYMINT_RESULTS names "<value>", which is not an existing folder" when the variable
  // decides and names no folder: the results never go elsewhere in silence.
  virtual std::string Path() const;
  // Writes the result that `result` has gathered as a whole file of its format into `target`, a
  // new empty file that the caller opened, gives its name and closes.
  virtual void WriteResult(sheet::ResultWriter& result, base::Stream& target) const;
  // A new temporary file in `folder` (this folder's Path()) that holds a result's records while
  // they arrive; `tag` is the task's "<short name>_CK_<id>". Freed however the program ends (see
  // detail::OpenTemporaryFile).
  virtual std::unique_ptr<base::Stream> NewTemporaryFile(const std::string& folder,
                                                         const std::string& tag) const;

  // The format the command chose for its results (a name of sheet::FindResultFormat), "" for
  // none; and whether a .csv result begins with a UTF-8 byte order mark.
  void set_format(std::string format) { format_ = std::move(format); }
  const std::string& format() const { return format_; }
  void set_csv_byte_order_mark(bool mark) { csv_byte_order_mark_ = mark; }
  bool csv_byte_order_mark() const { return csv_byte_order_mark_; }

  // The format of the result of a task whose own format is `task_format` ("" for none): the
  // command's, else the task's, else the one kFormatVariable names, else
  // sheet::kDefaultResultFormat. Raises RunnerError sheet::UnknownResultFormatMessage for a name
  // that no writer has.
  const sheet::ResultFormat& FormatFor(std::string_view task_format) const;

 private:
  std::string path_;
  std::string format_;
  bool csv_byte_order_mark_ = false;
};

// The short name of a task: its name cut to the first four characters (code points), blanks and
// control characters removed at both ends, then each "/", "\", ":" and control character left
// inside turned into "_", so that the name can be part of a file name.
std::string ShortName(std::string_view name);

// folder + "/" + the local time as "yyyy-mmm-dd-hhnnss" + "_" + short name + "_CK_" + id +
// "_rows_" + records + the format's extension (".xls").
std::string ResultFileName(const std::string& folder, base::TimePoint moment,
                           std::string_view short_name, std::string_view id, int64_t records,
                           std::string_view extension = ".xls");

// How many times FreeResultFileName waits for the next second.
inline constexpr int kMostNameWaits = 3;

// ResultFileName at `clock`'s moment. When an entry of that name exists (a run of the task earlier
// in the same second), waits on `clock` until the next second and builds the name again, at most
// kMostNameWaits times; the name returned may still exist, and is then refused when the file is
// saved, as nothing is ever replaced.
std::string FreeResultFileName(const std::string& folder, const base::Clock& clock,
                               std::string_view short_name, std::string_view id, int64_t records,
                               std::string_view extension = ".xls");

// Makes a new connection for the database of task `id` (engines::ConnectionFor its TNS entry),
// stores it in `current` (a connection there before is closed) and logs on with the task's login
// read from `catalogue` (the password made clear; empty texts when the task has no row). Appends
// "Connected to Oracle DB: *****/*****/" + TNS entry when a session is open ("Connected to
// PostgreSQL DB: *****/*****/host:port/dbname" for a URI: see Connection::EngineName and
// ShownDatabase), otherwise "DB Issue for " + user + "/*****/" + TNS entry. Errors of the catalogue
// and of the log-on pass on with nothing logged; the new connection then stays in `current`, not
// connected. The log-on waits at most `log_on_timeout_seconds` for a server that does not answer
// (see engines::Connection::SetLogOnTimeout).
void ConnectToOracle(catalogue::Catalogue& catalogue, int64_t id,
                     std::unique_ptr<engines::Connection>& current, RunnerView& log,
                     int log_on_timeout_seconds = engines::kDefaultLogOnTimeoutSeconds);

// What a completed run wrote.
struct RunResult {
  std::string file_name;
  int64_t records = 0;
  int64_t columns = 0;
  // The size of the result file.
  int64_t bytes = 0;
  // Round trips to the server for the records.
  int64_t fetch_calls = 0;
};

// Runs `sql` over `connection` (which must be connected) and keeps its whole result in a new
// result file in `folder`, of the format folder.FormatFor(task_format) and named by
// ResultFileName with its extension and the time `clock` gives once the last record is in: a
// header with the column names, then every record (as an Excel 97 file: text cells; past
// kRecordsPerSheet records the result goes on in a further worksheet that starts with the header
// row again; see the writers of the other formats). Logs "--------------" and "Running SQL: " +
// sql first.
//
// Records are fetched on a thread of their own, a few batches ahead at most, while this thread
// encodes the ones before into temporary files of `folder` (ResultFolder::NewTemporaryFile), so
// memory does not grow with the result; the result file is written from them once the last record
// is in. A failure to spool stops the fetch on the server (Connection::Canceller) before the
// error passes on.
//
// The query lives in `query` while the run uses it and is released when the run ends, however it
// ends. A result of more than kMaxResultColumns columns raises RunnerError before anything is
// written. The file is saved by SaveResultFile. Every other error passes on unchanged.
//
// `first_record_in`, when given, is called once the statement has given its first record (or its
// end); `last_record_in` once the last record is in, before the file is written. An error either
// raises ends the run without a file. `before_naming`, when given, is called with the result (its
// bytes included) once the file is whole and durable, just before it gets its name; what it
// throws fails the run, leaving no file.
RunResult runSQL(engines::Connection& connection, std::unique_ptr<engines::Query>& query,
                 const std::string& sql, const std::string& id, const std::string& short_name,
                 RunnerView& log, const ResultFolder& folder, const base::Clock& clock,
                 const std::function<void()>& first_record_in = {},
                 const std::function<void()>& last_record_in = {},
                 const std::function<void(const RunResult&)>& before_naming = {},
                 std::string_view task_format = {});

// Saves the result gathered by `result` as `file_name` the way runSQL does, whole or not at all:
// an existing entry of that name (a symlink included) raises RunnerError "File already exists
// "<name>"" before anything is written and is left as it is. The file is written by `folder`
// (ResultFolder::WriteResult) into an anonymous file in the same folder, made durable and only
// then linked under its name, so that a killed run leaves nothing behind; where the file system
// has no anonymous files, under a random temporary name beginning with "." + `tag` (the task's
// "<short name>_CK_<id>"), renamed without replacing.
void SaveResultFile(sheet::ResultWriter& result, const std::string& file_name,
                    const std::string& tag, const ResultFolder& folder,
                    const std::function<void(int64_t bytes)>& before_naming = {});

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_CHECK_RUN_H_
