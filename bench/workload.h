#ifndef QUARRYMINT_BENCH_WORKLOAD_H_
#define QUARRYMINT_BENCH_WORKLOAD_H_

// The benchmark workload shared with the peer writers: a header row "COL<c>" and R records of C
// text columns, record r column c being ("r<r>c<c>-" + "abcdefghijklmn") cut to
// 10 + (r + c) % 5 characters, every data cell distinct.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "sheet/workbook.h"

namespace quarrymint::bench {

// Writes `value` in decimal at `p`; returns the end.
inline char* PutDecimal(char* p, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

inline void WorkloadCell(uint32_t r, uint32_t c, std::string& out) {
  static constexpr char kPad[] = "abcdefghijklmn";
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

// Fills a new worksheet "My Worksheet" of `workbook` with the workload, as a run does.
inline void FillWorkload(sheet::TsWorkbook& workbook, uint32_t records, uint32_t columns) {
  sheet::TsWorksheet* sheet = workbook.NewWorksheet("My Worksheet");
  std::string text;
  for (uint32_t c = 0; c < columns; ++c) sheet->PutText(0, c, "COL" + std::to_string(c));
  for (uint32_t r = 0; r < records; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      WorkloadCell(r, c, text);
      sheet->PutText(r + 1, c, text);
    }
  }
}

}  // namespace quarrymint::bench

#endif  // QUARRYMINT_BENCH_WORKLOAD_H_
