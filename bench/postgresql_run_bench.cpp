// A run from the opening of the query to the saved result file against a local PostgreSQL server
// that the program starts itself (Debian's postgresql, as the engine tests start it): 65,535
// records of 10 columns, the workload of oracle_run_bench (an integer, a fractional number, a
// timestamp and seven texts of 10-14 characters), fetched through libpq as COPY's output (argument
// 0) or in single-row mode (argument 1), put into a workbook and saved as an Excel 97 file. As
// root the server runs as an unprivileged user.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bench/quiet_view.h"
#include "benchmark/benchmark.h"
#include "engines/connection.h"
#include "engines/postgresql/postgresql_connection.h"
#include "runner/check_run.h"
#include "tests/engines/servers.h"

namespace {

namespace fs = std::filesystem;
using quarrymint::engines::testing::kServerPassword;
using quarrymint::engines::testing::kServerUser;
using quarrymint::engines::testing::PostgresqlServer;

constexpr int kRecords = 65535;
constexpr char kSql[] = "select n, price, seen, c3, c4, c5, c6, c7, c8, c9 from results order by n";

// The server with its table and a folder for the result files, made once per process.
class Setup {
 public:
  Setup() : folder_(fs::temp_directory_path() / ("qm_pg_run_bench_" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    std::string sql = "create table results(n integer, price double precision, seen timestamp(0)";
    for (int c = 3; c <= 9; ++c) sql += ", c" + std::to_string(c) + " varchar(20)";
    sql +=
        "); insert into results select i, i * 0.25, timestamp '2026-01-01 08:30:00' + (i % 365) "
        "* interval '1 day'";
    for (int c = 3; c <= 9; ++c) {
      sql += ", substr('r' || i || 'c" + std::to_string(c) + "-abcdefghijklmn', 1, 10 + (i + " +
             std::to_string(c) + ") % 5)";
    }
    sql += " from generate_series(1, " + std::to_string(kRecords) + ") i; analyze results";
    server_.Exec(sql);
  }
  ~Setup() { fs::remove_all(folder_); }

  const fs::path& folder() const { return folder_; }
  // A session whose queries fetch by route `route` (0: COPY where it takes the statement, 1: row
  // by row).
  std::unique_ptr<quarrymint::engines::Connection> Connect(int64_t route) {
    auto connection = std::make_unique<quarrymint::engines::postgresql::PostgresqlConnection>();
    connection->set_fetch_route(route == 0
                                    ? quarrymint::engines::postgresql::FetchRoute::kCopyWherePossible
                                    : quarrymint::engines::postgresql::FetchRoute::kRowByRow);
    connection->LogOn({kServerUser, kServerPassword}, server_.Uri());
    return connection;
  }

 private:
  PostgresqlServer server_;
  fs::path folder_;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_RunToSavedFile(benchmark::State& state) {
  Setup& setup = TheSetup();
  const auto connection = setup.Connect(state.range(0));
  const quarrymint::runner::ResultFolder folder(setup.folder().string());
  quarrymint::base::ManualClock clock(std::chrono::system_clock::now());
  quarrymint::bench::QuietView log;
  std::unique_ptr<quarrymint::engines::Query> query;
  for (auto _ : state) {
    const quarrymint::runner::RunResult result =
        quarrymint::runner::runSQL(*connection, query, kSql, "1", "Bench", log, folder, clock);
    state.PauseTiming();
    if (result.records != kRecords) state.SkipWithError("wrong number of records");
    fs::remove(result.file_name);
    clock.Advance(std::chrono::seconds(1));
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
// CPU: every thread of this process (the fetch thread too), not the server's.
BENCHMARK(BM_RunToSavedFile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The query and the walk over every field's text, without the workbook.
void BM_FetchOnly(benchmark::State& state) {
  const auto connection = TheSetup().Connect(state.range(0));
  for (auto _ : state) {
    const auto query = connection->OpenQuery(kSql);
    std::vector<std::string> fields;
    size_t bytes = 0;
    while (query->NextRow(fields)) {
      for (const std::string& field : fields) bytes += field.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FetchOnly)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
