#ifndef QUARRYMINT_BASE_RANDOM_NAME_H_
#define QUARRYMINT_BASE_RANDOM_NAME_H_

#include <string>

namespace quarrymint::base {

// Sixteen lower-case hexadecimal digits from the kernel's random source, for names of temporary
// files that nobody can guess. Throws IoError when no random bytes can be had.
std::string RandomHexName();

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_RANDOM_NAME_H_
