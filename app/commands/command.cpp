#include "app/commands/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/error.h"
#include "base/text.h"
#include "base/utf.h"
#include "catalogue/key_file_protection.h"
#include "app/detached_delivery.h"
#include "catalogue/task_claims.h"
#include "delivery/after_run.h"
#include "runner/run_watch.h"

namespace quarrymint::app::commands {
namespace {

namespace fs = std::filesystem;

// Test-only: the length in milliseconds of the one-second pauses; the minute of --every is sixty
// of them.
constexpr char kSecondVariable[] = "QUARRYMINT_TEST_SECOND_MS";

bool quiet = false;
bool timestamps = false;

// Every line goes out as Printable shows a field, tabs apart (they separate columns): a server's
// message with ESC, BS or a line break can neither drive the terminal nor forge a line of a log.
// With time stamps, the line starts with the local time.
void PrintLine(std::FILE* stream, const std::string& line) {
  std::string shown;
  if (timestamps) shown = journal::IsoLocalTime(base::DefaultClock().Now()) + " ";
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    shown += Printable(std::string_view(line).substr(start, tab - start));
    shown += '\t';
  }
  shown += Printable(std::string_view(line).substr(start));
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fputc('\n', stream);
  // Each line reaches a log or a pipe as soon as it is written, also when a signal ends a batch.
  std::fflush(stream);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The terminal's settings while the password prompt has echo off.
termios saved_terminal;

// Gives the terminal its echo back before a signal ends the program at the prompt.
void RestoreTerminalAndDie(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

std::string Invocation::Value(const std::string& option) const {
  const auto found = options.find(option);
  return found == options.end() ? std::string() : found->second;
}

void Print(const std::string& line) { PrintLine(stdout, line); }
void PrintError(const std::string& line) { PrintLine(stderr, line); }
void Say(const std::string& line) {
  if (!quiet) Print(line);
}
void SetQuiet(bool on) { quiet = on; }
void SetTimestamps(bool on) { timestamps = on; }

void NotificationLine(const std::string& line) {
  if (!quiet) {
    Print(line);
  } else if (!line.ends_with(" delivered")) {
    PrintError(line);
  }
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += static_cast<char>(byte);
      ++i;
    } else if (byte == '\n' || byte == '\t' || byte == '\r') {
      json += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
      ++i;
    } else if (byte < 0x80) {
      json += static_cast<char>(byte);
      ++i;
    } else if (const size_t length = base::Utf8SequenceLength(text.substr(i)); length > 0) {
      json.append(text.substr(i, length));
      i += length;
    } else {
      json += "\\ufffd";
      ++i;
    }
  }
  return json + "\"";
}

int32_t WholeNumber(const std::string& option, const std::string& text) {
  try {
    return base::ParseInteger(text);
  } catch (const base::ConvertError& e) {
    throw UsageError("--" + option + ": " + e.what());
  }
}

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

int64_t TaskIdArgument(const Invocation& invocation) {
  int64_t id = 0;
  try {
    id = base::ParseInteger64(invocation.arguments.at(0));
  } catch (const base::ConvertError& e) {
    throw UsageError(invocation.command + ": the task ID " + e.what());
  }
  if (id < 1) throw UsageError(invocation.command + ": the task ID must be 1 or more");
  return id;
}

void WriteWhileTaskFree(const Invocation& invocation, int64_t id,
                        const std::function<void()>& write) {
  catalogue::TaskClaims claims(invocation.catalogue);
  // Refused (status 1, not "try again later"): the change must be made again by hand.
  const catalogue::ScopedClaim claim(claims, id);
  write();
}

catalogue::PasswordProtection& UserProtection() {
  static catalogue::KeyFileProtection protection;
  return protection;
}

std::unique_ptr<catalogue::Catalogue> OpenExisting(const Invocation& invocation) {
  std::error_code error;
  if (!fs::exists(invocation.catalogue, error)) {
    throw FileError("No catalogue \"" + invocation.catalogue +
                    "\": it is made by \"quarrymint add\" or by the window");
  }
  auto opened = std::make_unique<catalogue::Catalogue>(invocation.catalogue, UserProtection());
  opened->TaskCount();
  return opened;
}

std::unique_ptr<journal::Journal> OpenJournal(const Invocation& invocation) {
  std::error_code error;
  if (!fs::exists(invocation.catalogue, error)) {
    throw FileError("No catalogue \"" + invocation.catalogue +
                    "\": it is made by \"quarrymint add\" or by the window");
  }
  return std::make_unique<journal::Journal>(invocation.catalogue);
}

std::unique_ptr<runner::ResultFolder> ResultFolderFor(const Invocation& invocation) {
  std::unique_ptr<runner::ResultFolder> folder;
  if (invocation.out) {
    std::error_code error;
    if (!fs::is_directory(*invocation.out, error)) {
      throw FileError("No result folder \"" + *invocation.out + "\"");
    }
    folder = std::make_unique<runner::ResultFolder>(*invocation.out);
  } else {
    folder = std::make_unique<runner::ResultFolder>();
  }
  if (const auto format = FormatOption(invocation)) folder->set_format(*format);
  folder->set_csv_byte_order_mark(invocation.Has("csv-bom"));
  // Found now, before any log-on, rather than after the query has run.
  const std::string path = folder->Path();
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw FileError(base::SystemErrorText("Unable to write result files in", path, errno) +
                    " (choose the result folder with --out DIR or the variable " +
                    runner::kResultsVariable + ")");
  }
  return folder;
}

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

