#include "app/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "runner/check_run.h"
#include "runner/next_task.h"
#include "runner/run_lock.h"
#include "runner/task_runner.h"

#ifndef QUARRYMINT_VERSION
#define QUARRYMINT_VERSION "0"
#endif

namespace quarrymint::app {
namespace {

namespace fs = std::filesystem;

// Test-only: the length in milliseconds of the one-second pauses; the minute of --every is sixty
// of them.
constexpr char kSecondVariable[] = "QUARRYMINT_TEST_SECOND_MS";

// A command line that cannot be carried out as written: status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// A file the command needs that is missing or unreadable: status 1.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& message) : std::runtime_error(message) {}
};

void PrintLine(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  // Each line reaches a log or a pipe as soon as it is written, also when a signal ends a batch.
  std::fflush(stream);
}
void Print(const std::string& line) { PrintLine(stdout, line); }
void PrintError(const std::string& line) { PrintLine(stderr, line); }

std::chrono::milliseconds Second() {
  if (const char* text = std::getenv(kSecondVariable)) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0 && ms <= 1000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(1000);
}

// --- Stopping on SIGINT and SIGTERM --------------------------------------------------------------
// Runs and batches block both signals, so that no system call is cut short by them, and look for
// them where stopping is safe: between two tasks and while waiting for the next batch.

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Also ignores SIGPIPE: a log reader that goes away (a `| tee` ended by the same Ctrl-C) must not
// end a run half-way; the lines it misses are lost, the result file is not.
void ProtectRuns() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool StopSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

// Waits up to `duration` for a stop signal; true when one came.
bool WaitForStopSignal(std::chrono::milliseconds duration) {
  const sigset_t set = StopSignals();
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
    if (sigtimedwait(&set, nullptr, &timeout) > 0) return true;
    if (errno == EAGAIN) return false;
  }
}

// --- The command line
// ------------------------------------------------------------------------------

struct Command {
  const char* name;
  const char* synopsis;
  // The options it takes besides --help and --version.
  std::set<std::string> options;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"list",
       "list                every task, whether it is due now and why not",
       {"catalogue", "rerun", "suggested"}},
      {"next",
       "next                the id of the task due now (0 for none)",
       {"catalogue", "rerun", "suggested"}},
      {"run",
       "run ID              run task ID now and print its result file",
       {"catalogue", "out"}},
      {"batch",
       "batch               run every due task; --every repeats it",
       {"catalogue", "out", "rerun", "suggested", "every"}},
      {"add",
       "add                 add a task; the password comes from standard input",
       {"catalogue", "name", "sql", "sql-file", "eta", "from", "to", "user", "tns",
        "password-env"}},
  };
  return commands;
}

struct Settings {
  std::string command;
  std::string catalogue = catalogue::kCatalogueFileName;
  std::optional<std::string> out;
  std::string rerun = "12";
  std::string suggested = "5";
  int every_minutes = 0;
  int64_t id = 0;
  // add
  std::string name, sql, eta = "1", from = "0", to = "23", user, tns, password_env;
  std::optional<std::string> sql_file;
};

std::string Text(const QString& text) { return text.toStdString(); }

int32_t WholeNumber(const std::string& option, const std::string& text) {
  try {
    return base::ParseInteger(text);
  } catch (const base::ConvertError& e) {
    throw UsageError("--" + option + ": " + e.what());
  }
}

// The longest interval the window's timer takes, in minutes.
constexpr int kMaxEveryMinutes = 35791;

// The longest SQL text a task takes, in bytes.
constexpr size_t kMaxSqlBytes = size_t{16} << 20;

std::string TooLong() { return "the SQL text is longer than 16 MiB, the most a task holds"; }

