#ifndef QUARRYMINT_JOURNAL_RUN_OBSERVER_H_
#define QUARRYMINT_JOURNAL_RUN_OBSERVER_H_

#include "journal/journal.h"

namespace quarrymint::journal {

// Told of every run once it has ended, failed or not, and its journal row is complete: the runner
// calls each subscriber in the order of subscription (runner::TaskRunner::Subscribe), also for the
// stale rows a run or batch rewrites as `interrupted`. Delivery subscribes (it queues and sends
// the run's notifications), and so does the command line's quiet batch, which names each result
// file. A subscriber must not raise: a run's outcome never depends on who was told of it.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // `run` as the journal holds it; a run whose row could not be written comes as it would have
  // been written, with id 0.
  virtual void RunEnded(const RunRecord& run) = 0;
};

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_RUN_OBSERVER_H_
