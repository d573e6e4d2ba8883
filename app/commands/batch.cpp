// batch: every due task, as "Batch Run" runs them, going on after a task that fails; --every
// repeats it; --jobs runs several tasks at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/clock.h"
#include "base/date_time.h"
#include "journal/journal.h"

namespace quarrymint::app::commands {
namespace {

// The longest interval the window's timer takes, in minutes.
constexpr int kMaxEveryMinutes = 35791;
// The most tasks one batch runs at once.
constexpr int kMaxJobs = 64;

// How a worker process of a batch ended, in its exit status.
constexpr int kWorkerTaskFailed = 1;  // a task of it failed
constexpr int kWorkerNoneLeft = 2;    // its selection found no due task left

// The minutes of --every; 0 without it.
int EveryMinutes(const Invocation& invocation) {
  if (!invocation.Has("every")) return 0;
  const int minutes = WholeNumber("every", invocation.Value("every"));
  if (minutes < 1 || minutes > kMaxEveryMinutes) {
    throw UsageError("--every: the minutes must be from 1 to " + std::to_string(kMaxEveryMinutes));
  }
  return minutes;
}

// The tasks at once of --jobs; 1 without it.
int Jobs(const Invocation& invocation) {
  if (!invocation.Has("jobs")) return 1;
  const int jobs = WholeNumber("jobs", invocation.Value("jobs"));
  if (jobs < 1 || jobs > kMaxJobs) {
    throw UsageError("--jobs: the number must be from 1 to " + std::to_string(kMaxJobs));
  }
  return jobs;
}

// The view of one worker of a batch with several at once: every line of a run starts with its
// task's id, so that the runs can be told apart in one log. The batch's own lines (its opening,
// "No SQL to run ...", ">>> Stop") are the parent's, so a line written while the worker holds no
// task is left out.
class WorkerView : public ConsoleView {
 public:
  void set_runner(const runner::TaskRunner& runner) { runner_ = &runner; }

  void Append(const std::string& line) override {
    const int64_t id = runner_ != nullptr ? runner_->claimed_task() : 0;
    if (id != 0) ConsoleView::Append(Prefix(id) + line);
  }
  void Warn(const std::string& line) override {
    const int64_t id = runner_ != nullptr ? runner_->claimed_task() : 0;
    ConsoleView::Warn(id != 0 ? Prefix(id) + line : line);
  }

 private:
  static std::string Prefix(int64_t id) { return "[" + std::to_string(id) + "] "; }

  const runner::TaskRunner* runner_ = nullptr;
};

// The body of one worker process: the due tasks it can claim, one after another, over its own
// connections. Returns its exit status (kWorkerTaskFailed, kWorkerNoneLeft).
int Worker(const Invocation& invocation, const runner::ResultFolder& folder) {
  int status = kWorkerTaskFailed;
  try {
    auto catalogue = OpenExisting(invocation);
    WorkerView view;
    ConsoleRunner console(invocation, *catalogue, folder, view, journal::kFromBatch,
                          /*repeating=*/true);
    view.set_runner(console.runner());
    const int64_t stopped_at = console.runner().RunBatchTasks();
    status = (console.runner().failed_tasks() > 0 ? kWorkerTaskFailed : 0) |
             (stopped_at == 0 ? kWorkerNoneLeft : 0);
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  return status;
}

// One batch's tasks over `jobs` worker processes, each claiming the due tasks it runs. The
// parent forwards a stop signal to the workers, which let their runs under way finish. Returns
// whether a task failed; `none_left` tells whether a worker found no due task left.
bool RunWorkers(const Invocation& invocation, const runner::ResultFolder& folder, int jobs,
                bool& stopped, bool& none_left) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> workers;
  bool failed = false;
  for (int i = 0; i < jobs; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child never touches the parent's connections: it opens its own, and leaves without
      // running the parent's destructors.
      const int status = Worker(invocation, folder);
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(status);
    }
    if (pid < 0) {
      PrintError(std::string("Unable to start a worker of the batch: ") + std::strerror(errno));
      failed = true;
      break;
    }
    workers.push_back(pid);
  }
  none_left = false;
  size_t running = workers.size();
  while (running > 0) {
    if (!stopped && WaitForStopSignal(std::chrono::milliseconds(50))) {
      stopped = true;
      for (const pid_t pid : workers) ::kill(pid, SIGTERM);
    }
    for (pid_t& pid : workers) {
      if (pid <= 0) continue;
      int status = 0;
      const pid_t ended = ::waitpid(pid, &status, stopped ? 0 : WNOHANG);
      if (ended == 0) continue;
      pid = -1;
      --running;
      if (ended < 0 || !WIFEXITED(status)) {
        failed = true;
        continue;
      }
      failed = failed || (WEXITSTATUS(status) & kWorkerTaskFailed) != 0;
      none_left = none_left || (WEXITSTATUS(status) & kWorkerNoneLeft) != 0;
    }
  }
  return failed;
}

}  // namespace

void CheckBatch(const Invocation& invocation) {
  EveryMinutes(invocation);
  Jobs(invocation);
  DefaultLimitOption(invocation);
  FormatOption(invocation);
}

int Batch(const Invocation& invocation) {
  const int every_minutes = EveryMinutes(invocation);
  const int jobs = Jobs(invocation);
  SetTimestamps(invocation.Has("timestamps"));
  auto catalogue = OpenExisting(invocation);
  const auto folder = ResultFolderFor(invocation);
  ProtectRuns();
  ConsoleView view;
  ConsoleRunner console(invocation, *catalogue, *folder, view, journal::kFromBatch,
                        /*repeating=*/every_minutes > 0);
  runner::TaskRunner& runner = console.runner();
  bool failed = false;
  bool stopped = false;
  while (true) {
    if (jobs == 1) {
      runner.RunBatch();
    } else {
      runner.BeginBatch();
      bool none_left = false;
      failed = RunWorkers(invocation, *folder, jobs, stopped, none_left) || failed;
      if (none_left && !stopped) {
        view.Append("No SQL to run at this moment. " +
                    base::FormatLocalDateTime(base::kFileStampFormat, base::DefaultClock().Now()));
      }
      runner.EndBatch();
    }
    if (every_minutes == 0) break;
    if (stopped || StopSignalPending() || WaitForStopSignal(Second() * 60 * every_minutes)) {
      Say(">>> Stop");
      break;
    }
  }
  // Every due task had its turn; a failed one is reported by the status as well.
  return runner.failed_tasks() > 0 || failed ? kExitFailed : kExitDone;
}

}  // namespace quarrymint::app::commands
