// batch: every due task, as "Batch Run" runs them, going on after a task that fails; --every
// repeats it.
#include <string>

#include "app/change_watch.h"
#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/clock.h"
#include "journal/journal.h"
#include "runner/run_lock.h"
#include "runner/run_watch.h"

namespace quarrymint::app::commands {
namespace {

// The longest interval the window's timer takes, in minutes.
constexpr int kMaxEveryMinutes = 35791;

// The minutes of --every; 0 without it.
int EveryMinutes(const Invocation& invocation) {
  if (!invocation.Has("every")) return 0;
  const int minutes = WholeNumber("every", invocation.Value("every"));
  if (minutes < 1 || minutes > kMaxEveryMinutes) {
    throw UsageError("--every: the minutes must be from 1 to " + std::to_string(kMaxEveryMinutes));
  }
  return minutes;
}

}  // namespace

void CheckBatch(const Invocation& invocation) {
  EveryMinutes(invocation);
  DefaultLimitOption(invocation);
}

int Batch(const Invocation& invocation) {
  const int every_minutes = EveryMinutes(invocation);
  SetTimestamps(invocation.Has("timestamps"));
  auto catalogue = OpenExisting(invocation);
  const auto folder = ResultFolderFor(invocation);
  ProtectRuns();
  ConsoleView view(invocation, /*repeating=*/every_minutes > 0, /*batch=*/true);
  runner::TaskRunner runner(*catalogue, view, *folder, base::DefaultClock(), journal::kFromBatch);
  runner.set_default_time_limit(runner::DefaultTimeLimit(DefaultLimitOption(invocation)));
  const auto changes = NewChangeWatch(invocation.catalogue, PrintError);
  runner.set_record_observer(changes.get());
  for (bool first = true;; first = false) {
    try {
      runner.RunBatch();
    } catch (const runner::RunLockedError& e) {
      // A repeating batch that finds a run of another process under way leaves this turn to it.
      if (first || every_minutes == 0) throw;
      PrintError(e.what());
    }
    if (every_minutes == 0) break;
    if (view.StopRequested() || WaitForStopSignal(Second() * 60 * every_minutes)) {
      Say(">>> Stop");
      break;
    }
  }
  // Every due task had its turn; a failed one is reported by the status as well.
  return view.AnyTaskFailed() ? kExitFailed : kExitDone;
}

}  // namespace quarrymint::app::commands
