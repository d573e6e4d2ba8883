// Building a result workbook and saving it as an Excel 97 file, as a run does: a header row and
// R data rows of C text columns of 10-14 characters each.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/workload.h"
#include "benchmark/benchmark.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"

namespace {

using quarrymint::bench::FillWorkload;

// The process id keeps benchmarks running side by side from writing to the same file.
std::string OutputPath() {
  return "/tmp/qm_workbook_save_bench_" + std::to_string(getpid()) + ".xls";
}

void BM_BuildAndSave(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto columns = static_cast<uint32_t>(state.range(1));
  const std::string path = OutputPath();
  for (auto _ : state) {
    quarrymint::sheet::TsWorkbook workbook;
    FillWorkload(workbook, records, columns);
    // The last argument allows overwriting: from the second iteration on, the file of the one
    // before is still there.
    workbook.SaveToFile(path, quarrymint::sheet::fmtExcel97, true);
  }
  // The extra record is the header row: 65,535 records of 10 columns make 655,360 cells.
  state.counters["cells"] = static_cast<double>(records + 1) * columns;
  std::remove(path.c_str());
}

// The workbook lives inside the loop, so its destruction is timed along with the filling.
void BM_Build(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto columns = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    quarrymint::sheet::TsWorkbook workbook;
    FillWorkload(workbook, records, columns);
    benchmark::DoNotOptimize(workbook.WorksheetAt(0));
  }
}

// Fills the workbook once, outside the timed loop, so each iteration measures just encoding and
// writing the same cells.
void BM_SaveOnly(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto columns = static_cast<uint32_t>(state.range(1));
  const std::string path = OutputPath();
  quarrymint::sheet::TsWorkbook workbook;
  FillWorkload(workbook, records, columns);
  for (auto _ : state) workbook.SaveToFile(path, quarrymint::sheet::fmtExcel97, true);
  std::remove(path.c_str());
}

// With the header, 65,535 records fill rows 0 to 65,535, all that an Excel 97 sheet holds; with
// one more, CheckLimits in the BIFF8 writer would throw.
BENCHMARK(BM_BuildAndSave)->Args({65535, 10})->Args({65535, 40})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Args({65535, 10})->Args({65535, 40})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOnly)->Args({65535, 10})->Args({65535, 40})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
