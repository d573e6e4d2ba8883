#include "journal/detail/process.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/process.h"

namespace quarrymint::journal::detail {
namespace {

// When process `pid` started, in seconds since the epoch; -1 when /proc does not tell.
int64_t ProcessStart(int64_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The command name, field 2, is in parentheses and may hold blanks and parentheses itself:
  // the fields after it start behind the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Fields 3 to 21, then 22: the start in clock ticks after boot.
  for (int i = 3; i <= 21; ++i) {
    if (!(fields >> field)) return -1;
  }
  long long ticks = 0;
  if (!(fields >> ticks)) return -1;
  std::ifstream kernel("/proc/stat");
  std::string line;
  long long boot = -1;
  while (std::getline(kernel, line)) {
    if (line.rfind("btime ", 0) == 0) boot = std::stoll(line.substr(6));
  }
  const long hertz = ::sysconf(_SC_CLK_TCK);
  if (boot < 0 || hertz <= 0) return -1;
  return boot + ticks / hertz;
}

}  // namespace

bool ProcessRuns(int64_t pid, int64_t started_unix) {
  if (!base::ProcessExists(pid)) return false;
  const int64_t start = ProcessStart(pid);
  // Boot time and ticks are whole seconds apart from the run's clock; allow for the rounding.
  return start < 0 || start <= started_unix + 2;
}

}  // namespace quarrymint::journal::detail
