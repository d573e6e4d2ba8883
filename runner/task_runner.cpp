#include "runner/task_runner.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/error.h"
#include "catalogue/error.h"
#include "catalogue/task_claims.h"
#include "catalogue/task_formats.h"
#include "journal/error.h"
#include "runner/error.h"
#include "runner/next_task.h"

namespace quarrymint::runner {
namespace {

// The result format task `id` has of its own; "" when it has none or `id` is no task id.
std::string TaskFormatOf(const std::string& catalogue_path, const std::string& id) {
  int64_t number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  if (error != std::errc() || end != id.data() + id.size()) return {};
  return catalogue::TaskFormats(catalogue_path).Get(number);
}

// The line that tells where a result went.
std::string SavedLine(const std::string& file_name) {
  return "Saved " + std::filesystem::absolute(file_name).lexically_normal().string();
}

}  // namespace

// Ends a run's session and query when the run ends, however it ends, so that no session stays
// open behind an error.
class SessionScope {
 public:
  explicit SessionScope(TaskRunner& runner) : runner_(runner) {}
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
  ~SessionScope() { runner_.EndSession(); }

 private:
  TaskRunner& runner_;
};

// The steps of a batch over a runner: its selection claims what it selects.
class BatchStepsOf : public BatchSteps {
 public:
  explicit BatchStepsOf(TaskRunner& runner) : runner_(runner) {}

  int64_t GetNextSQLID() override { return runner_.ClaimNextDue(); }
  void UpdateSuggested(int64_t id) override { runner_.UpdateSuggested(id); }
  std::string GetSQL(int64_t id) override { return runner_.GetSQL(id); }
  std::string GetSQLname(int64_t id) override { return runner_.GetSQLname(id); }
  bool LogOn(int64_t id) override { return runner_.LogOn(id); }
  void Run(const std::string& sql, const std::string& id, const std::string& short_name) override {
    runner_.Run(sql, id, short_name);
  }
  void Record(int64_t id) override { runner_.Record(id); }
  void CloseSession() override { runner_.CloseSession(); }
  void TaskFailed(int64_t, const std::string&) override { ++runner_.failed_tasks_; }

 private:
  TaskRunner& runner_;
};

TaskRunner::TaskRunner(catalogue::Catalogue& catalogue, RunnerView& view,
                       const ResultFolder& folder, const base::Clock& clock, std::string origin)
    : catalogue_(catalogue),
      view_(view),
      folder_(&folder),
      clock_(&clock),
      origin_(std::move(origin)) {}

TaskRunner::~TaskRunner() = default;

template <typename Step>
auto TaskRunner::Journalled(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    FailRun(std::current_exception());
    throw;
  }
}

int64_t TaskRunner::GetNextSQLID() {
  return runner::GetNextSQLID(catalogue_, intervals_.rerun_hours, intervals_.suggestion_minutes);
}

std::optional<std::chrono::seconds> TaskRunner::TimeLimitOf(int64_t id) {
  if (!time_limits_) {
    time_limits_ = std::make_unique<catalogue::TimeLimits>(catalogue_.database_name(),
                                                           catalogue_.busy_timeout_ms());
  }
  if (auto own = time_limits_->Get(id)) return own;
  return default_time_limit_;
}

void TaskRunner::ThrowStopped(bool log_on) {
  if (watch_->Stopped()) {
    throw InterruptedError(
        "The run was interrupted by the user and its statement was stopped on the server");
  }
  if (log_on) {
    throw TimedOutError("The check's log-on did not complete within its limit of " + limit_text_);
  }
  const std::string failure = watch_->CancelFailure();
  if (!failure.empty()) {
    throw TimedOutError("The check ran longer than its limit of " + limit_text_ +
                        "; the server could not be asked to stop it (" + failure +
                        "), so its session was closed");
  }
  throw TimedOutError("The check ran longer than its limit of " + limit_text_ +
                      " and was stopped on the server");
}

void TaskRunner::EndSession() {
  watch_.reset();
  SQLRunSQL.reset();
  ZConnection1.reset();
}

