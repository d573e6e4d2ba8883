// add: one task into the catalogue, made when missing; the password comes from standard input or
// an environment variable.
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/text.h"

namespace quarrymint::app::commands {
namespace {

// What the options of add give, checked.
struct NewTask {
  std::string name, sql, eta = "1", from = "0", to = "23", user, tns, password_env;
  std::optional<std::string> sql_file;
};

NewTask ReadNewTask(const Invocation& invocation) {
  CheckTaskFields(invocation);
  if (!invocation.Has("sql") && !invocation.Has("sql-file")) {
    throw UsageError("add: give either --sql or --sql-file");
  }
  if (base::Trim(invocation.Value("user")).empty()) throw UsageError("add: --user is missing");
  NewTask task;
  task.name = invocation.Value("name");
  if (invocation.Has("eta")) task.eta = invocation.Value("eta");
  if (invocation.Has("from")) task.from = invocation.Value("from");
  if (invocation.Has("to")) task.to = invocation.Value("to");
  task.user = invocation.Value("user");
  task.tns = invocation.Value("tns");
  task.password_env = invocation.Value("password-env");
  if (invocation.Has("sql")) task.sql = invocation.Value("sql");
  if (invocation.Has("sql-file")) task.sql_file = invocation.Value("sql-file");
  return task;
}

}  // namespace

void CheckAdd(const Invocation& invocation) { ReadNewTask(invocation); }

int Add(const Invocation& invocation) {
  const NewTask task = ReadNewTask(invocation);
  catalogue::TaskEntry typed;
  typed.sql = task.sql_file ? ReadSqlFile(*task.sql_file) : task.sql;
  typed.name = task.name;
  typed.eta = task.eta;
  typed.from_hour = task.from;
  typed.to_hour = task.to;
  typed.user = task.user;
  typed.tns = task.tns;
  if (!task.password_env.empty()) {
    typed.password = PasswordFromEnvironment(task.password_env);
  } else {
    typed.password = ReadPassword("Password for " + base::Trim(task.user) + ": ");
  }
  if (typed.password.empty()) throw UsageError("add: no password given");
  // A database name that is refused (a URI with a login) leaves no new catalogue behind either.
  const catalogue::TaskEntry entry = catalogue::EntryForLoad(typed);

  // The key is read (or made) before the catalogue is touched, so that a refused key leaves no
  // new catalogue behind.
  UserProtection().Seal("");
  catalogue::Catalogue catalogue(invocation.catalogue, UserProtection());
  catalogue::CreateCatalogueFileIfMissing(catalogue);
  const int64_t id = catalogue.loadSQL(entry);
  StoreTaskTimeLimit(invocation, id);
  StoreTaskFormat(invocation, id);
  Print("Added task " + std::to_string(id) + ": " + Printable(entry.name));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
