// remove ID: takes a task out of the catalogue, with the notification rules bound to it; its
// journal rows stay as history.
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "catalogue/task_formats.h"
#include "catalogue/time_limits.h"
#include "delivery/store.h"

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
  int rules = 0;
  WriteWhileTaskFree(invocation, id, [&] {
    removed = catalogue->RemoveTask(id);
    if (!removed) return;
    // A rule left behind would keep notifying about a task that no longer exists.
    rules = delivery::Store(invocation.catalogue, UserProtection()).RemoveTaskRules(id);
    // Its time limit goes with it.
    catalogue::TimeLimits(invocation.catalogue).ForgetRemovedTasks();
    catalogue::TaskFormats(invocation.catalogue).ForgetRemovedTasks();
  });
  if (!removed) throw FileError(no_task);
  std::string line = "Removed task " + std::to_string(id) + ": " + Printable(name);
  if (rules > 0) {
    line += ", and its " + std::to_string(rules) + " notification rule" + (rules > 1 ? "s" : "");
  }
  Print(line);
  return kExitDone;
}

}  // namespace quarrymint::app::commands