void TaskRunner::ConnectToOracle(int64_t id) {
  watch_.reset();
  if (no_session_hook_ && no_session_hook_(id)) {
    ZConnection1 = engines::ConnectionFor(std::string());
    return;
  }
  const std::optional<std::chrono::seconds> limit = TimeLimitOf(id);
  limit_text_ = limit ? catalogue::TimeLimitText(*limit) : std::string();
  watch_ = std::make_unique<RunWatch>(
      limit ? std::optional<std::chrono::milliseconds>(*limit) : std::nullopt,
      policy_.stop_descriptor);
  int log_on_seconds = engines::kDefaultLogOnTimeoutSeconds;
  // A second more than the limit leaves: clients count their timeout in whole seconds of the wall
  // clock and may give up to a second early, before the limit has passed.
  if (const auto left = watch_->SecondsLeft()) {
    log_on_seconds = std::min(log_on_seconds, *left + 1);
  }
  try {
    runner::ConnectToOracle(catalogue_, id, ZConnection1, view_, log_on_seconds);
  } catch (...) {
    if (watch_->Expired()) ThrowStopped(/*log_on=*/true);
    throw;
  }
  if (watch_->Expired() || watch_->Stopped()) ThrowStopped(/*log_on=*/watch_->Expired());
  if (ZConnection1->Connected()) watch_->Watch(ZConnection1->Canceller());
}

RunResult TaskRunner::runSQL(const std::string& sql, const std::string& id,
                             const std::string& short_name) {
  // A stop applies until the first record; the limit until the last: the file's writing is
  // never cut short.
  const auto first_record_in = [this] {
    if (watch_) watch_->EndStopWatch();
  };
  const auto last_record_in = [this] {
    if (!watch_) return;
    watch_->Finish();
    if (watch_->Expired()) ThrowStopped(/*log_on=*/false);
  };
  // The row names the file before the file has its name, so that a run killed in between leaves
  // a row that `prune --files` can act on rather than a file that no row names.
  const auto name_in_journal = [this](const RunResult& whole) {
    if (!open_run_ || open_run_->row <= 0) return;
    try {
      RunJournal().NameFile(open_run_->row, whole.file_name, whole.records, whole.columns,
                            whole.bytes);
    } catch (const journal::JournalError& e) {
      view_.Warn(e.what());
    }
  };
  std::optional<RunResult> ran;
  try {
    // A query never needs the semicolons that end it, and a server may refuse them; a catalogue
    // written by hand or by an older version may still hold them.
    std::unique_ptr<engines::Connection> observed;
    if (record_observer_ != nullptr) {
      observed = ObserveRecords(*ZConnection1, *record_observer_,
                                {open_run_ ? open_run_->task_id : 0, open_run_ ? open_run_->row : 0,
                                 short_name, folder_->Path()});
    }
    ran = runner::runSQL(observed ? *observed : *ZConnection1, SQLRunSQL,
                         catalogue::WithoutClosingSemicolons(sql), id, short_name, view_, *folder_,
                         *clock_, first_record_in, last_record_in, name_in_journal,
                         TaskFormatOf(catalogue_.database_name(), id));
  } catch (const TimedOutError&) {
    throw;
  } catch (const InterruptedError&) {
    throw;
  } catch (...) {
    // The error of a call that the watch stopped is told as what stopped it.
    if (watch_) {
      watch_->Finish();
      if (watch_->Expired() || watch_->Stopped()) ThrowStopped(/*log_on=*/false);
    }
    throw;
  }
  if (open_run_) open_run_->result = *ran;
  return *ran;
}

void TaskRunner::RecordRun(int64_t id, const std::string& file_name) {
  try {
    catalogue_.UpdateSQLRun(id);
  } catch (const catalogue::CatalogueError& e) {
    throw RunnerError("The result was saved as \"" + file_name +
                      "\", but its run could not be recorded: " + e.what());
  }
}

std::optional<RunResult> TaskRunner::RunTask(int64_t id) {
  ClaimTask(id);
  // Declared before the try, so that the claim is given back only once a failed run's row is
  // complete.
  struct GiveBack {
    TaskRunner& runner;
    int64_t id;
    ~GiveBack() { runner.ReleaseClaim(id); }
  } give_back{*this, id};
  try {
    MarkInterrupted();
    BeginRun(id);
    // A run that could not be recorded would be repeated by the next batch.
    catalogue_.CheckWritable();
    folder_->Path();  // a result folder that cannot be found fails the run before it starts
    const SessionScope session(*this);
    ConnectToOracle(id);
    if (!ZConnection1->Connected()) {
      view_.Append("not connected");
      EndRun({journal::kFailed, {}, {}, {}, {}, "not connected", {}});
      return std::nullopt;
    }
    const std::string sql = catalogue_.GetSQL(id);
    const std::string short_name = ShortName(catalogue_.GetSQLname(id));
    view_.Clear();
    view_.Append("SQL is: ");
    view_.Append(sql);
    RunResult result = runSQL(sql, std::to_string(id), short_name);
    view_.Append(SavedLine(result.file_name));
    view_.Append("SQL Completed");
    RecordRun(id, result.file_name);
    EndRun({journal::kOk, result.records, result.columns, result.file_name, result.bytes, {}, {}});
    Pause();
    return result;
  } catch (...) {
    FailRun(std::current_exception());
    throw;
  }
}

