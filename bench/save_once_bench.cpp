// One whole run in one process, for wall time and peak memory (/usr/bin/time -f '%e %M'):
//   save_once_bench xls R C FILE      builds the R x C text workload and saves it as FILE
//   save_once_bench plain BYTES FILE  writes BYTES bytes to FILE in one piece (held whole in
//                                     memory)
//   save_once_bench floor BYTES FILE  writes BYTES bytes to FILE from a 64 KiB buffer, then
//                                     fsync: the floor that a run's save (which is made durable
//                                     before it is named) is compared with
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"

namespace {

void SaveWorkload(uint32_t records, uint32_t columns, const std::string& path) {
  quarrymint::sheet::TsWorkbook workbook;
  quarrymint::bench::FillWorkload(workbook, records, columns);
  workbook.SaveToFile(path, quarrymint::sheet::fmtExcel97, true);
}

int PlainWrite(size_t bytes, const std::string& path) {
  std::vector<unsigned char> data(bytes, 0x5A);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = write(fd, data.data() + done, bytes - done);
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 ? 0 : 1;
}

// The floor of a durable save: the same number of bytes from a small buffer, then fsync, so that
// neither the memory of the whole file nor an unflushed page cache flatters it.
int FloorWrite(size_t bytes, const std::string& path) {
  std::vector<unsigned char> chunk(size_t{64} << 10, 0x5A);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), bytes - done));
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return 1;
  return close(fd) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "xls") == 0) {
    try {
      SaveWorkload(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), argv[4]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "plain") == 0) {
    return PlainWrite(std::strtoull(argv[2], nullptr, 10), argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "floor") == 0) {
    return FloorWrite(std::strtoull(argv[2], nullptr, 10), argv[3]);
  }
  std::fprintf(stderr,
               "usage: save_once_bench xls R C FILE | plain BYTES FILE | floor BYTES FILE\n");
  return 2;
}
