#ifndef QUARRYMINT_APP_COMMANDS_COMMAND_H_
#define QUARRYMINT_APP_COMMANDS_COMMAND_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/change_watch.h"
#include "base/unique_fd.h"
#include "catalogue/catalogue.h"
#include "catalogue/password.h"
#include "delivery/after_run.h"
#include "journal/journal.h"
#include "journal/run_observer.h"
#include "runner/check_run.h"
#include "runner/run_policy.h"
#include "runner/task_runner.h"

// The verbs of the command line, one file each, and what they share. The table of verbs, the
// parsing, the usage errors, the exit statuses and the one catching point are in
// app/command_line.cpp; a verb is one file here plus one row of that table.
namespace quarrymint::app::commands {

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

// One command line as parsed: the options every verb reads, checked, and the rest as given.
struct Invocation {
  std::string command;
  std::string catalogue = catalogue::kCatalogueFileName;
  std::optional<std::string> out;  // absolute
  std::string rerun = "12";        // a whole number
  std::string suggested = "5";     // a whole number
  // The words after the verb, and every option given with its value.
  std::vector<std::string> arguments;
  std::map<std::string, std::string> options;

  bool Has(const std::string& option) const { return options.contains(option); }
  // The option's value; empty when it was not given.
  std::string Value(const std::string& option) const;
};

// An option as the help lists it: one that takes a value named `value`, or a flag when `value` is
// nullptr (a flag given is an option with an empty value). Verbs may share an option's name; the
// help then joins their texts. An option whose `help` is nullptr is a former spelling that is still
// taken but no longer listed.
struct Option {
  const char* name;
  const char* value;
  const char* help;
};

// One row of the table of verbs.
struct Command {
  const char* name;
  // The help's line for the verb.
  const char* synopsis;
  // The options every verb may take (of kSharedOptions) that this one takes, besides --help and
  // --version.
  std::set<std::string> shared_options;
  // The options only this verb takes; the help lists them after the shared ones.
  std::vector<Option> own_options;
  // The usage error, after "<verb>: ", when the verb's first argument is missing; nullptr for a
  // verb that takes no argument.
  const char* missing_argument;
  // Raises UsageError for what the verb cannot take, before anything is opened; may be nullptr.
  void (*check)(const Invocation& invocation);
  // Carries the verb out and returns the exit status.
  int (*run)(const Invocation& invocation);
  // The most words a verb with an argument takes after it (an action and its own argument, as in
  // "notify remove 3").
  int most_arguments = 1;
};

// The verbs.
int List(const Invocation& invocation);
int Next(const Invocation& invocation);
int Run(const Invocation& invocation);
void CheckRun(const Invocation& invocation);
int Batch(const Invocation& invocation);
void CheckBatch(const Invocation& invocation);
int Add(const Invocation& invocation);
void CheckAdd(const Invocation& invocation);
int Edit(const Invocation& invocation);
void CheckEdit(const Invocation& invocation);
int Remove(const Invocation& invocation);
void CheckRemove(const Invocation& invocation);
int History(const Invocation& invocation);
void CheckHistory(const Invocation& invocation);
int Metrics(const Invocation& invocation);
int Prune(const Invocation& invocation);
void CheckPrune(const Invocation& invocation);
int Notify(const Invocation& invocation);
void CheckNotify(const Invocation& invocation);
int Mail(const Invocation& invocation);
void CheckMail(const Invocation& invocation);
int Deliver(const Invocation& invocation);

// --- Shared by the verbs ------------------------------------------------------------------------

// The help of `command` (help.cpp): its usage, what it does, the options of `shared` it takes and
// its own (an option without a help text is a former spelling and is not listed), and an example.
std::string VerbHelp(const Command& command, const std::vector<Option>& shared);

// Writes `line` and a line break to standard output or standard error, flushed at once; after
// SetTimestamps(true) each line starts with the local time (journal::IsoLocalTime) and a blank.
void Print(const std::string& line);
void PrintError(const std::string& line);
// Print, except after SetQuiet(true) (--quiet: only errors and result files are printed).
void Say(const std::string& line);
void SetQuiet(bool on);
void SetTimestamps(bool on);
// A line of the notifications' log: printed; quiet, a delivery is not printed and every other line
// goes to standard error.
void NotificationLine(const std::string& line);

// `text` as a whole number of 32 bits; UsageError "--<option>: ..." when it is not one.
int32_t WholeNumber(const std::string& option, const std::string& text);

// `field` as one line of a terminal can show it: line breaks and tabs as \n and \t, every other
// control character (C0, DEL, the C1 range) and every byte that is not part of valid UTF-8 as
// \xHH, so that no field breaks the one-line-per-task form or reaches the terminal as a command.
std::string Printable(std::string_view field);

// `text` as a JSON string: quotes, backslashes and control characters escaped, a byte that is not
// part of valid UTF-8 as U+FFFD, so that every line of --json is valid JSON.
std::string JsonString(std::string_view text);

// The task ID, the verb's one argument; UsageError "<verb>: the task ID ..." unless it is a whole
// number of 1 or more.
int64_t TaskIdArgument(const Invocation& invocation);

// Runs `write` while holding the claim of task `id` (catalogue::TaskClaims), so that no run or
// batch works on the task while it changes; other tasks run meanwhile. When a run holds the task,
// nothing is written and the command fails (status 1) with "Task <id> is being run by process
// <pid> on <host>".
void WriteWhileTaskFree(const Invocation& invocation, int64_t id,
                        const std::function<void()>& write);

// --- The task fields of add and edit (task_fields.cpp) ------------------------------------------

// The longest SQL text a task takes, in bytes.
inline constexpr size_t kMaxSqlBytes = size_t{16} << 20;

// Checks the task fields given on the command line, as add and edit both take them: not both
// --sql and --sql-file, --sql of at most kMaxSqlBytes, --from and --to whole numbers from 0 to 23,
// --eta a whole number of 0 or more, --user not blank, --password-env not empty. Raises UsageError
// for the first that fails.
void CheckTaskFields(const Invocation& invocation);
// The time limit that --time-limit gives a task: nothing without the option, an empty limit for
// "none" or "0" (no limit), else the limit (catalogue::ParseTimeLimit). UsageError otherwise.
std::optional<std::optional<std::chrono::seconds>> TaskTimeLimit(const Invocation& invocation);
// The --time-limit of run and batch, checked (UsageError when it is not a limit); nothing without
// it.
std::optional<std::string> DefaultLimitOption(const Invocation& invocation);
// Stores the limit of --time-limit, when given, as task `id`'s (catalogue::TimeLimits).
void StoreTaskTimeLimit(const Invocation& invocation, int64_t id);
// The result format that --format of run and batch names (checked: UsageError for a name no
// writer has); nothing without it.
std::optional<std::string> FormatOption(const Invocation& invocation);
// The result format that --format of add and edit gives a task: nothing without the option, ""
// for "none" (the task's format taken away), else the name, checked as FormatOption does.
std::optional<std::string> TaskFormatOption(const Invocation& invocation);
// Stores the format of --format, when given, as task `id`'s (catalogue::TaskFormats).
void StoreTaskFormat(const Invocation& invocation, int64_t id);
// The SQL text of a regular file of at most kMaxSqlBytes. A folder, a device or a FIFO is refused
// before anything is read. Raises FileError "Unable to read "<path>": ...".
std::string ReadSqlFile(const std::string& path);
// The value of the environment variable `name`, which --password-env names; UsageError when it is
// not set.
std::string PasswordFromEnvironment(const std::string& name);

catalogue::PasswordProtection& UserProtection();

// Opens an existing catalogue and reads it once, so that a missing or foreign file is reported
// before anything is locked or written.
std::unique_ptr<catalogue::Catalogue> OpenExisting(const Invocation& invocation);

// The run journal of an existing catalogue (FileError when there is none); a catalogue without
// the journal's table reads as an empty journal.
std::unique_ptr<journal::Journal> OpenJournal(const Invocation& invocation);

// The result folder of --out (FileError when it is not a folder), or the default one (see
// runner::ResultFolder: the folder QUARRYMINT_RESULTS names, else the program's folder).
std::unique_ptr<runner::ResultFolder> ResultFolderFor(const Invocation& invocation);

// Runs and batches block SIGINT and SIGTERM, so that no system call is cut short by them, and look
// for them where stopping is safe: between two tasks and while waiting for the next batch. Also
// ignores SIGPIPE: a log reader that goes away (a `| tee` ended by the same Ctrl-C) must not end a
// run half-way; the lines it misses are lost, the result file is not.
void ProtectRuns();
// Whether a stop signal is pending.
bool StopSignalPending();
// Waits up to `duration` for a stop signal; true when one came.
bool WaitForStopSignal(std::chrono::milliseconds duration);
// The length of one second of waiting (shorter in tests).
std::chrono::milliseconds Second();

// Reads one line from standard input; on a terminal after `prompt` on standard error, without
// echo, giving the terminal its echo back also when a signal ends the program at the prompt.
std::string ReadPassword(const std::string& prompt);

// The runner's view of a terminal or a log: every line to standard output, warnings (a journal
// that cannot be written, a failed task of a batch) to standard error.
class ConsoleView : public runner::RunnerView {
 public:
  void Append(const std::string& line) override { Say(line); }
  void Warn(const std::string& line) override { PrintError(line); }
  void Clear() override {}
};

// A descriptor that is readable while SIGINT or SIGTERM is pending (a signalfd that is never read,
// so the signal stays pending for StopSignalPending and WaitForStopSignal), made at the first call.
// REQUIRES: ProtectRuns() was called.
int StopDescriptor();

// The command line's policy for its runs and batches: no pauses (the window's let a person follow
// its captions; a batch from cron has nobody watching), a batch goes on after a failed task (one
// broken check must not keep the night's other checks from running), SIGINT and SIGTERM stop it
// (REQUIRES: ProtectRuns() was called), and another batch follows when `repeating` (--every).
runner::RunPolicy ConsolePolicy(bool repeating);

// Quiet, a batch still names each result file as its run ends, as a run does (see Say).
class QuietResultFiles : public journal::RunObserver {
 public:
  void RunEnded(const journal::RunRecord& run) override;
};

// The delivery of a single run's notifications: puts them into the outbox and hands the sending to
// a detached `deliver` (StartDetachedDelivery), whose lines come on the same output, so that the
// run ends at once; a failure of the outbox itself is one line of standard error.
class DetachedDeliveryAfterRun : public journal::RunObserver {
 public:
  explicit DetachedDeliveryAfterRun(std::string catalogue) : catalogue_(std::move(catalogue)) {}
  void RunEnded(const journal::RunRecord& run) override;

 private:
  std::string catalogue_;
};

// A TaskRunner of the command line over `catalogue`, with the view, the policy (ConsolePolicy),
// the intervals and time limit of the command line, and its subscribers: in a batch the result
// files of a quiet batch, then the delivery of the run's notifications (each attempt a line of
// standard output, a failure of the outbox itself one of standard error); in a single run the
// detached delivery; and the change tracker of the tasks that a rule watches (NewChangeWatch).
// `catalogue`, `folder` and `view` must outlive it.
class ConsoleRunner {
 public:
  ConsoleRunner(const Invocation& invocation, catalogue::Catalogue& catalogue,
                const runner::ResultFolder& folder, runner::RunnerView& view,
                const std::string& origin, bool repeating);
  runner::TaskRunner& runner() { return runner_; }

 private:
  QuietResultFiles quiet_files_;
  delivery::DeliveryAfterRun delivery_;
  DetachedDeliveryAfterRun detached_;
  std::unique_ptr<runner::ChangeTracker> changes_;
  runner::TaskRunner runner_;
};

}  // namespace quarrymint::app::commands

#endif  // QUARRYMINT_APP_COMMANDS_COMMAND_H_
