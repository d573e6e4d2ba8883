// The run journal over a real catalogue file: the table it makes, the rows a run writes, which
// `running` rows are stale, the reads of the commands, and the errors it raises.
#include "journal/journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gtest/gtest.h"
#include "journal/error.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::journal {
namespace {

using quarrymint::testing::RawDb;
using quarrymint::testing::ScopedTimeZone;
using quarrymint::testing::TempDir;

// A bare task table is enough here, because the tests touch the catalogue only through RUNLOG. The
// file has to exist before a journal writes, since a journal does not make a missing one.
constexpr char kCatalogueTable[] = "create table SQLTASKS(ID integer primary key autoincrement)";

int64_t Seconds(base::TimePoint moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// A process id that no process has: a child that has exited and been reaped.
int64_t DeadPid() {
  // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
  // buffers it copied from the test process. The wait reaps it: until then the ended child would
  // still hold its process id as a zombie.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class JournalTest : public ::testing::Test {
 protected:
  // The RawDb is a temporary, gone at the end of its statement and before the journal is made.
  // RUNLOG is not created here, so each test starts from a catalogue without it. The 100 ms
  // timeout keeps the test of a locked file short.
  JournalTest() {
    RawDb(Path()).Exec(kCatalogueTable);
    journal_ = std::make_unique<Journal>(Path(), clock_, /*busy_timeout_ms=*/100);
  }

  std::string Path() const { return dir_.File("sqlchecks.dbf"); }

  // Inserts a row as another program would have written it.
  void Insert(const std::string& values) {
    // The values are spliced in as SQL, so a caller quotes its own strings and writes null bare,
    // thirteen values in the order listed. COLUMNS and REASON are not named and stay NULL. RUNLOG
    // must exist already, hence the CreateTable calls before the first Insert.
    RawDb(Path()).Exec(
        "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, OUTCOME, "
        "ROWS, FILE, BYTES, MESSAGE, HOST, PID) values(" +
        values + ")");
  }

  // The order of these members matters: the zone is set before anything else is built, and the
  // journal, declared last, is destroyed before the clock it reads and the directory that holds
  // its file.
  ScopedTimeZone zone_;  // two hours east of UTC
  TempDir dir_;
  base::ManualClock clock_{quarrymint::testing::TestMoment()};
  std::unique_ptr<Journal> journal_;
};

TEST_F(JournalTest, ARunIsWrittenWhenItStartsAndCompletedWhenItEnds) {
  // No CreateTable comes first: Begin makes the table itself when the file lacks it, and the first
  // row gets id 1.
  const int64_t id = journal_->Begin(7, "Daily stock", kFromBatch);
  EXPECT_EQ(id, 1);
  std::optional<RunRecord> running = journal_->Find(id);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->task_id, 7);
  EXPECT_EQ(running->name, "Daily stock");
  EXPECT_EQ(running->origin, "batch");
  // The text holds local time with its offset, while started_unix holds the same moment in
  // seconds: 17:31:42+02:00 is 15:31:42 UTC.
  EXPECT_EQ(running->started, "2026-12-14T17:31:42+02:00");
  EXPECT_EQ(running->started_unix, Seconds(quarrymint::testing::TestMoment()));
  EXPECT_EQ(running->outcome, "running");
  EXPECT_EQ(running->ended_unix, std::nullopt);
  EXPECT_EQ(running->rows, std::nullopt);
  EXPECT_EQ(running->host, HostName());
  EXPECT_EQ(running->pid, ::getpid());

  // The journal was handed this very clock, so moving it on by 12 seconds is what puts the end 12
  // seconds after the start.
  clock_.Advance(std::chrono::seconds(12));
  journal_->Finish(id, {kOk, 123, 4, "/srv/r/a.xls", 9728, ""});
  const std::optional<RunRecord> done = journal_->Find(id);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->outcome, "ok");
  EXPECT_EQ(done->ended_unix, running->started_unix + 12);
  EXPECT_EQ(done->rows, 123);
  EXPECT_EQ(done->columns, 4);
  EXPECT_EQ(done->file, "/srv/r/a.xls");
  EXPECT_EQ(done->bytes, 9728);
  EXPECT_EQ(done->message, "");

