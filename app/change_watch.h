#ifndef QUARRYMINT_APP_CHANGE_WATCH_H_
#define QUARRYMINT_APP_CHANGE_WATCH_H_

#include <memory>
#include <string>

#include "runner/change_tracker.h"

namespace quarrymint::app {

// The change tracker of a catalogue's runs: it tracks the tasks that a notification rule watches
// (delivery::Store::TaskWatched, read at the start of each run) and tells its problems to `warn`.
// Attach it with TaskRunner::set_record_observer; it must outlive the runner's runs.
std::unique_ptr<runner::ChangeTracker> NewChangeWatch(const std::string& catalogue_path,
                                                      runner::ChangeTracker::Warn warn);

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_CHANGE_WATCH_H_
