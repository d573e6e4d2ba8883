#ifndef QUARRYMINT_JOURNAL_DETAIL_PROCESS_H_
#define QUARRYMINT_JOURNAL_DETAIL_PROCESS_H_

#include <cstdint>
#include <string>

namespace quarrymint::journal::detail {

// Whether process `pid` of this machine may still be the one that started a run at `started_unix`
// (seconds since the epoch): it exists, and it did not start after that moment (a process that
// started later only reuses the number). Where the start cannot be read, existing is enough.
bool ProcessRuns(int64_t pid, int64_t started_unix);

}  // namespace quarrymint::journal::detail

#endif  // QUARRYMINT_JOURNAL_DETAIL_PROCESS_H_