  // A failed run keeps NULL where nothing was known.
  const int64_t failed = journal_->Begin(8, "Logon", kFromRun);
  journal_->Finish(failed, {kFailed, {}, {}, "", {}, "ORA-01017: invalid username/password"});
  RawDb reader(Path());
  // The row is read past the journal to see what is stored: the empty optionals and the empty file
  // name have both become NULL. Find would not tell them apart, as it returns a NULL text as an
  // empty string.
  EXPECT_EQ(reader.Rows("select TASKID, ORIGIN, OUTCOME, ROWS, COLUMNS, FILE, BYTES, MESSAGE "
                        "from RUNLOG where ID = " +
                        std::to_string(failed)),
            std::vector<std::string>{
                "8|run|failed|<null>|<null>|<null>|<null>|ORA-01017: invalid username/password"});
  // An id that no row has is an empty result, not an error.
  EXPECT_EQ(journal_->Find(99), std::nullopt);
}

TEST_F(JournalTest, TheTableHasTheJournalsColumnsAndIndexes) {
  journal_->CreateTable();
  RawDb reader(Path());
  // REASON stands last, which is also where SQLite puts a column that is added to an existing
  // table.
  EXPECT_EQ(reader.Rows("select name || ' ' || lower(type) from pragma_table_info('RUNLOG')"),
            (std::vector<std::string>{"ID integer", "TASKID integer", "SQLNAME text", "ORIGIN text",
                                      "STARTED text", "STARTEDUNIX integer", "ENDEDUNIX integer",
                                      "OUTCOME text", "ROWS integer", "COLUMNS integer",
                                      "FILE text", "BYTES integer", "MESSAGE text", "HOST text",
                                      "PID integer", "REASON text"}));
  // Each half of the union gives one index's columns joined into a single text, so a second column
  // in either index would show as "STARTEDUNIX,..." and fail.
  EXPECT_EQ(reader.Rows("select group_concat(name) from pragma_index_info('RUNLOG_STARTEDUNIX') "
                        "union all select group_concat(name) from "
                        "pragma_index_info('RUNLOG_TASKID')"),
            (std::vector<std::string>{"STARTEDUNIX", "TASKID"}));
  // Autoincrement: the ids of deleted rows are not given again.
  EXPECT_EQ(reader.Text("select sql like '%autoincrement%' from sqlite_master where name = "
                        "'RUNLOG'"),
            "1");
  // A second journal finds the table and leaves it as it is.
  Journal(Path(), clock_, 100).CreateTable();
  // The count takes in the table, the two indexes above and one more object named after it. A
  // second creation that was not guarded would fail or raise this number.
  EXPECT_EQ(reader.Text("select count(*) from sqlite_master where name like 'RUNLOG%'"), "4");
}

TEST_F(JournalTest, AJournalWithoutReasonIsReadAsItIsAndGetsTheColumnAtItsNextWrite) {
  {
    RawDb writer(Path());
    // This is the table with every column but REASON, holding one finished run. The enclosing
    // block closes the writer before the journal opens the file.
    writer.Exec(
        "create table RUNLOG(ID integer primary key autoincrement, TASKID integer, SQLNAME text, "
        "ORIGIN text, STARTED text, STARTEDUNIX integer, ENDEDUNIX integer, OUTCOME text, ROWS "
        "integer, COLUMNS integer, FILE text, BYTES integer, MESSAGE text, HOST text, PID integer);"
        "insert into RUNLOG(TASKID, SQLNAME, OUTCOME, STARTEDUNIX) values (1, 'Old', 'ok', 1)");
  }
  Journal reader(Path(), clock_, 100);
  // The reads have to cope with the absent column: the reason comes back empty and no run counts
  // as timed out.
  ASSERT_EQ(reader.History({}).size(), 1u);
  EXPECT_EQ(reader.History({})[0].reason, "");
  EXPECT_EQ(reader.CountTimedOut(), 0);
  // Zero shows that the reads above left the table's shape alone; only a write may add the column.
  EXPECT_EQ(RawDb(Path()).Text("select count(*) from pragma_table_info('RUNLOG') where name = "
                               "'REASON'"),
            "0");
  // This is another Journal object on the same file, so it has to find the column missing by
  // itself. By the time Finish stores the reason, the column must be there.
  const int64_t id = journal_->Begin(2, "New", kFromRun);
  journal_->Finish(id, {kFailed, {}, {}, "", {}, "too long", kTimedOut});
  EXPECT_EQ(journal_->Find(id)->reason, kTimedOut);
  // A new journal object gives the count from the file, not from anything remembered by the one
  // that wrote it. The old row, with no reason, stays out of it.
  EXPECT_EQ(Journal(Path(), clock_, 100).CountTimedOut(), 1);
}

