// The command line as a DBA's other tools behave, checked through the program itself. First the
// mistakes it used to leave for the night: what a removed task leaves behind, the Message-ID of
// notification mails, the runs counter across a prune, a new user without a password, a result
// folder that cannot be written, two runs of a task within one second, and certificate files.
// Then its conventions: help per verb, quiet runs, JSON lines, time stamps, the man page, the
// completion and the installation.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/command_test_support.h"
#include "tests/delivery/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces, where it would
// name a different variable.
extern char** environ;

namespace quarrymint::app {
namespace {

constexpr char kStockSql[] = "select id, label from stock order by id";
// Ends the messages about a command line that was used wrongly. Where the tests check the status
// of such a call they expect 2, against 1 for a command that was understood but failed.
constexpr char kUsage[] = " (see \"quarrymint --help\")\n";
const uid_t kOther = quarrymint::testing::kOtherUser;

// Runs the built program as a child process, so a test sees what a shell would: exit status,
// output and error output. One command hands its state to the next only through files, chiefly the
// catalogue in the work folder. The test process itself keeps its directory, its environment and
// its user; the child gets its own.
class ConventionsTest : public ::testing::Test {
 protected:
  ConventionsTest() {
    db_.Exec(
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');");
    ::chmod(config_.path().c_str(), 0700);
  }

  // Runs the program in `folder` (the work folder when empty) with `input` on its standard input,
  // as the test's user or as testing::kOtherUser, whose key folder is other_config_.
  Outcome Quarrymint(const std::vector<std::string>& arguments, const std::string& input = "",
                     const std::string& folder = "", bool as_other_user = false) const {
    // Files take the place of pipes: the child cannot block on a full pipe, and a process it
    // leaves behind can go on writing to "out" after it has ended. Each call truncates the same
    // files, so they hold the output of the latest call only.
    const std::string in = scratch_.File("in"), out = scratch_.File("out"),
                      err = scratch_.File("err");
    // The temporary stream is closed at the end of the statement, so the input is complete before
    // the child opens it.
    std::ofstream(in) << input;
    std::vector<std::string> texts = {QM_APP_BINARY};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    // Leaves out what would make the outcome depend on the machine, such as a display, a time zone
    // or a result folder. TZ, ASAN_OPTIONS and XDG_CONFIG_HOME are set afresh below; if the
    // inherited entries stayed, the names would stand twice in the list.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "QT_QPA_PLATFORM" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
          name == "TZ" || name == "ASAN_OPTIONS" || name == "XDG_CONFIG_HOME" ||
          name == "QUARRYMINT_RESULTS") {
        continue;
      }
      environment.push_back(text);
    }
    for (const std::string& e :
         {"TZ=" + NoonZone(), std::string("ASAN_OPTIONS=detect_leaks=0"),
          std::string("QM_TEST_PASSWORD=tiger"), std::string("QM_MAIL_PASSWORD=unused"),
          "XDG_CONFIG_HOME=" + (as_other_user ? other_config_.path() : config_.path())}) {
      environment.push_back(e);
    }
    // Added last, after the copied and the fixed entries. An entry here should carry a name that
    // is not yet in the list, as QUARRYMINT_RESULTS does, having been left out above.
    environment.insert(environment.end(), more_environment_.begin(), more_environment_.end());
    // The pointers lead into the strings' own buffers, so texts and environment must not change
    // from here on. Both lists are built before the fork, which leaves the child nothing to
    // allocate, and end with the null pointer that execve needs.
    std::vector<char*> argv, envp;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string where = folder.empty() ? work_.path() : folder;
    // Between fork and execve the child makes only system calls and leaves by _exit, which neither
    // runs the test program's exit handlers nor flushes its copied buffers a second time.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Opened before the change of user, so the other user needs no access to the scratch folder.
      const int in_fd = ::open(in.c_str(), O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      // The groups go first and the user last: once the process has given up root's user id it may
      // no longer change its groups. Status 126 tells this failure from 127, which stands for a
      // file, a folder or the program itself.
      if (as_other_user &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
           ::setresuid(kOther, kOther, kOther) != 0)) {
        ::_exit(126);
      }
      // Entered after the change of user, so the folder must be open to that user.
      if (::chdir(where.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a child ended by a signal and matches none of the expected statuses. The wait
    // covers the child alone, so a process it left behind may still be writing when the files are
    // read here.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
  }
  // For commands that must succeed: the output has to match to the byte, and the error output has
  // to be empty, so that a stray warning fails the test too.
  void Expect(const std::vector<std::string>& arguments, const std::string& out,
              const std::string& folder = "") const {
    const Outcome outcome = Quarrymint(arguments, "", folder);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, "");
  }
  // Adds a task that can log on, as QM_TEST_PASSWORD holds the password the database double takes
  // for scott. Ids follow the order of the calls, so a test's first Add makes task 1. A failed
  // ASSERT leaves this helper, not the test that called it.
  void Add(const std::string& name, const std::string& sql, const std::string& folder = "") const {
    const Outcome added = Quarrymint({"add", "--name", name, "--sql", sql, "--tns", "orcl",
                                      "--user", "scott", "--password-env", "QM_TEST_PASSWORD"},
                                     "", folder);
    ASSERT_EQ(added.status, 0) << added.err;
  }
  std::string Catalogue() const { return work_.File("sqlchecks.dbf"); }