int64_t TaskRunner::RunBatch() {
  BeginBatch();
  const int64_t stopped_at = RunBatchTasks();
  EndBatch();
  return stopped_at;
}

void TaskRunner::BeginBatch() {
  MarkInterrupted();
  catalogue_.CheckWritable();
  folder_->Path();  // a result folder that cannot be found fails the batch before it starts
  if (policy_.batch_started) policy_.batch_started();
  view_.Clear();
  view_.Append("Performing Batch Run, " +
               base::FormatLocalDateTime(base::kFileStampFormat, clock_->Now()));
}

int64_t TaskRunner::RunBatchTasks() {
  // Whatever the batch still holds (a task selected but not run when the batch ended) goes back
  // once the session is over.
  struct GiveBackAll {
    TaskRunner& runner;
    ~GiveBackAll() {
      if (!runner.claims_) return;
      for (const int64_t id : std::set<int64_t>(runner.claims_->held())) runner.ReleaseClaim(id);
    }
  } give_back{*this};
  try {
    const SessionScope session(*this);
    BatchStepsOf steps(*this);
    const int64_t stopped_at = RunBatchPasses(steps, view_, policy_, *clock_);
    // Every step ends its run; one the loop left behind ended without its end being seen.
    if (open_run_) EndRun({journal::kFailed, {}, {}, {}, {}, "The run ended unfinished", {}});
    return stopped_at;
  } catch (...) {
    FailRun(std::current_exception());
    throw;
  }
}

void TaskRunner::EndBatch() {
  if (!policy_.repeating || !policy_.repeating()) {
    view_.Append(">>> Stop");
    Pause();
  }
}

int64_t TaskRunner::claimed_task() const {
  if (!claims_ || claims_->held().empty()) return 0;
  return *claims_->held().begin();
}

void TaskRunner::Subscribe(journal::RunObserver& observer) { observers_.push_back(&observer); }

void TaskRunner::Pause() {
  if (policy_.pause) policy_.pause();
}

void TaskRunner::Notify(const journal::RunRecord& run) {
  for (journal::RunObserver* observer : observers_) observer->RunEnded(run);
}

catalogue::TaskClaims& TaskRunner::Claims() {
  if (!claims_) {
    claims_ = std::make_unique<catalogue::TaskClaims>(catalogue_.database_name(), *clock_,
                                                      catalogue_.busy_timeout_ms());
  }
  return *claims_;
}

void TaskRunner::ClaimTask(int64_t id) {
  std::optional<catalogue::ClaimHolder> holder;
  try {
    holder = Claims().Claim(id);
  } catch (const catalogue::CatalogueError& e) {
    // The claim is the run's first write: a catalogue that refuses it is told as one that cannot
    // be written (see Catalogue::CheckWritable).
    throw catalogue::CatalogueError("The catalogue \"" + catalogue_.database_name() +
                                    "\" cannot be written: " + e.what());
  }
  if (holder) throw RunLockedError(catalogue::ClaimedText(*holder, catalogue_.database_name()));
  // A claim that could not be given back before goes now.
  for (const int64_t left : std::set<int64_t>(Claims().held())) {
    if (left != id) ReleaseClaim(left);
  }
}

void TaskRunner::ReleaseClaim(int64_t id) {
  if (!claims_) return;
  try {
    claims_->Release(id);
  } catch (const catalogue::CatalogueError& e) {
    view_.Warn("The claim of task " + std::to_string(id) + " could not be given back: " + e.what() +
               " (it is given back by this program's next run, or goes when it ends)");
  }
}

int64_t TaskRunner::ClaimNextDue() {
  const std::vector<int64_t> due =
      runner::DueTaskIds(catalogue_, intervals_.rerun_hours, intervals_.suggestion_minutes);
  const int64_t chosen = Claims().ClaimFirst(due);
  // A batch holds one task at a time: the one it is about to announce.
  for (const int64_t id : std::set<int64_t>(Claims().held())) {
    if (id != chosen) ReleaseClaim(id);
  }
  return chosen;
}

void TaskRunner::UpdateSuggested(int64_t id) { catalogue_.UpdateSuggested(id); }

std::string TaskRunner::GetSQL(int64_t id) {
  return Journalled([&] { return catalogue_.GetSQL(id); });
}

std::string TaskRunner::GetSQLname(int64_t id) {
  return Journalled([&] { return catalogue_.GetSQLname(id); });
}

