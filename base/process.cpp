#include "base/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quarrymint::base {

bool ProcessExists(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  // EPERM: it runs under another user; only ESRCH says it is gone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int64_t ProcessStart(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return -1;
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

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

bool ProcessRuns(int64_t pid, int64_t since_unix) {
  if (!ProcessExists(pid)) return false;
  const int64_t start = ProcessStart(pid);
  // Boot time and ticks are whole seconds apart from the caller's clock; allow for the rounding.
  return start < 0 || start <= since_unix + 2;
}

}  // namespace quarrymint::base
