// One whole run in one process, for wall time and peak memory (/usr/bin/time -f '%e %M'):
//   save_once_bench xls R C FILE      builds the R x C text workload and saves it as FILE
//   save_once_bench plain BYTES FILE  writes BYTES bytes to FILE in one piece, the floor a save
//                                     of the same size is compared with
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sheet/format_registry.h"
#include "sheet/workbook.h"

namespace {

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

void SaveWorkload(uint32_t records, uint32_t columns, const std::string& path) {
  static constexpr char kPad[] = "abcdefghijklmn";
  quarrymint::sheet::TsWorkbook workbook;
  quarrymint::sheet::TsWorksheet* sheet = workbook.NewWorksheet("My Worksheet");
  for (uint32_t c = 0; c < columns; ++c) sheet->PutText(0, c, "COL" + std::to_string(c));
  char buffer[64];
  for (uint32_t r = 0; r < records; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      // ("r<r>c<c>-" + kPad) cut to 10 + (r + c) % 5 characters.
      char* p = buffer;
      *p++ = 'r';
      p = PutDecimal(p, r);
      *p++ = 'c';
      p = PutDecimal(p, c);
      *p++ = '-';
      std::memcpy(p, kPad, sizeof kPad - 1);
      const size_t n = static_cast<size_t>(p - buffer) + sizeof kPad - 1;
      sheet->PutText(r + 1, c, std::string_view(buffer, std::min<size_t>(n, 10 + (r + c) % 5)));
    }
  }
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
  std::fprintf(stderr, "usage: save_once_bench xls R C FILE | plain BYTES FILE\n");
  return 2;
}
