// The journal through the real program: runs that end ok, fail or are killed, then `history`
// (its JSON read by Python's json), `metrics` (read by prometheus_client's parser) and `prune`.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "journal/journal.h"
#include "tests/app/command_test_support.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_db.h"

extern char** environ;

namespace quarrymint::app {
namespace {

namespace fs = std::filesystem;
using quarrymint::app::testing::NoonZone;
using quarrymint::app::testing::Outcome;
using quarrymint::testing::Lines;
using quarrymint::testing::RawDb;
using quarrymint::testing::ReadWholeFile;
using quarrymint::testing::RunCommand;
using quarrymint::testing::ShellQuote;
using runner::testing::DoubleDatabase;
using runner::testing::TempDir;

constexpr char kStockSql[] = "select id, label from stock order by id";
constexpr auto kPatience = std::chrono::seconds(120);

// One run of the program in `folder`, its output collected in files beside it.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::string& folder,
          const std::vector<std::string>& extra_environment, bool as_other_user = false)
      : out_(folder + "/.out." + std::to_string(++count_)),
        err_(folder + "/.err." + std::to_string(count_)) {
    std::vector<std::string> argv_texts = {QM_APP_BINARY};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "QT_QPA_PLATFORM" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
          name == "TZ" || name == "ASAN_OPTIONS") {
        continue;
      }
      env_texts.push_back(text);
    }
    env_texts.insert(env_texts.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      const uid_t other = quarrymint::testing::kOtherUser;
      if (as_other_user && (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 ||
                            ::setresuid(other, other, other) != 0)) {
        ::_exit(126);
      }
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove(out_);
    fs::remove(err_);
  }

  pid_t pid() const { return pid_; }

  // Waits until standard output holds a line that starts with `start`; false when the program
  // ends first or outlives the patience.
  bool WaitForLine(const std::string& start) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : Lines(ReadWholeFile(out_))) {
        if (line.rfind(start, 0) == 0) return true;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Ends the program at once, as the OOM killer or a power cut does, and waits for it.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  Outcome Finish() {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program did not finish in time";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadWholeFile(out_);
    outcome.err = ReadWholeFile(err_);
    return outcome;
  }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
};