bool TaskRunner::LogOn(int64_t id) {
  BeginRun(id);
  const bool connected = Journalled([&] {
    ConnectToOracle(id);
    return ZConnection1 && ZConnection1->Connected();
  });
  if (!connected) EndRun({journal::kFailed, {}, {}, {}, {}, "not connected", {}});
  return connected;
}

void TaskRunner::Run(const std::string& sql, const std::string& id, const std::string& short_name) {
  last_file_ = Journalled([&] { return runSQL(sql, id, short_name); }).file_name;
  view_.Append(SavedLine(last_file_));
}

void TaskRunner::Record(int64_t id) {
  Journalled([&] { RecordRun(id, last_file_); });
  if (open_run_ && open_run_->result) {
    const RunResult& result = *open_run_->result;
    EndRun({journal::kOk, result.records, result.columns, result.file_name, result.bytes, {}, {}});
  }
}

void TaskRunner::CloseSession() { EndSession(); }

journal::Journal& TaskRunner::RunJournal() {
  if (!journal_) {
    journal_ = std::make_unique<journal::Journal>(catalogue_.database_name(), *clock_,
                                                  catalogue_.busy_timeout_ms());
  }
  return *journal_;
}

void TaskRunner::MarkInterrupted() {
  std::vector<journal::RunRecord> interrupted;
  try {
    RunJournal().MarkInterrupted(&interrupted);
  } catch (const journal::JournalError& e) {
    view_.Warn(e.what());
  }
  // A run that ended unseen (killed) is told now, as any other run that failed.
  for (const journal::RunRecord& run : interrupted) Notify(run);
}

void TaskRunner::BeginRun(int64_t id) {
  if (open_run_) EndRun({journal::kFailed, {}, {}, {}, {}, "The run ended unfinished", {}});
  OpenRun run;
  run.task_id = id;
  run.name = catalogue_.GetSQLname(id);
  run.started = clock_->Now();
  try {
    run.row = RunJournal().Begin(id, run.name, origin_);
  } catch (const journal::JournalError& e) {
    view_.Warn(e.what());
  }
  open_run_ = std::move(run);
}

void TaskRunner::EndRun(journal::RunEnd end) {
  if (!open_run_) return;
  const OpenRun run = std::move(*open_run_);
  open_run_.reset();
  std::optional<journal::RunRecord> written;
  if (run.row > 0) {
    try {
      RunJournal().Finish(run.row, end);
      written = RunJournal().Find(run.row);
    } catch (const journal::JournalError& e) {
      view_.Warn(e.what());
    }
  }
  if (!written) {
    // The row as it would have been written, for the view.
    journal::RunRecord record;
    record.id = run.row;
    record.task_id = run.task_id;
    record.name = run.name;
    record.origin = origin_;
    record.started = journal::IsoLocalTime(run.started);
    record.started_unix =
        std::chrono::duration_cast<std::chrono::seconds>(run.started.time_since_epoch()).count();
    record.ended_unix =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
    record.outcome = end.outcome;
    record.rows = end.rows;
    record.columns = end.columns;
    record.file = end.file;
    record.bytes = end.bytes;
    record.message = end.message;
    record.host = journal::HostName();
    record.pid = ::getpid();
    written = std::move(record);
  }
  Notify(*written);
}

void TaskRunner::FailRun(std::exception_ptr error) {
  if (!open_run_) return;
  journal::RunEnd end;
  end.outcome = journal::kFailed;
  try {
    std::rethrow_exception(error);
  } catch (const TimedOutError& e) {
    end.message = e.what();
    end.reason = journal::kTimedOut;
  } catch (const InterruptedError& e) {
    end.outcome = journal::kInterrupted;
    end.message = e.what();
  } catch (const std::bad_alloc&) {
    end.message = base::kOutOfMemoryMessage;
  } catch (const std::exception& e) {
    end.message = journal::CappedMessage(e.what());
  } catch (...) {
    end.message = "Unknown error";
  }
  if (open_run_->result) {
    // Saved, but not recorded: the file stands.
    end.rows = open_run_->result->records;
    end.columns = open_run_->result->columns;
    end.file = open_run_->result->file_name;
    end.bytes = open_run_->result->bytes;
  }
  // A failed catalogue operation may have left its transaction open, holding a lock that the
  // journal's own connection would wait on; a reading operation ends it.
  if (catalogue_.in_transaction()) {
    try {
      catalogue_.TaskCount();
    } catch (const std::exception&) {
    }
  }
  EndRun(std::move(end));
}

}  // namespace quarrymint::runner
