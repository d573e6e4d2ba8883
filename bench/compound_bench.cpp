// The compound file writer against a plain sequential write of the same bytes to a file in the
// same folder. Both go through base::FileStream; the files are rewritten in place each iteration
// and removed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "compound/ole_storage.h"

namespace {

namespace fs = std::filesystem;
using quarrymint::base::FileStream;
using quarrymint::base::MemoryStream;

// The process id keeps benchmark processes that run at the same time apart. Both benchmarks use
// this folder and remove it whole when done, so each has to create it again.
fs::path BenchFolder() {
  fs::path dir =
      fs::temp_directory_path() / ("quarrymint_compound_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// The fixed seed gives the same bytes in each run, so timings compare like with like.
void FillSource(MemoryStream& source, int64_t size) {
  std::vector<uint8_t> data(static_cast<size_t>(size));
  uint32_t x = 12345;
  for (uint8_t& byte : data) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the byte is taken from higher
    // up.
    byte = static_cast<uint8_t>(x >> 16);
  }
  source.Write(data.data(), size);
  source.SetPosition(0);
}

void BM_WriteCompoundFile(benchmark::State& state) {
  const int64_t size = state.range(0);
  MemoryStream source;
  FillSource(source, size);
  const fs::path dir = BenchFolder();
  const std::string path = (dir / "container.xls").string();
  quarrymint::compound::TOLEStorage storage;
  // The storage object is made once, before the timed loop, so its construction is not measured.
  for (auto _ : state) storage.WriteCompoundFile(path, true, source, "Workbook");
  // Counts the source bytes alone; whatever the container adds around them lowers the rate.
  state.SetBytesProcessed(state.iterations() * size);
  fs::remove_all(dir);
}

void BM_PlainSequentialWrite(benchmark::State& state) {
  const int64_t size = state.range(0);
  MemoryStream source;
  FillSource(source, size);
  const fs::path dir = BenchFolder();
  const std::string path = (dir / "plain.bin").string();
  for (auto _ : state) {
    FileStream file(path, FileStream::Mode::kCreate);
    // The count of 0 makes CopyFrom rewind the source, which the previous iteration left at its
    // end.
    quarrymint::base::CopyFrom(file, source, 0);
    file.Close();
  }
  state.SetBytesProcessed(state.iterations() * size);
  fs::remove_all(dir);
}

BENCHMARK(BM_WriteCompoundFile)
    ->Arg(4 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
// The sizes must match those above for the two results to be compared pair by pair.
BENCHMARK(BM_PlainSequentialWrite)
    ->Arg(4 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