// Parses the command line. Returns nothing after printing the help or the version.
std::optional<Settings> Parse(const QStringList& arguments) {
  QCommandLineParser parser;
  std::string description =
      "Runs the stored SQL checks of a catalogue without a window.\n\nCommands:";
  for (const Command& c : Commands()) description += std::string("\n  ") + c.synopsis;
  description +=
      "\n\nExit status: 0 done (also when nothing is due), 1 a run, batch or file failed, 2 a "
      "wrong command line, 75 another run or batch holds the catalogue.";
  parser.setApplicationDescription(QString::fromStdString(description));
  parser.addPositionalArgument(QStringLiteral("command"),
                               QStringLiteral("list, next, run, batch or add"));
  parser.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("the task to run"),
                               QStringLiteral("[ID]"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Shows the version."));
  struct Valued {
    const char* name;
    const char* value;
    const char* help;
  };
  const Valued valued[] = {
      {"catalogue", "FILE", "The catalogue (default: sqlchecks.dbf in the working folder)."},
      {"out", "DIR", "The folder for result files (default: the program's folder)."},
      {"rerun", "HOURS", "Avoid re-running a task within this many hours (default 12)."},
      {"suggested", "MINUTES",
       "Avoid putting a task forward again within this many minutes "
       "(default 5)."},
      {"every", "MINUTES",
       "batch: repeat the batch this many minutes after each one ends, until "
       "SIGINT or SIGTERM."},
      {"name", "NAME", "add: the task's name."},
      {"sql", "TEXT", "add: the SQL text."},
      {"sql-file", "FILE", "add: a file holding the SQL text."},
      {"eta", "HOURS", "add: the hours a run takes (default 1)."},
      {"from", "HOUR", "add: the hour the task's window opens (default 0)."},
      {"to", "HOUR", "add: the hour the task's window closes (default 23)."},
      {"user", "USER", "add: the Oracle user."},
      {"tns", "TNS", "add: the TNS entry of the database."},
      {"password-env", "VARIABLE",
       "add: read the password from this environment variable "
       "instead of standard input."},
  };
  parser.addOption(help);
  parser.addOption(version);
  std::map<std::string, QCommandLineOption> options;
  for (const Valued& v : valued) {
    QCommandLineOption option(QString::fromLatin1(v.name), QString::fromLatin1(v.help),
                              QString::fromLatin1(v.value));
    parser.addOption(option);
    options.emplace(v.name, option);
  }
  if (!parser.parse(arguments)) throw UsageError(Text(parser.errorText()));
  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toStdString().c_str(), stdout);
    return std::nullopt;
  }
  if (parser.isSet(version)) {
    Print(std::string("quarrymint ") + QUARRYMINT_VERSION);
    return std::nullopt;
  }

  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) throw UsageError("no command given");
  Settings settings;
  settings.command = Text(positional.first());
  const Command* command = nullptr;
  for (const Command& c : Commands()) {
    if (settings.command == c.name) command = &c;
  }
  if (command == nullptr) throw UsageError("unknown command \"" + settings.command + "\"");
  for (const auto& [name, option] : options) {
    if (parser.isSet(option) && !command->options.contains(name)) {
      throw UsageError("--" + name + " does not apply to " + settings.command);
    }
  }
  const qsizetype expected_positional = settings.command == "run" ? 2 : 1;
  if (settings.command == "run" && positional.size() < 2)
    throw UsageError("run: the task ID is missing");
  if (positional.size() > expected_positional) {
    throw UsageError("unexpected argument \"" + Text(positional.at(expected_positional)) + "\"");
  }

  auto value = [&](const char* name) { return Text(parser.value(options.at(name))); };
  auto is_set = [&](const char* name) { return parser.isSet(options.at(name)); };
  if (is_set("catalogue")) settings.catalogue = value("catalogue");
  if (settings.catalogue.empty()) throw UsageError("--catalogue: the file name is empty");
  if (is_set("out")) settings.out = fs::absolute(value("out")).lexically_normal().string();
  if (is_set("rerun")) settings.rerun = value("rerun");
  if (is_set("suggested")) settings.suggested = value("suggested");
  // Checked now, so that a wrong interval is a usage error and not a failed batch.
  WholeNumber("rerun", settings.rerun);
  WholeNumber("suggested", settings.suggested);
  if (is_set("every")) {
    settings.every_minutes = WholeNumber("every", value("every"));
    if (settings.every_minutes < 1 || settings.every_minutes > kMaxEveryMinutes) {
      throw UsageError("--every: the minutes must be from 1 to " +
                       std::to_string(kMaxEveryMinutes));
    }
  }
  if (settings.command == "run") {
    const std::string id = Text(positional.at(1));
    try {
      settings.id = base::ParseInteger64(id);
    } catch (const base::ConvertError& e) {
      throw UsageError(std::string("run: the task ID ") + e.what());
    }
    if (settings.id < 1) throw UsageError("run: the task ID must be 1 or more");
  }
  if (settings.command == "add") {
    settings.name = value("name");
    if (is_set("eta")) settings.eta = value("eta");
    if (is_set("from")) settings.from = value("from");
    if (is_set("to")) settings.to = value("to");
    settings.user = value("user");
    settings.tns = value("tns");
    settings.password_env = value("password-env");
    if (is_set("sql") == is_set("sql-file"))
      throw UsageError("add: give either --sql or --sql-file");
    if (is_set("sql")) settings.sql = value("sql");
    if (is_set("sql-file")) settings.sql_file = value("sql-file");
    if (settings.sql.size() > kMaxSqlBytes) throw UsageError("--sql: " + TooLong());
    // A task that could never be due is refused now rather than listed as "not due" for ever.
    for (const auto& [option, text] : {std::pair{"from", settings.from}, {"to", settings.to}}) {
      const int32_t hour = WholeNumber(option, text);
      if (hour < 0 || hour > 23) {
        throw UsageError(std::string("--") + option + ": the hour must be from 0 to 23");
      }
    }
    if (WholeNumber("eta", settings.eta) < 0) {
      throw UsageError("--eta: the hours must be 0 or more");
    }
    if (base::Trim(settings.user).empty()) throw UsageError("add: --user is missing");
    if (is_set("password-env") && settings.password_env.empty()) {
      throw UsageError("--password-env: the variable name is empty");
    }
  }
  return settings;
}