TEST_F(JournalTest, AMissingFileIsNotMadeAndAnEmptyOneGetsTheCataloguesTableToo) {
  // Constructing the journal is outside the try block: a missing file is reported by the first
  // call that needs it, not by the constructor.
  Journal missing(dir_.File("none.dbf"), clock_, 100);
  try {
    missing.Begin(1, "x", kFromRun);
    ADD_FAILURE() << "no error";
  } catch (const JournalError& e) {
    EXPECT_EQ(std::string(e.what()), "The run journal in \"" + dir_.File("none.dbf") +
                                         "\" could not be written: there is no such file");
  }
  // SQLite's plain open creates a missing file, so the directory is listed to show that the failed
  // write left none behind.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"sqlchecks.dbf"});
  // Reading a missing file is an error too, but a file without RUNLOG reads as empty.
  EXPECT_THROW(missing.History({}), JournalError);
  EXPECT_EQ(journal_->History({}).size(), 0u);
  EXPECT_EQ(journal_->Find(1), std::nullopt);
  RawDb reader(Path());
  // History and Find have both answered by now, and still neither has created the table.
  EXPECT_EQ(reader.Text("select count(*) from sqlite_master where name = 'RUNLOG'"), "0");

  const std::string empty = dir_.File("empty.dbf");
  { RawDb make(empty); }  // an empty database, as an interrupted creation leaves
  Journal(empty, clock_, 100).Begin(1, "x", kFromRun);
  // The filter on names leaves out sqlite_sequence, the table SQLite keeps for autoincrement.
  EXPECT_EQ(RawDb(empty).Rows("select name from sqlite_master where type = 'table' and name "
                              "not like 'sqlite%' order by name"),
            (std::vector<std::string>{"RUNLOG", "SQLTASKS"}));
}

TEST_F(JournalTest, AStaleRunningRowIsShownAndRewrittenAsInterrupted) {
  journal_->CreateTable();
  const int64_t now = Seconds(clock_.Now());
  const std::string host = "'" + HostName() + "'";
  // Rows are inserted in this order, so case i gets id i + 1. On this host the process decides:
  // the first row stays running though 90000 seconds is over a day. For another host the process
  // cannot be looked up, so age decides, and the last two cases sit one second either side of
  // 86400.
  const struct {
    const char* what;
    std::string host;
    int64_t pid;
    int64_t started;
    bool stale;
  } cases[] = {
      {"this process", host, ::getpid(), now - 90000, false},
      {"a process that has ended", host, DeadPid(), now, true},
      // Process 1 started after 1970: the number was reused.
      {"a live process that started after the run", host, 1, 0, true},
      {"another host, a day old", "'elsewhere'", 4242, now - 86401, true},
      {"another host, younger", "'elsewhere'", 4242, now - 86399, false},
  };
  for (const auto& c : cases) {
    Insert("1, 'T', 'batch', 'x', " + std::to_string(c.started) +
           ", null, 'running', null, "
           "null, null, null, " +
           c.host + ", " + std::to_string(c.pid));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Find judges staleness as it reads and does not store the verdict; otherwise MarkInterrupted
    // below would have no rows left to rewrite.
    const std::optional<RunRecord> row = journal_->Find(static_cast<int64_t>(i) + 1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->outcome, cases[i].stale ? "interrupted" : "running");
    if (cases[i].stale) {
      EXPECT_FALSE(row->message.empty());
    }
  }
  std::vector<RunRecord> rewritten;
  EXPECT_EQ(journal_->MarkInterrupted(&rewritten), 3);
  std::vector<int64_t> rewritten_ids;
  for (const RunRecord& row : rewritten) {
    rewritten_ids.push_back(row.id);
    EXPECT_EQ(row.outcome, "interrupted");
  }
  // The order in which rewritten rows are handed back is not part of the check, so the ids are
  // sorted first.
  std::sort(rewritten_ids.begin(), rewritten_ids.end());
  EXPECT_EQ(rewritten_ids, (std::vector<int64_t>{2, 3, 4}));
  // The rewritten rows are no longer `running`, so a second call finds none. It also leaves the
  // caller's vector at three rows instead of clearing it.
  EXPECT_EQ(journal_->MarkInterrupted(&rewritten), 0);
  EXPECT_EQ(rewritten.size(), 3u);
  EXPECT_EQ(RawDb(Path()).Rows("select ID, OUTCOME from RUNLOG order by ID"),
            (std::vector<std::string>{"1|running", "2|interrupted", "3|interrupted",
                                      "4|interrupted", "5|running"}));
  EXPECT_EQ(RawDb(Path()).Text("select MESSAGE from RUNLOG where ID = 2"),
            "The run ended before it completed: process " + std::to_string(cases[1].pid) +
                " no longer runs");
}

