#include "runner/batch_run.h"

#include <map>

#include "base/date_time.h"
#include "runner/check_run.h"

namespace quarrymint::runner {
namespace {

std::string Stamp(BatchHost& host) {
  return base::FormatLocalDateTime(base::kFileStampFormat, host.Now());
}

}  // namespace

int64_t RunBatchPasses(BatchHost& host) {
  int64_t current = host.GetNextSQLID();
  const int64_t first = current;
  // Log-ons per task that ended without a session and without an error.
  std::map<int64_t, int> no_session;
  auto exhausted = [&no_session](int64_t id) {
    const auto found = no_session.find(id);
    return found != no_session.end() && found->second > kNoSessionRetries;
  };
  while (current > 0) {
    if (host.StopRequested()) return current;
    const std::string id_text = std::to_string(current);
    host.Append(" ----- ");
    host.Append("SQL to run: " + id_text);
    host.wait();
    host.HandlePendingEvents();
    host.UpdateSuggested(current);
    if (host.ConnectToOracle(current)) {
      const int64_t ran = current;
      host.Append("Running SQL " + id_text);
      host.Append(Stamp(host));
      const std::string sql = host.GetSQL(current);
      const std::string short_name = ShortName(host.GetSQLname(current));
      host.Append("Name: " + short_name);
      host.runSQL(sql, id_text, short_name);
      // Recorded as soon as the file has its name: the pause comes after, so that no stop or kill
      // in it leaves a result file without its run.
      host.UpdateSQLRun(current);
      host.wait();
      current = host.GetNextSQLID();
      host.UpdateSuggested(current);
      host.CloseSession();
      // A selection that keeps returning the task it just ran would run it without end.
      if (current == ran) break;
    } else if (current != first) {
      ++no_session[current];
      if (exhausted(current)) {
        current = host.GetNextSQLID();
        if (exhausted(current)) break;
      }
    }
    if (current == first) break;
  }
  if (current == 0) host.Append("No SQL to run at this moment. " + Stamp(host));
  return current;
}

}  // namespace quarrymint::runner
