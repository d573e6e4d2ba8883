#ifndef QUARRYMINT_TESTS_RUNNER_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_RUNNER_TEST_SUPPORT_H_

#include <optional>
#include <string>
#include <vector>

#include "tests/engines/double_database.h"
#include "tests/support/scratch.h"

namespace quarrymint::runner::testing {

using engines::testing::DoubleDatabase;
using quarrymint::testing::ScopedEnv;
using quarrymint::testing::TempDir;

// A workbook as python3-xlrd reads it: each sheet's name and its rows, every cell as text (an
// empty or blank cell as ""; a cell that is not text as "#" followed by its value).
struct ReadSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};
struct ReadBook {
  bool opened = false;
  std::string error;
  std::vector<ReadSheet> sheets;
};
ReadBook ReadWithXlrd(const std::string& path);

}  // namespace quarrymint::runner::testing

#endif  // QUARRYMINT_TESTS_RUNNER_TEST_SUPPORT_H_