class JournalCommandsTest : public ::testing::Test {
 protected:
  JournalCommandsTest() {
    db_.Exec(
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');");
    ::chmod(config_.path().c_str(), 0700);
  }

  std::vector<std::string> Environment() const {
    return {"TZ=" + NoonZone(),
            "QUARRYMINT_TEST_SECOND_MS=1",
            "ASAN_OPTIONS=detect_leaks=0",
            "QM_TEST_PASSWORD=tiger",
            "QM_TEST_WRONG=wrong",
            "XDG_CONFIG_HOME=" + config_.path()};
  }
  std::unique_ptr<Program> Start(const std::vector<std::string>& arguments,
                                 bool as_other_user = false) const {
    return std::make_unique<Program>(arguments, work_.path(), Environment(), as_other_user);
  }
  Outcome Quarrymint(const std::vector<std::string>& arguments) const {
    return Start(arguments)->Finish();
  }

  // Adds a task due from 8 to 18 with the double's login scott and the password that the
  // variable `password` holds.
  void Add(const std::string& name, const std::string& sql,
           const std::string& password = "QM_TEST_PASSWORD") const {
    const Outcome added =
        Quarrymint({"add", "--name", name, "--sql", sql, "--from", "8", "--to", "18", "--user",
                    "scott", "--tns", "orcl", "--password-env", password});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  std::string Catalogue() const { return work_.File("sqlchecks.dbf"); }
  std::vector<std::string> Rows(const std::string& sql) const {
    return RawDb(Catalogue()).Rows(sql);
  }

  // Runs /usr/bin/python3 with `script` over the file `input`; its standard output.
  std::string Python(const std::string& script, const std::string& input) const {
    const std::string file = work_.File("script.py");
    std::ofstream(file) << script;
    const quarrymint::testing::CommandResult result =
        RunCommand("/usr/bin/python3 " + ShellQuote(file) + " " + ShellQuote(input) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  TempDir work_;
  TempDir results_;
  TempDir config_;
  DoubleDatabase db_;
};

// The lines with each time and duration written as <time>, <iso> and <s>.
std::vector<std::string> Masked(const std::string& text) {
  static const std::regex iso(
      "\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}\t[0-9]+\t");
  static const std::regex stamp("[0-9]{4}-[A-Za-z]{3}-[0-9]{2}-[0-9]{6}");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text)) {
    lines.push_back(
        std::regex_replace(std::regex_replace(line, iso, "\t<iso>\t<s>\t"), stamp, "<time>"));
  }
  return lines;
}

TEST_F(JournalCommandsTest, RunsThatEndOkOrFailAreInTheHistoryNewestFirst) {
  Add("Stock\tcheck", kStockSql);
  Add("Logon", kStockSql, "QM_TEST_WRONG");
  Add("Missing", "select * from no_such_table");
  for (const char* id : {"1", "2", "3"}) {
    const Outcome ran = Quarrymint({"run", id, "--out", results_.path()});
    EXPECT_EQ(ran.status, std::string(id) == "1" ? 0 : 1) << ran.err;
  }
  ASSERT_EQ(results_.Entries().size(), 1u);
  const std::string file = results_.File(results_.Entries()[0]);

  const Outcome all = Quarrymint({"history"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  const std::vector<std::string> expected = {
      "3\t3\tMissing\t<iso>\t<s>\tfailed\t-\tORA-00942: table or view does not exist",
      "2\t2\tLogon\t<iso>\t<s>\tfailed\t-\tORA-01017: invalid username/password; logon denied",
      "1\t1\tStock\\tcheck\t<iso>\t<s>\tok\t2\t" + results_.path() + "/<time>_Stoc_CK_1_rows_2.xls",
  };
  EXPECT_EQ(Masked(all.out), expected);

  EXPECT_EQ(Masked(Quarrymint({"history", "--failed"}).out),
            (std::vector<std::string>{expected[0], expected[1]}));
  EXPECT_EQ(Masked(Quarrymint({"history", "--task", "1"}).out),
            std::vector<std::string>{expected[2]});
  EXPECT_EQ(Masked(Quarrymint({"history", "--limit", "1"}).out),
            std::vector<std::string>{expected[0]});
  // The zone's local day, worked out by the zone itself: today holds every run, tomorrow none.
  const std::string zone = ShellQuote(NoonZone());
  const std::vector<std::string> days =
      Lines(RunCommand("TZ=" + zone + " date +%F; TZ=" + zone + " date -d tomorrow +%F").output);
  ASSERT_EQ(days.size(), 2u);
  const std::string today = days[0], tomorrow = days[1];
  EXPECT_EQ(Masked(Quarrymint({"history", "--since", today}).out), expected);
  const Outcome none = Quarrymint({"history", "--since", tomorrow});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");

  // Every column of every row, read back by Python's json.
  const Outcome json = Quarrymint({"history", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::ofstream(work_.File("history.json")) << json.out;
  const std::string read = Python(
      "import json, sys\n"
      "keys = ['id', 'taskid', 'sqlname', 'origin', 'started', 'startedunix', 'endedunix',\n"
      "        'outcome', 'rows', 'columns', 'file', 'bytes', 'message', 'host', 'pid',\n"
      "        'reason']\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    row = json.loads(line)\n"
      "    assert sorted(row) == sorted(keys), sorted(row)\n"
      "    assert row['endedunix'] - row['startedunix'] >= 0\n"
      "    print(json.dumps([row[k] for k in ['id', 'taskid', 'sqlname', 'origin', 'outcome',\n"
      "                     'rows', 'columns', 'file', 'bytes', 'message']]))\n",
      work_.File("history.json"));
  EXPECT_EQ(Lines(read),
            (std::vector<std::string>{
                "[3, 3, \"Missing\", \"run\", \"failed\", null, null, null, null, \"ORA-00942: "
                "table or view does not exist\"]",
                "[2, 2, \"Logon\", \"run\", \"failed\", null, null, null, null, \"ORA-01017: "
                "invalid username/password; logon denied\"]",
                "[1, 1, \"Stock\\tcheck\", \"run\", \"ok\", 2, 2, \"" + file + "\", " +
                    std::to_string(fs::file_size(file)) + ", null]"}));

  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } usage[] = {
      {{"history", "--since", "2026-02-30"},
       "--since: \"2026-02-30\" is not a day written YYYY-MM-DD"},
      {{"history", "--since", "16.12.2026"},
       "--since: \"16.12.2026\" is not a day written YYYY-MM-DD"},
      {{"history", "--limit", "0"}, "--limit: the number must be from 1 to 1000000"},
      {{"history", "--task", "x"}, "--task: \"x\" is an invalid integer"},
      {{"prune"}, "prune: --older-than DAYS is missing"},
      {{"prune", "--older-than", "-1"}, "--older-than: the days must be from 0 to 36525"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.message);
    const Outcome refused = Quarrymint(c.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "quarrymint: " + c.message + " (see \"quarrymint --help\")\n");
  }
}

TEST_F(JournalCommandsTest, ARunKilledMidwayIsInterruptedAndTheNextBatchRewritesIt) {
  db_.Fill("big", "N INTEGER, T TEXT", "i, 'row ' || i", 20000);
  Add("Big", "select n, t from big order by n");
  auto run = Start({"run", "1", "--out", results_.path()});
  ASSERT_TRUE(run->WaitForLine("Running SQL: select n, t from big"));
  const pid_t killed = run->pid();
  run->Kill();
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  EXPECT_EQ(Rows("select OUTCOME, PID from RUNLOG"),
            std::vector<std::string>{"running|" + std::to_string(killed)});

  const Outcome shown = Quarrymint({"history"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::vector<std::string> lines = Lines(shown.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\t-\tinterrupted\t-\tThe run ended before it completed: process " +
                          std::to_string(killed) + " no longer runs"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(Masked(Quarrymint({"history", "--failed"}).out).size(), 1u);
  // Only shown so: the row is rewritten by the next run or batch.
  EXPECT_EQ(Rows("select OUTCOME from RUNLOG"), std::vector<std::string>{"running"});

  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(Rows("select ID, ORIGIN, OUTCOME, ROWS from RUNLOG order by ID"),
            (std::vector<std::string>{"1|run|interrupted|<null>", "2|batch|ok|20000"}));
}

TEST_F(JournalCommandsTest, ABatchOfThreeGivesMetricsThatPrometheusReads) {
  Add("Stock \"A\"\\", kStockSql);
  Add("Nuts\nand bolts", "select label from stock where id = 2");
  Add("Gone", "select * from no_such_table");
  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  EXPECT_NE(batch.err.find("ORA-00942: table or view does not exist\n"), std::string::npos);
  EXPECT_EQ(Rows("select TASKID, ORIGIN, OUTCOME, ROWS, COLUMNS from RUNLOG order by ID"),
            (std::vector<std::string>{"1|batch|ok|2|2", "2|batch|ok|1|1",
                                      "3|batch|failed|<null>|<null>"}));
  // One more, older run of task 1 that failed: metrics show the latest only.
  RawDb(Catalogue())
      .Exec(
          "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, "
          "OUTCOME, HOST, PID) values(1, 'Stock', 'run', 'x', 1000, 1007, 'failed', 'h', 1)");

  const Outcome metrics = Quarrymint({"metrics"});
  ASSERT_EQ(metrics.status, 0) << metrics.err;
  std::ofstream(work_.File("metrics.prom")) << metrics.out;
  const std::string parsed = Python(
      "import json, sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for family in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
      "    for s in family.samples:\n"
      "        labels = json.dumps(s.labels, sort_keys=True)\n"
      "        value = s.value\n"
      "        if s.name == 'quarrymint_last_run_timestamp_seconds': value = value > 1.7e9\n"
      "        if s.name == 'quarrymint_last_run_duration_seconds': value = 0 <= value < 600\n"
      "        print(family.type, s.name, labels, value)\n",
      work_.File("metrics.prom"));
  const std::string one = R"({"task_id": "1", "task_name": "Stock \"A\"\\"})";
  const std::string two = R"({"task_id": "2", "task_name": "Nuts\nand bolts"})";
  const std::string three = R"({"task_id": "3", "task_name": "Gone"})";
  EXPECT_EQ(Lines(parsed), (std::vector<std::string>{
                               "gauge quarrymint_last_run_timestamp_seconds " + one + " True",
                               "gauge quarrymint_last_run_timestamp_seconds " + two + " True",
                               "gauge quarrymint_last_run_timestamp_seconds " + three + " True",
                               "gauge quarrymint_last_run_success " + one + " 1.0",
                               "gauge quarrymint_last_run_success " + two + " 1.0",
                               "gauge quarrymint_last_run_success " + three + " 0.0",
                               "gauge quarrymint_last_run_rows " + one + " 2.0",
                               "gauge quarrymint_last_run_rows " + two + " 1.0",
                               "gauge quarrymint_last_run_duration_seconds " + one + " True",
                               "gauge quarrymint_last_run_duration_seconds " + two + " True",
                               "gauge quarrymint_last_run_duration_seconds " + three + " True",
                               R"(counter quarrymint_runs_total {"outcome": "failed"} 2.0)",
                               R"(counter quarrymint_runs_total {"outcome": "interrupted"} 0.0)",
                               R"(counter quarrymint_runs_total {"outcome": "ok"} 2.0)",
                               R"(gauge quarrymint_journal_runs {"outcome": "failed"} 2.0)",
                               R"(gauge quarrymint_journal_runs {"outcome": "interrupted"} 0.0)",
                               R"(gauge quarrymint_journal_runs {"outcome": "ok"} 2.0)",
                               R"(gauge quarrymint_journal_runs {"outcome": "running"} 0.0)",
                               R"(counter quarrymint_runs_timedout_total {} 0.0)",
                           }));
}

// A row of RUNLOG that ended `days_ago` days ago and names `file`.
void Journalled(const std::string& catalogue, int days_ago, int64_t task, const std::string& file,
                int64_t rows, int64_t bytes, const std::string& outcome = "ok") {
  const int64_t ended = std::time(nullptr) - int64_t{days_ago} * 86400;
  RawDb(catalogue).Exec(
      "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, OUTCOME, "
      "ROWS, FILE, BYTES, HOST, PID) values(" +
      std::to_string(task) + ", 'T', 'batch', 'x', " + std::to_string(ended - 5) + ", " +
      (outcome == "running" ? std::string("null") : std::to_string(ended)) + ", '" + outcome +
      "', " + std::to_string(rows) + ", '" + file + "', " + std::to_string(bytes) + ", 'h', 1)");
}

TEST_F(JournalCommandsTest, PruneRemovesOldRowsAndOnlyTheFilesThatAreStillTheirs) {
  Add("Stock", kStockSql);
  ASSERT_EQ(Quarrymint({"run", "1", "--out", results_.path()}).status, 0);
  const std::string fresh = results_.File(results_.Entries()[0]);
  auto write = [this](const std::string& name, size_t size) {
    std::ofstream(results_.File(name)) << std::string(size, 'x');
    return results_.File(name);
  };
  const std::string own = write("2026-Oct-01-101010_Stoc_CK_1_rows_2.xls", 100);
  const std::string resized = write("2026-Oct-02-101010_Stoc_CK_1_rows_2.xls", 101);
  const std::string target = write("target.xls", 100);
  const std::string link = results_.File("2026-Oct-03-101010_Stoc_CK_1_rows_2.xls");
  fs::create_symlink(target, link);
  const std::string foreign = write("notes_CK_1_rows_2.xls", 100);
  const std::string other_rows = write("2026-Oct-04-101010_Stoc_CK_1_rows_3.xls", 100);
  const std::string running = write("2026-Oct-05-101010_Stoc_CK_1_rows_2.xls", 100);
  const std::string recent = write("2026-Dec-01-101010_Stoc_CK_1_rows_2.xls", 100);
  const std::string catalogue = Catalogue();
  Journalled(catalogue, 40, 1, own, 2, 100);
  Journalled(catalogue, 40, 1, resized, 2, 100);
  Journalled(catalogue, 40, 1, link, 2, 100);
  Journalled(catalogue, 40, 1, foreign, 2, 100);
  Journalled(catalogue, 40, 1, other_rows, 2, 100);
  Journalled(catalogue, 40, 1, running, 2, 100, "running");
  Journalled(catalogue, 10, 1, recent, 2, 100);
  Journalled(catalogue, 40, 1, results_.File("2026-Oct-06-101010_Stoc_CK_1_rows_2.xls"), 2, 100);

  const Outcome pruned = Quarrymint({"prune", "--older-than", "30", "--files"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.err, "");
  EXPECT_EQ(Lines(pruned.out),
            (std::vector<std::string>{"Removed " + own,
                                      "Pruned 6 journal rows, removed 1 result files"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
  for (const std::string& kept : {resized, target, link, foreign, other_rows, running, recent}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(target));
  // Left: the run of a moment ago, the running row and the recent one.
  EXPECT_EQ(Rows("select FILE from RUNLOG order by ID"),
            (std::vector<std::string>{fresh, running, recent}));

  // Without --files the rows go and the files stay.
  const Outcome rows_only = Quarrymint({"prune", "--older-than", "5"});
  ASSERT_EQ(rows_only.status, 0) << rows_only.err;
  EXPECT_EQ(rows_only.out, "Pruned 1 journal rows\n");
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_EQ(Rows("select FILE from RUNLOG order by ID"),
            (std::vector<std::string>{fresh, running}));
}

TEST_F(JournalCommandsTest, AFileThatCannotBeRemovedKeepsItsRowAndFailsThePrune) {
  if (!quarrymint::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
  Add("Stock", kStockSql);
  ASSERT_EQ(::chmod(work_.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(results_.path().c_str(), 0755), 0);
  journal::Journal(Catalogue()).CreateTable();
  const std::string file = results_.File("2026-Oct-01-101010_Stoc_CK_1_rows_2.xls");
  std::ofstream(file) << "xx";
  Journalled(Catalogue(), 40, 1, file, 2, 2);
  Journalled(Catalogue(), 40, 1, "", 0, 0, "failed");
  // The catalogue and the result file are the other user's, the result folder is not.
  const uid_t other = quarrymint::testing::kOtherUser;
  ASSERT_EQ(::chown(Catalogue().c_str(), other, other), 0);
  ASSERT_EQ(::chown(file.c_str(), other, other), 0);
  const Outcome pruned = Start({"prune", "--older-than", "30", "--files"}, true)->Finish();
  EXPECT_EQ(pruned.status, 1);
  EXPECT_EQ(pruned.err, "Unable to remove \"" + file + "\": Permission denied\n");
  EXPECT_EQ(pruned.out, "Pruned 1 journal rows, removed 0 result files\n");
  EXPECT_TRUE(fs::exists(file));
  // Root reads the catalogue only as its owner.
  ASSERT_EQ(::chown(Catalogue().c_str(), 0, 0), 0);
  EXPECT_EQ(Rows("select FILE from RUNLOG"), std::vector<std::string>{file});
}

TEST_F(JournalCommandsTest, AMissingCatalogueIsAnErrorAndOneWithoutRunsReadsEmpty) {
  const Outcome missing = Quarrymint({"history"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "No catalogue \"sqlchecks.dbf\": it is made by \"quarrymint add\" or by "
            "the window\n");
  EXPECT_EQ(work_.Entries(), std::vector<std::string>{});
  Add("Stock", kStockSql);
  for (const char* command : {"history", "metrics", "prune"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command};
    if (std::string(command) == "prune") arguments = {"prune", "--older-than", "1"};
    const Outcome empty = Quarrymint(arguments);
    EXPECT_EQ(empty.status, 0) << empty.err;
  }
  EXPECT_EQ(Quarrymint({"history"}).out, "");
  // Reading made no table.
  EXPECT_EQ(Rows("select count(*) from sqlite_master where name = 'RUNLOG'"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quarrymint::app
