// run ID: one task now, as "Run SQL" runs it.
#include <optional>
#include <string>

#include "app/change_watch.h"
#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/clock.h"
#include "journal/journal.h"
#include "runner/run_watch.h"

namespace quarrymint::app::commands {

// Both calls are made for what they throw; Run reads the same values again.
void CheckRun(const Invocation& invocation) {
  TaskIdArgument(invocation);
  DefaultLimitOption(invocation);
}

int Run(const Invocation& invocation) {
  const int64_t id = TaskIdArgument(invocation);
  auto catalogue = OpenExisting(invocation);
  // Tested before the result folder and the runner are set up, so an unknown id ends the command
  // early.
  if (!catalogue->HasTask(id)) {
    throw FileError("No task " + std::to_string(id) + " in \"" + invocation.catalogue + "\"");
  }
  const auto folder = ResultFolderFor(invocation);
  ProtectRuns();
  ConsoleView view(invocation, /*repeating=*/false);
  runner::TaskRunner runner(*catalogue, view, *folder, base::DefaultClock(), journal::kFromRun);
  // Without --time-limit an empty optional goes in, and DefaultTimeLimit settles what applies.
  runner.set_default_time_limit(runner::DefaultTimeLimit(DefaultLimitOption(invocation)));
  const auto changes = NewChangeWatch(invocation.catalogue, PrintError);
  // The runner is handed a bare pointer while `changes` keeps the ownership, so `changes` has to
  // live until RunTask has returned.
  runner.set_record_observer(changes.get());
  const std::optional<runner::RunResult> result = runner.RunTask(id);
  if (!result) {
    PrintError("Task " + std::to_string(id) + ": not connected");
    return kExitFailed;
  }
  Print(result->file_name);
  return kExitDone;
}

}  // namespace quarrymint::app::commands
