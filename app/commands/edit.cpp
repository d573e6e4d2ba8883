// edit ID: changes the given fields of a stored task, checked as add checks them.
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/text.h"

namespace quarrymint::app::commands {
namespace {

// The options that name a field of the task.
constexpr const char* kFieldOptions[] = {"name",    "sql", "sql-file",  "eta",
                                         "from",    "to",  "user",      "password-env",
                                         "enabled", "tns", "time-limit", "format"};

// The stored form of --enabled: "Yes" is what makes a task due.
std::string EnabledText(const std::string& value) {
  if (value == "1") return "Yes";
  if (value == "0") return "No";
  throw UsageError("--enabled: give 1 to enable the task or 0 to disable it");
}

}  // namespace

void CheckEdit(const Invocation& invocation) {
  TaskIdArgument(invocation);
  CheckTaskFields(invocation);
  if (invocation.Has("enabled")) EnabledText(invocation.Value("enabled"));
  bool any = false;
  for (const char* option : kFieldOptions) any = any || invocation.Has(option);
  if (!any) throw UsageError("edit: give at least one field to change");
}

int Edit(const Invocation& invocation) {
  CheckEdit(invocation);
  const int64_t id = TaskIdArgument(invocation);
  // Everything given is read and put in the form that Load SQL stores before the catalogue is
  // touched.
  catalogue::TaskEntry typed;
  typed.sql = invocation.Has("sql-file") ? ReadSqlFile(invocation.Value("sql-file"))
                                         : invocation.Value("sql");
  typed.name = invocation.Value("name");
  typed.eta = invocation.Value("eta");
  typed.from_hour = invocation.Value("from");
  typed.to_hour = invocation.Value("to");
  typed.user = invocation.Value("user");
  typed.tns = invocation.Value("tns");
  // A new user with the old password would only fail to log on at the next run: the password
  // comes with it, from the variable or, as add reads it, from standard input.
  const bool new_password = invocation.Has("password-env") || invocation.Has("user");
  if (invocation.Has("password-env")) {
    typed.password = PasswordFromEnvironment(invocation.Value("password-env"));
  } else if (invocation.Has("user")) {
    typed.password = ReadPassword("Password for " + base::Trim(typed.user) + ": ");
  }
  if (new_password && typed.password.empty()) {
    throw UsageError(invocation.Has("password-env")
                         ? "edit: no password given"
                         : "edit: --user needs the user's password (--password-env VARIABLE, or "
                           "on standard input)");
  }
  const catalogue::TaskEntry entry = catalogue::EntryForLoad(typed);
  catalogue::TaskChanges changes;
  if (invocation.Has("sql") || invocation.Has("sql-file")) changes.sql = entry.sql;
  if (invocation.Has("name")) changes.name = entry.name;
  if (invocation.Has("eta")) changes.eta = entry.eta;
  if (invocation.Has("from")) changes.from_hour = entry.from_hour;
  if (invocation.Has("to")) changes.to_hour = entry.to_hour;
  if (invocation.Has("user")) changes.user = entry.user;
  if (new_password) changes.password = entry.password;
  if (invocation.Has("tns")) changes.tns = entry.tns;
  if (invocation.Has("enabled")) changes.enabled = EnabledText(invocation.Value("enabled"));
  // A key that is refused fails the command before anything is locked or written.
  if (changes.password) UserProtection().Seal("");

  auto catalogue = OpenExisting(invocation);
  const std::string no_task =
      "No task " + std::to_string(id) + " in \"" + invocation.catalogue + "\"";
  if (!catalogue->HasTask(id)) throw FileError(no_task);
  bool changed = false;
  WriteWhileTaskFree(invocation, id, [&] {
    changed = catalogue->UpdateTask(id, changes);
    if (changed) {
      StoreTaskTimeLimit(invocation, id);
      StoreTaskFormat(invocation, id);
    }
  });
  if (!changed) throw FileError(no_task);
  Print("Changed task " + std::to_string(id) + ": " + Printable(catalogue->GetSQLname(id)));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
