// How a result file comes into being: whole under its name or nowhere, never through a symlink.
#include "runner/detail/result_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "biff8/xls_result_writer.h"
#include "gtest/gtest.h"
#include "runner/check_run.h"
#include "runner/error.h"
#include "tests/runner/test_support.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch.h"

namespace quarrymint::runner {
namespace {

using quarrymint::testing::ReadWholeFile;

namespace fs = std::filesystem;
using quarrymint::testing::AsOtherUser;
using quarrymint::testing::RunningAsRoot;
using testing::ReadWithXlrd;
using testing::TempDir;

// A pid that ran once and no longer runs.
pid_t GonePid() {
  // The pid is gone only once waitpid has reaped the child; until then a zombie still holds it.
  // The system may hand the number out again later, so use it soon.
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Whether the file system of `folder` has anonymous files; where it has none, the product takes
// the temporary-name path and only that one can be tested.
bool AnonymousFilesIn(const std::string& folder) {
  // O_TMPFILE opens a file that has no directory entry, so the probe itself leaves nothing in the
  // folder.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Any failure counts as "no", a missing folder included.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The folder's entries as a writer in the middle of its work would see them.
class WatchingFolder : public ResultFolder {
 public:
  // Keeps a reference to the folder, so the TempDir must outlive this object.
  explicit WatchingFolder(const TempDir& dir) : ResultFolder(dir.path()), dir_(dir) {}
  void WriteResult(sheet::ResultWriter& result, base::Stream& target) const override {
    ResultFolder::WriteResult(result, target);
    // Written, not yet named.
    seen_mid_write = dir_.Entries();
  }
  // Mutable because WriteResult is const. The starting text tells a hook that was never called
  // from a folder that was seen empty.
  mutable std::vector<std::string> seen_mid_write{"(not written)"};

 private:
  const TempDir& dir_;
};

// A one-cell result as runSQL gathers it, spooled in memory; a result is saved once.
std::unique_ptr<sheet::ResultWriter> OneCellResult() {
  // Spooling in memory keeps the writer's own working data out of the folder whose entries are
  // being watched.
  auto result = std::make_unique<biff8::XlsResultWriter>(
      [] { return std::make_unique<base::MemoryStream>(); });
  // Only the columns are given and no row is added, so the saved sheet holds just the heading row
  // "ID".
  result->Begin(sheet::ResultColumns{{"ID"}, {base::ValueKind::kText}});
  return result;
}

class ResultFileTest : public ::testing::Test {
 protected:
  // Saves through the anonymous-file path or, with `fallback`, the temporary-name path.
  void Save(const std::string& name, bool fallback) {
    const WatchingFolder folder(dir_);
    const auto result = OneCellResult();
    // Captures by reference, which holds because the fill is used only during the two calls below,
    // while folder and result are alive.
    const detail::FillFile fill = [&](base::FileStream& file) {
      folder.WriteResult(*result, file);
    };
    const std::string file_name = dir_.File(name);
    if (fallback) {
      detail::SaveUnderTemporaryName(file_name, "Stoc_CK_7", fill);
    } else {
      // A false return fails the test, so call this path only where anonymous files exist.
      // ASSERT_TRUE returns from the function, which is why Save gives back void.
      ASSERT_TRUE(detail::SaveAnonymously(file_name, fill));
    }
    // Not reached when the save throws; the list then stays that of the save before.
    seen_mid_write_ = folder.seen_mid_write;
  }

  // Turns a save into a text to compare: the message of a RunnerError, or "(saved)" if nothing was
  // thrown. Other exceptions pass through.
  std::string Error(const std::string& name, bool fallback) {
    try {
      Save(name, fallback);
    } catch (const RunnerError& e) {
      return e.what();
    }
    return "(saved)";
  }

  TempDir dir_;
  std::vector<std::string> seen_mid_write_;
};

TEST_F(ResultFileTest, NoNameShowsAFileBeforeItIsWholeAndNothingElseStays) {
  // Through the product's own entry point, then through each path by itself.
  const WatchingFolder folder(dir_);
  SaveResultFile(*OneCellResult(), dir_.File("a.xls"), "Stoc_CK_7", folder);
  const bool anonymous = AnonymousFilesIn(dir_.path());
  // Without anonymous files the product's entry point shows a temporary name here, so the empty
  // list is expected only where they exist.
  if (anonymous) {
    EXPECT_EQ(folder.seen_mid_write, std::vector<std::string>{});
  }
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "temporary name" : "anonymous file");
    if (!fallback && !anonymous) {
      // Stands in for the file that this round would have saved, so the list of entries at the end
      // is the same on every file system.
      std::ofstream(dir_.File("b.xls")) << "not tested here";
      continue;
    }
    const std::string name = fallback ? "c.xls" : "b.xls";
    Save(name, fallback);
    // Taken after the save, then rid of the new name, which gives the folder as it was before. The
    // name has to be in the list, as erase can't take end().
    std::vector<std::string> before = dir_.Entries();
    before.erase(std::find(before.begin(), before.end(), name));
    if (fallback) {
      // Only a hidden name of its own, never one that a reader takes for a result.
      std::vector<std::string> added;
      // Both ranges must be sorted for set_difference; what remains is the entry that existed only
      // during the write.
      std::set_difference(seen_mid_write_.begin(), seen_mid_write_.end(), before.begin(),
                          before.end(), std::back_inserter(added));
      ASSERT_EQ(added.size(), 1u);
      const std::string temporary = added[0];
      // rfind from position 0 tests for a prefix. The name carries the task and the writer's pid,
      // by which a later save can tell whose file it is.
      EXPECT_EQ(temporary.rfind(".Stoc_CK_7." + std::to_string(::getpid()) + "-", 0), 0u)
          << temporary;
    } else {
      EXPECT_EQ(seen_mid_write_, before);
    }
    const testing::ReadBook read = ReadWithXlrd(dir_.File(name));
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.sheets.at(0).rows, (std::vector<std::vector<std::string>>{{"ID"}}));
  }
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"a.xls", "b.xls", "c.xls"}));
}

