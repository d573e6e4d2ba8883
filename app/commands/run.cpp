// run ID: one task now, as "Run SQL" runs it.
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "journal/journal.h"

namespace quarrymint::app::commands {

void CheckRun(const Invocation& invocation) {
  TaskIdArgument(invocation);
  DefaultLimitOption(invocation);
  FormatOption(invocation);
}

int Run(const Invocation& invocation) {
  const int64_t id = TaskIdArgument(invocation);
  auto catalogue = OpenExisting(invocation);
  if (!catalogue->HasTask(id)) {
    throw FileError("No task " + std::to_string(id) + " in \"" + invocation.catalogue + "\"");
  }
  const auto folder = ResultFolderFor(invocation);
  ProtectRuns();
  ConsoleView view;
  ConsoleRunner console(invocation, *catalogue, *folder, view, journal::kFromRun,
                        /*repeating=*/false);
  const std::optional<runner::RunResult> result = console.runner().RunTask(id);
  if (!result) {
    PrintError("Task " + std::to_string(id) + ": not connected");
    return kExitFailed;
  }
  Print(result->file_name);
  return kExitDone;
}

}  // namespace quarrymint::app::commands
