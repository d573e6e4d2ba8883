#ifndef QUARRYMINT_BASE_PROCESS_H_
#define QUARRYMINT_BASE_PROCESS_H_

#include <cstdint>

namespace quarrymint::base {

// Whether a process numbered `pid` exists on this machine, whoever runs it (a process of another
// user counts). False for a number no process can have.
bool ProcessExists(int64_t pid);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_PROCESS_H_
