// next: the id of the task due now.
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "runner/next_task.h"

namespace quarrymint::app::commands {

int Next(const Invocation& invocation) {
  auto catalogue = OpenExisting(invocation);
  Print(std::to_string(runner::GetNextSQLID(*catalogue, invocation.rerun, invocation.suggested)));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
