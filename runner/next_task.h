#ifndef QUARRYMINT_RUNNER_NEXT_TASK_H_
#define QUARRYMINT_RUNNER_NEXT_TASK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace quarrymint::runner {

// The id of the task due to run now, or 0 when none is due. `rerun_hours` and
// `suggestion_minutes` are the texts of the "Avoid ReRun [h]" and "Suggested Int [min]" fields.
//
// A task is due when, at SQLite's local time now (N seconds, hour H):
//   - its `enabled` is exactly "Yes";
//   - N minus its last run (LASTRUNUNIX, as a number) exceeds the re-run interval in seconds;
//   - N minus its last suggestion (suggested, as a number) exceeds the suggestion interval;
//   - its hours FROMHOUR and TOHOUR are whole numbers from 0 to 23, and it lies in its window with
//     room for its ETATORUN hours: for a window within one day (FROMHOUR <= TOHOUR)
//     H > FROMHOUR and H + ETATORUN < TOHOUR; for a window that passes midnight
//     H > FROMHOUR and H + ETATORUN < TOHOUR + 24, or H + ETATORUN < TOHOUR.
// Among the due tasks the one with the oldest last run wins; ties go to the lowest id.
//
// An empty catalogue gives 0 without reading the fields. A field that is not a whole number raises
// base::ConvertError; a failing statement raises catalogue::CatalogueError.
int64_t GetNextSQLID(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                     std::string_view suggestion_minutes);

// Every task due now, in the order GetNextSQLID ranks them (its choice first), by the same
// conditions and with the same errors: the candidates of a batch that passes over the tasks other
// runs have claimed.
std::vector<int64_t> DueTaskIds(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                                std::string_view suggestion_minutes);

// One task with whether it is due now and, when not, every reason, in this order:
//   "hours are not whole numbers from 0 to 23" (and then no window reason),
//   "disabled",
//   "outside its window" (the hour fails the window even without ETATORUN: within one day
//     H > FROMHOUR and H < TOHOUR, across midnight H > FROMHOUR or H < TOHOUR),
//   "its ETA does not fit before the window closes" (the window alone holds, the window with
//     room for ETATORUN does not),
//   "ran less than N hours ago", "put forward less than N minutes ago" (N as the fields give it).
struct TaskStatus {
  int64_t id = 0;
  std::string name, from_hour, to_hour, eta, last_run, enabled;  // stored texts (NULL -> "")
  bool due = false;
  std::vector<std::string> reasons;  // empty exactly when due
};

// Every task, ordered by id, judged at one moment by the very conditions GetNextSQLID applies:
// the task GetNextSQLID picks at that moment is one of those listed as due. Same fields, field
// errors and catalogue errors as GetNextSQLID; an empty catalogue gives an empty list without
// reading the fields.
std::vector<TaskStatus> ListTasks(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                                  std::string_view suggestion_minutes);

// Why task `id` can never be due, whatever the hour, in the words of ListTasks: its hours, its
// enabled flag, and, with valid hours, "outside its window" when the window holds at no hour (as
// from 5 to 5) or the ETA reason when the window never has room for the ETA. Empty when the task
// is due at some hour of the day (the last run and the suggestion aside) or has no row. Raises
// catalogue::CatalogueError when the statement fails.
std::vector<std::string> NeverDueReasons(catalogue::Catalogue& catalogue, int64_t id);

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_NEXT_TASK_H_
