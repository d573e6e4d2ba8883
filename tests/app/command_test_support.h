#ifndef QUARRYMINT_TESTS_APP_COMMAND_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_APP_COMMAND_TEST_SUPPORT_H_

// What the tests that run the quarrymint executable share.

#include <cstdlib>
#include <ctime>
#include <string>

namespace quarrymint::app::testing {

// A zone in which the local hour is 12 now ("QMT+5" is five hours behind UTC), so that windows of
// 8-18 hold for the whole test.
inline std::string NoonZone() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int behind = utc.tm_hour - 12;
  return "QMT" + std::string(behind >= 0 ? "+" : "-") + std::to_string(std::abs(behind));
}

// How one run of the program ended.
struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

}  // namespace quarrymint::app::testing

#endif  // QUARRYMINT_TESTS_APP_COMMAND_TEST_SUPPORT_H_
