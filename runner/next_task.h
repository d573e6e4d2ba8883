#ifndef QUARRYMINT_RUNNER_NEXT_TASK_H_
#define QUARRYMINT_RUNNER_NEXT_TASK_H_

#include <cstdint>
#include <string_view>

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

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_NEXT_TASK_H_