// --- Running -----------------------------------------------------------------------------------

// The current user's key file protects the stored passwords, as in the window.
catalogue::PasswordProtection& UserProtection() {
  static catalogue::KeyFileProtection protection;
  return protection;
}

// The runner's view of a terminal or a log: every line to standard output.
class ConsoleView : public runner::RunnerView {
 public:
  explicit ConsoleView(const Settings& settings) : settings_(settings) {}
  void Append(const std::string& line) override { Print(line); }
  void Clear() override {}
  // The window's pauses let a person watch its captions; without a window they would only make
  // a batch of many checks last minutes longer.
  void wait() override {}
  bool StopRequested() override { return StopSignalPending(); }
  bool Repeating() override { return settings_.every_minutes > 0; }
  std::string RerunHours() override { return settings_.rerun; }
  std::string SuggestionMinutes() override { return settings_.suggested; }

 private:
  const Settings& settings_;
};

// Opens an existing catalogue and reads it once, so that a missing or foreign file is reported
// before anything is locked or written.
std::unique_ptr<catalogue::Catalogue> OpenExisting(const Settings& settings) {
  std::error_code error;
  if (!fs::exists(settings.catalogue, error)) {
    throw FileError("No catalogue \"" + settings.catalogue +
                    "\": it is made by \"quarrymint add\" or by the window");
  }
  auto opened = std::make_unique<catalogue::Catalogue>(settings.catalogue, UserProtection());
  opened->ReadInteger("select count(*) from sqltasks", {});
  return opened;
}

std::unique_ptr<runner::ResultFolder> ResultFolderFor(const Settings& settings) {
  if (!settings.out) return std::make_unique<runner::ResultFolder>();
  std::error_code error;
  if (!fs::is_directory(*settings.out, error)) {
    throw FileError("No result folder \"" + *settings.out + "\"");
  }
  return std::make_unique<runner::ResultFolder>(*settings.out);
}

// `field` as one line of a terminal can show it: line breaks and tabs as \n and \t, every other
// control character (C0, DEL, the C1 range) and every byte that is not part of valid UTF-8 as
// \xHH, so that no field breaks the one-line-per-task form or reaches the terminal as a command.
std::string Printable(std::string_view field) {
  std::string text;
  auto escape = [&text](unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  };
  for (size_t i = 0; i < field.size();) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte == '\n' || byte == '\t') {
      text += byte == '\n' ? "\\n" : "\\t";
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      text += static_cast<char>(byte);
      ++i;
      continue;
    }
    const size_t length = base::Utf8SequenceLength(field.substr(i));
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(field[i + 1]) < 0xA0;
    if (length == 0 || c1) {
      for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) {
        escape(static_cast<unsigned char>(field[i + k]));
      }
      i += std::max<size_t>(length, 1);
      continue;
    }
    text.append(field.substr(i, length));
    i += length;
  }
  return text;
}

int List(const Settings& settings) {
  auto catalogue = OpenExisting(settings);
  for (const runner::TaskStatus& task :
       runner::ListTasks(*catalogue, settings.rerun, settings.suggested)) {
    std::string last_run = task.last_run;
    if (last_run.empty() || last_run == "0") last_run = "not run";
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
          Printable(task.enabled) + "\t" + state);
  }
  return kExitDone;
}

int Next(const Settings& settings) {
  auto catalogue = OpenExisting(settings);
  Print(std::to_string(runner::GetNextSQLID(*catalogue, settings.rerun, settings.suggested)));
  return kExitDone;
}

