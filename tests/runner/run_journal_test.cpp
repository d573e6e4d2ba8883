// What runs write into the journal: one row per attempted run, completed however the run ends,
// handed to the view once complete; a journal that cannot be written changes no run's outcome.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/engine_clock.h"
#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "journal/result_files.h"
#include "runner/error.h"
#include "runner/task_runner.h"
#include "tests/runner/test_support.h"
#include "tests/support/raw_db.h"

namespace quarrymint::runner {
namespace {

namespace fs = std::filesystem;

using quarrymint::testing::RawDb;
using quarrymint::testing::ScopedTimeZone;
using testing::DoubleDatabase;
using testing::TempDir;

// Keeps the log, the warnings and the rows handed over once each run has ended.
class JournalView : public RunnerView, public journal::RunObserver {
 public:
  void Append(const std::string& line) override {
    lines.push_back(line);
    if (on_line) on_line(line);
  }
  void Clear() override {}
  void Warn(const std::string& line) override { warnings.push_back(line); }
  void RunEnded(const journal::RunRecord& run) override { ended.push_back(run); }

  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<journal::RunRecord> ended;
  std::function<void(const std::string&)> on_line;
};

class RunJournalTest : public ::testing::Test {
 protected:
  RunJournalTest() {
    db_.Exec(
        "create table stock(id integer, label text); insert into stock values (1, 'Bolt');"
        " insert into stock values (2, 'Nut');");
    catalogue::UseClockForEngine(clock_);
    catalogue_ = std::make_unique<catalogue::Catalogue>(Path(), protection_, clock_,
                                                        /*busy_timeout_ms=*/100);
    catalogue::CreateCatalogueFileIfMissing(*catalogue_);
  }
  ~RunJournalTest() override { catalogue::UseMachineClockForEngine(); }
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }

  std::string Path() const { return work_.File("sqlchecks.dbf"); }

  int64_t Add(const std::string& name, const std::string& sql,
              const std::string& password = "tiger") {
    return catalogue_->loadSQL({sql, name, "1", "0", "23", "scott", password, "ORCL"});
  }

  TaskRunner& Runner(const std::string& origin) {
    runner_ = std::make_unique<TaskRunner>(*catalogue_, view_, folder_, clock_, origin);
    runner_->Subscribe(view_);
    return *runner_;
  }

  std::vector<std::string> Rows(const std::string& columns) {
    return RawDb(Path()).Rows("select " + columns + " from RUNLOG order by ID");
  }

