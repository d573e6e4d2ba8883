// Fingerprinting a large result and comparing it with the previous run's, as the change tracker
// does while a result streams: per record one fingerprint and one lookup in the table of the
// earlier fingerprints. Records of 10 texts of 10-14 characters, as the
// whole-process run figures use. Items are records, so items_per_second gives records a second;
// the "fingerprint_bytes" counter is what the two sets of fingerprints hold at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal/run_prints.h"

namespace {

using quarrymint::journal::PrintComparer;
using quarrymint::journal::RecordPrint;

// Record `i` of the workload; `shift` makes a different result from record 0 on.
void MakeRecord(int64_t i, int64_t shift, std::vector<std::string>& fields) {
  fields.resize(10);
  for (int c = 0; c < 10; ++c) {
    std::string text =
        "r" + std::to_string(i + shift) + "c" + std::to_string(c) + "-abcdefghijklmn";
    text.resize(static_cast<size_t>(10 + (i + c) % 5));
    fields[static_cast<size_t>(c)] = std::move(text);
  }
}

// state.range(0) records, of which state.range(1) per thousand differ from the earlier run's.
void BM_FingerprintAndCompare(benchmark::State& state) {
  const int64_t records = state.range(0);
  const int64_t changed_per_thousand = state.range(1);
  std::vector<std::string> fields;
  std::vector<uint64_t> earlier;
  earlier.reserve(static_cast<size_t>(records));
  for (int64_t i = 0; i < records; ++i) {
    MakeRecord(i, 0, fields);
    earlier.push_back(RecordPrint(fields));
  }
  int64_t added = 0;
  for (auto _ : state) {
    PrintComparer comparer(earlier);
    std::vector<uint64_t> prints;
    prints.reserve(earlier.size() + earlier.size() / 8 + 16);
    added = 0;
    for (int64_t i = 0; i < records; ++i) {
      MakeRecord(i, i % 1000 < changed_per_thousand ? records : 0, fields);
      const uint64_t print = RecordPrint(fields);
      prints.push_back(print);
      if (comparer.Added(print)) ++added;
    }
    benchmark::DoNotOptimize(comparer.Removed());
    benchmark::DoNotOptimize(prints.data());
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["added"] = static_cast<double>(added);
  // This run's fingerprints and the comparer's table of the earlier ones.
  size_t slots = 16;
  while (slots < static_cast<size_t>(records + records / 2)) slots *= 2;
  state.counters["fingerprint_bytes"] = static_cast<double>(records * 8 + slots * 8);
}
BENCHMARK(BM_FingerprintAndCompare)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 10})
    ->Unit(benchmark::kMillisecond);

// The records alone, made as above: what the loop costs without the tracker, to subtract.
void BM_RecordsOnly(benchmark::State& state) {
  const int64_t records = state.range(0);
  std::vector<std::string> fields;
  for (auto _ : state) {
    for (int64_t i = 0; i < records; ++i) {
      MakeRecord(i, 0, fields);
      benchmark::DoNotOptimize(fields.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_RecordsOnly)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
