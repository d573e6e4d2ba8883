// Claims of tasks: one holder per task, judged live as the journal judges its running rows, and
// the selection that passes over what others hold.
#include "catalogue/task_claims.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/process.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::catalogue {
namespace {

using quarrymint::testing::RawDb;
using quarrymint::testing::TempDir;

// The constructor makes the catalogue file and lets its own Catalogue go, so the tests start with
// a closed, empty catalogue. They then open several TaskClaims on the same path, and each object
// counts as a separate holder even inside one process.
class TaskClaimsTest : public ::testing::Test {
 protected:
  TaskClaimsTest() {
    KeyFileProtection protection(work_.File("key"));
    Catalogue catalogue(path_, protection);
    CreateCatalogueFileIfMissing(catalogue);
  }

  // A claim row written as another holder would have written it.
  void PlantClaim(int64_t id, const std::string& host, int64_t pid, int64_t start, int64_t lease) {
    RawDb raw(path_);
    // Claiming makes the table as a side effect, so the row can be inserted without repeating the
    // schema here. The delete below makes sure that the helper's own task is gone.
    TaskClaims(path_).Claim(999);  // makes the table
    raw.Exec("delete from TASKCLAIMS where ID = 999");
    // The host is pasted between quotes as it stands, so it must not contain a quote itself.
    raw.Exec("insert into TASKCLAIMS values(" + std::to_string(id) + ", '" + host + "', " +
             std::to_string(pid) + ", " + std::to_string(start) + ", 0, " + std::to_string(lease) +
             ")");
  }

  int64_t Rows() {
    RawDb raw(path_);
    // If the query gives no value the result is -1, which cannot pass for a real count.
    return std::stoll(raw.Text("select count(*) from TASKCLAIMS").value_or("-1"));
  }

  TempDir work_;
  std::string path_ = work_.File("sqlchecks.dbf");
};

TEST_F(TaskClaimsTest, OneHolderPerTaskUntilItGivesTheTaskBack) {
  TaskClaims window(path_);
  TaskClaims batch(path_);
  EXPECT_EQ(window.Holder(1), std::nullopt);
  // Claim returns whoever stands in the way, so an empty result means success and a value means
  // refusal.
  EXPECT_EQ(window.Claim(1), std::nullopt);
  EXPECT_EQ(window.Claim(1), std::nullopt);  // held here already
  // Another object of this very process is another holder.
  const std::optional<ClaimHolder> held = batch.Claim(1);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->pid, ::getpid());
  EXPECT_EQ(held->host, base::HostName());
  EXPECT_EQ(held->Text(), "process " + std::to_string(::getpid()) + " on " + base::HostName());
  EXPECT_EQ(ClaimedText(*held, path_), "Task 1 is being run by " + held->Text());
  // Other tasks stay free.
  EXPECT_EQ(batch.Claim(2), std::nullopt);
  batch.Release(1);  // not its claim: nothing happens
  EXPECT_TRUE(batch.Holder(1).has_value());
  window.Release(1);
  EXPECT_EQ(batch.Holder(1), std::nullopt);
  EXPECT_EQ(batch.Claim(1), std::nullopt);
  {
    // The inner block ends this object without a Release call, so its destructor has to give task
    // 3 back for window to claim it next.
    TaskClaims gone(path_);
    EXPECT_EQ(gone.Claim(3), std::nullopt);
  }
  // What an object held goes back when it goes.
  EXPECT_EQ(window.Claim(3), std::nullopt);
  // By now batch holds tasks 1 and 2 and window holds 3, so the table is empty only after both
  // have let go.
  batch.ReleaseAll();
  window.ReleaseAll();
  EXPECT_EQ(Rows(), 0);
}

