#ifndef QUARRYMINT_CATALOGUE_TASK_FORMATS_H_
#define QUARRYMINT_CATALOGUE_TASK_FORMATS_H_

#include <cstdint>
#include <map>
#include <string>

#include "catalogue/database.h"

namespace quarrymint::catalogue {

// The result file format of each task that has one of its own ("xls", "xlsx", "csv"), kept in the
// table TASKFORMATS(ID, FORMAT) of the catalogue file beside SQLTASKS, whose columns and
// statements it leaves as they are. A file without the table reads as one where no task has a
// format; the table is made at the first Set. The names are stored as given: the caller checks
// them. Opens its own SQLite connection to the file at the first call; every call raises
// CatalogueError with SQLite's words. Not copyable.
class TaskFormats {
 public:
  explicit TaskFormats(std::string catalogue_path, int busy_timeout_ms = kBusyTimeoutMs);
  TaskFormats(const TaskFormats&) = delete;
  TaskFormats& operator=(const TaskFormats&) = delete;
  ~TaskFormats();

  // The format of task `id`; "" when it has none.
  std::string Get(int64_t id);
  // Every task's format, by task id.
  std::map<int64_t, std::string> All();
  // Gives task `id` the format `format`, or takes its format away when `format` is empty.
  void Set(int64_t id, const std::string& format);
  // Takes away the formats of tasks no longer in SQLTASKS, so that an id given again to a new
  // task does not inherit one.
  void ForgetRemovedTasks();

 private:
  // Opens the file; returns whether TASKFORMATS exists.
  bool HasTable();

  Connection connection_;
};

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_TASK_FORMATS_H_
