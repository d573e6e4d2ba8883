#ifndef QUARRYMINT_BASE_DATE_TIME_H_
#define QUARRYMINT_BASE_DATE_TIME_H_

#include <string>
#include <string_view>

#include "base/clock.h"

namespace quarrymint::base {

// The stamp in result-file names and log lines: 2026-Dec-14-174512.
inline constexpr std::string_view kFileStampFormat = "yyyy-mmm-dd-hhnnss";
// The stamp of a task's last run: 14-Dec-2026-174512.
inline constexpr std::string_view kLastRunFormat = "dd-mmm-yyyy-hhnnss";

// Formats `moment` in the local time zone. Tokens: "yyyy" four-digit year, "mmm" the month's short
// name in the current LC_TIME locale (what strftime's %b gives: Jan to Dec in the C locale), "dd"
// day, "hh" hour 00 to 23, "nn" minutes, "ss" seconds, each number two digits wide. Any other
// character is copied as it stands. The moment is cut to the whole second below it.
std::string FormatLocalDateTime(std::string_view format, TimePoint moment);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_DATE_TIME_H_