TEST_F(ResultFileTest, AResultFileIsPrivateUnlessTheEnvironmentGivesAMode) {
  // With no umask the mode bits on disk are exactly those asked for, so 0640 and 0644 can be
  // compared as they stand.
  const mode_t umask_before = ::umask(0);
  // Refused are execute bits (0755), set-user-ID (4600), text that isn't octal, and a variable
  // that is set but empty. An unset variable means 0600.
  const struct {
    std::optional<std::string> mode;
    mode_t expected;  // 0: refused
  } cases[] = {
      {std::nullopt, 0600}, {"0640", 0640}, {"644", 0644}, {"0600", 0600},
      {"0755", 0},          {"4600", 0},    {"rw", 0},     {"", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const quarrymint::testing::ScopedEnv mode(detail::kResultModeVariable, c.mode);
    for (const bool fallback : {false, !AnonymousFilesIn(dir_.path())}) {
      SCOPED_TRACE(c.mode.value_or("(unset)") + (fallback ? " temporary name" : " anonymous"));
      // A new name for each save, since an existing file would be refused for that reason instead
      // of its mode.
      const std::string name = "m" + std::to_string(++n) + ".xls";
      const std::string error = Error(name, fallback);
      if (c.expected == 0) {
        // The dereference holds because the one case without a mode expects 0600 and never gets
        // here.
        EXPECT_EQ(error, "QUARRYMINT_RESULT_MODE is \"" + *c.mode +
                             "\": give an octal mode of read and write bits, such as 0640");
        EXPECT_FALSE(fs::exists(dir_.File(name)));
        continue;
      }
      EXPECT_EQ(error, "(saved)");
      struct stat st {};
      ASSERT_EQ(::stat(dir_.File(name).c_str(), &st), 0);
      // The mask keeps the set-ID and sticky bits, so a stray one would show up as well.
      EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
  }
  ::umask(umask_before);
}

TEST_F(ResultFileTest, AnExistingNameIsNeverReplacedOrFollowed) {
  std::ofstream(dir_.File("kept.xls")) << "earlier";
  // The link's target doesn't exist. A check that followed the link would find nothing there, and
  // a plain create would make the file "target".
  ASSERT_EQ(::symlink(dir_.File("target").c_str(), dir_.File("dangling.xls").c_str()), 0);
  for (const bool fallback : {false, !AnonymousFilesIn(dir_.path())}) {
    SCOPED_TRACE(fallback ? "temporary name" : "anonymous file");
    for (const std::string name : {"kept.xls", "dangling.xls"}) {
      EXPECT_EQ(Error(name, fallback), "File already exists \"" + dir_.File(name) + "\"");
    }
  }
  EXPECT_EQ(ReadWholeFile(dir_.File("kept.xls")), "earlier");
  EXPECT_FALSE(fs::exists(dir_.File("target")));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"dangling.xls", "kept.xls"}));
}

