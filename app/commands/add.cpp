// add: one task into the catalogue, made when missing; the password comes from standard input or
// an environment variable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quarrymint::app::commands {
namespace {

// The longest SQL text a task takes, in bytes.
constexpr size_t kMaxSqlBytes = size_t{16} << 20;

// The start of every message about the SQL file.
constexpr char kUnableToRead[] = "Unable to read";

std::string TooLong() { return "the SQL text is longer than 16 MiB, the most a task holds"; }

// What the options of add give, checked.
struct NewTask {
  std::string name, sql, eta = "1", from = "0", to = "23", user, tns, password_env;
  std::optional<std::string> sql_file;
};

NewTask ReadNewTask(const Invocation& invocation) {
  NewTask task;
  task.name = invocation.Value("name");
  if (invocation.Has("eta")) task.eta = invocation.Value("eta");
  if (invocation.Has("from")) task.from = invocation.Value("from");
  if (invocation.Has("to")) task.to = invocation.Value("to");
  task.user = invocation.Value("user");
  task.tns = invocation.Value("tns");
  task.password_env = invocation.Value("password-env");
  if (invocation.Has("sql") == invocation.Has("sql-file")) {
    throw UsageError("add: give either --sql or --sql-file");
  }
  if (invocation.Has("sql")) task.sql = invocation.Value("sql");
  if (invocation.Has("sql-file")) task.sql_file = invocation.Value("sql-file");
  if (task.sql.size() > kMaxSqlBytes) throw UsageError("--sql: " + TooLong());
  // A task that could never be due is refused now rather than listed as "not due" for ever.
  for (const auto& [option, text] : {std::pair{"from", task.from}, {"to", task.to}}) {
    const int32_t hour = WholeNumber(option, text);
    if (hour < 0 || hour > 23) {
      throw UsageError(std::string("--") + option + ": the hour must be from 0 to 23");
    }
  }
  if (WholeNumber("eta", task.eta) < 0) throw UsageError("--eta: the hours must be 0 or more");
  if (base::Trim(task.user).empty()) throw UsageError("add: --user is missing");
  if (invocation.Has("password-env") && task.password_env.empty()) {
    throw UsageError("--password-env: the variable name is empty");
  }
  return task;
}

// The SQL text of a regular file of at most kMaxSqlBytes. A folder, a device or a FIFO is refused
// before anything is read.
std::string ReadSqlFile(const std::string& path) {
  auto fail = [&path](const std::string& why) {
    return FileError(std::string(kUnableToRead) + " \"" + path + "\": " + why);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw FileError(base::SystemErrorText(kUnableToRead, path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    throw FileError(base::SystemErrorText(kUnableToRead, path, errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError(base::SystemErrorText(kUnableToRead, path, errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxSqlBytes) throw fail(TooLong());
  }
  return text;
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
    const char* password = std::getenv(task.password_env.c_str());
    if (password == nullptr) {
      throw UsageError("--password-env: the variable " + task.password_env + " is not set");
    }
    typed.password = password;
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
  Print("Added task " + std::to_string(id) + ": " + Printable(entry.name));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
