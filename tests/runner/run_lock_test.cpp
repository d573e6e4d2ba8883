#include "runner/run_lock.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "tests/runner/test_support.h"

namespace quarrymint::runner {
namespace {

using quarrymint::testing::TempDir;

std::string LockedMessage(const std::string& catalogue) {
  try {
    const RunLock second(catalogue);
  } catch (const RunLockedError& e) {
    return e.what();
  }
  return "(not refused)";
}

TEST(RunLockTest, OneHolderAtATimeNamedByItsProcess) {
  const TempDir dir;
  const std::string catalogue = dir.path() + "/checks.dbf";
  EXPECT_EQ(RunLockPath(catalogue), catalogue + ".lock");
  std::optional<RunLock> first(std::in_place, catalogue);
  // Another open of the lock file is refused, even within this process.
  EXPECT_EQ(LockedMessage(catalogue), "A batch is already running on " + catalogue + " (process " +
                                          std::to_string(::getpid()) + ")");
  // A different catalogue has a lock of its own.
  EXPECT_NO_THROW(RunLock(dir.path() + "/other.dbf"));
  first.reset();
  EXPECT_NO_THROW(RunLock{catalogue});
  // The file stays behind, holding only the last holder's id.
  std::ifstream file(RunLockPath(catalogue));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find_first_not_of(' '), text.size() - std::to_string(::getpid()).size() - 1);
}

TEST(RunLockTest, ALockFileThatCannotBeMadeIsAnError) {
  const TempDir dir;
  const std::string catalogue = dir.path() + "/missing/checks.dbf";
  try {
    const RunLock lock(catalogue);
    ADD_FAILURE() << "no error";
  } catch (const RunLockedError&) {
    ADD_FAILURE() << "taken for a held lock";
  } catch (const RunnerError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open the lock file \"" + catalogue + ".lock\": No such file or directory");
  }
}

}  // namespace
}  // namespace quarrymint::runner
