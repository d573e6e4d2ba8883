// remove ID: takes a task out of the catalogue.
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "catalogue/time_limits.h"

namespace quarrymint::app::commands {

void CheckRemove(const Invocation& invocation) { TaskIdArgument(invocation); }

int Remove(const Invocation& invocation) {
  const int64_t id = TaskIdArgument(invocation);
  auto catalogue = OpenExisting(invocation);
  const std::string no_task =
      "No task " + std::to_string(id) + " in \"" + invocation.catalogue + "\"";
  if (!catalogue->HasTask(id)) throw FileError(no_task);
  const std::string name = catalogue->GetSQLname(id);
  bool removed = false;
  WriteWhileNoBatchRuns(invocation, [&] {
    removed = catalogue->RemoveTask(id);
    // Its time limit goes with it.
    if (removed) catalogue::TimeLimits(invocation.catalogue).ForgetRemovedTasks();
  });
  if (!removed) throw FileError(no_task);
  Print("Removed task " + std::to_string(id) + ": " + Printable(name));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
