#ifndef QUARRYMINT_JOURNAL_JOURNAL_H_
#define QUARRYMINT_JOURNAL_JOURNAL_H_

// The run journal: one row of the table RUNLOG in the catalogue file per attempted run, written
// when the run starts and completed when it ends, each in its own short transaction.
//
// This header is the journal's contract with the runner (which writes the rows) and with the
// programs that read them (history, metrics, delivery). Its implementation lives beside it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"

namespace quarrymint::journal {

// The outcomes a row can have.
inline constexpr char kRunning[] = "running";
inline constexpr char kOk[] = "ok";
inline constexpr char kFailed[] = "failed";
inline constexpr char kInterrupted[] = "interrupted";

// Where a run was started from.
inline constexpr char kFromWindow[] = "window";
inline constexpr char kFromRun[] = "run";
inline constexpr char kFromBatch[] = "batch";

// One row of RUNLOG. Optional columns are NULL while the run goes on or when the run ended before
// they were known (a failed log-on has no rows, columns, file or bytes).
struct RunRecord {
  int64_t id = 0;
  int64_t task_id = 0;
  std::string name;     // SQLNAME: the task's name at run time
  std::string origin;   // kFromWindow, kFromRun or kFromBatch
  std::string started;  // ISO 8601 local time with offset, to the second
  int64_t started_unix = 0;
  std::optional<int64_t> ended_unix;
  std::string outcome;  // kRunning, kOk, kFailed or kInterrupted
  std::optional<int64_t> rows;
  std::optional<int64_t> columns;
  std::string file;     // absolute path of the result file; empty without one
  std::optional<int64_t> bytes;
  std::string message;  // the error's message as the user saw it; never a password
  std::string host;
  int64_t pid = 0;
};

// How a run ended, as the runner tells the journal.
struct RunEnd {
  std::string outcome;  // kOk or kFailed
  std::optional<int64_t> rows;
  std::optional<int64_t> columns;
  std::string file;
  std::optional<int64_t> bytes;
  std::string message;
};

// The journal of one catalogue file. Opens its own SQLite connection to the file; creates RUNLOG
// (and its indexes) when missing. Every call raises JournalError (journal/error.h) with a message
// fit for the log; callers report it and carry on, since a journal that cannot be written never
// changes a run's outcome.
class Journal {
 public:
  explicit Journal(std::string catalogue_path, const base::Clock& clock = base::DefaultClock());
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Writes a `running` row for a run of task `task_id` named `name` that starts now; returns the
  // row's ID.
  int64_t Begin(int64_t task_id, const std::string& name, const std::string& origin);
  // Completes row `id` with how the run ended and the time now.
  void Finish(int64_t id, const RunEnd& end);
  // Row `id` as it stands, with a stale `running` row shown as `interrupted`; nothing when there
  // is no such row.
  std::optional<RunRecord> Find(int64_t id);
  // Rewrites every stale `running` row (its process no longer runs on this host, or another host's
  // row older than 24 hours) as `interrupted`; returns how many.
  int64_t MarkInterrupted();
};

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_JOURNAL_H_
