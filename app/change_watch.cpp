/*
 * Builds a change tracker whose callback asks the delivery store, for a task id, whether to track
 * nothing, the prints, or the prints and the added records.
 */
#include "app/change_watch.h"

#include "app/commands/command.h"
#include "delivery/store.h"

namespace quarrymint::app {

std::unique_ptr<runner::ChangeTracker> NewChangeWatch(const std::string& catalogue_path,
                                                      runner::ChangeTracker::Warn warn) {
  // The path is captured by copy, since the tracker keeps the callback after this call.
  auto wanted = [catalogue_path](int64_t task_id) {
    using Tracking = runner::ChangeTracker::Tracking;
    delivery::Store store(catalogue_path, commands::UserProtection());
    const delivery::Store::TaskWatch watch = store.TaskWatched(task_id);
    if (!watch.prints) return Tracking::kNone;
    return watch.added_records ? Tracking::kPrintsAndAddedRecords : Tracking::kPrints;
  };
  return std::make_unique<runner::ChangeTracker>(catalogue_path, std::move(wanted),
                                                 std::move(warn));
}

}  // namespace quarrymint::app