TEST_F(JournalTest, ALiveProcessThatStartedBeforeTheRunKeepsItRunning) {
  // The machine's clock here: the parent of this test started before now.
  Journal journal(Path(), base::DefaultClock(), 100);
  // The start of a real process is known in the machine's time, so the run's start has to be in
  // that time too. The parent is used because it is alive and is not this process, which the
  // stale-row test covers.
  journal.CreateTable();
  Insert("1, 'T', 'run', 'x', " + std::to_string(Seconds(std::chrono::system_clock::now())) +
         ", null, 'running', null, null, null, null, '" + HostName() + "', " +
         std::to_string(::getppid()));
  EXPECT_EQ(journal.Find(1)->outcome, "running");
  EXPECT_EQ(journal.MarkInterrupted(), 0);
}

TEST_F(JournalTest, ALockedCatalogueRaisesTheJournalsErrorWithSqlitesWords) {
  journal_->CreateTable();
  RawDb other(Path());
  // An exclusive transaction from a second connection keeps out readers as well as writers, so
  // both Begin and History run into the 100 ms timeout.
  other.Exec("begin exclusive");
  try {
    journal_->Begin(1, "x", kFromRun);
    ADD_FAILURE() << "no error";
  } catch (const JournalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The run journal in \"" + Path() + "\" could not be written: database is locked");
  }
  EXPECT_THROW(journal_->History({}), JournalError);
  other.Exec("rollback");
  // The failure left nothing open: the next call works.
  EXPECT_EQ(journal_->Begin(1, "x", kFromRun), 1);
}

