#ifndef QUARRYMINT_BENCH_QUIET_VIEW_H_
#define QUARRYMINT_BENCH_QUIET_VIEW_H_

#include <string>

#include "runner/view.h"

namespace quarrymint::bench {

// A runner view that shows nothing and never pauses, so that a benchmark times the run alone.
class QuietView : public runner::RunnerView {
 public:
  void Append(const std::string&) override {}
  void Clear() override {}
};

}  // namespace quarrymint::bench

#endif  // QUARRYMINT_BENCH_QUIET_VIEW_H_
