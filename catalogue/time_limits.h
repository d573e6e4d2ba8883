#ifndef QUARRYMINT_CATALOGUE_TIME_LIMITS_H_
#define QUARRYMINT_CATALOGUE_TIME_LIMITS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/database.h"

namespace quarrymint::catalogue {

// The environment variable whose value, a limit in the form ParseTimeLimit reads, is the limit of
// the tasks that have none of their own unless a run or batch is given one.
inline constexpr char kTimeLimitVariable[] = "QUARRYMINT_TIME_LIMIT";
// The longest limit taken: one week.
inline constexpr std::chrono::seconds kLongestTimeLimit{7 * 24 * 60 * 60};

// A limit as written by a person: whole minutes and seconds, "90s", "15m", "1m30s", or a bare
// number of seconds. Nothing for a text that is none of these, or for a limit of zero or longer
// than kLongestTimeLimit.
std::optional<std::chrono::seconds> ParseTimeLimit(std::string_view text);
// `limit` as ParseTimeLimit reads it back, shortest form: "45s", "15m", "1m30s".
std::string TimeLimitText(std::chrono::seconds limit);

// The time limit of each task that has one, kept in the table TASKLIMITS(ID, SECONDS) of the
// catalogue file beside SQLTASKS, whose columns and statements it leaves as they are. A file
// without the table reads as one where no task has a limit; the table is made at the first Set.
// Opens its own SQLite connection to the file at the first call; every call raises
// CatalogueError with SQLite's words. Not copyable.
class TimeLimits {
 public:
  explicit TimeLimits(std::string catalogue_path, int busy_timeout_ms = kBusyTimeoutMs);
  TimeLimits(const TimeLimits&) = delete;
  TimeLimits& operator=(const TimeLimits&) = delete;
  ~TimeLimits();

  // The limit of task `id`; nothing when it has none.
  std::optional<std::chrono::seconds> Get(int64_t id);
  // Every task's limit, by task id.
  std::map<int64_t, std::chrono::seconds> All();
  // Gives task `id` the limit `limit`, or takes its limit away when `limit` is empty.
  void Set(int64_t id, std::optional<std::chrono::seconds> limit);
  // Takes away the limits of tasks no longer in SQLTASKS, so that an id given again to a new task
  // does not inherit one.
  void ForgetRemovedTasks();

 private:
  // Opens the file; returns whether TASKLIMITS exists.
  bool HasTable();

  Connection connection_;
};

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_TIME_LIMITS_H_
