// What a time limit costs a run: the whole "Run SQL" of TaskRunner::RunTask (the catalogue's login,
// the log-on, the query, the result file, the record of the run and its journal row) through the
// Oracle client double, 65,535 records of 10 columns as in oracle_run_bench, without a limit and,
// where this tree has time limits, with a limit of ten minutes that never passes (its watch
// thread runs beside the fetch).
//
// The same file builds in a tree without time limits, so that the run without a limit can be
// compared before and after.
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
#include "journal/journal.h"
#include "runner/task_runner.h"
#if __has_include("catalogue/time_limits.h")
#include "catalogue/time_limits.h"
#define QM_BENCH_HAS_TIME_LIMITS 1
#endif

namespace {

namespace fs = std::filesystem;
namespace catalogue = quarrymint::catalogue;

constexpr int kRecords = 65535;
constexpr char kSql[] = "select n, price, seen, c3, c4, c5, c6, c7, c8, c9 from results order by n";

// The double's database, a catalogue with the one task, and a folder for the result files.
class Setup {
 public:
  Setup()
      : folder_(fs::temp_directory_path() / ("qm_time_limit_bench_" + std::to_string(getpid()))) {
    fs::create_directories(folder_ / "results");
    // The key file's folder must be private to its owner.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    if (std::getenv("QM_OCI_LIBRARY") == nullptr) ::setenv("QM_OCI_LIBRARY", QM_OCI_DOUBLE, 1);
    const std::string database = (folder_ / "double.sqlite").string();
    ::setenv("QM_OCI_DOUBLE_DB", database.c_str(), 1);
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    std::string sql =
        "create table oci_tns(name text); insert into oci_tns values ('ORCL');"
        "create table oci_users(tns text, username text, password text);"
        "insert into oci_users values ('ORCL', 'SCOTT', 'tiger');"
        "create table results(n integer, price real, seen date";
    for (int c = 3; c <= 9; ++c) sql += ", c" + std::to_string(c) + " varchar(20)";
    sql += "); with recursive k(i) as (select 1 union all select i + 1 from k where i < " +
           std::to_string(kRecords) +
           ") insert into results select i, i * 0.25, date('2026-01-01', '+' || (i % 365) || "
           "' days') || ' 08:30:00'";
    for (int c = 3; c <= 9; ++c) {
      sql += ", substr('r' || i || 'c" + std::to_string(c) + "-abcdefghijklmn', 1, 10 + (i + " +
             std::to_string(c) + ") % 5)";
    }
    sql += " from k;";
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::fprintf(stderr, "setup failed: %s\n", message);
      std::exit(1);
    }
    sqlite3_close(db);
    catalogue::CreateCatalogueFileIfMissing(catalogue_);
    catalogue_.loadSQL({kSql, "Bench", "1", "0", "23", "scott", "tiger", "ORCL"});
  }
  ~Setup() { fs::remove_all(folder_); }

  std::string Path() const { return (folder_ / "sqlchecks.dbf").string(); }
  fs::path results() const { return folder_ / "results"; }
  quarrymint::catalogue::Catalogue& catalogue() { return catalogue_; }

 private:
  fs::path folder_;
  quarrymint::catalogue::KeyFileProtection protection_{(folder_ / "key").string()};
  quarrymint::catalogue::Catalogue catalogue_{Path(), protection_};
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Arg 0: no limit; arg 1: a limit of ten minutes.
void BM_RunTask(benchmark::State& state) {
  Setup& setup = TheSetup();
#ifdef QM_BENCH_HAS_TIME_LIMITS
  catalogue::TimeLimits(setup.Path())
      .Set(1, state.range(0) == 1 ? std::optional(std::chrono::seconds(600)) : std::nullopt);
#else
  if (state.range(0) == 1) {
    state.SkipWithError("this tree has no time limits");
    return;
  }
#endif
  const quarrymint::runner::ResultFolder folder(setup.results().string());
  quarrymint::bench::QuietView view;
  quarrymint::runner::TaskRunner runner(setup.catalogue(), view, folder,
                                        quarrymint::base::DefaultClock(),
                                        quarrymint::journal::kFromRun);
  for (auto _ : state) {
    const auto result = runner.RunTask(1);
    state.PauseTiming();
    if (!result || result->records != kRecords) state.SkipWithError("the run failed");
    // Result files are named to the second: the next run's may have the same name.
    if (result) fs::remove(result->file_name);
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RunTask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