  // The samples of `metrics` as prometheus_client's parser reads them: "<type> <name>{labels}"
  // to the value.
  std::map<std::string, double> Scrape() const {
    // The output goes through the Python client's own parser, so its format is checked on the way:
    // text the parser rejects ends the script with an error, and the status check below fails. The
    // labels are sorted there, so a key does not depend on the order in which the program prints
    // them.
    const Outcome metrics = Quarrymint({"metrics"});
    EXPECT_EQ(metrics.status, 0) << metrics.err;
    std::ofstream(scratch_.File("metrics.prom")) << metrics.out;
    std::ofstream(scratch_.File("parse.py"))
        << "import json, sys\n"
           "from prometheus_client.parser import text_string_to_metric_families\n"
           "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
           "    for s in family.samples:\n"
           "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
           "        print(family.type, s.name + '{' + labels + '}', repr(s.value))\n";
    const quarrymint::testing::CommandResult parsed = quarrymint::testing::RunCommand(
        "/usr/bin/python3 " + ShellQuote(scratch_.File("parse.py")) + " " +
        ShellQuote(scratch_.File("metrics.prom")) + " 2>&1");
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    std::map<std::string, double> samples;
    for (const std::string& line : Lines(parsed.output)) {
      // A label's value may hold blanks, so the line is split at its last one: "counter
      // quarrymint_runs_total{outcome=ok} 2.0" gives the key up to the brace and the value 2.0.
      const size_t space = line.rfind(' ');
      samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
  }

  // The folder in which commands run unless a test names another; the catalogue is created here.
  TempDir work_;
  TempDir results_;
  // Holds the child's streams, scripts and certificates, apart from results_, whose entries the
  // tests count.
  TempDir scratch_;
  TempDir config_;
  TempDir other_config_;
  DoubleDatabase db_;
  // Entries of the form NAME=value for each later call, until a test assigns another list.
  std::vector<std::string> more_environment_;
};

TEST_F(ConventionsTest, RemovingATaskRemovesItsRulesAndItsSeriesButNotItsHistory) {
  Add("Stock", kStockSql);
  Add("Nuts", "select label from stock where id = 2");
  // Rules 1 and 4 belong to task 1, rule 2 to task 2 and rule 3 to every task. Removing task 1
  // must therefore take exactly rules 1 and 4.
  Expect({"notify", "add", "--task", "1", "--when", "failed", "--mail", "a@x.org"},
         "Added rule 1: mail to a@x.org when failed, for task 1\n");
  Expect({"notify", "add", "--task", "2", "--when", "failed", "--mail", "b@x.org"},
         "Added rule 2: mail to b@x.org when failed, for task 2\n");
  Expect({"notify", "add", "--all", "--when", "failed", "--mail", "c@x.org"},
         "Added rule 3: mail to c@x.org when failed, for every task\n");
  Expect({"notify", "add", "--task", "1", "--when", "rows", "--mail", "d@x.org"},
         "Added rule 4: mail to d@x.org when rows, for task 1\n");
  // Both tasks are run so that each has a series in the metrics. Without the check that the series
  // of task 1 exists, its absence after the removal would prove nothing.
  for (const char* id : {"1", "2"}) {
    const Outcome ran = Quarrymint({"run", id, "--out", results_.path()});
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  const std::string series = "gauge quarrymint_last_run_success{task_id=1,task_name=Stock}";
  ASSERT_EQ(Scrape().count(series), 1u);

  Expect({"remove", "1"}, "Removed task 1: Stock, and its 2 notification rules\n");
  Expect({"notify", "list"},
         "2\t2\tfailed\tmail\tb@x.org\tattach\n"
         "3\tall\tfailed\tmail\tc@x.org\tattach\n");
  const std::map<std::string, double> after = Scrape();
  for (const auto& [sample, value] : after) {
    // The comma ends the id, so a task 10 or 11 would not be taken for task 1.
    EXPECT_EQ(sample.find("task_id=1,"), std::string::npos) << sample;
  }
  EXPECT_EQ(after.count("gauge quarrymint_last_run_success{task_id=2,task_name=Nuts}"), 1u);
  // The journal keeps the one run that task 1 had before it was removed.
  const Outcome history = Quarrymint({"history", "--task", "1"});
  EXPECT_EQ(Lines(history.out).size(), 1u) << history.out;
  Expect({"remove", "2"}, "Removed task 2: Nuts, and its 1 notification rule\n");
  // A task without rules of its own: rules for every task stay, and are not mentioned.
  Add("Bolts", "select label from stock where id = 1");
  // The new task has id 3 although 1 and 2 are free. Ids are not given out again, so the history
  // kept for a removed task cannot be taken for that of a new one.
  Expect({"remove", "3"}, "Removed task 3: Bolts\n");
  Expect({"notify", "list"}, "3\tall\tfailed\tmail\tc@x.org\tattach\n");

  // A rule for a task that does not exist (any more) is refused.
  for (const char* task : {"99", "1"}) {
    const Outcome refused =
        Quarrymint({"notify", "add", "--task", task, "--when", "rows", "--mail", "a@x.org"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "No task " + std::string(task) + " in \"sqlchecks.dbf\"\n");
  }
  Expect({"notify", "list"}, "3\tall\tfailed\tmail\tc@x.org\tattach\n");
}

TEST_F(ConventionsTest, TheRunsCounterNeverGoesDownWhenThePruneRemovesRows) {
  Add("Stock", kStockSql);
  Add("Missing", "select * from no_such_table");
  ASSERT_EQ(Quarrymint({"run", "1", "--out", results_.path()}).status, 0);
  ASSERT_EQ(Quarrymint({"run", "2", "--out", results_.path()}).status, 1);
  // Two runs of forty days ago, which the prune removes.
  const int64_t old = std::time(nullptr) - 40 * 86400;
  for (const char* outcome : {"ok", "failed"}) {
    // STARTED gets a mere filler: the prune goes by the numbers, as its count of 2 rows shows.
    RawDb(Catalogue())
        .Exec(
            "insert into RUNLOG(TASKID, SQLNAME, ORIGIN, STARTED, STARTEDUNIX, ENDEDUNIX, "
            "OUTCOME, HOST, PID) values(1, 'Stock', 'run', 'x', " +
            std::to_string(old) + ", " + std::to_string(old + 3) + ", '" + outcome + "', 'h', 1)");
  }
  const std::map<std::string, double> before = Scrape();
  Expect({"prune", "--older-than", "30"}, "Pruned 2 journal rows\n");
  const std::map<std::string, double> after = Scrape();
  for (const char* outcome : {"ok", "failed", "interrupted"}) {
    SCOPED_TRACE(outcome);
    const std::string counter =
        std::string("counter quarrymint_runs_total{outcome=") + outcome + "}";
    const std::string held = std::string("gauge quarrymint_journal_runs{outcome=") + outcome + "}";
    ASSERT_EQ(before.count(counter), 1u);
    // The counter must keep counting rows that are gone. For "ok" there are one real run and one
    // old row: the counter is 2 before and after the prune, while the gauge of rows held falls
    // from 2 to 1. "interrupted" has no rows, so neither of its values changes.
    EXPECT_EQ(after.at(counter), before.at(counter));
    EXPECT_EQ(after.at(held), before.at(held) - (std::string(outcome) == "interrupted" ? 0 : 1));
  }
  EXPECT_EQ(after.at("counter quarrymint_runs_total{outcome=ok}"), 2.0);
  EXPECT_EQ(after.at("counter quarrymint_runs_total{outcome=failed}"), 2.0);
  EXPECT_EQ(after.at("gauge quarrymint_journal_runs{outcome=running}"), 0.0);
  // The runs after the prune add to the counter.
  ASSERT_EQ(Quarrymint({"run", "1", "--out", results_.path()}).status, 0);
  EXPECT_EQ(Scrape().at("counter quarrymint_runs_total{outcome=ok}"), 3.0);
}

// The form RFC 5322 gives a msg-id: "<" dot-atom-text "@" dot-atom-text ">".
bool IsMessageId(const std::string& text) {
  // Each side is made of runs of atom characters with single dots between them, so "<a..b@c>" and
  // "<a@b.>" do not match. The pattern is static because building a regex is costly; regex_match
  // requires that the whole text fits, with nothing before or after it.
  static const std::regex form(
      "<[-A-Za-z0-9!#$%&'*+/=?^_`{|}~]+(\\.[-A-Za-z0-9!#$%&'*+/=?^_`{|}~]+)*"
      "@[-A-Za-z0-9!#$%&'*+/=?^_`{|}~]+(\\.[-A-Za-z0-9!#$%&'*+/=?^_`{|}~]+)*>");
  return std::regex_match(text, form);
}

// Whether `done` holds within a minute, asked every 100 ms: for what the deliver that a run
// leaves behind does after the run has ended.
template <typename Done>
bool Eventually(Done done) {
  // The steady clock is not moved when the machine's time is set. The condition is asked before
  // the deadline is looked at, so it is tried at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST_F(ConventionsTest, MessageIdsDifferBetweenCataloguesAndStayTheSameOnARetry) {
  // The port is chosen once and stored in both catalogues before a server exists. Nothing listens
  // there at first, which makes the first mail fail; the server started later takes the same port,
  // so the settings need no change.
  const int port = delivery::testing::FreePort();
  const std::string mails = scratch_.File("mails");
  fs::create_directory(mails);
  TempDir second_work;
  // Both catalogues get the same task, rule and mail server. Their first messages then agree in
  // run, task and rule number, and an id built from these numbers alone would be the same in both.
  const std::vector<std::string> folders = {work_.path(), second_work.path()};
  for (const std::string& folder : folders) {
    Add("Stock", kStockSql, folder);
    Expect({"mail", "set", "--server", "smtp://127.0.0.1:" + std::to_string(port), "--from",
            "checks@example.com", "--tls", "none"},
           "Mail server set: smtp://127.0.0.1:" + std::to_string(port) +
               ", from checks@example.com, TLS none\n",
           folder);
    Expect(
        {"notify", "add", "--all", "--when", "always", "--mail", "dba@example.com", "--no-attach"},
        "Added rule 1: mail to dba@example.com when always, for every task, without the "
        "result file\n",
        folder);
  }
  // The first catalogue's mail fails while nothing listens, and goes at the retry. A run leaves
  // the sending to a deliver of its own, whose lines follow on the run's output.
  const Outcome unsent = Quarrymint({"run", "1", "--out", results_.path()});
  // The run itself succeeds: a mail that cannot be sent does not change its status.
  ASSERT_EQ(unsent.status, 0) << unsent.err;
  const std::string not_reached =
      "Notification 1 (run 1, task 1): mail to dba@example.com not delivered (server not "
      "reached, no attempt spent)";
  // The file is read instead of unsent.out, which was taken when the run ended, while the deliver
  // process writes to the file later. No other command may start before the line has come, since
  // it would truncate the file.
  EXPECT_TRUE(Eventually([&] {
    return ReadWholeFile(scratch_.File("out")).find(not_reached) != std::string::npos;
  })) << ReadWholeFile(scratch_.File("out"));
  SmtpOptions options;
  options.folder = mails;
  options.port = port;
  ScriptServer smtp("smtp_server.py", delivery::testing::SmtpArguments(options),
                    delivery::testing::SmtpEnvironment(options));
  ASSERT_TRUE(smtp.started());
  const Outcome retried = Quarrymint({"deliver"});
  ASSERT_EQ(retried.status, 0) << retried.err;
  EXPECT_NE(retried.out.find("delivered"), std::string::npos) << retried.out;
  // The second catalogue's run 1 of task 1 by rule 1, as the first's was.
  const Outcome other = Quarrymint({"run", "1", "--out", results_.path()}, "", second_work.path());
  ASSERT_EQ(other.status, 0) << other.err;
  const Outcome again = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(again.status, 0) << again.err;

  // The two runs' own deliver processes send theirs.
  EXPECT_TRUE(Eventually([&] { return Received(mails, ".eml").size() >= 3; }));
  const std::vector<std::string> received = Received(mails, ".eml");
  // The first catalogue's retried mail, the second catalogue's mail and the first catalogue's
  // second run make three. The assertion also guards the indexes used below.
  ASSERT_EQ(received.size(), 3u);
  std::vector<std::string> ids;
  for (const std::string& mail : received) {
    ids.push_back(ReadMail(mail).value("message_id").toString().toStdString());
    EXPECT_TRUE(IsMessageId(ids.back())) << ids.back();
  }
  // ids[0] is the retried mail, the first one that reached the server. The other two come from
  // separate processes and may arrive in either order, so each pair is compared.
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(ids[1], ids[2]);
  // The retried mail went with the id its message was given when it was queued; the server that
  // was not reached cost it no attempt.
  RawDb raw(Catalogue());
  EXPECT_EQ(raw.Rows("select ATTEMPTS, STATE from OUTBOX where ID = 1"),
            std::vector<std::string>{"1|delivered"});
  const std::string key = *raw.Text("select MSGID from OUTBOX where ID = 1");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  // The key must fill the whole part between a dot and the "@", not merely appear somewhere in the
  // id.
  EXPECT_NE(ids[0].find("." + key + "@"), std::string::npos) << ids[0];
}

TEST_F(ConventionsTest, ANewUserTakesANewPassword) {
  Add("Stock", kStockSql);
  // The file is compared as a whole, so a refused edit that wrote anything at all to the catalogue
  // would show.
  const std::string before = ReadWholeFile(Catalogue());
  // Quarrymint() gives an empty standard input by default, so the command finds no password there
  // either.
  const Outcome refused = Quarrymint({"edit", "1", "--user", "scott"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "quarrymint: edit: --user needs the user's password (--password-env VARIABLE, or on "
            "standard input)" +
                std::string(kUsage));
  EXPECT_EQ(ReadWholeFile(Catalogue()), before);

  // The password read from standard input is the one the next run logs on with.
  const Outcome empty_line = Quarrymint({"edit", "1", "--user", "scott"}, "\n");
  EXPECT_EQ(empty_line.status, 2);
  // "lion" is not the password of scott. The log-on error ORA-01017 in the next run shows that the
  // line read here was stored and used; "tiger" then makes the task work again.
  ASSERT_EQ(Quarrymint({"edit", "1", "--user", "scott"}, "lion\n").status, 0);
  const Outcome wrong = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("ORA-01017"), std::string::npos) << wrong.err;
  ASSERT_EQ(Quarrymint({"edit", "1", "--user", "scott"}, "tiger\n").status, 0);
  EXPECT_EQ(Quarrymint({"run", "1", "--out", results_.path()}).status, 0);
  Expect({"edit", "1", "--user", "scott", "--password-env", "QM_TEST_PASSWORD"},
         "Changed task 1: Stock\n");
}

TEST_F(ConventionsTest, AResultFolderThatCannotBeWrittenFailsTheRunBeforeItsLogOn) {
  if (!quarrymint::testing::RunningAsRoot()) GTEST_SKIP() << "playing another user needs root";
  // A user's own folder and key; the program's folder and a folder of root's are not theirs.
  TempDir shared;
  // The other user must be able to write in both folders: the catalogue goes into the shared one,
  // the key into the one whose owner is changed next.
  ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown(other_config_.path().c_str(), kOther, kOther), 0);
  const Outcome added = Quarrymint({"add", "--name", "Stock", "--sql", kStockSql, "--tns", "orcl",
                                    "--user", "scott", "--password-env", "QM_TEST_PASSWORD"},
                                   "", shared.path(), /*as_other_user=*/true);
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string program_folder = fs::path(QM_APP_BINARY).parent_path().string();
  const std::string hint =
      ": Permission denied (choose the result folder with --out DIR or the variable "
      "QUARRYMINT_RESULTS)\n";
  struct Case {
    std::vector<std::string> extra_arguments;
    std::vector<std::string> environment;
    std::string folder;
  };
  // The three ways to a result folder: without a choice it is the program's own folder, then the
  // option, then the variable. Each must be refused with a message naming the folder that was
  // really tried.
  const Case cases[] = {
      {{}, {}, program_folder},
      {{"--out", results_.path()}, {}, results_.path()},
      {{}, {"QUARRYMINT_RESULTS=" + results_.path()}, results_.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Assigned anew for each case and not appended, so the variable of one case cannot reach
    // another.
    more_environment_ = c.environment;
    std::vector<std::string> arguments = {"run", "1"};
    arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
    const Outcome outcome = Quarrymint(arguments, "", shared.path(), /*as_other_user=*/true);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Unable to write result files in \"" + c.folder + "\"" + hint);
    EXPECT_EQ(outcome.out, "");
  }
  // Nothing was run: no journal row, no run time.
  RawDb raw(shared.File("sqlchecks.dbf"));
  // The table itself is looked for in sqlite_master, because a select from RUNLOG would fail where
  // the table was never made. Its absence shows that no run got as far as the journal.
  EXPECT_EQ(raw.Rows("select count(*) from sqlite_master where name = 'RUNLOG'"),
            std::vector<std::string>{"0"});
}

// The stamp of a result file's name moved on by `seconds`.
std::string Later(const std::string& name, int seconds) {
  // The stamp fills the first 18 characters: "2026-Dec-14-173142" has 11 for the date, one hyphen
  // and 6 digits of time. The rest of the name is put back unchanged.
  std::tm moment{};
  const char* end = strptime(name.substr(0, 18).c_str(), "%Y-%b-%d-%H%M%S", &moment);
  EXPECT_NE(end, nullptr) << name;
  // timegm and gmtime_r both treat the fields as UTC, so no zone or summer time bends the sum.
  // Seconds carry over as they should: a stamp ending in 173159 moved on by 1 ends in 173200.
  const std::time_t later = timegm(&moment) + seconds;
  gmtime_r(&later, &moment);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%b-%d-%H%M%S", &moment);
  return stamp + name.substr(18);
}

TEST_F(ConventionsTest, ASecondRunInTheSameSecondKeepsItsResultUnderTheNextSecondsName) {
  Add("Stock", kStockSql);
  const Outcome first = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> made = results_.Entries();
  ASSERT_EQ(made.size(), 1u);
  // The names of the next two seconds taken too, however quickly the second run starts.
  for (int later : {1, 2}) std::ofstream(results_.File(Later(made[0], later))) << "taken";
  // Kept to show afterwards that the second run did not write over the first run's file.
  const std::string bytes = ReadWholeFile(results_.File(made[0]));

  const Outcome second = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string file = Lines(second.out).back();
  // The stamp leads the name and its digits have a fixed width, so within one day a later time is
  // also the greater text. The new name must lie beyond both names that were taken.
  EXPECT_GT(fs::path(file).filename().string(), Later(made[0], 2));
  EXPECT_EQ(runner::testing::ReadWithXlrd(file).sheets.size(), 1u);
  EXPECT_EQ(ReadWholeFile(results_.File(made[0])), bytes);
  for (int later : {1, 2}) EXPECT_EQ(ReadWholeFile(results_.File(Later(made[0], later))), "taken");
  // The first result, the two files that held the names and the second result.
  EXPECT_EQ(results_.Entries().size(), 4u);
}

TEST_F(ConventionsTest, ACertificateFileIsCheckedWhenStoredAndNamedWhenTlsFails) {
  Add("Stock", kStockSql);
  const delivery::testing::Certificate server =
      delivery::testing::MakeCertificate(scratch_.path(), "server");
  const delivery::testing::Certificate other =
      delivery::testing::MakeCertificate(scratch_.path(), "other");
  const std::string not_pem = scratch_.File("notes.txt");
  std::ofstream(not_pem) << "the mail server's certificate is on the wiki\n";
  const std::string before = ReadWholeFile(Catalogue());
  // One file is plain text, the other the private key that belongs to a certificate. Neither
  // contains a certificate, so both get the same refusal, before anything is stored.
  for (const std::string& file : {not_pem, server.key}) {
    const Outcome refused = Quarrymint(
        {"mail", "set", "--server", "smtp://127.0.0.1:25", "--from", "a@x.org", "--ca-file", file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "--ca-file: \"" + file +
                               "\" holds no certificate (PEM, -----BEGIN CERTIFICATE-----)\n");
  }
  EXPECT_EQ(ReadWholeFile(Catalogue()), before);

  // A certificate that does not vouch for the server: the failure names --ca-file.
  SmtpOptions options;
  options.folder = scratch_.File("mails");
  fs::create_directory(options.folder);
  options.cert = server.cert;
  options.key = server.key;
  ScriptServer smtp("smtp_server.py", delivery::testing::SmtpArguments(options),
                    delivery::testing::SmtpEnvironment(options));
  ASSERT_TRUE(smtp.started());
  const std::string url = "smtp://127.0.0.1:" + std::to_string(smtp.port());
  // other.cert is a proper certificate and passes the check when it is stored. That it does not
  // fit this server comes out only when a mail is sent.
  ASSERT_EQ(
      Quarrymint({"mail", "set", "--server", url, "--from", "a@x.org", "--ca-file", other.cert})
          .status,
      0);
  const Outcome failed = Quarrymint({"mail", "test", "--to", "dba@example.com"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(
      failed.err.find("(check the certificate authority of --ca-file \"" + other.cert + "\")"),
      std::string::npos)
      << failed.err;
  ASSERT_EQ(
      Quarrymint({"mail", "set", "--server", url, "--from", "a@x.org", "--ca-file", server.cert})
          .status,
      0);
  // The same server and mail, now with the server's own certificate: as this succeeds, the failure
  // above came from the certificate and nothing else.
  const Outcome sent = Quarrymint({"mail", "test", "--to", "dba@example.com"});
  EXPECT_EQ(sent.status, 0) << sent.err;
}

// --- Conventions
// ----------------------------------------------------------------------------------

constexpr const char* kVerbs[] = {"list",   "next",   "run",     "batch",   "add",
                                  "edit",   "remove", "history", "metrics", "prune",
                                  "notify", "mail",   "deliver"};

TEST_F(ConventionsTest, EveryVerbHasItsOwnHelpWithUsageOptionsAndAnExample) {
  const Outcome global = Quarrymint({"--help"});
  ASSERT_EQ(global.status, 0) << global.err;
  EXPECT_NE(global.out.find("  help VERB "), std::string::npos) << global.out;
  for (const char* verb : kVerbs) {
    SCOPED_TRACE(verb);
    // The line break, the two blanks and the blank behind the verb make it an entry of the command
    // list; a verb mentioned in running text does not count.
    EXPECT_NE(global.out.find(std::string("\n  ") + verb + " "), std::string::npos);
    const Outcome asked = Quarrymint({verb, "--help"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.err, "");
    EXPECT_EQ(Quarrymint({"help", verb}).out, asked.out);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // help begins with this line.
    EXPECT_EQ(asked.out.rfind(std::string("Usage: quarrymint ") + verb, 0), 0u) << asked.out;
    EXPECT_NE(asked.out.find("\nOptions:\n  --catalogue FILE "), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find(std::string("\nExample:\n  ")), std::string::npos) << asked.out;
    // The search starts at "Example:", so a command shown further up does not count. Without that
    // heading it starts at npos and finds nothing, and the check fails.
    EXPECT_NE(asked.out.find(std::string("  quarrymint ") + verb, asked.out.find("Example:")),
              std::string::npos)
        << asked.out;
    // 79 characters fit a terminal of 80 columns without wrapping.
    for (const std::string& line : Lines(asked.out)) EXPECT_LE(line.size(), 79u) << line;
  }
  // Each verb lists its own options only, and mail its own names.
  const std::string run = Quarrymint({"run", "--help"}).out;
  EXPECT_NE(run.find("  --out DIR "), std::string::npos) << run;
  // --every is an option of batch, so it must not turn up in the help of run.
  EXPECT_EQ(run.find("--every"), std::string::npos) << run;
  const std::string add = Quarrymint({"help", "add"}).out;
  EXPECT_NE(add.find("  --from HOUR "), std::string::npos) << add;
  EXPECT_NE(add.find("The hour the task's window opens"), std::string::npos) << add;
  const std::string mail = Quarrymint({"mail", "--help"}).out;
  EXPECT_NE(mail.find("  --sender ADDRESS "), std::string::npos) << mail;
  EXPECT_NE(mail.find("  --recipient ADDRESS "), std::string::npos) << mail;
  // For add, --from is an hour; for mail it is the former name of --sender. The command still
  // takes the old spellings, but its help shows only the new ones.
  EXPECT_EQ(mail.find("--from"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("  --to "), std::string::npos) << mail;

  const Outcome unknown = Quarrymint({"help", "frob"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "quarrymint: unknown command \"frob\"" + std::string(kUsage));
  const Outcome version = Quarrymint({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quarrymint ", 0), 0u) << version.out;
  EXPECT_EQ(Quarrymint({"--version"}).out, version.out);
}

TEST_F(ConventionsTest, MailSetChangesOnlyWhatIsGivenAndMailShowHidesThePassword) {
  Add("Stock", kStockSql);
  const delivery::testing::Certificate certificate =
      delivery::testing::MakeCertificate(scratch_.path(), "server");
  // The server below is set up with the same password, so a mail it accepts shows that the stored
  // password is the right one.
  more_environment_ = {"QM_SMTP_PASSWORD=Qm-Smtp-Secret-71"};
  // Nothing is stored yet, so there is no server to keep and the option is required. Once one is
  // stored, the later calls may leave it out.
  const Outcome missing = Quarrymint({"mail", "set", "--sender", "a@x.org"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "quarrymint: mail set: --server is missing" + std::string(kUsage));
  SmtpOptions options;
  options.folder = scratch_.File("mails");
  fs::create_directory(options.folder);
  options.cert = certificate.cert;
  options.key = certificate.key;
  options.user = "checks";
  options.password = "Qm-Smtp-Secret-71";
  ScriptServer smtp("smtp_server.py", delivery::testing::SmtpArguments(options),
                    delivery::testing::SmtpEnvironment(options));
  ASSERT_TRUE(smtp.started());
  const std::string url = "smtp://127.0.0.1:" + std::to_string(smtp.port());
  Expect({"mail", "set", "--server", url, "--sender", "checks@example.com", "--user", "checks",
          "--password-env", "QM_SMTP_PASSWORD", "--ca-file", certificate.cert},
         "Mail server set: " + url +
             ", from checks@example.com, user checks, TLS required, CA file " + certificate.cert +
             "\n");
  // The former spelling --from still names the sender; the rest stays as stored, the password
  // too, as the server's AUTH shows.
  Expect({"mail", "set", "--from", "night@example.com"},
         "Mail server set: " + url +
             ", from night@example.com, user checks, TLS required, CA file " + certificate.cert +
             "\n");
  Expect({"mail", "test", "--recipient", "dba@example.com"},
         "Test mail sent to dba@example.com through 127.0.0.1\n");
  EXPECT_EQ(delivery::testing::ReadJson(options.folder + "/mail-1.json")
                .value("login")
                .toString()
                .toStdString(),
            "checks");
  EXPECT_EQ(ReadMail(options.folder + "/mail-1.eml").value("from").toString().toStdString(),
            "night@example.com");
  // An empty --ca-file takes the stored one away: the reply no longer names a CA file, while
  // sender and user stay as they were.
  Expect({"mail", "set", "--server", "smtps://mail.example.com:465", "--ca-file", ""},
         "Mail server set: smtps://mail.example.com:465, from night@example.com, user checks, "
         "TLS required\n");
  const Outcome shown = Quarrymint({"mail", "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "Mail server: smtps://mail.example.com:465, from night@example.com, user checks, TLS "
            "required\n");
  EXPECT_EQ(shown.out.find("Qm-Smtp-Secret-71"), std::string::npos);
  const Outcome both = Quarrymint({"mail", "set", "--sender", "a@x.org", "--from", "b@x.org"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "quarrymint: --from is the former name of --sender: give one of them" +
                          std::string(kUsage));
  // Both spellings lead to the same check, and each message names the option as it was typed.
  const Outcome to = Quarrymint({"mail", "test", "--to", "nobody"});
  EXPECT_EQ(to.err, "quarrymint: --to: the address \"nobody\" has no @" + std::string(kUsage));
  const Outcome recipient = Quarrymint({"mail", "test", "--recipient", "nobody"});
  EXPECT_EQ(recipient.err,
            "quarrymint: --recipient: the address \"nobody\" has no @" + std::string(kUsage));
}

TEST_F(ConventionsTest, QuietRunsPrintOnlyErrorsAndResultFiles) {
  Add("Stock", kStockSql);
  Add("Missing", "select * from no_such_table");
  const Outcome ran = Quarrymint({"run", "1", "--quiet", "--out", results_.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The one line left is the path of the result file, as its parent folder shows.
  ASSERT_EQ(Lines(ran.out).size(), 1u) << ran.out;
  EXPECT_EQ(fs::path(Lines(ran.out)[0]).parent_path().string(), results_.path());
  EXPECT_EQ(ran.err, "");

  // A last run of 0 marks a task that has not run, so task 1, which ran a moment ago, is due again
  // together with task 2.
  RawDb(Catalogue()).Exec("update SQLTASKS set LASTRUNUNIX = '0'");
  const Outcome batch = Quarrymint({"batch", "--quiet", "--out", results_.path()});
  // The failure of task 2 does not keep the file of task 1 from being written and named; it shows
  // in the status and in the error output.
  EXPECT_EQ(batch.status, 1);
  const std::vector<std::string> files = Lines(batch.out);
  ASSERT_EQ(files.size(), 1u) << batch.out;
  EXPECT_TRUE(fs::is_regular_file(files[0])) << files[0];
  EXPECT_NE(batch.err.find("Task 2 failed: ORA-00942"), std::string::npos) << batch.err;
  // With the failing task removed and task 1 just run, nothing is due: a quiet batch then prints
  // nothing and ends with status 0.
  ASSERT_EQ(Quarrymint({"remove", "2"}).status, 0);
  const Outcome nothing = Quarrymint({"batch", "--quiet", "--out", results_.path()});
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "");
  // list does not take --quiet, which makes this a usage error.
  EXPECT_EQ(Quarrymint({"list", "--quiet"}).status, 2);
}

TEST_F(ConventionsTest, ATimeStampedBatchStartsEveryLineWithTheLocalTime) {
  Add("Stock", kStockSql);
  Add("Missing", "select * from no_such_table");
  const Outcome batch = Quarrymint({"batch", "--timestamps", "--out", results_.path()});
  EXPECT_EQ(batch.status, 1);
  const std::regex stamp(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} .*");
  std::vector<std::string> texts;
  // The output comes first in the joined text, so texts[0] below is the first line the batch
  // printed.
  for (const std::string& line : Lines(batch.out + batch.err)) {
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    // The stamp has 25 characters: 10 for the date, the T, 8 for the time and 6 for the offset.
    // With the blank after it the text begins at 26.
    texts.push_back(line.substr(26));
  }
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("Performing Batch Run, ", 0), 0u) << texts[0];
  // The zone of the run's journal row: the offset of NoonZone.
  const std::string offset = Lines(batch.out)[0].substr(19, 6);
  EXPECT_EQ(RawDb(Catalogue()).Rows("select substr(STARTED, 20) from RUNLOG where ID = 1"),
            std::vector<std::string>{offset});
  const Outcome plain = Quarrymint({"batch", "--out", results_.path()});
  EXPECT_EQ(plain.out.rfind("Performing Batch Run, ", 0), 0u) << plain.out;
}

TEST_F(ConventionsTest, JsonLinesCarryTheFieldsOfTheTextForm) {
  // The quotation marks must be escaped in the JSON form; copied as they are, the line would not
  // parse.
  Add("Stock \"A\"", kStockSql);
  Add("Night", kStockSql);
  // The test counts on the hour in the zone set by TZ lying outside 20 to 23, so that task 2 is
  // not due, and for that one reason.
  ASSERT_EQ(Quarrymint({"edit", "2", "--from", "20", "--to", "23"}).status, 0);
  ASSERT_EQ(Quarrymint({"run", "1", "--out", results_.path()}).status, 0);
  Expect({"notify", "add", "--task", "1", "--when", "rows", "--mail", "a@x.org"},
         "Added rule 1: mail to a@x.org when rows, for task 1\n");
  Expect({"notify", "add", "--all", "--when", "failed", "--mail", "b@x.org", "--no-attach"},
         "Added rule 2: mail to b@x.org when failed, for every task, without the result file\n");

  // Parses each line by itself, since the output is one object per line and not an array. A line
  // that does not parse is reported and leaves an empty object in its place, so the indexes still
  // match the lines.
  auto objects = [this](const std::vector<std::string>& arguments) {
    const Outcome outcome = Quarrymint(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<QJsonObject> parsed;
    for (const std::string& line : Lines(outcome.out)) {
      QJsonParseError error;
      const QJsonDocument document =
          QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
      parsed.push_back(document.object());
    }
    return parsed;
  };
  const std::vector<QJsonObject> tasks = objects({"list", "--json"});
  const std::vector<std::string> text = Lines(Quarrymint({"list"}).out);
  ASSERT_EQ(tasks.size(), 2u);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(tasks[0].value("id").toInteger(), 1);
  EXPECT_EQ(tasks[0].value("name").toString().toStdString(), "Stock \"A\"");
  // The window's hours and the ETA are strings, unlike the id, which is a number.
  EXPECT_EQ(tasks[1].value("from").toString().toStdString(), "20");
  EXPECT_EQ(tasks[1].value("to").toString().toStdString(), "23");
  EXPECT_EQ(tasks[1].value("eta").toString().toStdString(), "1");
  // A task without a run has null here, where the text form says "not run".
  EXPECT_TRUE(tasks[1].value("lastrun").isNull());
  EXPECT_EQ(tasks[1].value("enabled").toString().toStdString(), "Yes");
  EXPECT_FALSE(tasks[1].value("due").toBool());
  ASSERT_EQ(tasks[1].value("reasons").toArray().size(), 1);
  // The text form says the same.
  EXPECT_NE(text[1].find("window 20-23\tETA 1\tlast run not run\tenabled Yes\tnot due: " +
                         tasks[1].value("reasons").toArray().at(0).toString().toStdString()),
            std::string::npos)
      << text[1];
  EXPECT_NE(text[0].find("last run " + tasks[0].value("lastrun").toString().toStdString()),
            std::string::npos)
      << text[0];

  const std::vector<QJsonObject> rules = objects({"notify", "list", "--json"});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].value("task").toInteger(), 1);
  EXPECT_EQ(rules[0].value("when").toString().toStdString(), "rows");
  EXPECT_EQ(rules[0].value("channel").toString().toStdString(), "mail");
  EXPECT_EQ(rules[0].value("target").toString().toStdString(), "a@x.org");
  EXPECT_TRUE(rules[0].value("attach").toBool());
  // null stands for every task, which the text form writes as "all".
  EXPECT_TRUE(rules[1].value("task").isNull());
  EXPECT_FALSE(rules[1].value("attach").toBool());

  const std::vector<QJsonObject> runs = objects({"history", "--json"});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].value("taskid").toInteger(), 1);
  EXPECT_EQ(runs[0].value("outcome").toString().toStdString(), "ok");
}

// A shell command's output; the test fails when it does not end with status 0.
std::string Shell(const std::string& command) {
  const quarrymint::testing::CommandResult result = quarrymint::testing::RunCommand(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

TEST_F(ConventionsTest, TheManPageRendersWithoutWarningsAndNamesEveryVerbAndOption) {
  const std::string page = std::string(QM_SOURCE_DIR) + "/dist/quarrymint.1";
  // -z suppresses the formatted page, so whatever is left in the output is a warning.
  EXPECT_EQ(Shell("groff -ww -man -Tutf8 -z " + ShellQuote(page) + " 2>&1"), "");
  // The order of the redirections matters: the error output is first sent to where the test reads,
  // and only then is the page itself dropped. The other way round the warnings would be lost as
  // well.
  EXPECT_EQ(Shell("MANWIDTH=80 man --warnings -l " + ShellQuote(page) + " 2>&1 >/dev/null"), "");
  // At 200 columns the phrases looked for below are less likely to be broken at a line's end. col
  // -b removes the overstriking used for bold and underlined text, which would otherwise split the
  // words.
  const std::string text = Shell("MANWIDTH=200 MAN_KEEP_FORMATTING=0 man -l " + ShellQuote(page) +
                                 " 2>/dev/null | col -b");
  for (const char* section :
       {"SYNOPSIS", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  // Every option that a verb's help lists is in the page.
  for (const char* verb : kVerbs) {
    EXPECT_NE(text.find(std::string("\n       ") + verb), std::string::npos) << verb;
    // Held in a named string because the regex iterators point into it for as long as the loop
    // runs.
    const std::string help = Quarrymint({verb, "--help"}).out;
    static const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(text.find(it->str()), std::string::npos) << verb << " " << it->str();
    }
  }
  for (const char* word : {"QUARRYMINT_RESULTS", "XDG_CONFIG_HOME", "75",
                           "/usr/local/bin/quarrymint batch", "OnCalendar"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

TEST_F(ConventionsTest, BashCompletesVerbsOptionsAndTaskIds) {
  Add("Stock", kStockSql);
  Add("Nuts", kStockSql);
  const std::string script = std::string(QM_SOURCE_DIR) + "/dist/quarrymint.bash";
  // bash -n only parses the script, so a syntax error is found before the completions are tried.
  Shell("bash -n " + ShellQuote(script));
  // COMP_WORDS as bash gives them for the line typed so far; the program's own path stands first.
  auto complete = [&](const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " " + ShellQuote(w);
    // Calls the completion function directly in place of pressing Tab. The program stands at index
    // 0, so the count of words is the index of the last one, which is being completed: {"run", ""}
    // gives COMP_CWORD=2.
    const std::string body = "source " + ShellQuote(script) + "; COMP_WORDS=(" +
                             ShellQuote(QM_APP_BINARY) + array +
                             "); COMP_CWORD=" + std::to_string(words.size()) +
                             "; _quarrymint; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // Runs in the work folder with the test's key folder, because the task ids offered come from
    // the catalogue there. The body, with its own quoting inside, is quoted once more to reach
    // bash -c as a single argument.
    return Lines(Shell("cd " + ShellQuote(work_.path()) +
                       " && XDG_CONFIG_HOME=" + ShellQuote(config_.path()) +
                       " ASAN_OPTIONS=detect_leaks=0 bash -c " + ShellQuote(body)));
  };
  EXPECT_EQ(complete({"ru"}), std::vector<std::string>{"run"});
  EXPECT_EQ(complete({"n"}), (std::vector<std::string>{"next", "notify"}));
  EXPECT_EQ(complete({"batch", "--ev"}), std::vector<std::string>{"--every"});
  EXPECT_EQ(complete({"mail", "set", "--se"}), (std::vector<std::string>{"--sender", "--server"}));
  // An empty last word asks for everything that fits, here the ids of the two tasks added above.
  EXPECT_EQ(complete({"run", ""}), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(complete({"notify", "add", "--task", ""}), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(complete({"notify", "add", "--when", "f"}), std::vector<std::string>{"failed"});
  EXPECT_EQ(complete({"mail", "s"}), (std::vector<std::string>{"set", "show"}));
  EXPECT_EQ(complete({"help", "de"}), std::vector<std::string>{"deliver"});
}

TEST_F(ConventionsTest, MakeInstallInstallsExactlyTheListedFilesAndUninstallRemovesThem) {
  TempDir staging;
  // DESTDIR puts the whole tree under the staging folder, so the test leaves the machine's own
  // /usr/local and /opt alone.
  const std::string make = "make -s -C " + ShellQuote(QM_SOURCE_DIR) +
                           " DESTDIR=" + ShellQuote(staging.path()) +
                           " PROGRAM=" + ShellQuote(QM_APP_BINARY);
  // A second prefix shows that the paths follow PREFIX. Each round ends with the uninstall, so the
  // next listing starts without files.
  for (const std::string prefix : {"/usr/local", "/opt/qm"}) {
    SCOPED_TRACE(prefix);
    Shell(make + " PREFIX=" + prefix + " install 2>&1");
    // Lists everything that is not a directory together with its mode, so one comparison finds a
    // file too many, a missing file and wrong permissions.
    const std::string listed = Shell("cd " + ShellQuote(staging.path()) +
                                     " && find . ! -type d -printf '%p %m\\n' | sort");
    const std::string p = "." + prefix;
    EXPECT_EQ(listed, p + "/bin/quarrymint 755\n" + p +
                          "/share/bash-completion/completions/quarrymint 644\n" + p +
                          "/share/doc/quarrymint/quarrymint-batch.service 644\n" + p +
                          "/share/doc/quarrymint/quarrymint-batch.timer 644\n" + p +
                          "/share/man/man1/quarrymint.1 644\n");
    EXPECT_EQ(ReadWholeFile(staging.path() + prefix + "/bin/quarrymint"),
              ReadWholeFile(QM_APP_BINARY));
    const std::string unit =
        ReadWholeFile(staging.path() + prefix + "/share/doc/quarrymint/quarrymint-batch.service");
    // The unit names the prefix without the staging folder: that is the program's path once the
    // tree has been moved to its place.
    EXPECT_NE(unit.find("\nExecStart=" + prefix + "/bin/quarrymint batch "), std::string::npos)
        << unit;
    // The installed program answers from where it was put.
    EXPECT_EQ(Shell("ASAN_OPTIONS=detect_leaks=0 " +
                    ShellQuote(staging.path() + prefix + "/bin/quarrymint") + " -V")
                  .rfind("quarrymint ", 0),
              0u);
    Shell(make + " PREFIX=" + prefix + " uninstall 2>&1");
    // Directories are left out of the listing, so empty ones may stay behind; files and links may
    // not.
    EXPECT_EQ(Shell("cd " + ShellQuote(staging.path()) + " && find . ! -type d"), "");
  }
}

}  // namespace
}  // namespace quarrymint::app
