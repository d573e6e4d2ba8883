// The cost of choosing the due task and of listing every task with its reasons, on catalogues of
// 100, 1,000 and 10,000 tasks. A batch asks for the due task twice per task it runs; `list` reads
// every task once. Half the tasks are due (spread over the ids), the others fail one condition
// each in turn.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchmark/benchmark.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "runner/next_task.h"

namespace {

namespace fs = std::filesystem;
using quarrymint::catalogue::Catalogue;
using quarrymint::catalogue::KeyFileProtection;

// The folder of this process's catalogues, removed at exit.
class Scratch {
 public:
  Scratch()
      : path_(fs::temp_directory_path() /
              ("qm_task_selection_bench_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A catalogue file with `tasks` rows, made once per size and process.
std::string CatalogueWith(int tasks) {
  static const Scratch scratch;
  const fs::path& folder = scratch.path();
  const std::string path = (folder / ("tasks_" + std::to_string(tasks) + ".dbf")).string();
  if (fs::exists(path)) return path;
  KeyFileProtection protection((folder / "unused.key").string());
  {
    Catalogue fresh(path, protection);
    quarrymint::catalogue::CreateCatalogueFileIfMissing(fresh);
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Rows by kind (i % 8): 0-3 due, 4 disabled, 5 outside its window, 6 run an hour ago, 7 with
  // hours that are not numbers. Every window is the whole day, so the hour of the run does not
  // matter.
  const std::string fill =
      "with recursive i(n) as (select 1 union all select n + 1 from i where n < " +
      std::to_string(tasks) +
      ") insert into sqltasks(sqlname, sql, etatorun, fromhour, tohour, lastrun, lastrununix,"
      " suggested, user, pwd, dbname, enabled)"
      " select 'task ' || n, 'select 1 from dual', '0',"
      " case n % 8 when 7 then 'x' else '0' end,"
      " case n % 8 when 5 then '0' else '23' end,"
      " '0', case n % 8 when 6 then strftime('%s','now','localtime') - 3600 else n % 8 end, '0',"
      " 'u', 'p', 'ORCL', case n % 8 when 4 then 'No' else 'Yes' end from i";
  sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

void BM_GetNextSQLID(benchmark::State& state) {
  const std::string path = CatalogueWith(static_cast<int>(state.range(0)));
  KeyFileProtection protection(path + ".key");
  Catalogue catalogue(path, protection);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarrymint::runner::GetNextSQLID(catalogue, "12", "5"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetNextSQLID)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ListTasks(benchmark::State& state) {
  const std::string path = CatalogueWith(static_cast<int>(state.range(0)));
  KeyFileProtection protection(path + ".key");
  Catalogue catalogue(path, protection);
  for (auto _ : state) {
    const auto tasks = quarrymint::runner::ListTasks(catalogue, "12", "5");
    if (tasks.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(tasks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListTasks)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
