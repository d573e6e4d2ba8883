/*
 * Checks that a batch lock admits one holder per catalogue, names the holding process when it
 * refuses, and touches nothing but a regular file under its own name. A lock is held for the
 * lifetime of a RunLock object, so the tests steer it by scope, by resetting an optional, or by
 * ending a forked child. TakeError and LockedMessage try to take the lock and turn the outcome
 * into text to compare. Where a second process is involved, pipes order the steps, so that the
 * parent tries only after the child has reported.
 */
#include "runner/run_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "tests/runner/test_support.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch.h"

namespace quarrymint::runner {
namespace {

using quarrymint::testing::ReadWholeFile;

using quarrymint::testing::AsOtherUser;
using quarrymint::testing::RunningAsRoot;
using quarrymint::testing::TempDir;

// The message of the error that taking the lock raises, or "(taken)".
std::string TakeError(const std::string& catalogue) {
  try {
    // Lives only to the end of the try block, so "(taken)" also means the lock has been given back
    // by the time the caller sees it.
    const RunLock lock(catalogue);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(taken)";
}

// Catches only the refusal for a held lock; an error of another kind escapes and fails the calling
// test.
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
  // An optional, so that the lock can be released in the middle of the test while the catalogue's
  // name stays in use.
  std::optional<RunLock> first(std::in_place, catalogue);
  // Another open of the lock file is refused, even within this process.
  EXPECT_EQ(LockedMessage(catalogue), "A batch is already running on " + catalogue + " (process " +
                                          std::to_string(::getpid()) + ")");
  // A different catalogue has a lock of its own.
  EXPECT_NO_THROW(RunLock(dir.path() + "/other.dbf"));
  first.reset();
  EXPECT_NO_THROW(RunLock{catalogue});
  // The file stays behind, never written.
  EXPECT_EQ(std::filesystem::file_size(RunLockPath(catalogue)), 0u);
}

TEST(RunLockTest, ALockFileThatCannotBeMadeIsAnError) {
  const TempDir dir;
  const std::string catalogue = dir.path() + "/missing/checks.dbf";
  try {
    const RunLock lock(catalogue);
    ADD_FAILURE() << "no error";
  } catch (const RunLockedError&) {
    // This handler stands ahead of the one for RunnerError, so a missing folder reported as a held
    // lock fails here whether or not the two types are related.
    ADD_FAILURE() << "taken for a held lock";
  } catch (const RunnerError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to make the lock file \"" + catalogue + ".lock\": No such file or directory");
  }
}

TEST(RunLockTest, AnotherProcessIsNamedByTheKernelsTableOfLocks) {
  const TempDir dir;
  const std::string catalogue = dir.path() + "/checks.dbf";
  // The child writes its byte only once its lock is constructed, so the parent's blocking read
  // ends with the lock already held.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const RunLock lock(catalogue);
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The expected number is the child's, not this process's, and the lock file holds no text it
  // could come from.
  EXPECT_EQ(LockedMessage(catalogue), "A batch is already running on " + catalogue + " (process " +
                                          std::to_string(holder) + ")");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // SIGKILL runs no destructor, so this shows that the lock goes with its process; the waitpid
  // above makes sure that process has ended.
  EXPECT_EQ(TakeError(catalogue), "(taken)");
}

TEST(RunLockTest, AnythingButARegularFileUnderTheLocksNameIsRefusedAndLeftAlone) {
  const TempDir dir;
  const std::string catalogue = dir.path() + "/checks.dbf";
  const std::string lock = RunLockPath(catalogue);
  const std::string victim = dir.File("victim");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;
  };
  const Case cases[] = {
      {"symlink to a file", [&] { ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0); },
       "The lock file \"" + lock + "\" is a symbolic link"},
      {"dangling symlink",
       [&] { ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), lock.c_str()), 0); },
       "The lock file \"" + lock + "\" is a symbolic link"},
      {"folder", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); },
       "The lock file \"" + lock + "\" is not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); },
       "The lock file \"" + lock + "\" is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case and before planting, so damage done in one case cannot hide in
    // the next.
    std::ofstream(victim) << "precious contents";
    c.plant();
    EXPECT_EQ(TakeError(catalogue), c.error);
    EXPECT_EQ(ReadWholeFile(victim), "precious contents");
    // Opening a dangling link with creation allowed would make its target, so the target must
    // still be absent.
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
    // Removes the link itself and not what it points to; left in place, it would make the next
    // case's plant fail because the name exists.
    std::filesystem::remove_all(lock);
  }
}

TEST(RunLockTest, AnotherUsersSymlinkIsNotFollowedByRoot) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
  const TempDir dir;
  // A folder the team shares, writable by everyone.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string catalogue = dir.path() + "/checks.dbf";
  const std::string victim = dir.File("root-only");
  std::ofstream(victim) << "root's file";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string lock = RunLockPath(catalogue);
  // The link is made under the other user's identity, while the attempt below runs as root, who
  // could open the 0600 target.
  ASSERT_EQ(AsOtherUser([&] { return ::symlink(victim.c_str(), lock.c_str()) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(TakeError(catalogue), "The lock file \"" + lock + "\" is a symbolic link");
  EXPECT_EQ(ReadWholeFile(victim), "root's file");
}

TEST(RunLockTest, ALockFileThatRootMadeServesTheCataloguesOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
  const TempDir dir;
  // Only root may create files here, so the other user has to manage with the lock file root
  // leaves behind.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string catalogue = dir.path() + "/checks.dbf";
  // Under this mask a plain creation with 0644 would end as 0600, unreadable to the other user;
  // the mode checked below must be 0644 all the same.
  const mode_t umask = ::umask(077);  // root's own strict umask
  { const RunLock root_batch(catalogue); }
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(RunLockPath(catalogue).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The owner takes it and gives it back; while the owner holds it, root is refused.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The second pipe keeps the child inside its lock's scope until the parent has tried and been
  // refused.
  ASSERT_EQ(::pipe(done), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    const int status = AsOtherUser([&] {
      try {
        const RunLock lock(catalogue);
        (void)::write(ready[1], "y", 1);
        char byte;
        (void)::read(done[0], &byte, 1);
        return 0;
      } catch (const std::exception&) {
        (void)::write(ready[1], "n", 1);
        // The "n" sent first frees the parent's read, so a failed take shows as a wrong answer
        // instead of a hang.
        return 1;
      }
    });
    ::_exit(status);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_NE(TakeError(catalogue).find("A batch is already running on " + catalogue),
            std::string::npos);
  (void)::write(done[1], "z", 1);
  // Waiting for the exit comes before the last attempt, which needs the child's lock to be gone.
  int status = 0;
  ::waitpid(owner, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(TakeError(catalogue), "(taken)");
}

}  // namespace
}  // namespace quarrymint::runner
