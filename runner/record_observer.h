#ifndef QUARRYMINT_RUNNER_RECORD_OBSERVER_H_
#define QUARRYMINT_RUNNER_RECORD_OBSERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/connection.h"

namespace quarrymint::runner {

// The run a RecordObserver sees the records of.
struct ObservedRun {
  int64_t task_id = 0;
  int64_t run_id = 0;      // the run's journal row; 0 when it has none
  std::string short_name;  // see ShortName
  std::string folder;      // the result folder, without a trailing separator
};

// Sees every record of a run's result as it goes to the writer, beside it: the writer's stream is
// not changed, and nothing is fetched twice. The calls come from the thread that runs the query,
// in this order: Begin once the query is open, Record per record, End after the last one (not
// when the run fails or is stopped before; the next Begin starts afresh). An observer never
// raises: what it cannot do is its own concern, and never changes the run.
class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  virtual void Begin(const ObservedRun& run, const std::vector<std::string>& columns) = 0;
  virtual void Record(const std::vector<std::string>& fields) = 0;
  virtual void End(int64_t records) = 0;
};

// A connection that forwards everything to `inner` and hands each record of the queries it opens
// to `observer` as well. `inner` and `observer` must outlive it and its queries.
std::unique_ptr<engines::Connection> ObserveRecords(engines::Connection& inner,
                                                    RecordObserver& observer, ObservedRun run);

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_RECORD_OBSERVER_H_
