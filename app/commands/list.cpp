// list: every task, whether it is due now and why not; one line or one JSON object each.
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "catalogue/task_formats.h"
#include "catalogue/time_limits.h"
#include "runner/next_task.h"

namespace quarrymint::app::commands {
namespace {

// "limit 90s" and a tab for a task with a time limit; nothing for one without.
std::string LimitColumn(const std::map<int64_t, std::chrono::seconds>& limits, int64_t id) {
  const auto found = limits.find(id);
  if (found == limits.end()) return {};
  return "limit " + catalogue::TimeLimitText(found->second) + "\t";
}

// "format xlsx" and a tab for a task with a result format of its own; nothing for one without.
std::string FormatColumn(const std::map<int64_t, std::string>& formats, int64_t id) {
  const auto found = formats.find(id);
  if (found == formats.end()) return {};
  return "format " + Printable(found->second) + "\t";
}

}  // namespace

int List(const Invocation& invocation) {
  auto catalogue = OpenExisting(invocation);
  const auto limits = catalogue::TimeLimits(invocation.catalogue).All();
  const auto formats = catalogue::TaskFormats(invocation.catalogue).All();
  for (const runner::TaskStatus& task :
       runner::ListTasks(*catalogue, invocation.rerun, invocation.suggested)) {
    std::string last_run = task.last_run;
    if (last_run.empty() || last_run == "0") last_run = "not run";
    if (invocation.Has("json")) {
      // The text form's fields; a task never run has a null "lastrun".
      std::string reasons;
      for (const std::string& reason : task.reasons) {
        reasons += (reasons.empty() ? "" : ",") + JsonString(reason);
      }
      Print("{\"id\":" + std::to_string(task.id) + ",\"name\":" + JsonString(task.name) +
            ",\"from\":" + JsonString(task.from_hour) + ",\"to\":" + JsonString(task.to_hour) +
            ",\"eta\":" + JsonString(task.eta) +
            ",\"lastrun\":" + (last_run == "not run" ? std::string("null") : JsonString(last_run)) +
            ",\"enabled\":" + JsonString(task.enabled) +
            ",\"due\":" + (task.due ? "true" : "false") + ",\"reasons\":[" + reasons + "]" +
            (formats.contains(task.id) ? ",\"format\":" + JsonString(formats.at(task.id)) : "") +
            "}");
      continue;
    }
    std::string state = "due";
    if (!task.due) {
      state = "not due: ";
      for (size_t i = 0; i < task.reasons.size(); ++i) {
        state += (i > 0 ? ", " : "") + task.reasons[i];
      }
    }
    Print(std::to_string(task.id) + "\t" + Printable(task.name) + "\twindow " +
          Printable(task.from_hour) + "-" + Printable(task.to_hour) + "\tETA " +
          Printable(task.eta) + "\tlast run " + Printable(last_run) + "\tenabled " +
          Printable(task.enabled) + "\t" + LimitColumn(limits, task.id) +
          FormatColumn(formats, task.id) + state);
  }
  return kExitDone;
}

}  // namespace quarrymint::app::commands