  ScopedTimeZone zone_;
  TempDir work_;
  TempDir results_;
  DoubleDatabase db_;
  base::ManualClock clock_{quarrymint::testing::TestMoment()};
  catalogue::KeyFileProtection protection_{work_.File("key")};
  std::unique_ptr<catalogue::Catalogue> catalogue_;
  ResultFolder folder_{results_.path()};
  JournalView view_;
  std::unique_ptr<TaskRunner> runner_;
};

TEST_F(RunJournalTest, AnOkRunIsJournalledWithItsResultAndHandedToTheView) {
  const int64_t id = Add("Stock", "select id, label from stock order by id");
  const std::optional<RunResult> result = Runner(journal::kFromWindow).RunTask(id);
  ASSERT_TRUE(result.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(result->file_name.c_str(), &info), 0);
  EXPECT_EQ(result->columns, 2);
  EXPECT_EQ(result->bytes, info.st_size);
  EXPECT_EQ(Rows("TASKID, SQLNAME, ORIGIN, STARTED, OUTCOME, ROWS, COLUMNS, FILE, BYTES, MESSAGE,"
                 " ENDEDUNIX - STARTEDUNIX, PID"),
            std::vector<std::string>{"1|Stock|window|2026-12-14T17:31:42+02:00|ok|2|2|" +
                                     result->file_name + "|" + std::to_string(info.st_size) +
                                     "|<null>|0|" + std::to_string(::getpid())});
  ASSERT_EQ(view_.ended.size(), 1u);
  const journal::RunRecord& ended = view_.ended[0];
  EXPECT_EQ(ended.id, 1);
  EXPECT_EQ(ended.outcome, "ok");
  EXPECT_EQ(ended.rows, 2);
  EXPECT_EQ(ended.file, result->file_name);
  EXPECT_EQ(ended.bytes, info.st_size);
  EXPECT_EQ(view_.warnings, std::vector<std::string>{});
}

TEST_F(RunJournalTest, FailedRunsKeepTheMessageTheUserSeesAndNoPassword) {
  const int64_t logon = Add("Logon", "select id from stock", "Wrong-Secret9");
  const int64_t missing = Add("Missing", "select * from no_such_table");
  TaskRunner& runner = Runner(journal::kFromRun);
  for (const int64_t id : {logon, missing}) {
    EXPECT_ANY_THROW(runner.RunTask(id));
  }
  EXPECT_EQ(Rows("TASKID, ORIGIN, OUTCOME, ROWS, FILE, BYTES, MESSAGE"),
            (std::vector<std::string>{
                "1|run|failed|<null>|<null>|<null>|ORA-01017: invalid username/password; logon "
                "denied",
                "2|run|failed|<null>|<null>|<null>|ORA-00942: table or view does not exist"}));
  ASSERT_EQ(view_.ended.size(), 2u);
  EXPECT_EQ(view_.ended[0].outcome, "failed");
  EXPECT_EQ(view_.ended[1].message, "ORA-00942: table or view does not exist");
  for (const std::string& row : Rows("*")) EXPECT_EQ(row.find("Wrong-Secret9"), std::string::npos);
}

TEST_F(RunJournalTest, EachRunOfABatchHasItsRowAndStaleRowsBecomeInterrupted) {
  // A row that a killed process left behind.
  journal::Journal(Path(), clock_, 100).CreateTable();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  RawDb(Path()).Exec(
      "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, OUTCOME, HOST, PID) "
      "values(9, 'Gone', 'batch', 'x', 1, 'running', '" +
      journal::HostName() + "', " + std::to_string(child) + ")");
  for (const char* name : {"One", "Two", "Three"}) Add(name, "select id from stock");
  Runner(journal::kFromBatch).RunBatch();
  EXPECT_EQ(
      Rows("TASKID, SQLNAME, ORIGIN, OUTCOME, ROWS, COLUMNS"),
      (std::vector<std::string>{"9|Gone|batch|interrupted|<null>|<null>", "1|One|batch|ok|2|1",
                                "2|Two|batch|ok|2|1", "3|Three|batch|ok|2|1"}));
  // The killed run is told first, as a failed run is, so that its notifications go out.
  ASSERT_EQ(view_.ended.size(), 4u);
  EXPECT_EQ(view_.ended[0].name, "Gone");
  EXPECT_EQ(view_.ended[0].outcome, "interrupted");
  EXPECT_EQ(view_.ended[3].name, "Three");
}

TEST_F(RunJournalTest, AJournalThatCannotBeWrittenLeavesTheRunAsItIs) {
  const int64_t id = Add("Stock", "select id from stock");
  // Every write of the journal fails as a full disk makes it fail; the catalogue's do not.
  journal::Journal(Path(), clock_, 100).CreateTable();
  RawDb(Path()).Exec(
      "create trigger full before insert on RUNLOG begin select raise(abort, 'database or disk "
      "is full'); end");
  const std::optional<RunResult> result = Runner(journal::kFromRun).RunTask(id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(results_.Entries().size(), 1u);
  EXPECT_NE(RawDb(Path()).Text("select lastrununix from SQLTASKS where id = 1"), "0");
  EXPECT_EQ(view_.warnings, std::vector<std::string>{"The run journal in \"" + Path() +
                                                     "\" could not be written: database or "
                                                     "disk is full"});
  EXPECT_EQ(Rows("ID"), std::vector<std::string>{});
  // The view still hears of the run, as it would have been written.
  ASSERT_EQ(view_.ended.size(), 1u);
  EXPECT_EQ(view_.ended[0].id, 0);
  EXPECT_EQ(view_.ended[0].outcome, "ok");
  EXPECT_EQ(view_.ended[0].file, result->file_name);
  EXPECT_EQ(view_.ended[0].started, "2026-12-14T17:31:42+02:00");
}

TEST_F(RunJournalTest, TheRowNamesTheFileBeforeTheFileHasItsName) {
  const int64_t id = Add("Stock", "select id from stock");
  // The moment the file has its name, as a kill would find the row.
  std::vector<std::string> at_saving;
  std::string saved;
  view_.on_line = [&](const std::string& line) {
    if (line.rfind("Saved ", 0) == 0) {
      saved = line.substr(6);
      at_saving = Rows("OUTCOME, FILE, ROWS, COLUMNS, BYTES");
    }
  };
  ASSERT_TRUE(Runner(journal::kFromRun).RunTask(id).has_value());
  ASSERT_FALSE(saved.empty());
  const std::string bytes = std::to_string(fs::file_size(saved));
  EXPECT_EQ(at_saving, std::vector<std::string>{"running|" + saved + "|2|1|" + bytes});
  // Killed there, the row is interrupted and names the whole file, which prune can remove.
  journal::RunRecord row;
  row.task_id = id;
  row.file = saved;
  row.rows = 2;
  row.bytes = std::stoll(bytes);
  EXPECT_EQ(journal::RemoveResultFile(row).removal, journal::Removal::kRemoved);
  EXPECT_FALSE(fs::exists(saved));
}

TEST_F(RunJournalTest, ARunThatCannotBeRecordedIsFailedWithItsSavedFile) {
  const int64_t id = Add("Stock", "select id from stock");
  // Another program holds the catalogue while the query runs; it lets go once the run failed.
  std::unique_ptr<RawDb> other;
  view_.on_line = [&](const std::string& line) {
    if (line.rfind("Running SQL: ", 0) == 0) {
      other = std::make_unique<RawDb>(Path());
      other->Exec("begin exclusive");
    }
  };
  std::string message;
  try {
    Runner(journal::kFromRun).RunTask(id);
  } catch (const RunnerError& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  // The journal could write neither the file's name before the file had it nor the end, and the
  // task's claim could not be given back; the next run's journal still works, and the claim goes
  // back with that run.
  ASSERT_EQ(view_.warnings.size(), 3u);
  EXPECT_EQ(view_.warnings[2],
            "The claim of task " + std::to_string(id) +
                " could not be given back: database is locked (it is given back by this "
                "program's next run, or goes when it ends)");
  ASSERT_EQ(view_.ended.size(), 1u);
  EXPECT_EQ(view_.ended[0].outcome, "failed");
  EXPECT_EQ(view_.ended[0].message, message);
  EXPECT_FALSE(view_.ended[0].file.empty());
  other.reset();
  view_.on_line = nullptr;
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(runner_->RunTask(id).has_value());
  EXPECT_EQ(Rows("OUTCOME"), (std::vector<std::string>{"running", "ok"}));
  RawDb claims(Path());
  EXPECT_EQ(claims.Text("select count(*) from TASKCLAIMS"), "0");
}

}  // namespace
}  // namespace quarrymint::runner
