// The task fields that add and edit both take, and their checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/commands/command.h"
#include "base/error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "catalogue/task_checks.h"
#include "catalogue/task_formats.h"
#include "engines/engine_table.h"
#include "engines/error.h"
#include "sheet/result_writer.h"

namespace quarrymint::app::commands {
namespace {

// The start of every message about the SQL file.
constexpr char kUnableToRead[] = "Unable to read";

// Shared by the --sql check and ReadSqlFile, so both ways of giving the SQL are refused in the
// same words.
std::string TooLong() { return "the SQL text is longer than 16 MiB, the most a task holds"; }

}  // namespace

// Stops at the first field that fails and stores nothing, so it can run before the catalogue is
// touched.
void CheckTaskFields(const Invocation& invocation) {
  if (invocation.Has("sql") && invocation.Has("sql-file")) {
    throw UsageError(invocation.command + ": give either --sql or --sql-file");
  }
  // The size is in bytes, not characters, and a text of exactly kMaxSqlBytes passes.
  if (invocation.Value("sql").size() > kMaxSqlBytes) throw UsageError("--sql: " + TooLong());
  // A task without SQL or without a TNS entry could only ever fail.
  for (const char* option : {"sql", "tns"}) {
    // Trimming makes a value of blanks count as empty. An option that was not given passes here.
    if (invocation.Has(option) && base::Trim(invocation.Value(option)).empty()) {
      throw UsageError(invocation.command + ": --" + option + " is empty");
    }
  }
  // The catalogue's own checks throw FieldError; it is turned into UsageError so that a bad hour
  // or ETA counts as a wrong command line.
  try {
    for (const char* option : {"from", "to"}) {
      if (invocation.Has(option))
        catalogue::CheckHour(std::string("--") + option, invocation.Value(option));
    }
    if (invocation.Has("eta")) catalogue::CheckEta("--eta", invocation.Value("eta"));
  } catch (const catalogue::FieldError& e) {
    throw UsageError(e.what());
  }
  if (invocation.Has("user") && base::Trim(invocation.Value("user")).empty()) {
    throw UsageError(invocation.command + ": --user is missing");
  }
  // Only the name is checked here; whether the variable is set comes out in
  // PasswordFromEnvironment.
  if (invocation.Has("password-env") && invocation.Value("password-env").empty()) {
    throw UsageError("--password-env: the variable name is empty");
  }
  // A scheme or a parameter that no engine takes is refused in the words a run would use. A URI
  // that cannot be read, a login in it above all, fails as the catalogue refuses it (status 1).
  if (invocation.Has("tns")) {
    try {
      engines::CheckDatabaseName(invocation.Value("tns"));
    } catch (const engines::EngineError& e) {
      throw UsageError(std::string("--tns: ") + e.what());
    }
  }
  // The results of these two calls are dropped: they are made for the UsageError they throw on a
  // bad value. StoreTaskTimeLimit and StoreTaskFormat parse the options again.
  TaskTimeLimit(invocation);
  TaskFormatOption(invocation);
}

// The two layers tell three cases apart: an empty outer value means the option was not given, an
// empty inner one means no limit, and otherwise the inner one holds the limit, 90 seconds for
// "1m30s".
std::optional<std::optional<std::chrono::seconds>> TaskTimeLimit(const Invocation& invocation) {
  if (!invocation.Has("time-limit")) return std::nullopt;
  const std::string text = invocation.Value("time-limit");
  // The inner type is spelled out because a plain std::nullopt would empty the outer layer, and
  // "none" would then look like an option that was not given.
  if (text == "0" || text == "none") return std::optional<std::chrono::seconds>();
  const auto limit = catalogue::ParseTimeLimit(text);
  if (!limit) {
    throw UsageError(
        "--time-limit: give minutes and seconds such as 90s, 15m or 1m30s (at "
        "most a week), or none");
  }
  return limit;
}

// Returns the text as typed; parsing serves only to check it. Unlike TaskTimeLimit, it has no
// branch of its own for "0" or "none".
std::optional<std::string> DefaultLimitOption(const Invocation& invocation) {
  if (!invocation.Has("time-limit")) return std::nullopt;
  const std::string text = invocation.Value("time-limit");
  if (!catalogue::ParseTimeLimit(text)) {
    throw UsageError(
        "--time-limit: give minutes and seconds such as 90s, 15m or 1m30s (at "
        "most a week)");
  }
  return text;
}

// Without the option the stored limit is left alone. With "none", `limit` itself is set and *limit
// is empty, so Set still gets called, with an empty limit.
void StoreTaskTimeLimit(const Invocation& invocation, int64_t id) {
  if (const auto limit = TaskTimeLimit(invocation)) {
    catalogue::TimeLimits(invocation.catalogue).Set(id, *limit);
  }
}

std::optional<std::string> FormatOption(const Invocation& invocation) {
  if (!invocation.Has("format")) return std::nullopt;
  const std::string name = invocation.Value("format");
  if (sheet::FindResultFormat(name) == nullptr) {
    throw UsageError("--format: give " + sheet::ResultFormatNames());
  }
  return name;
}

// An empty string stands for "none" and std::nullopt for an option that was not given.
// FormatOption, by contrast, has no branch for "none".
std::optional<std::string> TaskFormatOption(const Invocation& invocation) {
  if (!invocation.Has("format")) return std::nullopt;
  if (invocation.Value("format") == "none") return std::string();
  if (sheet::FindResultFormat(invocation.Value("format")) == nullptr) {
    throw UsageError("--format: give " + sheet::ResultFormatNames() + ", or none");
  }
  return invocation.Value("format");
}

void StoreTaskFormat(const Invocation& invocation, int64_t id) {
  if (const auto format = TaskFormatOption(invocation)) {
    catalogue::TaskFormats(invocation.catalogue).Set(id, *format);
  }
}

std::string ReadSqlFile(const std::string& path) {
  auto fail = [&path](const std::string& why) {
    return FileError(std::string(kUnableToRead) + " \"" + path + "\": " + why);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw FileError(base::SystemErrorText(kUnableToRead, path, errno));
  struct stat st;
  // Asking the open descriptor rather than the path makes sure that the file checked is the file
  // read. A FIFO, which O_NONBLOCK let open at once, is refused here.
  if (::fstat(fd.get(), &st) != 0)
    throw FileError(base::SystemErrorText(kUnableToRead, path, errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal that arrives before any data was read is no failure, so the read is repeated.
      if (errno == EINTR) continue;
      throw FileError(base::SystemErrorText(kUnableToRead, path, errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Tested after each chunk, so an endlessly growing file is given up at most 65536 bytes past
    // the limit.
    if (text.size() > kMaxSqlBytes) throw fail(TooLong());
  }
  return text;
}

// A variable that is set but empty gives an empty password; only an unset one is an error. The
// message names the variable, never its value.
std::string PasswordFromEnvironment(const std::string& name) {
  const char* password = std::getenv(name.c_str());
  if (password == nullptr) {
    throw UsageError("--password-env: the variable " + name + " is not set");
  }
  return password;
}

}  // namespace quarrymint::app::commands
