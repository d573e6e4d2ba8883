// The .xlsx and .csv result writers on the run's workload, typed: R records of C columns, column c
// an integer (r * C + c) when c % 3 == 0, a date-time ("2026-03-04 05:06:07" plus r seconds) when
// c % 3 == 2, else the text workload cell (bench/workload.h). The same cells as
// bench/result_peers.py writes with XlsxWriter and openpyxl.
//
// Google Benchmark (65,535 x 10): each writer alone (the records made before the clock starts)
// into a file in the working folder, and one plain write() of the .csv's bytes to compare the
// .csv writer with.
//
// One run per process, for wall time and peak memory (/usr/bin/time -f '%e %M'):
//   result_formats_bench once xlsx|csv|xls R C FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "bench/workload.h"
#include "benchmark/benchmark.h"
#include "sheet/result_writer.h"

namespace {

using quarrymint::base::ValueKind;
namespace sheet = quarrymint::sheet;

std::string Folder(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string DateTimeText(uint32_t r) {
  // 2026-03-04 05:06:07 plus r seconds, in UTC.
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 4;
  start.tm_hour = 5;
  start.tm_min = 6;
  start.tm_sec = 7;
  const std::time_t moment = timegm(&start) + r;
  std::tm parts{};
  gmtime_r(&moment, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The typed workload's header.
sheet::ResultColumns WorkloadColumns(uint32_t columns) {
  sheet::ResultColumns header;
  for (uint32_t c = 0; c < columns; ++c) {
    header.names.push_back("COL" + std::to_string(c));
    header.kinds.push_back(c % 3 == 0   ? ValueKind::kInteger
                           : c % 3 == 2 ? ValueKind::kDateTime
                                        : ValueKind::kText);
  }
  return header;
}

// Record r of the typed workload into `fields`.
void WorkloadRecord(uint32_t r, uint32_t columns, std::vector<std::string>& fields) {
  fields.resize(columns);
  const std::string when = DateTimeText(r);
  for (uint32_t c = 0; c < columns; ++c) {
    if (c % 3 == 0) {
      fields[c] = std::to_string(static_cast<uint64_t>(r) * columns + c);
    } else if (c % 3 == 2) {
      fields[c] = when;
    } else {
      quarrymint::bench::WorkloadCell(r, c, fields[c]);
    }
  }
}

// Writes `records` as `format` into `file` (the records given, or the typed workload's `count`
// made one by one when `records` is empty); returns the file's size.
int64_t WriteRecords(const std::string& format,
                     const std::vector<std::vector<std::string>>& records, uint32_t count,
                     uint32_t columns, const std::string& file) {
  const std::string folder = Folder(file);
  sheet::ResultWriterContext context;
  context.folder = folder;
  context.temporary_files = [folder]() -> std::unique_ptr<quarrymint::base::Stream> {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("no anonymous file in " + folder);
    return std::make_unique<quarrymint::base::FileStream>(fd, folder + "/(temporary file)");
  };
  const sheet::ResultFormat* chosen = sheet::FindResultFormat(format);
  if (chosen == nullptr) throw std::runtime_error(sheet::UnknownResultFormatMessage(format));
  const std::unique_ptr<sheet::ResultWriter> writer = chosen->new_writer(context);
  writer->Begin(WorkloadColumns(columns));
  if (records.empty()) {
    std::vector<std::string> fields;
    for (uint32_t r = 0; r < count; ++r) {
      WorkloadRecord(r, columns, fields);
      writer->AddRecord(fields);
    }
  } else {
    for (const auto& record : records) writer->AddRecord(record);
  }
  quarrymint::base::FileStream target(file, quarrymint::base::FileStream::Mode::kCreate);
  writer->SaveToStream(target);
  const int64_t size = target.Size();
  target.Close();
  return size;
}

void PlainWrite(const std::vector<char>& bytes, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The records made before the clock starts, so that only the writer is timed.
const std::vector<std::vector<std::string>>& Records(uint32_t count, uint32_t columns) {
  static std::vector<std::vector<std::string>> records;
  if (records.size() != count || records.front().size() != columns) {
    records.assign(count, {});
    for (uint32_t r = 0; r < count; ++r) WorkloadRecord(r, columns, records[r]);
  }
  return records;
}

void BM_Xlsx(benchmark::State& state) {
  const auto columns = static_cast<uint32_t>(state.range(1));
  const auto& records = Records(static_cast<uint32_t>(state.range(0)), columns);
  for (auto _ : state) WriteRecords("xlsx", records, 0, columns, "./bench_result.xlsx");
  ::unlink("./bench_result.xlsx");
}
BENCHMARK(BM_Xlsx)->Args({65535, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Csv(benchmark::State& state) {
  const auto columns = static_cast<uint32_t>(state.range(1));
  const auto& records = Records(static_cast<uint32_t>(state.range(0)), columns);
  int64_t bytes = 0;
  for (auto _ : state) bytes = WriteRecords("csv", records, 0, columns, "./bench_result.csv");
  state.counters["bytes"] = static_cast<double>(bytes);
  ::unlink("./bench_result.csv");
}
BENCHMARK(BM_Csv)->Args({65535, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the .csv writer: its file's bytes written to a new file in one write().
void BM_PlainWriteOfTheCsvBytes(benchmark::State& state) {
  const auto columns = static_cast<uint32_t>(state.range(1));
  WriteRecords("csv", Records(static_cast<uint32_t>(state.range(0)), columns), 0, columns,
               "./bench_plain.csv");
  std::vector<char> bytes;
  {
    FILE* file = std::fopen("./bench_plain.csv", "rb");
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
  }
  for (auto _ : state) PlainWrite(bytes, "./bench_plain.bin");
  ::unlink("./bench_plain.csv");
  ::unlink("./bench_plain.bin");
}
BENCHMARK(BM_PlainWriteOfTheCsvBytes)
    ->Args({65535, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "once") == 0) {
    try {
      WriteRecords(argv[2], {}, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                   static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), argv[5]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