TEST_F(ResultFileTest, SymlinksPlantedByAnotherUserAreNotFollowedByRoot) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
  // Lets the other user create entries in root's folder; without it the links below couldn't be
  // planted.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string victim = dir_.File("victim");
  std::ofstream(victim) << "root's file";
  // Only root may write the victim, so a change in its text could come only from the save going
  // through a link.
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  // The names a save used to write to, for this process and those around it, and the final name.
  const std::string final_name = dir_.File("2026-Dec-14-173142_Stoc_CK_7_rows_1.xls");
  ASSERT_EQ(AsOtherUser([&] {
              // The lambda takes its parent to be this test process, so the links cover the test's
              // pid from 5 below to 49 above.
              for (pid_t pid = ::getppid() - 5; pid < ::getppid() + 50; ++pid) {
                const std::string planted = final_name + "." + std::to_string(pid) + "-1.tmp";
                if (::symlink(victim.c_str(), planted.c_str()) != 0) return 1;
              }
              return ::symlink(dir_.File("made-by-root").c_str(), final_name.c_str()) == 0 ? 0 : 1;
            }),
            0);
  ResultFolder folder(dir_.path());
  try {
    SaveResultFile(*OneCellResult(), final_name, "Stoc_CK_7", folder);
    ADD_FAILURE() << "saved through a symlink";
  } catch (const RunnerError& e) {
    EXPECT_EQ(std::string(e.what()), "File already exists \"" + final_name + "\"");
  }
  // In this round the final name is free and only a temporary-style name is planted, so the save
  // must succeed without touching the victim.
  const std::string other = dir_.File("2026-Dec-14-173143_Stoc_CK_7_rows_1.xls");
  ASSERT_EQ(AsOtherUser([&] {
              const std::string planted = other + "." + std::to_string(::getppid()) + "-1.tmp";
              return ::symlink(victim.c_str(), planted.c_str()) == 0 ? 0 : 1;
            }),
            0);
  SaveResultFile(*OneCellResult(), other, "Stoc_CK_7", folder);
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(::lstat(other.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(ReadWholeFile(victim), "root's file");
  EXPECT_FALSE(fs::exists(dir_.File("made-by-root")));
}

TEST_F(ResultFileTest, TemporaryFilesHaveNoNameAndKeepWhatIsWritten) {
  const bool anonymous = AnonymousFilesIn(dir_.path());
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed at once" : "anonymous file");
    if (!removed && !anonymous) continue;
    std::unique_ptr<base::FileStream> file =
        removed ? detail::OpenRemovedTemporaryFile(dir_.path(), "Stoc_CK_7")
                : detail::OpenTemporaryFile(dir_.path(), "Stoc_CK_7");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
    // There is no name to report, so the path is the folder and a fixed text, meant for messages
    // and not for opening.
    EXPECT_EQ(file->path(), dir_.path() + "/(temporary file)");
    // More than the stream's buffer, so that the bytes come back from the file itself.
    std::string bytes(3 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so swapped blocks would go unnoticed. Adding i / 4096
    // shifts each block of 4096 by one more: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    file->WriteAll(bytes.data(), static_cast<int64_t>(bytes.size()));
    file->SetPosition(0);
    std::string back(bytes.size(), '\0');
    file->ReadExact(back.data(), static_cast<int64_t>(back.size()));
    // EXPECT_TRUE keeps a mismatch from printing 3 MiB of bytes, as EXPECT_EQ would.
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
  }
  for (const bool removed : {false, true}) {
    try {
      // The returned file is dropped, as both calls are expected to throw and to give the folder
      // with the system's reason.
      removed ? detail::OpenRemovedTemporaryFile(dir_.File("missing"), "Stoc_CK_7")
              : detail::OpenTemporaryFile(dir_.File("missing"), "Stoc_CK_7");
      ADD_FAILURE() << "made a file in a missing folder";
    } catch (const RunnerError& e) {
      EXPECT_NE(std::string(e.what()).find(dir_.File("missing") + "\": No such file or directory"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(ResultFileTest, AFallbackSaveRemovesOnlyItsTasksTemporariesOfGoneProcesses) {
  const std::string gone = std::to_string(GonePid());
  // The parent process is still running, and its pid differs from the test's own, so its file
  // looks like that of another live run.
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::string> kept = {
      ".Stoc_CK_7." + alive + "-0123456789abcdef.tmp",  // a run under way
      ".Stoc_CK_70." + gone + "-0123456789abcdef.tmp",  // another task
      ".Stoc_CK_7." + gone + "-link.tmp",               // not a regular file
      ".Stoc_CK_7." + gone + "-0123456789abcdef.xls",   // not a temporary
      "Stoc_CK_7." + gone + "-0123456789abcdef.tmp",    // not hidden
  };
  for (const std::string& name : kept) {
    if (name.find("-link") != std::string::npos) {
      // Task, pid and ending all match a leftover here, so only the file type keeps this entry
      // from being removed.
      ASSERT_EQ(::symlink("nowhere", dir_.File(name).c_str()), 0);
    } else {
      std::ofstream(dir_.File(name)) << "x";
    }
  }
  // Meets every condition at once: hidden, the same task, a gone process, the .tmp ending and a
  // regular file.
  const std::string stale = ".Stoc_CK_7." + gone + "-fedcba9876543210.tmp";
  std::ofstream(dir_.File(stale)) << "half a result";
  // Takes the temporary-name path, the one that clears leftovers.
  Save("result.xls", true);
  std::vector<std::string> expected = kept;
  expected.push_back("result.xls");
  std::sort(expected.begin(), expected.end());
  // The stale file is missing from the list and so is the save's own temporary. The expected names
  // were sorted because Entries gives them in order.
  EXPECT_EQ(dir_.Entries(), expected);
}

}  // namespace
}  // namespace quarrymint::runner
