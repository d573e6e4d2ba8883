// Building a result workbook and saving it as an Excel 97 file, as a run does: a header row and
// R data rows of C text columns of 10-14 characters each.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "benchmark/benchmark.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"

namespace {

constexpr char kPad[] = "abcdefghijklmn";

// Writes `value` in decimal at `p`; returns the end.
char* PutDecimal(char* p, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Record r, column c: ("r<r>c<c>-" + kPad) cut to 10 + (r + c) % 5 characters.
void WorkloadCell(uint32_t r, uint32_t c, std::string& out) {
  char buffer[64];
  char* p = buffer;
  *p++ = 'r';
  p = PutDecimal(p, r);
  *p++ = 'c';
  p = PutDecimal(p, c);
  *p++ = '-';
  std::memcpy(p, kPad, sizeof kPad - 1);
  const size_t n = static_cast<size_t>(p - buffer) + sizeof kPad - 1;
  out.assign(buffer, std::min<size_t>(n, 10 + (r + c) % 5));
}

void Fill(quarrymint::sheet::TsWorkbook& workbook, uint32_t records, uint32_t columns) {
  quarrymint::sheet::TsWorksheet* sheet = workbook.NewWorksheet("My Worksheet");
  std::string text;
  for (uint32_t c = 0; c < columns; ++c) sheet->PutText(0, c, "COL" + std::to_string(c));
  for (uint32_t r = 0; r < records; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      WorkloadCell(r, c, text);
      sheet->PutText(r + 1, c, text);
    }
  }
}

std::string OutputPath() {
  return "/tmp/qm_workbook_save_bench_" + std::to_string(getpid()) + ".xls";
}

void BM_BuildAndSave(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto columns = static_cast<uint32_t>(state.range(1));
  const std::string path = OutputPath();
  for (auto _ : state) {
    quarrymint::sheet::TsWorkbook workbook;
    Fill(workbook, records, columns);
    workbook.SaveToFile(path, quarrymint::sheet::fmtExcel97, true);
  }
  state.counters["cells"] = static_cast<double>(records + 1) * columns;
  std::remove(path.c_str());
}

void BM_Build(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto columns = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    quarrymint::sheet::TsWorkbook workbook;
    Fill(workbook, records, columns);
    benchmark::DoNotOptimize(workbook.WorksheetAt(0));
  }
}

void BM_SaveOnly(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto columns = static_cast<uint32_t>(state.range(1));
  const std::string path = OutputPath();
  quarrymint::sheet::TsWorkbook workbook;
  Fill(workbook, records, columns);
  for (auto _ : state) workbook.SaveToFile(path, quarrymint::sheet::fmtExcel97, true);
  std::remove(path.c_str());
}

BENCHMARK(BM_BuildAndSave)->Args({65535, 10})->Args({65535, 40})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Args({65535, 10})->Args({65535, 40})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOnly)->Args({65535, 10})->Args({65535, 40})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
