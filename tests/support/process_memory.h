#ifndef QUARRYMINT_TESTS_SUPPORT_PROCESS_MEMORY_H_
#define QUARRYMINT_TESTS_SUPPORT_PROCESS_MEMORY_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace quarrymint::testing {

// One mapping of this process's address space, as /proc/self/smaps lists it.
struct Mapping {
  bool found = false;
  std::string flags;  // its VmFlags, e.g. "rd wr mr mw me lo dd"
};

// The mapping that holds `address`; found is false when no mapping does.
Mapping MappingOf(const void* address);

// How many times `needle` occurs in the readable memory of this process, read through
// /proc/self/mem so that freed blocks are read too, outside the mapping that holds `own` (the
// needle's own locked copy). Only the needle's last 16 bytes are looked for: an allocator keeps its
// bookkeeping in the first bytes of a freed block. The sanitizers' shadow regions (mappings larger
// than 1 GiB) are skipped.
int OccurrencesInMemory(std::string_view needle, const void* own);

// A secret of `size` random letters (give at least 32, so that its last 16 are random), written
// straight into its locked memory: its text exists nowhere else in the process.
base::Secret RandomSecret(size_t size);

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_PROCESS_MEMORY_H_
