#include "runner/task_runner.h"

#include <filesystem>

#include "base/date_time.h"
#include "catalogue/error.h"
#include "runner/error.h"
#include "runner/next_task.h"
#include "runner/run_lock.h"

namespace quarrymint::runner {
namespace {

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
  ~SessionScope() {
    runner_.SQLRunSQL.reset();
    runner_.ZConnection1.reset();
  }

 private:
  TaskRunner& runner_;
};

TaskRunner::TaskRunner(catalogue::Catalogue& catalogue, RunnerView& view,
                       const ResultFolder& folder, const base::Clock& clock)
    : catalogue_(catalogue), view_(view), folder_(&folder), clock_(&clock) {}

TaskRunner::~TaskRunner() = default;

int64_t TaskRunner::GetNextSQLID() {
  return runner::GetNextSQLID(catalogue_, view_.RerunHours(), view_.SuggestionMinutes());
}

void TaskRunner::ConnectToOracle(int64_t id) {
  if (no_session_hook_ && no_session_hook_(id)) {
    ZConnection1 = engines::ConnectionFor(std::string());
    return;
  }
  runner::ConnectToOracle(catalogue_, id, ZConnection1, view_);
}

RunResult TaskRunner::runSQL(const std::string& sql, const std::string& id,
                             const std::string& short_name) {
  // A query never needs the semicolons that end it, and a server may refuse them; a catalogue
  // written by hand or by an older version may still hold them.
  return runner::runSQL(*ZConnection1, SQLRunSQL, catalogue::WithoutClosingSemicolons(sql), id,
                        short_name, view_, *folder_, *clock_);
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
  const RunLock lock(catalogue_.database_name());
  // A run that could not be recorded would be repeated by the next batch.
  catalogue_.CheckWritable();
  folder_->Path();  // a result folder that cannot be found fails the run before it starts
  const SessionScope session(*this);
  ConnectToOracle(id);
  if (!ZConnection1->Connected()) {
    view_.Append("not connected");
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
  view_.wait();
  return result;
}

int64_t TaskRunner::RunBatch() {
  const RunLock lock(catalogue_.database_name());
  catalogue_.CheckWritable();
  folder_->Path();  // a result folder that cannot be found fails the batch before it starts
  view_.BatchStarted();
  view_.Clear();
  view_.Append("Performing Batch Run, " +
               base::FormatLocalDateTime(base::kFileStampFormat, clock_->Now()));
  int64_t stopped_at = 0;
  {
    const SessionScope session(*this);
    stopped_at = RunBatchPasses(*this, view_, *clock_);
  }
  if (!view_.Repeating()) {
    view_.Append(">>> Stop");
    view_.wait();
  }
  return stopped_at;
}

void TaskRunner::UpdateSuggested(int64_t id) { catalogue_.UpdateSuggested(id); }

std::string TaskRunner::GetSQL(int64_t id) { return catalogue_.GetSQL(id); }

std::string TaskRunner::GetSQLname(int64_t id) { return catalogue_.GetSQLname(id); }

bool TaskRunner::LogOn(int64_t id) {
  ConnectToOracle(id);
  return ZConnection1 && ZConnection1->Connected();
}

void TaskRunner::Run(const std::string& sql, const std::string& id, const std::string& short_name) {
  last_file_ = runSQL(sql, id, short_name).file_name;
  view_.Append(SavedLine(last_file_));
}

void TaskRunner::Record(int64_t id) { RecordRun(id, last_file_); }

void TaskRunner::CloseSession() { ZConnection1.reset(); }

}  // namespace quarrymint::runner
