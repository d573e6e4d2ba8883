// run ID: one task now, as "Run SQL" runs it.
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/clock.h"
#include "base/text.h"
#include "journal/journal.h"

namespace quarrymint::app::commands {
namespace {

// The task ID, the verb's one argument.
int64_t TaskId(const Invocation& invocation) {
  int64_t id = 0;
  try {
    id = base::ParseInteger64(invocation.arguments.at(0));
  } catch (const base::ConvertError& e) {
    throw UsageError(std::string("run: the task ID ") + e.what());
  }
  if (id < 1) throw UsageError("run: the task ID must be 1 or more");
  return id;
}

}  // namespace

void CheckRun(const Invocation& invocation) { TaskId(invocation); }

int Run(const Invocation& invocation) {
  const int64_t id = TaskId(invocation);
  auto catalogue = OpenExisting(invocation);
  if (!catalogue->HasTask(id)) {
    throw FileError("No task " + std::to_string(id) + " in \"" + invocation.catalogue + "\"");
  }
  const auto folder = ResultFolderFor(invocation);
  ProtectRuns();
  ConsoleView view(invocation, /*repeating=*/false);
  runner::TaskRunner runner(*catalogue, view, *folder, base::DefaultClock(), journal::kFromRun);
  const std::optional<runner::RunResult> result = runner.RunTask(id);
  if (!result) {
    PrintError("Task " + std::to_string(id) + ": not connected");
    return kExitFailed;
  }
  Print(result->file_name);
  return kExitDone;
}

}  // namespace quarrymint::app::commands