int Run(const Settings& settings) {
  auto catalogue = OpenExisting(settings);
  const catalogue::IntegerParameter id[] = {{"id", settings.id}};
  if (catalogue->ReadInteger("select count(*) from sqltasks where id = :id", id) == 0) {
    throw FileError("No task " + std::to_string(settings.id) + " in \"" + settings.catalogue +
                    "\"");
  }
  const auto folder = ResultFolderFor(settings);
  ProtectRuns();
  ConsoleView view(settings);
  runner::TaskRunner runner(*catalogue, view, *folder, base::DefaultClock());
  const std::optional<runner::RunResult> result = runner.RunTask(settings.id);
  if (!result) {
    PrintError("Task " + std::to_string(settings.id) + ": not connected");
    return kExitFailed;
  }
  Print(result->file_name);
  return kExitDone;
}

int Batch(const Settings& settings) {
  auto catalogue = OpenExisting(settings);
  const auto folder = ResultFolderFor(settings);
  ProtectRuns();
  ConsoleView view(settings);
  runner::TaskRunner runner(*catalogue, view, *folder, base::DefaultClock());
  for (bool first = true;; first = false) {
    try {
      runner.RunBatch();
    } catch (const runner::RunLockedError& e) {
      // A repeating batch that finds a run of another process under way leaves this turn to it.
      if (first || settings.every_minutes == 0) throw;
      PrintError(e.what());
    }
    if (settings.every_minutes == 0) return kExitDone;
    if (view.StopRequested() || WaitForStopSignal(Second() * 60 * settings.every_minutes)) break;
  }
  Print(">>> Stop");
  return kExitDone;
}

// The SQL text of a regular file of at most kMaxSqlBytes. A folder, a device or a FIFO is refused
// before anything is read.
std::string ReadSqlFile(const std::string& path) {
  auto fail = [&path](const std::string& why) {
    return FileError("Cannot read \"" + path + "\": " + why);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw fail(std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw fail(std::strerror(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxSqlBytes) throw fail(TooLong());
  }
  return text;
}

// The terminal's settings while the password prompt has echo off.
termios saved_terminal;

// Gives the terminal its echo back before a signal ends the program at the prompt.
void RestoreTerminalAndDie(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Reads one line from standard input; on a terminal after a prompt, without echo.
std::string ReadPassword(const std::string& prompt) {
  const bool terminal =
      ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
  if (terminal) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      ::signal(signal_number, RestoreTerminalAndDie);
    }
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // Asked only once nothing typed shows any more.
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      ::signal(signal_number, SIG_DFL);
    }
    std::fputc('\n', stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int Add(const Settings& settings) {
  catalogue::TaskEntry typed;
  typed.sql = settings.sql_file ? ReadSqlFile(*settings.sql_file) : settings.sql;
  typed.name = settings.name;
  typed.eta = settings.eta;
  typed.from_hour = settings.from;
  typed.to_hour = settings.to;
  typed.user = settings.user;
  typed.tns = settings.tns;
  if (!settings.password_env.empty()) {
    const char* password = std::getenv(settings.password_env.c_str());
    if (password == nullptr) {
      throw UsageError("--password-env: the variable " + settings.password_env + " is not set");
    }
    typed.password = password;
  } else {
    typed.password = ReadPassword("Password for " + base::Trim(settings.user) + ": ");
  }
  if (typed.password.empty()) throw UsageError("add: no password given");

  // The key is read (or made) before the catalogue is touched, so that a refused key leaves no
  // new catalogue behind.
  UserProtection().Seal("");
  catalogue::Catalogue catalogue(settings.catalogue, UserProtection());
  catalogue::CreateCatalogueFileIfMissing(catalogue);
  const catalogue::TaskEntry entry = catalogue::EntryForLoad(typed);
  const int64_t id = catalogue.loadSQL(entry);
  Print("Added task " + std::to_string(id) + ": " + Printable(entry.name));
  return kExitDone;
}

// Runs the command that `settings` holds; nothing after the help or the version.
int Dispatch(const std::optional<Settings>& settings) {
  if (!settings) return kExitDone;
  if (settings->command == "list") return List(*settings);
  if (settings->command == "next") return Next(*settings);
  if (settings->command == "run") return Run(*settings);
  if (settings->command == "batch") return Batch(*settings);
  return Add(*settings);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quarrymint"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUARRYMINT_VERSION));
  // The one place where the commands' errors are caught and reported.
  try {
    return Dispatch(Parse(QCoreApplication::arguments()));
  } catch (const UsageError& e) {
    PrintError(std::string("quarrymint: ") + e.what() + " (see \"quarrymint --help\")");
    return kExitUsage;
  } catch (const runner::RunLockedError& e) {
    PrintError(e.what());
    return kExitLocked;
  } catch (const std::exception& e) {
    // As the window's message box shows it.
    PrintError(e.what());
    return kExitFailed;
  }
}

}  // namespace quarrymint::app
