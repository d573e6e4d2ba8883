// notify add|list|remove: the rules that mail or post the outcome of a run.
#include <cstdlib>
#include <string>
#include <tuple>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/text.h"
#include "delivery/error.h"
#include "delivery/rules.h"
#include "delivery/store.h"

namespace quarrymint::app::commands {
namespace {

// The options each action takes, besides --catalogue.
const std::set<std::string> kAddOptions = {"task",     "all",          "when",
                                           "mail",     "no-attach",    "webhook-env",
                                           "min-rows", "repeat-after", "quiet-hours"};
// --json of notify list is the same option as history's and list's.

// Raises UsageError for an option of the command line that `action` does not take.
void OnlyOptions(const Invocation& invocation, const std::string& action,
                 const std::set<std::string>& taken) {
  // The first option outside `taken` ends the command. "catalogue" is exempt because the actions
  // share it, so the sets passed in need not name it.
  for (const auto& [name, value] : invocation.options) {
    if (name != "catalogue" && !taken.contains(name)) {
      throw UsageError("--" + name + " does not apply to notify " + action);
    }
  }
}

// `what` opens both error messages, so it has to read as the start of a sentence: "--task: the
// task ID" with the text "0" gives "--task: the task ID must be 1 or more". Refusing 0 matters
// beyond IDs, since a rule's task_id of 0 means every task, and a min_rows or repeat_hours of 0 is
// shown as not set.
int64_t PositiveId(const std::string& what, const std::string& text) {
  int64_t id = 0;
  try {
    id = base::ParseInteger64(text);
  } catch (const base::ConvertError& e) {
    throw UsageError(what + " " + e.what());
  }
  if (id < 1) throw UsageError(what + " must be 1 or more");
  return id;
}

// The rule that `notify add` describes, checked; the webhook's URL read from its variable.
delivery::Rule NewRule(const Invocation& invocation) {
  // For `notify add` this function runs twice, first from CheckNotify, which drops the result, and
  // then from Add. It must therefore stay free of lasting effects: it reads the command line and
  // the environment and writes nothing.
  OnlyOptions(invocation, "add", kAddOptions);
  if (invocation.arguments.size() > 1) {
    throw UsageError("unexpected argument \"" + invocation.arguments[1] + "\"");
  }
  delivery::Rule rule;
  // Comparing the two flags refuses both cases at once: equal means both were given or neither
  // was. With --all, task_id is left as it was constructed, and the code below reads 0 there as
  // every task.
  if (invocation.Has("task") == invocation.Has("all")) {
    throw UsageError("notify add: give either --task ID or --all");
  }
  if (invocation.Has("task"))
    rule.task_id = PositiveId("--task: the task ID", invocation.Value("task"));
  // The value is read before it is known whether --when was given. A missing option and a wrong
  // word both end in the throw below, where Has picks the message.
  rule.when = invocation.Value("when");
  if (rule.when != delivery::kWhenRows && rule.when != delivery::kWhenFailed &&
      rule.when != delivery::kWhenAlways && rule.when != delivery::kWhenChanged &&
      rule.when != delivery::kWhenEmpty) {
    throw UsageError(invocation.Has("when") ? "--when: \"" + rule.when +
                                                  "\" is not rows, failed, always, changed or "
                                                  "empty"
                                            : "notify add: --when is missing");
  }
  // A threshold is taken only with the two conditions named here. It is 1 or more when given, so
  // the output code can use min_rows > 0 to tell whether there is one.
  if (invocation.Has("min-rows")) {
    if (rule.when != delivery::kWhenRows && rule.when != delivery::kWhenChanged) {
      throw UsageError("--min-rows applies to --when rows and changed only");
    }
    rule.min_rows = PositiveId("--min-rows: the number", invocation.Value("min-rows"));
  }
  if (invocation.Has("repeat-after")) {
    rule.repeat_hours = PositiveId("--repeat-after: the hours", invocation.Value("repeat-after"));
  }
  // Both hours are assigned together. Hour 0 is a possible start, so the presence of quiet hours
  // is tested with quiet_from >= 0 elsewhere, not with > 0 as for the other settings.
  if (invocation.Has("quiet-hours")) {
    try {
      std::tie(rule.quiet_from, rule.quiet_to) =
          delivery::ParseQuietHours(invocation.Value("quiet-hours"));
    } catch (const delivery::DeliveryError& e) {
      throw UsageError(std::string("--quiet-hours: ") + e.what());
    }
  }
  // Exactly one channel per rule: equal flags mean that both or neither were given.
  if (invocation.Has("mail") == invocation.Has("webhook-env")) {
    throw UsageError("notify add: give either --mail ADDRESSES or --webhook-env VARIABLE");
  }
  if (invocation.Has("mail")) {
    rule.channel = delivery::kChannelMail;
    // The target is rebuilt from the parsed addresses instead of keeping the text as typed, so two
    // addresses A and B are stored as "A,B" however they were spaced.
    try {
      std::string joined;
      for (const std::string& address : delivery::ParseAddresses(invocation.Value("mail"))) {
        joined += (joined.empty() ? "" : ",") + address;
      }
      rule.target = joined;
    } catch (const delivery::DeliveryError& e) {
      throw UsageError(std::string("--mail: ") + e.what());
    }
    // Set for mail rules only. Code that shows `attach` has to look at the channel first, as Add
    // and List do.
    rule.attach = !invocation.Has("no-attach");
    return rule;
  }
  // The mail branch has returned by now, so --no-attach here can only accompany a webhook.
  if (invocation.Has("no-attach")) throw UsageError("--no-attach applies to --mail only");
  rule.channel = delivery::kChannelWebhook;
  const std::string variable = invocation.Value("webhook-env");
  if (variable.empty()) throw UsageError("--webhook-env: the variable name is empty");
  // The command line carries just the variable's name, and the URL comes from the environment. A
  // variable that is set but empty is refused like one that is not set.
  const char* url = std::getenv(variable.c_str());
  if (url == nullptr || *url == '\0') {
    throw UsageError("--webhook-env: the variable " + variable + " is not set");
  }
  rule.target = url;
  try {
    delivery::CheckWebhookUrl(rule.target.view());
  } catch (const delivery::DeliveryError& e) {
    throw UsageError("--webhook-env: " + std::string(e.what()));
  }
  return rule;
}

// What a rule sends to, as a log may show it: the addresses, or the webhook's host.
std::string Target(const delivery::Rule& rule) {
  // Mail addresses are shown in full, but a webhook is cut down to its host, because the rest of
  // its URL may hold a secret. The unreadable case comes before UrlHost, as there is no URL to
  // take a host from.
  if (rule.channel != delivery::kChannelWebhook) return std::string(rule.target.view());
  if (rule.target_unreadable) return "(a URL sealed by another user or on another machine)";
  return delivery::UrlHost(rule.target.view());
}

// "22-06", the quiet hours as notify add takes them.
std::string QuietText(const delivery::Rule& rule) {
  // Pads to two digits, so 9 and 17 give "09-17". Callers test quiet_from >= 0 first; an unset -1
  // would come out as "0-1".
  auto two = [](int hour) { return (hour < 10 ? "0" : "") + std::to_string(hour); };
  return two(rule.quiet_from) + "-" + two(rule.quiet_to);
}

std::string TaskText(int64_t task_id) {
  return task_id == 0 ? "every task" : "task " + std::to_string(task_id);
}

int Add(const Invocation& invocation, catalogue::Catalogue& catalogue, delivery::Store& store) {
  const delivery::Rule rule = NewRule(invocation);
  // A rule for a task that does not exist would never fire, or fire for a later task of that id.
  if (rule.task_id != 0 && !catalogue.HasTask(rule.task_id)) {
    throw FileError("No task " + std::to_string(rule.task_id) + " in \"" + invocation.catalogue +
                    "\"");
  }
  // Reached only after the options and the task have been checked, so a refused rule leaves
  // nothing in the store. The ID printed is the one `notify remove` takes.
  const int64_t id = store.AddRule(rule);
  // Optional clauses appear only for settings the rule has. A rule for task 7 with a threshold of
  // 5 and quiet hours from 22 to 6 ends in ", for task 7, from 5 rows, quiet 22-06".
  Print(
      "Added rule " + std::to_string(id) + ": " + rule.channel + " to " + Printable(Target(rule)) +
      " when " + rule.when + ", for " + TaskText(rule.task_id) +
      (rule.channel == delivery::kChannelMail && !rule.attach ? ", without the result file" : "") +
      (rule.min_rows > 0 ? ", from " + std::to_string(rule.min_rows) + " rows" : "") +
      (rule.repeat_hours > 0
           ? ", not repeated within " + std::to_string(rule.repeat_hours) + " hours"
           : "") +
      (rule.quiet_from >= 0 ? ", quiet " + QuietText(rule) : ""));
  return kExitDone;
}

// The settings a rule has beyond the first six fields, each as a further tab-separated field:
// "min-rows N", "repeat-after H", "quiet-hours FROM-TO"; nothing for a rule without them.
std::string Settings(const delivery::Rule& rule) {
  // Each field brings its own leading tab, so the result can be appended as it is, even when
  // empty. As absent settings leave no gap, a reader of the output must go by the label and not by
  // the position.
  std::string settings;
  if (rule.min_rows > 0) settings += "\tmin-rows " + std::to_string(rule.min_rows);
  if (rule.repeat_hours > 0) settings += "\trepeat-after " + std::to_string(rule.repeat_hours);
  if (rule.quiet_from >= 0) settings += "\tquiet-hours " + QuietText(rule);
  return settings;
}

int List(const Invocation& invocation, delivery::Store& store) {
  for (const delivery::Rule& rule : store.Rules()) {
    // Three states: "-" marks a channel for which attaching does not apply, which is different
    // from a mail rule that sends no file.
    std::string attach = "-";
    if (rule.channel == delivery::kChannelMail) attach = rule.attach ? "attach" : "no attach";
    if (invocation.Has("json")) {
      // The text form's fields: a rule for every task has a null "task", a webhook a null
      // "attach".
      Print("{\"id\":" + std::to_string(rule.id) + ",\"task\":" +
            (rule.task_id == 0 ? std::string("null") : std::to_string(rule.task_id)) +
            ",\"when\":" + JsonString(rule.when) + ",\"channel\":" + JsonString(rule.channel) +
            ",\"target\":" + JsonString(Target(rule)) + ",\"attach\":" +
            (rule.channel != delivery::kChannelMail ? "null"
             : rule.attach                          ? "true"
                                                    : "false") +
            ",\"min_rows\":" + (rule.min_rows > 0 ? std::to_string(rule.min_rows) : "null") +
            ",\"repeat_after\":" +
            (rule.repeat_hours > 0 ? std::to_string(rule.repeat_hours) : "null") +
            ",\"quiet_hours\":" + (rule.quiet_from >= 0 ? JsonString(QuietText(rule)) : "null") +
            "}");
      continue;
    }
    Print(std::to_string(rule.id) + "\t" +
          (rule.task_id == 0 ? "all" : std::to_string(rule.task_id)) + "\t" + Printable(rule.when) +
          "\t" + Printable(rule.channel) + "\t" + Printable(Target(rule)) + "\t" + attach +
          Settings(rule));
  }
  return kExitDone;
}

}  // namespace

// Judges the command line without opening the catalogue. NewRule and PositiveId are called here
// for the UsageError they may throw, and their results are dropped. `arguments` must hold the
// action already, or at(0) throws std::out_of_range.
void CheckNotify(const Invocation& invocation) {
  const std::string& action = invocation.arguments.at(0);
  if (action == "add") {
    NewRule(invocation);
  } else if (action == "list") {
    OnlyOptions(invocation, "list", {"json"});
    if (invocation.arguments.size() > 1) {
      throw UsageError("unexpected argument \"" + invocation.arguments[1] + "\"");
    }
  } else if (action == "remove") {
    OnlyOptions(invocation, "remove", {});
    if (invocation.arguments.size() < 2) throw UsageError("notify remove: the rule ID is missing");
    PositiveId("notify remove: the rule ID", invocation.arguments[1]);
  } else {
    throw UsageError("notify: unknown action \"" + action + "\" (add, list or remove)");
  }
}

int Notify(const Invocation& invocation) {
  // Comes first so that a usage error is reported before the catalogue is touched. The code below
  // relies on it: the action is one of three, and `remove` has a second argument.
  CheckNotify(invocation);
  // The tables go into an existing catalogue only.
  const auto catalogue = OpenExisting(invocation);
  delivery::Store store(invocation.catalogue, UserProtection());
  const std::string& action = invocation.arguments.at(0);
  if (action == "add") return Add(invocation, *catalogue, store);
  if (action == "list") return List(invocation, store);
  // Only `remove` is left here. Indexing arguments[1] is within bounds because CheckNotify has
  // refused a shorter command line.
  const int64_t id = PositiveId("notify remove: the rule ID", invocation.arguments[1]);
  // Removing an ID that has no rule is an error, so repeating a successful removal fails the
  // second time.
  if (!store.RemoveRule(id)) {
    throw FileError("No rule " + std::to_string(id) + " in \"" + invocation.catalogue + "\"");
  }
  Print("Removed rule " + std::to_string(id));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
