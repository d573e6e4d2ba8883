#ifndef QUARRYMINT_BASE_PROCESS_H_
#define QUARRYMINT_BASE_PROCESS_H_

#include <cstdint>
#include <string>

namespace quarrymint::base {

// Whether a process numbered `pid` exists on this machine, whoever runs it (a process of another
// user counts). False for a number no process can have.
bool ProcessExists(int64_t pid);

// When process `pid` of this machine started, in seconds since the epoch (whole seconds, from the
// kernel's boot time and the process's start in clock ticks); -1 when /proc does not tell.
int64_t ProcessStart(int64_t pid);

// Whether process `pid` of this machine may still be the one that was running at `since_unix`
// (seconds since the epoch): it exists, and it did not start after that moment (a process that
// started later only reuses the number). Where the start cannot be read, existing is enough.
// The journal judges its `running` rows by it, and the task claims their holders.
bool ProcessRuns(int64_t pid, int64_t since_unix);

// This machine's name (gethostname; "localhost" when it has none).
std::string HostName();

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_PROCESS_H_