TEST_F(TaskClaimsTest, AClaimWhoseProcessNoLongerRunsOrWhoseLeaseEndedIsFree) {
  // A process that has ended: its number names no process now.
  const pid_t ended = ::fork();
  // _exit keeps the child from running the test's exit handlers. The waitpid below then reaps it,
  // since an ended child that nobody has waited for still occupies its process number.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string here = base::HostName();
  const int64_t own_start = base::ProcessStart(::getpid());
  ASSERT_GE(own_start, 0);
  const int64_t now = ::time(nullptr);
  const struct {
    const char* what;
    std::string host;
    int64_t pid;
    // The start tells a process from a later one with the same number: the parent's number with a
    // different start counts as ended.
    int64_t start;
    // Compared with the current Unix time for rows of another host, whose processes cannot be
    // looked up from here. Rows of this host use 0, and the first of them is still live, so the
    // lease does not decide there.
    int64_t lease;
    bool live;
  } kCases[] = {
      {"a live process of this host", here, ::getppid(), base::ProcessStart(::getppid()), 0, true},
      {"an ended process", here, ended, own_start, 0, false},
      {"a process that only reuses the number", here, ::getppid(), own_start + 100000, 0, false},
      {"another host within its lease", "elsewhere", 1, 0, now + 3600, true},
      {"another host past its lease", "elsewhere", 1, 0, now - 1, false},
  };
  int64_t id = 10;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own task, from 11 up, so a row left by one case cannot affect the next.
    ++id;
    PlantClaim(id, c.host, c.pid, c.start, c.lease);
    TaskClaims claims(path_);
    EXPECT_EQ(claims.Holder(id).has_value(), c.live);
    const std::optional<ClaimHolder> refused = claims.Claim(id);
    EXPECT_EQ(refused.has_value(), c.live);
    if (refused) EXPECT_EQ(refused->pid, c.pid);
    const int64_t candidates[] = {id};
    // In the dead cases Claim has just taken the task, so the selection returns a task this object
    // already holds. In the live cases nothing is left to take and the result is 0.
    EXPECT_EQ(claims.ClaimFirst(candidates), c.live ? 0 : id);
  }
}

TEST_F(TaskClaimsTest, TheSelectionTakesTheFirstCandidateNobodyElseHolds) {
  TaskClaims other(path_);
  TaskClaims batch(path_);
  ASSERT_EQ(other.Claim(4), std::nullopt);
  // Order decides: 4 is held by the other object, and 2 is taken before 7 although both are free.
  const int64_t due[] = {4, 2, 7};
  EXPECT_EQ(batch.ClaimFirst(due), 2);
  // Held here, it is taken again as it is; then the next one.
  EXPECT_EQ(batch.ClaimFirst(due), 2);
  EXPECT_EQ(batch.held(), (std::set<int64_t>{2}));
  const int64_t rest[] = {4, 7};
  EXPECT_EQ(batch.ClaimFirst(rest), 7);
  // The same list gives 4 here, because a claim of one's own does not block the selection.
  EXPECT_EQ(other.ClaimFirst(rest), 4);
  const int64_t held_elsewhere[] = {2, 7};
  EXPECT_EQ(other.ClaimFirst(held_elsewhere), 0);
  // 0 stands for "nothing to run", for an empty list as well as for one whose tasks are all held,
  // so it cannot serve as a task ID.
  EXPECT_EQ(other.ClaimFirst({}), 0);
}

TEST_F(TaskClaimsTest, TheWholeCatalogueIsClaimedOnlyWhenNoTaskIsAndThenNoTaskCanBe) {
  TaskClaims run(path_);
  TaskClaims reset(path_);
  ASSERT_EQ(run.Claim(5), std::nullopt);
  const std::optional<ClaimHolder> refused = reset.Claim(kWholeCatalogue);
  ASSERT_TRUE(refused.has_value());
  try {
    // ScopedClaim throws where Claim would return the holder. The message names task 5, the claim
    // in the way, and not the whole catalogue that was asked for.
    const ScopedClaim whole(reset, kWholeCatalogue);
    ADD_FAILURE() << "claimed the whole catalogue while task 5 was claimed";
  } catch (const TaskClaimedError& e) {
    EXPECT_EQ(std::string(e.what()), "Task 5 is being run by " + refused->Text());
  }
  run.Release(5);
  {
    // The claim lasts until the end of this block; the claim of task 5 after it succeeds because
    // it has gone.
    const ScopedClaim whole(reset, kWholeCatalogue);
    const std::optional<ClaimHolder> blocked = run.Claim(5);
    ASSERT_TRUE(blocked.has_value());
    try {
      // Nobody holds task 6 itself, so the refusal comes from the catalogue claim alone, and the
      // message names the catalogue.
      const ScopedClaim task(run, 6);
      ADD_FAILURE() << "claimed a task while the whole catalogue was claimed";
    } catch (const TaskClaimedError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The catalogue " + path_ + " is being changed by " + blocked->Text());
    }
    const int64_t due[] = {5, 6};
    EXPECT_EQ(run.ClaimFirst(due), 0);
  }
  EXPECT_EQ(run.Claim(5), std::nullopt);
}

}  // namespace
}  // namespace quarrymint::catalogue