std::chrono::milliseconds Second() {
  if (const char* text = std::getenv(kSecondVariable)) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0 && ms <= 1000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(1000);
}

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

int StopDescriptor() {
  static base::UniqueFd descriptor;
  if (!descriptor.valid()) {
    const sigset_t set = StopSignals();
    descriptor.Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  return descriptor.get();
}

runner::RunPolicy ConsolePolicy(bool repeating) {
  runner::RunPolicy policy;
  policy.on_failure = runner::RunPolicy::OnFailure::kGoOn;
  policy.stop_requested = StopSignalPending;
  policy.stop_descriptor = StopDescriptor();
  policy.repeating = [repeating] { return repeating; };
  return policy;
}

void DetachedDeliveryAfterRun::RunEnded(const journal::RunRecord& run) {
  // The run hands the sending to a `deliver` of its own and ends at once: a slow mail server never
  // holds up its exit status. What that process does not send waits in the outbox.
  if (!delivery::QueueAfterRun(catalogue_, UserProtection(), run, PrintError)) return;
  const std::string failure = StartDetachedDelivery(catalogue_, quiet);
  if (!failure.empty()) {
    PrintError("Notifications: the messages wait in the outbox for `quarrymint deliver` (" +
               failure + ")");
  }
}

void QuietResultFiles::RunEnded(const journal::RunRecord& run) {
  if (quiet && run.outcome == journal::kOk && !run.file.empty()) Print(run.file);
}

ConsoleRunner::ConsoleRunner(const Invocation& invocation, catalogue::Catalogue& catalogue,
                             const runner::ResultFolder& folder, runner::RunnerView& view,
                             const std::string& origin, bool repeating)
    : delivery_(invocation.catalogue, UserProtection(), NotificationLine, PrintError),
      detached_(invocation.catalogue),
      changes_(NewChangeWatch(invocation.catalogue, PrintError)),
      runner_(catalogue, view, folder, base::DefaultClock(), origin) {
  runner_.set_record_observer(changes_.get());
  runner_.set_policy(ConsolePolicy(repeating));
  runner_.set_intervals({invocation.rerun, invocation.suggested});
  runner_.set_default_time_limit(runner::DefaultTimeLimit(DefaultLimitOption(invocation)));
  // A run names its own file when it ends; a quiet batch has its observer do so.
  // A batch delivers each run's notifications before its next task; a single run leaves the
  // sending to a detached `deliver` and ends at once.
  if (origin == journal::kFromBatch) {
    runner_.Subscribe(quiet_files_);
    runner_.Subscribe(delivery_);
  } else {
    runner_.Subscribe(detached_);
  }
}

}  // namespace quarrymint::app::commands
