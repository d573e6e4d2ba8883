/*
 * Renders a moment through a token pattern: the moment is turned into local calendar fields once,
 * then one pass from the left replaces tokens with them.
 */
#include "base/date_time.h"

#include <cstdio>
#include <ctime>

namespace quarrymint::base {
namespace {

void AppendNumber(std::string& out, int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}

}  // namespace

std::string FormatLocalDateTime(std::string_view format, TimePoint moment) {
  // Flooring first takes half a second before 1970 to -1, where truncation would give 0.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  std::tm local{};
  localtime_r(&seconds, &local);

  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("yyyy")) {
      AppendNumber(out, local.tm_year + 1900, 4);
      i += 4;
    } else if (rest.starts_with("mmm")) {
      char month[64];
      // strftime gives 0 when the name does not fit, and then nothing is appended.
      const size_t n = std::strftime(month, sizeof month, "%b", &local);
      out.append(month, n);
      i += 3;
    } else if (rest.starts_with("dd")) {
      AppendNumber(out, local.tm_mday, 2);
      i += 2;
    } else if (rest.starts_with("hh")) {
      AppendNumber(out, local.tm_hour, 2);
      i += 2;
    } else if (rest.starts_with("nn")) {
      AppendNumber(out, local.tm_min, 2);
      i += 2;
    } else if (rest.starts_with("ss")) {
      AppendNumber(out, local.tm_sec, 2);
      i += 2;
    } else {
      // Leftovers of a token are copied too: "mmmm" gives the month's name and then "m".
      out += format[i];
      ++i;
    }
  }
  return out;
}

}  // namespace quarrymint::base
