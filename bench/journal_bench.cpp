// What the run journal costs a run, and how fast `history` reads a large journal.
//
// BM_RunTenRows: one "Run SQL" of a 10-record result through the Oracle client double of the
// tests, with a real catalogue file: /1 is TaskRunner::RunTask, which journals the run (stale rows
// looked for, the row begun before the log-on, completed and read back at the end); /0 is the
// same steps without the journal (the run lock, the writability check, the log-on, runSQL and
// RecordRun). The difference is the journal's cost per run.
//
// BM_History: Journal::History over a journal of 100,000 rows of 50 tasks, as `quarrymint history`
// asks it: the default (newest 50), --task, --failed and --since. BM_Metrics: what
// `quarrymint metrics` reads from the same journal.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "bench/quiet_view.h"
#include "benchmark/benchmark.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "catalogue/task_claims.h"
#include "journal/journal.h"
#include "runner/check_run.h"
#include "runner/task_runner.h"

namespace {

namespace fs = std::filesystem;
using quarrymint::base::ManualClock;
using quarrymint::runner::ResultFolder;
using quarrymint::runner::TaskRunner;

constexpr int kJournalRows = 100000;

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "setup failed: %s\n", message);
    std::exit(1);
  }
  sqlite3_close(db);
}

// The double's database, a result folder and a catalogue with one task, made once per process.
class Setup {
 public:
  Setup() : folder_(fs::temp_directory_path() / ("qm_journal_bench_" + std::to_string(getpid()))) {
    fs::create_directories(folder_ / "results");
    // The password key is trusted only in a folder of the owner's alone.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    if (std::getenv("QM_OCI_LIBRARY") == nullptr) ::setenv("QM_OCI_LIBRARY", QM_OCI_DOUBLE, 1);
    const std::string database = (folder_ / "double.sqlite").string();
    ::setenv("QM_OCI_DOUBLE_DB", database.c_str(), 1);
    Exec(database,
         "create table oci_tns(name text); insert into oci_tns values ('ORCL');"
         "create table oci_users(tns text, username text, password text);"
         "insert into oci_users values ('ORCL', 'SCOTT', 'tiger');"
         "create table ten(n integer, label varchar(20));"
         "with recursive k(i) as (select 1 union all select i + 1 from k where i < 10) "
         "insert into ten select i, 'label ' || i from k;");
  }
  ~Setup() { fs::remove_all(folder_); }

  std::string File(const std::string& name) const { return (folder_ / name).string(); }

 private:
  fs::path folder_;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_RunTenRows(benchmark::State& state) {
  const bool journalled = state.range(0) == 1;
  Setup& setup = TheSetup();
  const std::string path = setup.File(journalled ? "journalled.dbf" : "plain.dbf");
  quarrymint::catalogue::KeyFileProtection protection(setup.File("key"));
  ManualClock clock(std::chrono::system_clock::now());
  quarrymint::catalogue::Catalogue catalogue(path, protection, clock);
  quarrymint::catalogue::CreateCatalogueFileIfMissing(catalogue);
  const int64_t id = catalogue.loadSQL(
      {"select n, label from ten order by n", "Ten", "1", "0", "23", "scott", "tiger", "ORCL"});
  const ResultFolder folder(setup.File("results"));
  quarrymint::bench::QuietView view;
  TaskRunner runner(catalogue, view, folder, clock, quarrymint::journal::kFromRun);
  const std::string sql = catalogue.GetSQL(id);
  for (auto _ : state) {
    std::string file;
    if (journalled) {
      file = runner.RunTask(id)->file_name;
    } else {
      quarrymint::catalogue::TaskClaims claims(catalogue.database_name());
      const quarrymint::catalogue::ScopedClaim claim(claims, id);
      catalogue.CheckWritable();
      runner.ConnectToOracle(id);
      file = runner.runSQL(sql, std::to_string(id), "Ten").file_name;
      runner.RecordRun(id, file);
      runner.SQLRunSQL.reset();
      runner.ZConnection1.reset();
    }
    state.PauseTiming();
    fs::remove(file);
    clock.Advance(std::chrono::seconds(1));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RunTenRows)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A catalogue whose journal holds kJournalRows rows of 50 tasks, one run a minute, every tenth
// failed.
const std::string& LargeJournal() {
  static const std::string path = [] {
    const std::string file = TheSetup().File("large.dbf");
    Exec(file, "create table SQLTASKS(ID integer primary key autoincrement)");
    ManualClock clock(std::chrono::system_clock::now());
    quarrymint::journal::Journal(file, clock).CreateTable();
    Exec(file,
         "with recursive k(i) as (select 1 union all select i + 1 from k where i < " +
             std::to_string(kJournalRows) +
             ") insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, "
             "OUTCOME, ROWS, COLUMNS, FILE, BYTES, MESSAGE, HOST, PID) select i % 50 + 1, 'Task "
             "' || (i % 50 + 1), 'batch', '2026-01-01T00:00:00+00:00', 1700000000 + i * 60, "
             "1700000000 + i * 60 + 7, case when i % 10 = 0 then 'failed' else 'ok' end, i % "
             "1000, 4, case when i % 10 = 0 then null else '/srv/checks/results/' || i || "
             "'.xls' end, 5632, case when i % 10 = 0 then 'ORA-00942: table or view does not "
             "exist' end, 'bench', 1 from k;");
    return file;
  }();
  return path;
}

void BM_History(benchmark::State& state) {
  quarrymint::journal::Journal journal(LargeJournal());
  quarrymint::journal::Journal::HistoryFilter filter;
  switch (state.range(0)) {
    case 1:
      filter.task_id = 17;
      break;
    case 2:
      filter.failed_only = true;
      break;
    case 3:
      filter.since_unix = 1700000000 + int64_t{kJournalRows} * 60 - 86400;
      break;
    default:
      break;
  }
  size_t rows = 0;
  for (auto _ : state) {
    rows = journal.History(filter).size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
// 0: newest 50; 1: --task 17; 2: --failed; 3: --since one day back.
BENCHMARK(BM_History)->ArgName("filter")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// What `quarrymint metrics` reads: each task's latest run and the runs by outcome.
void BM_Metrics(benchmark::State& state) {
  quarrymint::journal::Journal journal(LargeJournal());
  for (auto _ : state) {
    benchmark::DoNotOptimize(journal.LatestRuns().size());
    benchmark::DoNotOptimize(journal.CountByOutcome().size());
  }
}
BENCHMARK(BM_Metrics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
