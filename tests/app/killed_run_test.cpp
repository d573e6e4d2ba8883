// A run killed at the one moment that used to leave an orphan: its result file has just been
// given its name, and the journal row does not yet say that the run completed. The real program
// is stopped there by ptrace, at the return of the system call that names the file, and killed.
#include <sys/syscall.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/command_test_support.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"
#include "tests/support/traced_program.h"

extern char** environ;

namespace quarrymint::app {
namespace {

class KilledRunTest : public ::testing::Test {
 protected:
  KilledRunTest() {
    db_.Exec(
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');");
    fs::permissions(config_.path(), fs::perms::owner_all);
  }

  // This process's environment (which names the Oracle client double) with the test's own.
  std::vector<std::string> Environment() const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name != "TZ" && name != "ASAN_OPTIONS" && name != "QT_QPA_PLATFORM" &&
          name != "DISPLAY" && name != "XDG_CONFIG_HOME") {
        environment.push_back(text);
      }
    }
    for (const std::string& own :
         {"TZ=" + NoonZone(), std::string("QUARRYMINT_TEST_SECOND_MS=1"),
          std::string("ASAN_OPTIONS=detect_leaks=0"), std::string("QM_TEST_PASSWORD=tiger"),
          "XDG_CONFIG_HOME=" + config_.path()}) {
      environment.push_back(own);
    }
    return environment;
  }

  Outcome Quarrymint(const std::vector<std::string>& arguments) const {
    std::string command = "cd " + quarrymint::testing::ShellQuote(work_.path()) + " && env -i";
    for (const std::string& e : Environment()) command += " " + quarrymint::testing::ShellQuote(e);
    command += " " + quarrymint::testing::ShellQuote(QM_APP_BINARY);
    for (const std::string& a : arguments) command += " " + quarrymint::testing::ShellQuote(a);
    const std::string err = scratch_.File("err.txt");
    command += " 2>" + quarrymint::testing::ShellQuote(err) + " </dev/null";
    const quarrymint::testing::CommandResult result = quarrymint::testing::RunCommand(command);
    return Outcome{result.status, result.output, ReadWholeFile(err)};
  }

  // The result files: the entries of the result folder that are not hidden temporary files.
  std::vector<std::string> ResultFiles() const {
    std::vector<std::string> files;
    for (const std::string& name : results_.Entries()) {
      if (name.front() != '.') files.push_back(results_.File(name));
    }
    return files;
  }

  std::vector<std::string> Rows(const std::string& sql) const {
    return RawDb(work_.File("sqlchecks.dbf")).Rows(sql);
  }

  TempDir work_;
  TempDir results_;
  TempDir config_;
  TempDir scratch_;
  DoubleDatabase db_;
};

// The calls that give a file a name in a folder: linkat of an anonymous file, or link and rename
// of a temporary one where the file system has no anonymous files.
bool NamesAFile(long number) {
  return number == SYS_linkat || number == SYS_link || number == SYS_renameat2 ||
         number == SYS_renameat || number == SYS_rename;
}

TEST_F(KilledRunTest, AKillRightAfterTheFileIsNamedLeavesARowNamingItAndPruneRemovesIt) {
  const Outcome added =
      Quarrymint({"add", "--name", "Stock", "--sql", "select id, label from stock order by id",
                  "--tns", "orcl", "--user", "scott", "--password-env", "QM_TEST_PASSWORD"});
  ASSERT_EQ(added.status, 0) << added.err;

  const quarrymint::testing::TraceEnd end = quarrymint::testing::KillAtSystemCall(
      {QM_APP_BINARY, "run", "1", "--out", results_.path()}, Environment(), work_.path(),
      scratch_.File("out.txt"), scratch_.File("err.txt"), NamesAFile,
      [this] { return !ResultFiles().empty(); });
  if (end == quarrymint::testing::TraceEnd::kNotTraced) GTEST_SKIP() << "ptrace is not allowed";
  ASSERT_EQ(end, quarrymint::testing::TraceEnd::kKilledThere)
      << ReadWholeFile(scratch_.File("out.txt")) << ReadWholeFile(scratch_.File("err.txt"));

  // The whole file is there, and the row that the killed run left names it.
  const std::vector<std::string> files = ResultFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string orphan = files[0];
  EXPECT_EQ(Rows("select OUTCOME, ROWS, FILE, BYTES from RUNLOG"),
            std::vector<std::string>{"running|2|" + orphan + "|" +
                                     std::to_string(fs::file_size(orphan))});
  const Outcome shown = Quarrymint({"history"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  ASSERT_EQ(Lines(shown.out).size(), 1u) << shown.out;
  EXPECT_NE(shown.out.find("\tinterrupted\t"), std::string::npos) << shown.out;

  // The next run rewrites the row as interrupted and writes a file of its own.
  const Outcome again = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> now = ResultFiles();
  ASSERT_EQ(now.size(), 2u);
  const std::string fresh = now[0] == orphan ? now[1] : now[0];
  EXPECT_EQ(Rows("select ID, OUTCOME, FILE from RUNLOG order by ID"),
            (std::vector<std::string>{"1|interrupted|" + orphan, "2|ok|" + fresh}));

  // Two days later prune --files removes the orphan with its row, and only that.
  RawDb(work_.File("sqlchecks.dbf"))
      .Exec(
          "update RUNLOG set STARTEDUNIX = STARTEDUNIX - 172800, ENDEDUNIX = ENDEDUNIX - "
          "172800 where ID = 1");
  const Outcome pruned = Quarrymint({"prune", "--older-than", "1", "--files"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(Lines(pruned.out),
            (std::vector<std::string>{"Removed " + orphan,
                                      "Pruned 1 journal rows, removed 1 result files"}));
  EXPECT_EQ(ResultFiles(), std::vector<std::string>{fresh});
  EXPECT_EQ(Rows("select ID from RUNLOG"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace quarrymint::app
