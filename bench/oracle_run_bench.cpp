// A run from the opening of the query to the saved result file, through the Oracle client double
// of the tests: 65,535 records of 10 columns (a NUMBER, a fractional NUMBER, a DATE and seven
// VARCHAR2 texts of 10-14 characters), fetched and written into an Excel 97 file as they arrive.
//
// The client library is the one QM_OCI_LIBRARY names; when it is not set, the client double that
// this build tree makes is used. Reports records per second and the fetch calls one run makes.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "bench/quiet_view.h"
#include "benchmark/benchmark.h"
#include "engines/oracle/oracle_connection.h"
#include "engines/oracle/oracle_query.h"
#include "runner/check_run.h"

// The end-of-result test is called EOF; the C library's macro of that name would replace it here.
#undef EOF

namespace {

namespace fs = std::filesystem;
using quarrymint::engines::oracle::OracleConnection;
using quarrymint::engines::oracle::OracleQuery;

constexpr int kRecords = 65535;
constexpr char kSql[] = "select n, price, seen, c3, c4, c5, c6, c7, c8, c9 from results order by n";

using Folder = quarrymint::runner::ResultFolder;

// The double's database and environment, made once per process.
class Setup {
 public:
  Setup()
      : folder_(fs::temp_directory_path() / ("qm_oracle_run_bench_" + std::to_string(getpid()))) {
    fs::create_directories(folder_);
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
  }
  ~Setup() { fs::remove_all(folder_); }

  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Logs `connection` on to the double's database as the tests' user.
void LogOn(OracleConnection& connection) {
  connection.set_user("scott");
  connection.set_password("tiger");
  connection.set_database("ORCL");
  connection.Connect();
}

void BM_RunToSavedFile(benchmark::State& state) {
  Setup& setup = TheSetup();
  OracleConnection connection;
  LogOn(connection);
  const Folder folder(setup.folder().string());
  quarrymint::base::ManualClock clock(std::chrono::system_clock::now());
  quarrymint::bench::QuietView log;
  std::unique_ptr<quarrymint::engines::Query> query;
  int64_t fetch_calls = 0;
  for (auto _ : state) {
    const quarrymint::runner::RunResult result =
        quarrymint::runner::runSQL(connection, query, kSql, "1", "Bench", log, folder, clock);
    fetch_calls = result.fetch_calls;
    state.PauseTiming();
    fs::remove(result.file_name);
    clock.Advance(std::chrono::seconds(1));
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fetch_calls"] = static_cast<double>(fetch_calls);
}
BENCHMARK(BM_RunToSavedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fetch alone: Open and the walk over every field's text, without the workbook.
void BM_FetchOnly(benchmark::State& state) {
  TheSetup();
  OracleConnection connection;
  LogOn(connection);
  int64_t fetch_calls = 0;
  for (auto _ : state) {
    OracleQuery query(connection);
    query.set_sql(kSql);
    query.Open();
    size_t bytes = 0;
    for (query.First(); !query.EOF(); query.Next()) {
      for (int c = 0; c < query.FieldCount(); ++c) bytes += query.FieldText(c).size();
    }
    benchmark::DoNotOptimize(bytes);
    fetch_calls = query.FetchCalls();
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fetch_calls"] = static_cast<double>(fetch_calls);
}
BENCHMARK(BM_FetchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open alone: the double runs the whole statement in SQLite when it executes, so this is the part
// of the figures above that is the stand-in server's, not the client layer's.
void BM_OpenOnly(benchmark::State& state) {
  TheSetup();
  OracleConnection connection;
  LogOn(connection);
  for (auto _ : state) {
    OracleQuery query(connection);
    query.set_sql(kSql);
    query.Open();
    benchmark::DoNotOptimize(query.EOF());
  }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
