#ifndef QUARRYMINT_TESTS_SUPPORT_OTHER_USER_H_
#define QUARRYMINT_TESTS_SUPPORT_OTHER_USER_H_

#include <sys/types.h>

#include <functional>

namespace quarrymint::testing {

// The user a test plays when it acts as another local user: one that owns nothing here.
inline constexpr uid_t kOtherUser = 65534;

// Whether the tests run as root, which playing another user needs.
bool RunningAsRoot();

// Runs `body` in a forked child that has dropped to kOtherUser (its uid and gid, no supplementary
// groups) and returns what `body` returned as the child's exit status, or -1 when the child could
// not drop its rights or did not exit normally. `body` must not use gtest's assertions.
// REQUIRES: RunningAsRoot().
int AsOtherUser(const std::function<int()>& body);

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_OTHER_USER_H_
