/*
 * Keeps a history of runs in an SQLite file: Begin inserts a `running` row, NameFile and Finish
 * fill it in, and the reading methods hand rows back as RunRecords. Methods that touch the table
 * go through Ready first, which opens the file and, for a call that may create, makes the table or
 * extends it. A row left `running` by a run that died is recognised by its host, process and age
 * and shown as interrupted; MarkInterrupted stores that verdict. Remove deletes rows but adds them
 * to totals that the counting methods read back. A CatalogueError leaves these methods as a
 * JournalError.
 */
#include "journal/journal.h"

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/file_stream.h"
#include "base/process.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/error.h"
#include "journal/error.h"
#include "journal/run_prints.h"

namespace quarrymint::journal {
namespace {

// `autoincrement` keeps an ID from being given again after its row is deleted, and records the
// highest one in sqlite_sequence. The resets rely on both: a run begun after a reset must have a
// higher ID than every run before it.
constexpr char kCreateTable[] =
    "create table RUNLOG(ID integer primary key autoincrement, TASKID integer, SQLNAME text, "
    "ORIGIN text, STARTED text, STARTEDUNIX integer, ENDEDUNIX integer, OUTCOME text, ROWS "
    "integer, COLUMNS integer, FILE text, BYTES integer, MESSAGE text, HOST text, PID integer, "
    "REASON text)";
// REASON came later than the other columns; a journal made before it gets it at its next write.
constexpr char kHasReason[] =
    "select count(*) from pragma_table_info('RUNLOG') where name = 'REASON'";
constexpr char kAddReason[] = "alter table RUNLOG add column REASON text";
constexpr char kCreateIndexes[] =
    "create index if not exists RUNLOG_STARTEDUNIX on RUNLOG(STARTEDUNIX);"
    "create index if not exists RUNLOG_TASKID on RUNLOG(TASKID);"
    // Only the rows of runs under way, which each run and batch looks through for stale ones.
    "create index if not exists RUNLOG_RUNNING on RUNLOG(OUTCOME) where OUTCOME = 'running'";
constexpr char kHasTable[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'RUNLOG'";
constexpr char kCountSchema[] = "select count(*) from sqlite_master";
constexpr char kCreateResets[] =
    "create table if not exists TASKRESET(ID integer primary key autoincrement, LASTRUN integer "
    "not null, ATUNIX integer not null)";
// LASTRUN is the highest run ID given so far. It comes from sqlite_sequence because max(ID) would
// fall when the newest rows are deleted. RUNLOG has no entry there before its first insert, hence
// the 0.
constexpr char kInsertReset[] =
    "insert into TASKRESET(LASTRUN, ATUNIX) values(coalesce((select seq from sqlite_sequence where "
    "name = 'RUNLOG'), 0), :now)";
constexpr char kHasResets[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'TASKRESET'";
// LASTRUN does not fall from one reset to the next, so the largest is the latest. max() over an
// empty table gives NULL, which becomes 0.
constexpr char kLatestReset[] = "select coalesce(max(LASTRUN), 0) from TASKRESET";

// Every column, in the order CurrentRow reads them.
constexpr char kColumnList[] =
    "ID, TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, OUTCOME, ROWS, COLUMNS, FILE, "
    "BYTES, MESSAGE, HOST, PID";

// A select of every column, REASON last (NULL in a journal without it), and of `more` after them.
std::string Columns(bool has_reason, const std::string& more = "") {
  // The literal NULL holds REASON's place, so CurrentRow can read field 15 from either form of the
  // table, and the columns of `more` start at field 16 in both.
  return std::string("select ") + kColumnList + (has_reason ? ", REASON" : ", NULL") + more +
         " from RUNLOG";
}

// Columns not named here stay NULL until NameFile or Finish sets them. HOST, PID and STARTEDUNIX
// are what IsStale later judges the row by.
constexpr char kInsert[] =
    "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, OUTCOME, HOST, PID) "
    "values(:task, :name, :origin, :started, :startedunix, 'running', :host, :pid)";
// An optional value arrives as '' for NULL.
constexpr char kFinish[] =
    "update RUNLOG set ENDEDUNIX = :ended, OUTCOME = :outcome, ROWS = nullif(:rows, ''), "
    "COLUMNS = nullif(:columns, ''), FILE = nullif(:file, ''), BYTES = nullif(:bytes, ''), "
    "MESSAGE = nullif(:message, ''), REASON = nullif(:reason, '') where ID = :id";
constexpr char kNameFile[] =
    "update RUNLOG set ROWS = :rows, COLUMNS = :columns, FILE = :file, BYTES = :bytes "
    "where ID = :id and OUTCOME = 'running'";
// Repeats the condition of the partial index RUNLOG_RUNNING, which is what lets SQLite answer from
// that index; change the two together.
constexpr char kRunningRows[] = " where OUTCOME = 'running'";
// ENDEDUNIX stays NULL, since nobody saw the run end, and EndedBefore then falls back on the
// start. What NameFile stored about the file stays too.
constexpr char kMarkInterrupted[] =
    "update RUNLOG set OUTCOME = 'interrupted', MESSAGE = :message where ID = :id and OUTCOME = "
    "'running'";
constexpr char kDelete[] = "delete from RUNLOG where ID = :id and OUTCOME <> 'running'";
// The runs that prune deletes are still counted, per outcome, so that the number of runs ever made
// never goes down.
constexpr char kCreatePrunedTable[] =
    "create table if not exists RUNLOGPRUNED(OUTCOME text primary key, RUNS integer not null)";
// Copies the outcome from the row itself, so it must run before kDelete and carries the same
// condition: a `running` row is neither counted nor deleted. The first pruned run of an outcome
// inserts RUNS = 1, later ones add 1. SQLite also needs the `where` to tell `on conflict` from a
// join's `on`.
constexpr char kCountPruned[] =
    "insert into RUNLOGPRUNED(OUTCOME, RUNS) select OUTCOME, 1 from RUNLOG where ID = :id and "
    "OUTCOME <> 'running' on conflict(OUTCOME) do update set RUNS = RUNS + 1";
// Pruned runs that ran past their time limit are counted under a key of their own, which is not
// an outcome.
constexpr char kTimedOutKey[] = "reason:timedout";
// Adds to the count by outcome, not instead of it: a pruned run that failed by timing out raises
// both `failed` and this key by 1. The key is spelled out here and must stay equal to
// kTimedOutKey, by which CountTimedOut looks it up.
constexpr char kCountPrunedTimedOut[] =
    "insert into RUNLOGPRUNED(OUTCOME, RUNS) select 'reason:timedout', 1 from RUNLOG where ID = "
    ":id and OUTCOME <> 'running' and REASON = 'timedout' on conflict(OUTCOME) do update set RUNS "
    "= RUNS + 1";
constexpr char kHasPrunedTable[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'RUNLOGPRUNED'";

// How long a `running` row of another machine counts as live.
constexpr int64_t kOtherHostPatience = 24 * 60 * 60;

int64_t UnixSeconds(base::TimePoint moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// A whole number stored as text, or nothing for NULL or anything else.
std::optional<int64_t> Optional(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    return base::ParseInteger64(text);
  } catch (const base::ConvertError&) {
    // Text that is not a number counts as absent, so that one odd cell does not make the whole row
    // unreadable.
    return std::nullopt;
  }
}

// For statements that wrap the parameter in nullif(..., ''), as kFinish does. A value of 0 is
// bound as an integer, which SQLite does not hold equal to '', so "0 rows" is stored as 0 and only
// an absent value becomes NULL.
void BindOptional(catalogue::Query& query, std::string_view name,
                  const std::optional<int64_t>& value) {
  if (value) {
    query.BindInteger(name, *value);
  } else {
    query.BindText(name, "");
  }
}

}  // namespace

std::string HostName() { return base::HostName(); }

std::string IsoLocalTime(base::TimePoint moment) {
  // to_time_t may round or truncate a fraction, so the moment is floored first. For times after
  // 1970 this agrees with UnixSeconds, and STARTED and STARTEDUNIX name the same second.
  const time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  tm local{};
  localtime_r(&seconds, &local);
  const long offset = local.tm_gmtoff;
  // Zones lie within a day of UTC.
  const int magnitude = static_cast<int>((offset < 0 ? -offset : offset) % 86400);
  char text[64];
  // The sign is written apart from the magnitude, so that hours and minutes are both taken from a
  // positive number: an offset of -12600 seconds gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30,
  // thus "-03:30".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

// The file is not looked for here: Ready checks for it and opens it at the first call, so a
// missing catalogue shows up as that call's JournalError.
Journal::Journal(std::string catalogue_path, const base::Clock& clock, int busy_timeout_ms)
    : clock_(clock),
      host_(HostName()),
      connection_(std::move(catalogue_path), busy_timeout_ms),
      query_(connection_) {}

Journal::~Journal() = default;

// Throws in every case, which is why callers such as Begin and Find have no return after it.
// `doing` completes the sentence "could not be ...": "read" or "written".
void Journal::Fail(const char* doing, const std::exception& error) const {
  throw JournalError(std::string("The run journal in \"") + connection_.database_name() +
                     "\" could not be " + doing + ": " + error.what());
}

// count(*) gives one row even when nothing matches, so field 0 can be read without asking has_row
// first.
bool Journal::HasTable() {
  query_.SetSql(kHasTable);
  query_.Open();
  const bool has = query_.FieldAsInteger(0) > 0;
  query_.Close();
  return has;
}

// The highest run ID from before the latest renumbering of tasks, or 0 without one. Task numbers
// in rows up to it may mean other tasks now: after a reset at run 40, History for a task and
// LatestRuns take only runs from 41 on. With 0 every run passes, as IDs start at 1.
int64_t Journal::RenumberedAfter() {
  query_.SetSql(kHasResets);
  query_.Open();
  const bool has = query_.FieldAsInteger(0) > 0;
  query_.Close();
  if (!has) return 0;
  query_.SetSql(kLatestReset);
  query_.Open();
  const int64_t after = query_.FieldAsInteger(0);
  query_.Close();
  return after;
}

void Journal::TasksRenumbered() {
  try {
    // RUNLOG must exist before the reset is inserted: its `autoincrement` is what makes SQLite
    // create sqlite_sequence, which kInsertReset reads.
    Ready(true);
    catalogue::Transaction transaction(connection_);
    // The write lock is held while the highest run ID is read and stored, so no other program can
    // begin a run in between and land on the wrong side of the reset.
    connection_.BeginImmediate();
    connection_.ExecuteDirect(kCreateResets);
    query_.SetSql(kInsertReset);
    query_.BindInteger("now", UnixSeconds(clock_.Now()));
    query_.Execute();
    transaction.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

// Opens the file when needed and settles which form the table has. With `create`, RUNLOG and its
// REASON column exist afterwards and the result is true; without it nothing is made or altered,
// and false means there is no journal yet. Callers take false as an empty history. Errors leave as
// CatalogueError, for the caller to pass to Fail.
bool Journal::Ready(bool create) {
  if (!connection_.is_open()) {
    // Opening would create a missing file, and a catalogue is made only as a whole.
    if (!base::FileExists(connection_.database_name())) {
      throw catalogue::CatalogueError("there is no such file");
    }
    connection_.Open();
  }
  // Each call is its own transaction; one that a failure left open is rolled back here.
  { const catalogue::Transaction leftover(connection_); }
  // Later calls stop here without looking at the schema again. A reader is content with a table
  // that lacks REASON; a writer goes on to add it.
  if (table_known_ && (has_reason_ || !create)) return true;
  if (HasTable()) {
    table_known_ = true;
    has_reason_ = HasReason();
    connection_.Commit();
    if (!has_reason_ && create) {
      catalogue::Transaction transaction(connection_);
      connection_.BeginImmediate();
      // Asked again under the write lock: if another program added the column since the first
      // look, a second `alter table` would fail on the duplicate name.
      if (!HasReason()) connection_.ExecuteDirect(kAddReason);
      transaction.Commit();
      has_reason_ = true;
    }
    return true;
  }
  connection_.Commit();
  if (!create) return false;
  catalogue::Transaction transaction(connection_);
  connection_.BeginImmediate();
  // Checked again under the write lock: another program may have made the table meanwhile.
  if (!HasTable()) {
    query_.SetSql(kCountSchema);
    query_.Open();
    const bool empty = query_.FieldAsInteger(0) == 0;
    query_.Close();
    // A database left without any table gets the catalogue's table first, as its first
    // operation would give it: a file holding RUNLOG alone would no longer pass for empty.
    if (empty) connection_.ExecuteDirect(catalogue::kCreateTableStatement);
    connection_.ExecuteDirect(kCreateTable);
    connection_.ExecuteDirect(kCreateIndexes);
  }
  transaction.Commit();
  table_known_ = true;
  has_reason_ = true;
  return true;
}

bool Journal::HasReason() {
  query_.SetSql(kHasReason);
  query_.Open();
  const bool has = query_.FieldAsInteger(0) > 0;
  query_.Close();
  return has;
}

// The row is committed before the caller gets its ID, so other programs see the run while it is
// under way, and it stays behind as `running` if this process dies. That row is what
// MarkInterrupted later finds.
int64_t Journal::Begin(int64_t task_id, const std::string& name, const std::string& origin) {
  try {
    Ready(true);
    // One reading of the clock serves both STARTED and STARTEDUNIX; two could fall in different
    // seconds.
    const base::TimePoint now = clock_.Now();
    catalogue::Transaction transaction(connection_);
    connection_.BeginImmediate();
    query_.SetSql(kInsert);
    query_.BindInteger("task", task_id);
    query_.BindText("name", name);
    query_.BindText("origin", origin);
    query_.BindText("started", IsoLocalTime(now));
    query_.BindInteger("startedunix", UnixSeconds(now));
    query_.BindText("host", host_);
    query_.BindInteger("pid", ::getpid());
    query_.Execute();
    // SQLite keeps this value per connection, so inserts by other programs do not disturb it.
    const int64_t id = connection_.LastInsertRowid();
    transaction.Commit();
    return id;
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

// Updates by ID alone, whatever the row's outcome: a run that was taken for dead and marked
// `interrupted`, but does end, still gets its real outcome and message. Values missing from `end`
// become NULL, also over what NameFile stored. An ID without a row changes nothing and raises no
// error.
void Journal::Finish(int64_t id, const RunEnd& end) {
  try {
    Ready(true);
    catalogue::Transaction transaction(connection_);
    connection_.BeginImmediate();
    query_.SetSql(kFinish);
    query_.BindInteger("ended", UnixSeconds(clock_.Now()));
    query_.BindText("outcome", end.outcome);
    BindOptional(query_, "rows", end.rows);
    BindOptional(query_, "columns", end.columns);
    query_.BindText("file", end.file);
    BindOptional(query_, "bytes", end.bytes);
    query_.BindText("message", CappedMessage(end.message));
    query_.BindText("reason", end.reason);
    query_.BindInteger("id", id);
    query_.Execute();
    transaction.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

// Cuts a long message so that text and note together stay within kMaxMessageBytes. The note gives
// the size before the cut.
std::string CappedMessage(const std::string& message) {
  if (message.size() <= kMaxMessageBytes) return message;
  const std::string note = " [cut: " + std::to_string(message.size()) + " bytes in all]";
  // Room for the note is set aside first. If a three-byte character starts at keep - 2, byte
  // `keep` is its last, a continuation byte; the loop below steps back two bytes and the whole
  // character is left out.
  size_t keep = kMaxMessageBytes - note.size();
  // Back to the start of a UTF-8 character.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  return message.substr(0, keep) + note;
}

// Records the file while the run is still `running`, without ending it. If the process dies before
// Finish, the row still tells which file was concerned after it is marked interrupted. A row that
// is no longer `running` is left as it is.
void Journal::NameFile(int64_t id, const std::string& file, int64_t rows, int64_t columns,
                       int64_t bytes) {
  try {
    Ready(true);
    catalogue::Transaction transaction(connection_);
    connection_.BeginImmediate();
    query_.SetSql(kNameFile);
    query_.BindInteger("rows", rows);
    query_.BindInteger("columns", columns);
    query_.BindText("file", file);
    query_.BindInteger("bytes", bytes);
    query_.BindInteger("id", id);
    query_.Execute();
    transaction.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

// Reads by position, so the numbers here must follow kColumnList, with REASON at 15. A missing ID,
// task, start or pid becomes 0; the end, rows, columns and bytes stay empty, which keeps "not
// known" apart from 0.
RunRecord Journal::CurrentRow() const {
  RunRecord row;
  row.id = Optional(query_.FieldAsText(0)).value_or(0);
  row.task_id = Optional(query_.FieldAsText(1)).value_or(0);
  row.name = query_.FieldAsText(2);
  row.origin = query_.FieldAsText(3);
  row.started = query_.FieldAsText(4);
  row.started_unix = Optional(query_.FieldAsText(5)).value_or(0);
  row.ended_unix = Optional(query_.FieldAsText(6));
  row.outcome = query_.FieldAsText(7);
  row.rows = Optional(query_.FieldAsText(8));
  row.columns = Optional(query_.FieldAsText(9));
  row.file = query_.FieldAsText(10);
  row.bytes = Optional(query_.FieldAsText(11));
  row.message = query_.FieldAsText(12);
  row.host = query_.FieldAsText(13);
  row.pid = Optional(query_.FieldAsText(14)).value_or(0);
  row.reason = query_.FieldAsText(15);
  return row;
}

// Whether a `running` row belongs to a run that is gone; the outcome itself is checked by
// ShowStale. A process of another machine cannot be looked up from here, so only age counts there:
// a row exactly 86400 seconds old is still live, one second more makes it stale.
bool Journal::IsStale(const RunRecord& row) const {
  if (row.host != host_) return UnixSeconds(clock_.Now()) - row.started_unix > kOtherHostPatience;
  // This process is alive whatever its start; its rows are live while it runs.
  if (row.pid == ::getpid()) return false;
  return !base::ProcessRuns(row.pid, row.started_unix);
}

// Changes only the record in memory, so reading methods can show the verdict without a write lock.
// The stored row follows when MarkInterrupted runs.
void Journal::ShowStale(RunRecord& row) const {
  if (row.outcome != kRunning || !IsStale(row)) return;
  row.outcome = kInterrupted;
  if (row.host != host_) {
    // The 24 hours in this text are kOtherHostPatience; change them together.
    row.message = "The run did not end within 24 hours on " + row.host;
  } else {
    row.message =
        "The run ended before it completed: process " + std::to_string(row.pid) + " no longer runs";
  }
}

void Journal::CreateTable() {
  try {
    Ready(true);
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

// Nothing is returned both when there is no journal and when it has no such run.
std::optional<RunRecord> Journal::Find(int64_t id) {
  try {
    if (!Ready(false)) return std::nullopt;
    query_.SetSql(Columns(has_reason_) + " where ID = :id");
    query_.BindInteger("id", id);
    query_.Open();
    std::optional<RunRecord> found;
    if (query_.has_row()) found = CurrentRow();
    query_.Close();
    connection_.Commit();
    if (found) ShowStale(*found);
    return found;
  } catch (const catalogue::CatalogueError& e) {
    Fail("read", e);
  }
}

// Stores the verdict of ShowStale and returns how many rows it changed. They are gathered before
// any update, because reading and updating share query_.
int64_t Journal::MarkInterrupted(std::vector<RunRecord>* rewritten_rows) {
  try {
    if (!Ready(false)) return 0;
    // Read first, so that a journal with nothing stale takes no write lock.
    std::vector<RunRecord> stale;
    query_.SetSql(Columns(has_reason_) + kRunningRows);
    query_.Open();
    for (bool more = query_.has_row(); more; more = query_.Next()) {
      RunRecord row = CurrentRow();
      ShowStale(row);
      if (row.outcome == kInterrupted) stale.push_back(std::move(row));
    }
    query_.Close();
    if (stale.empty()) return 0;
    catalogue::Transaction transaction(connection_);
    connection_.BeginImmediate();
    std::vector<RunRecord> rewritten;
    for (RunRecord& row : stale) {
      query_.SetSql(kMarkInterrupted);
      query_.BindText("message", row.message);
      query_.BindInteger("id", row.id);
      query_.Execute();
      // A row that its run completed meanwhile keeps its outcome.
      if (sqlite3_changes(connection_.handle()) > 0) rewritten.push_back(std::move(row));
    }
    transaction.Commit();
    // Filled only after the commit, so a failure leaves the caller's list as it was. Rows are
    // appended to what it already holds.
    if (rewritten_rows != nullptr) {
      rewritten_rows->insert(rewritten_rows->end(), rewritten.begin(), rewritten.end());
    }
    return static_cast<int64_t>(rewritten.size());
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

std::vector<RunRecord> Journal::History(const HistoryFilter& filter) {
  std::vector<RunRecord> rows;
  try {
    if (!Ready(false) || filter.limit <= 0) return rows;
    std::string sql = Columns(has_reason_);
    std::vector<std::string> conditions;
    int64_t renumbered = 0;
    if (filter.task_id) {
      // Fetched before the select is prepared, because RenumberedAfter runs its own statements on
      // query_.
      renumbered = RenumberedAfter();
      conditions.push_back("TASKID = :task");
      conditions.push_back("ID > :renumbered");
    }
    if (filter.since_unix) conditions.push_back("STARTEDUNIX >= :since");
    // A `running` row may be stale and so count as interrupted: it is read and judged here.
    if (filter.failed_only) conditions.push_back("OUTCOME <> 'ok'");
    // A task and a start time together give " where TASKID = :task and ID > :renumbered and
    // STARTEDUNIX >= :since". The values are bound below under the same tests that added the
    // conditions.
    for (size_t i = 0; i < conditions.size(); ++i) {
      sql += (i == 0 ? " where " : " and ") + conditions[i];
    }
    // Newest first; runs begun in the same second are ordered by ID.
    sql += " order by STARTEDUNIX desc, ID desc";
    // With --failed, live `running` rows are dropped after the read, so the limit is counted here.
    if (!filter.failed_only) sql += " limit :limit";
    query_.SetSql(sql);
    if (filter.task_id) {
      query_.BindInteger("task", *filter.task_id);
      query_.BindInteger("renumbered", renumbered);
    }
    if (filter.since_unix) query_.BindInteger("since", *filter.since_unix);
    if (!filter.failed_only) query_.BindInteger("limit", filter.limit);
    query_.Open();
    for (bool more = query_.has_row(); more; more = query_.Next()) {
      RunRecord row = CurrentRow();
      ShowStale(row);
      // Say the limit is 2 and the rows are, newest first, a live run, a failed one and a stale
      // one. The live one is skipped here and the other two are returned; a limit in the SQL would
      // have cut off the stale one.
      if (filter.failed_only && row.outcome != kFailed && row.outcome != kInterrupted) continue;
      rows.push_back(std::move(row));
      if (static_cast<int64_t>(rows.size()) >= filter.limit) break;
    }
    query_.Close();
    connection_.Commit();
    return rows;
  } catch (const catalogue::CatalogueError& e) {
    Fail("read", e);
  }
}

// Gives for each task its latest run that is not under way, in order of task ID. If a task has an
// `ok` run from second 1000 and a stale `running` row from second 2000, the stale one wins and is
// shown as interrupted.
std::vector<RunRecord> Journal::LatestRuns() {
  std::map<int64_t, RunRecord> latest;
  try {
    if (!Ready(false)) return {};
    // The latest row of each task that is not `running` (with max(), SQLite takes the bare
    // columns from the row that has the maximum), then every `running` row, which may be stale
    // and then later than it.
    auto later = [](const RunRecord& a, const RunRecord& b) {
      return a.started_unix != b.started_unix ? a.started_unix > b.started_unix : a.id > b.id;
    };
    // The ids are picked from a plain scan: through the index on TASKID every row would cost a
    // lookup of its own.
    const int64_t renumbered = RenumberedAfter();
    for (const std::string& sql :
         {Columns(has_reason_) +
              " where ID in (select ID from (select ID, max(STARTEDUNIX) from RUNLOG not indexed "
              "where OUTCOME <> 'running' and ID > :renumbered group by TASKID))",
          Columns(has_reason_) + kRunningRows + " and ID > :renumbered"}) {
      query_.SetSql(sql);
      query_.BindInteger("renumbered", renumbered);
      query_.Open();
      for (bool more = query_.has_row(); more; more = query_.Next()) {
        RunRecord row = CurrentRow();
        ShowStale(row);
        // A live run is passed over, so its task shows the run before it.
        if (row.outcome == kRunning) continue;
        // The row is passed as a copy, so it is still whole for the comparison below. The first
        // select gives one row per task; the second may then replace it.
        auto [place, added] = latest.try_emplace(row.task_id, row);
        if (!added && later(row, place->second)) place->second = std::move(row);
      }
      query_.Close();
    }
    connection_.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("read", e);
  }
  std::vector<RunRecord> rows;
  for (auto& [task, row] : latest) rows.push_back(std::move(row));
  return rows;
}

// The four known outcomes are in the result even at 0. With `with_pruned`, deleted runs count too:
// 5 pruned `ok` runs and 3 still in the table give 8.
std::map<std::string, int64_t> Journal::CountByOutcome(bool with_pruned) {
  std::map<std::string, int64_t> counts = {
      {kRunning, 0}, {kOk, 0}, {kFailed, 0}, {kInterrupted, 0}};
  try {
    if (!Ready(false)) return counts;
    // One read, so that a prune between its parts cannot count a row twice.
    connection_.Begin();
    if (with_pruned) {
      query_.SetSql(kHasPrunedTable);
      query_.Open();
      const bool pruned = query_.FieldAsInteger(0) > 0;
      query_.Close();
      if (pruned) {
        // Keys with the prefix `reason:` are left out: their runs are already counted under their
        // outcome.
        query_.SetSql("select OUTCOME, RUNS from RUNLOGPRUNED where OUTCOME not like 'reason:%'");
        query_.Open();
        for (bool more = query_.has_row(); more; more = query_.Next()) {
          counts[query_.FieldAsText(0)] += query_.FieldAsInteger(1);
        }
        query_.Close();
      }
    }
    query_.SetSql(
        "select OUTCOME, count(*) from RUNLOG where OUTCOME <> 'running' group by OUTCOME");
    query_.Open();
    for (bool more = query_.has_row(); more; more = query_.Next()) {
      counts[query_.FieldAsText(0)] += query_.FieldAsInteger(1);
    }
    // `running` rows are read one by one instead of grouped, since each may turn out stale and
    // count as interrupted.
    query_.SetSql(Columns(has_reason_) + kRunningRows);
    query_.Open();
    for (bool more = query_.has_row(); more; more = query_.Next()) {
      RunRecord row = CurrentRow();
      ShowStale(row);
      ++counts[row.outcome];
    }
    query_.Close();
    connection_.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("read", e);
  }
  return counts;
}

// Adds the runs still in the table to those counted by Remove.
int64_t Journal::CountTimedOut() {
  int64_t count = 0;
  try {
    if (!Ready(false)) return 0;
    // One read, so that a prune between its parts cannot count a run twice or not at all.
    connection_.Begin();
    query_.SetSql(kHasPrunedTable);
    query_.Open();
    const bool pruned = query_.FieldAsInteger(0) > 0;
    query_.Close();
    if (pruned) {
      query_.SetSql("select coalesce(sum(RUNS), 0) from RUNLOGPRUNED where OUTCOME = :key");
      query_.BindText("key", kTimedOutKey);
      query_.Open();
      count += query_.FieldAsInteger(0);
      query_.Close();
    }
    // Naming REASON in a table without it would be an SQL error; such a journal holds no timed-out
    // rows to count.
    if (has_reason_) {
      query_.SetSql("select count(*) from RUNLOG where REASON = 'timedout'");
      query_.Open();
      count += query_.FieldAsInteger(0);
      query_.Close();
    }
    connection_.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("read", e);
  }
  return count;
}

// Strictly before the cutoff, and by the start where no end was stored, as with interrupted runs.
// Stale rows still stored as `running` are not included until MarkInterrupted has rewritten them.
std::vector<RunRecord> Journal::EndedBefore(int64_t cutoff_unix) {
  std::vector<RunRecord> rows;
  try {
    if (!Ready(false)) return rows;
    query_.SetSql(Columns(has_reason_) +
                  " where OUTCOME <> 'running' and coalesce(ENDEDUNIX, STARTEDUNIX) < :cutoff "
                  "order by ID");
    query_.BindInteger("cutoff", cutoff_unix);
    query_.Open();
    for (bool more = query_.has_row(); more; more = query_.Next()) rows.push_back(CurrentRow());
    query_.Close();
    connection_.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("read", e);
  }
  return rows;
}

// Counting and deleting share one transaction, so a failure cannot leave a run both counted as
// pruned and still in the table. An ID listed twice is counted once, because its row is gone the
// second time.
void Journal::Remove(const std::vector<int64_t>& ids) {
  try {
    if (ids.empty() || !Ready(false)) return;
    catalogue::Transaction transaction(connection_);
    connection_.BeginImmediate();
    connection_.ExecuteDirect(kCreatePrunedTable);
    query_.SetSql(kHasRunPrints);
    query_.Open();
    const bool has_prints = query_.FieldAsInteger(0) > 0;
    query_.Close();
    for (const int64_t id : ids) {
      // What the run's result was remembered by goes with its row.
      if (has_prints) {
        query_.SetSql(kDeleteRunPrints);
        query_.BindInteger("id", id);
        query_.Execute();
      }
      query_.SetSql(kCountPruned);
      query_.BindInteger("id", id);
      query_.Execute();
      if (has_reason_) {
        query_.SetSql(kCountPrunedTimedOut);
        query_.BindInteger("id", id);
        query_.Execute();
      }
      query_.SetSql(kDelete);
      query_.BindInteger("id", id);
      query_.Execute();
    }
    transaction.Commit();
  } catch (const catalogue::CatalogueError& e) {
    Fail("written", e);
  }
}

}  // namespace quarrymint::journal