TEST_F(JournalTest, HistoryPicksNewestFirstByTaskOutcomeAndStart) {
  journal_->CreateTable();
  // This host and this process make row 4 a live run. Row 6 names another host and a start in
  // 1970, so it is stale.
  const std::string me = "'" + HostName() + "', " + std::to_string(::getpid());
  // task, started, outcome
  Insert("1, 'A', 'run', 's', 100, 110, 'ok', 5, '/r/a.xls', 10, null, " + me);
  Insert("2, 'B', 'batch', 's', 200, 205, 'failed', null, null, null, 'ORA-1', " + me);
  Insert("1, 'A', 'batch', 's', 300, null, 'interrupted', null, null, null, null, " + me);
  Insert("2, 'B', 'batch', 's', 400, null, 'running', null, null, null, null, " + me);
  Insert("1, 'A', 'batch', 's', 400, 420, 'ok', 1, '/r/b.xls', 10, null, " + me);
  Insert("3, 'C', 'batch', 's', 50, null, 'running', null, null, null, null, 'h', " +
         std::to_string(DeadPid()));
  auto filter = [](std::optional<int64_t> task, bool failed, std::optional<int64_t> since,
                   int64_t limit = 50) {
    Journal::HistoryFilter made;
    made.task_id = task;
    made.failed_only = failed;
    made.since_unix = since;
    made.limit = limit;
    return made;
  };
  auto ids = [this](const Journal::HistoryFilter& filter) {
    std::vector<int64_t> found;
    for (const RunRecord& row : journal_->History(filter)) found.push_back(row.id);
    return found;
  };
  // Rows 4 and 5 both start at 400, and the higher id comes first. Row 6 has the highest id but
  // the earliest start, 50, so it is last.
  EXPECT_EQ(ids(filter({}, false, {})), (std::vector<int64_t>{5, 4, 3, 2, 1, 6}));
  EXPECT_EQ(ids(filter(1, false, {})), (std::vector<int64_t>{5, 3, 1}));
  // The other host's row is older than a day at the clock's moment: interrupted.
  EXPECT_EQ(ids(filter({}, true, {})), (std::vector<int64_t>{3, 2, 6}));
  EXPECT_EQ(ids(filter({}, true, {}, 2)), (std::vector<int64_t>{3, 2}));
  // The lower bound is inclusive: row 3 starts at exactly 300 and is kept.
  EXPECT_EQ(ids(filter({}, false, 300)), (std::vector<int64_t>{5, 4, 3}));
  EXPECT_EQ(ids(filter(2, false, 100, 1)), (std::vector<int64_t>{4}));
  // A limit of 0 means no rows, not an unlimited read.
  EXPECT_EQ(ids(filter({}, false, {}, 0)), (std::vector<int64_t>{}));

  // LatestRuns gives one row per task, in order of task id rather than of start.
  const std::vector<RunRecord> latest = journal_->LatestRuns();
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[0].id, 5);  // task 1
  EXPECT_EQ(latest[1].id, 2);  // task 2: its live `running` row does not count
  EXPECT_EQ(latest[2].id, 6);  // task 3: stale, so interrupted
  EXPECT_EQ(latest[2].outcome, "interrupted");

  // Staleness applies to the counts too: interrupted is row 3, stored that way, plus row 6, stored
  // as `running`.
  EXPECT_EQ(journal_->CountByOutcome(),
            (std::map<std::string, int64_t>{
                {"ok", 2}, {"failed", 1}, {"interrupted", 2}, {"running", 1}}));

  // Rows 1 and 2 ended at 110 and 205, row 3 counts with its start of 300, and row 5 ended too
  // late at 420. Row 6 stays out although the other reads show it as interrupted: here the stored
  // outcome counts.
  std::vector<int64_t> old;
  for (const RunRecord& row : journal_->EndedBefore(301)) old.push_back(row.id);
  // Row 3 has no end: its start counts. Rows 4 and 6 are `running`.
  EXPECT_EQ(old, (std::vector<int64_t>{1, 2, 3}));
  // Row 4 is asked for as well but is still `running`, so it is kept.
  journal_->Remove({1, 3, 4});
  EXPECT_EQ(RawDb(Path()).Rows("select ID from RUNLOG order by ID"),
            (std::vector<std::string>{"2", "4", "5", "6"}));
}

TEST_F(JournalTest, AfterTheTasksAreRenumberedANewTaskNeverShowsTheRunsOfAnOldOne) {
  // Each run is finished at once, because LatestRuns passes over a live `running` row.
  const auto run = [this](int64_t task, const char* name) {
    const int64_t id = journal_->Begin(task, name, kFromWindow);
    journal_->Finish(id, {kOk, 1, 1, "/r/" + std::string(name) + ".xls", 10, {}});
    return id;
  };
  const auto task_ids = [this](std::optional<int64_t> task) {
    Journal::HistoryFilter filter;
    filter.task_id = task;
    std::vector<int64_t> ids;
    for (const RunRecord& row : journal_->History(filter)) ids.push_back(row.id);
    return ids;
  };
  const auto latest = [this] {
    std::vector<std::string> names;
    for (const RunRecord& row : journal_->LatestRuns()) names.push_back(row.name);
    return names;
  };
  run(1, "Old one");
  run(2, "Old two");
  // The last run is pruned before the reset: its number is still taken.
  journal_->Remove({run(1, "Old one")});
  // From here on, reads by task leave out the runs written before the reset, though their rows
  // still carry task ids 1 and 2.
  journal_->TasksRenumbered();
  EXPECT_EQ(task_ids(1), std::vector<int64_t>{});
  EXPECT_EQ(latest(), std::vector<std::string>{});
  clock_.Advance(std::chrono::seconds(1));
  // Ids 1 to 3 have been given out, and autoincrement does not reuse the pruned 3.
  EXPECT_EQ(run(1, "New one"), 4);
  EXPECT_EQ(task_ids(1), std::vector<int64_t>{4});
  EXPECT_EQ(latest(), std::vector<std::string>{"New one"});
  // The whole journal keeps the old runs.
  EXPECT_EQ(task_ids(std::nullopt), (std::vector<int64_t>{4, 2, 1}));
  // A second reset moves the mark on.
  journal_->TasksRenumbered();
  // Run 4 belonged to task 1 a moment ago; after this reset it counts as an old run too.
  EXPECT_EQ(task_ids(1), std::vector<int64_t>{});
}

}  // namespace
}  // namespace quarrymint::journal
