#include "runner/batch_run.h"

#include <exception>
#include <map>
#include <new>
#include <set>

#include "base/date_time.h"
#include "runner/check_run.h"

namespace quarrymint::runner {
namespace {

std::string Stamp(const base::Clock& clock) {
  return base::FormatLocalDateTime(base::kFileStampFormat, clock.Now());
}

}  // namespace

int64_t RunBatchPasses(BatchSteps& steps, RunnerView& view, const RunPolicy& policy,
                       const base::Clock& clock) {
  const auto pause = [&policy] {
    if (policy.pause) policy.pause();
  };
  int64_t current = steps.GetNextSQLID();
  const int64_t first = current;
  // Log-ons per task that ended without a session and without an error.
  std::map<int64_t, int> no_session;
  auto exhausted = [&no_session](int64_t id) {
    const auto found = no_session.find(id);
    return found != no_session.end() && found->second > kNoSessionRetries;
  };
  // Tasks that failed in a batch that goes on after failures; chosen again, they end the batch.
  std::set<int64_t> failed;
  while (current > 0) {
    if (policy.stop_requested && policy.stop_requested()) return current;
    const std::string id_text = std::to_string(current);
    view.Append(" ----- ");
    view.Append("SQL to run: " + id_text);
    pause();
    if (policy.between_tasks) policy.between_tasks();
    steps.UpdateSuggested(current);
    bool session = false;
    try {
      session = steps.LogOn(current);
      if (session) {
        view.Append("Running SQL " + id_text);
        view.Append(Stamp(clock));
        const std::string sql = steps.GetSQL(current);
        const std::string short_name = ShortName(steps.GetSQLname(current));
        view.Append("Name: " + short_name);
        steps.Run(sql, id_text, short_name);
        // Recorded as soon as the file has its name: the pause comes after, so that no stop or
        // kill in it leaves a result file without its run.
        steps.Record(current);
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      if (policy.on_failure != RunPolicy::OnFailure::kGoOn) throw;
      view.Warn("Task " + id_text + " failed: " + e.what());
      steps.TaskFailed(current, e.what());
      failed.insert(current);
      current = steps.GetNextSQLID();
      steps.UpdateSuggested(current);
      steps.CloseSession();
      if (failed.contains(current) || current == first) break;
      continue;
    }
    if (session) {
      const int64_t ran = current;
      pause();
      current = steps.GetNextSQLID();
      steps.UpdateSuggested(current);
      steps.CloseSession();
      // A selection that keeps returning the task it just ran would run it without end.
      if (current == ran) break;
    } else if (current != first) {
      ++no_session[current];
      if (exhausted(current)) {
        current = steps.GetNextSQLID();
        if (exhausted(current)) break;
      }
    }
    if (current == first || failed.contains(current)) break;
  }
  if (current == 0) view.Append("No SQL to run at this moment. " + Stamp(clock));
  return current;
}

}  // namespace quarrymint::runner
