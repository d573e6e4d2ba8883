#ifndef QUARRYMINT_JOURNAL_JOURNAL_H_
#define QUARRYMINT_JOURNAL_JOURNAL_H_

// The run journal: one row of the table RUNLOG in the catalogue file per attempted run, written
// when the run starts and completed when it ends, each in its own short transaction.
//
// This header is the journal's contract with the runner (which writes the rows) and with the
// programs that read them (history, metrics, delivery). Its implementation lives beside it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "catalogue/database.h"

namespace quarrymint::journal {

// The outcomes a row can have.
inline constexpr char kRunning[] = "running";
inline constexpr char kOk[] = "ok";
inline constexpr char kFailed[] = "failed";
inline constexpr char kInterrupted[] = "interrupted";

// Why a `failed` row failed, where the journal tells more than its message: the run went past its
// time limit and was stopped.
inline constexpr char kTimedOut[] = "timedout";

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
  std::string file;  // absolute path of the result file; empty without one
  std::optional<int64_t> bytes;
  std::string message;  // the error's message as the user saw it; never a password
  std::string host;
  int64_t pid = 0;
  std::string reason;  // REASON: kTimedOut, or empty
};

// How a run ended, as the runner tells the journal.
struct RunEnd {
  std::string outcome;  // kOk, kFailed, or kInterrupted for a run the user stopped
  std::optional<int64_t> rows;
  std::optional<int64_t> columns;
  std::string file;
  std::optional<int64_t> bytes;
  std::string message;
  std::string reason;  // kTimedOut, or empty
};

// The most of a run's message that a row (and so a mail or a webhook) keeps: a server's error
// text can be megabytes long.
inline constexpr size_t kMaxMessageBytes = 4096;
// `message` cut to at most kMaxMessageBytes at a character's start, with a note that says it was
// cut and how long it was; a shorter message as it is.
std::string CappedMessage(const std::string& message);

// `moment` as STARTED holds it: ISO 8601 local time to the second with the zone's offset,
// 2026-12-14T17:31:42+02:00.
std::string IsoLocalTime(base::TimePoint moment);
// This machine's name as HOST holds it (gethostname; "localhost" when it has none).
std::string HostName();

// The journal of one catalogue file. Opens its own SQLite connection to the file; creates RUNLOG
// (and its indexes) when missing. Every call raises JournalError (journal/error.h) with a message
// fit for the log; callers report it and carry on, since a journal that cannot be written never
// changes a run's outcome.
//
// The file is opened at the first call, never created: a missing catalogue raises JournalError.
// A database without any table yet gets SQLTASKS beside RUNLOG, as the catalogue would give it.
// `clock` gives STARTED, STARTEDUNIX and ENDEDUNIX (seconds since the epoch) and must outlive the
// journal; `busy_timeout_ms` is how long a call waits for a lock that another connection holds.
class Journal {
 public:
  explicit Journal(std::string catalogue_path, const base::Clock& clock = base::DefaultClock(),
                   int busy_timeout_ms = catalogue::kBusyTimeoutMs);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Writes a `running` row for a run of task `task_id` named `name` that starts now; returns the
  // row's ID.
  int64_t Begin(int64_t task_id, const std::string& name, const std::string& origin);
  // Writes into row `id`, still `running`, the result file the run is about to give its name to,
  // with its rows, columns and bytes: a run killed from here on leaves a row that names its file.
  void NameFile(int64_t id, const std::string& file, int64_t rows, int64_t columns, int64_t bytes);
  // Completes row `id` with how the run ended and the time now.
  void Finish(int64_t id, const RunEnd& end);
  // Row `id` as it stands, with a stale `running` row shown as `interrupted`; nothing when there
  // is no such row.
  std::optional<RunRecord> Find(int64_t id);
  // Rewrites every stale `running` row (its process no longer runs on this host, or another host's
  // row older than 24 hours) as `interrupted`; returns how many. Each row this call rewrote is
  // appended, as it now stands, to `rewritten` when one is given.
  int64_t MarkInterrupted(std::vector<RunRecord>* rewritten = nullptr);
  // Gives the file RUNLOG and its indexes when missing (the window does so when it makes the
  // catalogue; the calls above do so at their first write).
  void CreateTable();
  // Records that every task of the catalogue was removed and that task ids begin again at 1
  // (DeleteAll): the runs journalled so far stay, but belong to tasks that no longer exist. The
  // mark is the number of the last run given so far (RUNLOG's autoincrement counter, which never
  // goes back), kept in the table TASKRESET; History with a task id and LatestRuns only see the
  // runs numbered above the latest mark, so a new task never shows the runs of an old one that
  // had the same id.
  void TasksRenumbered();

  // --- Reading the journal: a catalogue without RUNLOG reads as an empty journal. ---------------

  // The rows `History` picks, newest first (by STARTEDUNIX, then ID).
  struct HistoryFilter {
    // Only the runs of the task that has this id now (see TasksRenumbered).
    std::optional<int64_t> task_id;
    // Only `failed` and `interrupted` rows (stale `running` ones count as interrupted).
    bool failed_only = false;
    // Only rows that started at this moment (seconds since the epoch) or later.
    std::optional<int64_t> since_unix;
    int64_t limit = 50;
  };
  // The rows `filter` picks, each as Find shows it.
  std::vector<RunRecord> History(const HistoryFilter& filter);
  // Per task the latest row that is not a `running` row of a live process, ordered by task id;
  // only the runs of the tasks that exist since the latest TasksRenumbered.
  std::vector<RunRecord> LatestRuns();
  // The number of rows per outcome as Find shows them; every outcome is present. With
  // `with_pruned`, the rows that Remove deleted count as well (read in the same transaction), so
  // that the counts of runs that ended never go down.
  std::map<std::string, int64_t> CountByOutcome(bool with_pruned = false);
  // The number of runs whose reason is kTimedOut, pruned ones included, so that it never goes
  // down.
  int64_t CountTimedOut();
  // Every row that is not `running` and ended (or, without an end, started) before `cutoff_unix`,
  // ordered by ID.
  std::vector<RunRecord> EndedBefore(int64_t cutoff_unix);
  // Deletes the rows `ids` in one transaction, counting them per outcome in the table
  // RUNLOGPRUNED (made when missing); `running` rows are never deleted.
  void Remove(const std::vector<int64_t>& ids);

  const std::string& catalogue_path() const { return connection_.database_name(); }

 private:
  // Opens the file (raising JournalError when it is missing) and, with `create`, gives it RUNLOG
  // and its indexes when missing. Returns whether RUNLOG exists.
  bool Ready(bool create);
  // Whether the file holds the table RUNLOG.
  bool HasTable();
  // The latest mark of TasksRenumbered; 0 without one. REQUIRES: a read is under way.
  int64_t RenumberedAfter();
  // Whether RUNLOG has the column REASON, which older journals lack.
  bool HasReason();
  // `row` as shown: a stale `running` row as `interrupted`, with a message that says why.
  void ShowStale(RunRecord& row) const;
  // Whether `row`, a `running` row, belongs to no live run (see MarkInterrupted).
  bool IsStale(const RunRecord& row) const;
  // The current row of query_ (selected with kColumns).
  RunRecord CurrentRow() const;
  [[noreturn]] void Fail(const char* doing, const std::exception& error) const;

  const base::Clock& clock_;
  std::string host_;
  bool table_known_ = false;
  bool has_reason_ = false;
  // Declared parent first, so that the query goes before the connection.
  catalogue::Connection connection_;
  catalogue::Query query_;
};

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_JOURNAL_H_
