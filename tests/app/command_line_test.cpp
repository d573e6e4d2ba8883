// The program started as a process with a command: no display, no platform plugin, a real
// catalogue and the Oracle client double.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "base/process.h"
#include "gtest/gtest.h"
#include "tests/app/command_test_support.h"
#include "tests/app/window_test_support.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_db.h"

extern char** environ;

namespace quarrymint::app {
namespace {

using quarrymint::testing::RawDb;
using quarrymint::testing::ReadWholeFile;

namespace fs = std::filesystem;
using quarrymint::app::testing::NoonZone;
using quarrymint::app::testing::Outcome;
using ::quarrymint::testing::Lines;
using runner::testing::DoubleDatabase;
using runner::testing::ReadWithXlrd;
using runner::testing::TempDir;

// How long a test waits for a child before it gives up on it.
constexpr auto kPatience = std::chrono::seconds(60);

constexpr char kStockSql[] = "select id, label from stock order by id";

// The child's environment: this process's, without any way to a display, plus `extra`.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    const bool overridden = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (name == "QT_QPA_PLATFORM" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
        name == "TZ" || overridden) {
      continue;
    }
    environment.push_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

// One run of the program, its output read through pipes.
class Child {
 public:
  // `terminal`, when not -1, is the child's standard input in place of a pipe holding `input`.
  // With `as_other_user`, the child drops to testing::kOtherUser before it starts the program.
  Child(const std::vector<std::string>& arguments, const std::string& folder,
        const std::vector<std::string>& environment, const std::string& input, int terminal = -1,
        bool as_other_user = false) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv_texts = {QM_APP_BINARY};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts = environment;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(terminal >= 0 ? terminal : in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      const uid_t other = quarrymint::testing::kOtherUser;
      if (as_other_user && (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 ||
                            ::setresuid(other, other, other) != 0)) {
        ::_exit(126);
      }
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty()) {
      EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
    }
    ::close(in[1]);
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }
  // What the program has written to standard output so far.
  const std::string& out() const { return outcome_.out; }

  // Reads until the output (or, with `errors`, standard error) holds `text` anywhere.
  bool WaitForText(const std::string& text, bool errors = false) {
    while ((errors ? outcome_.err : outcome_.out).find(text) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    return true;
  }

  // Stops reading standard output, as a reader that goes away does.
  void CloseOutput() {
    ::close(out_);
    out_ = -1;
    out_open_ = false;
  }

  // Reads the output until `count` lines of standard output (or, with `errors`, of standard
  // error) hold `text`; false when the output ends first.
  bool WaitForLine(const std::string& text, int count = 1, bool errors = false) {
    while (true) {
      const std::string& read = errors ? outcome_.err : outcome_.out;
      int found = 0;
      size_t start = 0;
      for (size_t end; (end = read.find('\n', start)) != std::string::npos; start = end + 1) {
        if (read.substr(start, end - start).find(text) != std::string::npos) ++found;
      }
      if (found >= count) return true;
      if (!ReadSome()) return false;
    }
  }

  // Waits for the end of the program, killing it when it outlives the patience.
  Outcome Finish() {
    while (ReadSome()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome_;
  }

 private:
  // Reads what is there from either pipe; false once both have ended (or the patience has).
  bool ReadSome() {
    pollfd fds[2] = {{out_open_ ? out_ : -1, POLLIN, 0}, {err_open_ ? err_ : -1, POLLIN, 0}};
    if (!out_open_ && !err_open_) return false;
    const auto left = deadline_ - std::chrono::steady_clock::now();
    const int ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    if (ms <= 0 || ::poll(fds, 2, ms) <= 0) {
      ADD_FAILURE() << "the program did not finish in time";
      ::kill(pid_, SIGKILL);
      out_open_ = err_open_ = false;
      return false;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? out_open_ : err_open_) = false;
      } else {
        (i == 0 ? outcome_.out : outcome_.err).append(buffer, static_cast<size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool out_open_ = true;
  bool err_open_ = true;
  Outcome outcome_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kPatience;
};

// The lines with each local time ("2026-Dec-16-120512") written as "<time>".
std::vector<std::string> WithoutTimes(const std::string& text) {
  static const std::regex stamp("[0-9]{4}-[A-Za-z]{3}-[0-9]{2}-[0-9]{6}");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text))
    lines.push_back(std::regex_replace(line, stamp, "<time>"));
  return lines;
}

class CommandLineTest : public ::testing::Test {
 public:
  CommandLineTest() {
    db_.Exec(
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');");
  }

  std::string Catalogue() const { return work_.File("sqlchecks.dbf"); }

  // Environment entries the child gets besides this process's.
  std::vector<std::string> Extra(int second_ms) const {
    return {"TZ=" + NoonZone(), "QUARRYMINT_TEST_SECOND_MS=" + std::to_string(second_ms),
            "ASAN_OPTIONS=detect_leaks=0", "QM_TEST_PASSWORD=tiger"};
  }

  std::unique_ptr<Child> Start(const std::vector<std::string>& arguments, int second_ms = 1,
                               const std::string& input = "",
                               const std::vector<std::string>& more_environment = {},
                               bool as_other_user = false) const {
    std::vector<std::string> extra = Extra(second_ms);
    extra.insert(extra.end(), more_environment.begin(), more_environment.end());
    return std::make_unique<Child>(arguments, work_.path(), ChildEnvironment(extra), input, -1,
                                   as_other_user);
  }
  Outcome Quarrymint(const std::vector<std::string>& arguments,
                     const std::string& input = "") const {
    return Start(arguments, 1, input)->Finish();
  }

  // Adds a task due from 8 to 18 with the double's login scott/tiger.
  void Add(const std::string& name, const std::string& sql) const {
    const Outcome added =
        Quarrymint({"add", "--name", name, "--sql", sql, "--from", "8", "--to", "18", "--eta", "1",
                    "--user", "scott", "--tns", "orcl", "--password-env", "QM_TEST_PASSWORD"});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  // A column of task `id` as text, read straight from the catalogue file.
  std::string Column(int64_t id, const std::string& column) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(Catalogue().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "select " + column + " from SQLTASKS where id = ?";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_int64(statement, 1, id);
    std::string value = "(no row)";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text == nullptr ? "(null)" : reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
  }

  TempDir work_;
  TempDir results_;
  DoubleDatabase db_;
};

TEST_F(CommandLineTest, AddListBatchList) {
  Add("Stock check", std::string(kStockSql) + " ; ");
  // The password from standard input, the SQL from a file.
  std::ofstream(work_.File("bolts.sql")) << "select label from stock where id = 1;\n";
  const Outcome piped = Quarrymint({"add", "--name", " Bolts ", "--sql-file", "bolts.sql", "--from",
                                    "8", "--to", "18", "--user", "scott", "--tns", "Orcl"},
                                   "tiger\n");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "Added task 2: Bolts\n");
  EXPECT_EQ(Column(2, "sql"), "select label from stock where id = 1");
  EXPECT_EQ(Column(2, "dbname"), "ORCL");
  const std::string stored = Column(2, "pwd");
  EXPECT_EQ(stored.rfind("{qm-sealed}", 0), 0u) << stored;
  EXPECT_EQ(stored.find("tiger"), std::string::npos);

  const Outcome before = Quarrymint({"list"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(Lines(before.out),
            (std::vector<std::string>{
                "1\tStock check\twindow 8-18\tETA 1\tlast run not run\tenabled Yes\tdue",
                "2\tBolts\twindow 8-18\tETA 1\tlast run not run\tenabled Yes\tdue"}));
  EXPECT_EQ(Quarrymint({"next"}).out, "1\n");

  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "");
  const std::vector<std::string> expected = {
      "Performing Batch Run, <time>",
      " ----- ",
      "SQL to run: 1",
      "Connected to Oracle DB: *****/*****/ORCL",
      "Running SQL 1",
      "<time>",
      "Name: Stoc",
      "--------------",
      std::string("Running SQL: ") + kStockSql,
      "Saved " + results_.File("<time>_Stoc_CK_1_rows_2.xls"),
      " ----- ",
      "SQL to run: 2",
      "Connected to Oracle DB: *****/*****/ORCL",
      "Running SQL 2",
      "<time>",
      "Name: Bolt",
      "--------------",
      "Running SQL: select label from stock where id = 1",
      "Saved " + results_.File("<time>_Bolt_CK_2_rows_1.xls"),
      "No SQL to run at this moment. <time>",
      ">>> Stop",
  };
  EXPECT_EQ(WithoutTimes(batch.out), expected);

  const std::vector<std::string> files = results_.Entries();
  ASSERT_EQ(files.size(), 2u);
  const std::regex name(
      "[0-9]{4}-[A-Za-z]{3}-[0-9]{2}-[0-9]{6}_(Stoc_CK_1_rows_2|Bolt_CK_2_rows_1)\\.xls");
  const std::vector<std::vector<std::vector<std::string>>> contents = {
      {{"ID", "LABEL"}, {"1", "Bolt"}, {"2", "Nut"}}, {{"LABEL"}, {"Bolt"}}};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(std::regex_match(file, name));
    const runner::testing::ReadBook book = ReadWithXlrd(results_.File(file));
    ASSERT_TRUE(book.opened) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].rows, contents[file.find("Bolt_CK_2") == std::string::npos ? 0 : 1]);
  }
  for (int id = 1; id <= 2; ++id) {
    EXPECT_NE(Column(id, "lastrununix"), "0");
    EXPECT_TRUE(std::regex_match(Column(id, "lastrun"),
                                 std::regex("[0-9]{2}-[A-Za-z]{3}-[0-9]{4}-[0-9]{6}")));
  }

  const Outcome after = Quarrymint({"list"});
  ASSERT_EQ(after.status, 0) << after.err;
  const std::string not_due =
      "\tenabled Yes\tnot due: ran less than 12 hours ago, put forward less than 5 minutes ago";
  EXPECT_EQ(WithoutTimes(after.out),
            (std::vector<std::string>{
                "1\tStock check\twindow 8-18\tETA 1\tlast run " + Column(1, "lastrun") + not_due,
                "2\tBolts\twindow 8-18\tETA 1\tlast run " + Column(2, "lastrun") + not_due}));
  EXPECT_EQ(Quarrymint({"next"}).out, "0\n");
  // Nothing due is done, too.
  const Outcome idle = Quarrymint({"batch", "--out", results_.path()});
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(WithoutTimes(idle.out),
            (std::vector<std::string>{"Performing Batch Run, <time>",
                                      "No SQL to run at this moment. <time>", ">>> Stop"}));
}

TEST_F(CommandLineTest, RunKeepsOneResultOrFailsWithTheClientsMessage) {
  Add("Missing", "select * from no_such_table");
  Add("Stock", kStockSql);

  const Outcome failed = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "ORA-00942: table or view does not exist\n");
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  EXPECT_EQ(Column(1, "lastrununix"), "0");

  const Outcome ran = Quarrymint({"run", "2", "--out", results_.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::vector<std::string> lines = Lines(ran.out);
  ASSERT_EQ(results_.Entries().size(), 1u);
  const std::string file = results_.File(results_.Entries()[0]);
  EXPECT_EQ(lines.back(), file);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1),
            (std::vector<std::string>{
                "Connected to Oracle DB: *****/*****/ORCL", "SQL is: ", kStockSql, "--------------",
                std::string("Running SQL: ") + kStockSql, "Saved " + file, "SQL Completed"}));
  const runner::testing::ReadBook book = ReadWithXlrd(file);
  ASSERT_TRUE(book.opened) << book.error;
  EXPECT_EQ(book.sheets.at(0).rows,
            (std::vector<std::vector<std::string>>{{"ID", "LABEL"}, {"1", "Bolt"}, {"2", "Nut"}}));
  EXPECT_NE(Column(2, "lastrununix"), "0");
  EXPECT_EQ(Column(1, "lastrununix"), "0");
}

TEST_F(CommandLineTest, TheFormatComesFromTheCommandElseTheTaskElseTheEnvironment) {
  Add("Stock", kStockSql);
  const auto run = [this](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"run", "1", "--out", results_.path()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Outcome ran = Quarrymint(arguments);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::vector<std::string> lines = Lines(ran.out);
    const std::string file = lines.empty() ? "" : lines.back();
    return file.substr(file.rfind('.'));
  };
  EXPECT_EQ(run({}), ".xls");
  {
    runner::testing::ScopedEnv chosen("QUARRYMINT_FORMAT", "csv");
    EXPECT_EQ(run({}), ".csv");
    ASSERT_EQ(Quarrymint({"edit", "1", "--format", "xlsx"}).status, 0);
    EXPECT_EQ(run({}), ".xlsx");
    EXPECT_EQ(run({"--format", "xls"}), ".xls");
    EXPECT_EQ(Lines(Quarrymint({"list"}).out).at(0).find("\tformat xlsx\t") != std::string::npos,
              true);
    ASSERT_EQ(Quarrymint({"edit", "1", "--format", "none"}).status, 0);
    EXPECT_EQ(run({"--csv-bom"}), ".csv");
  }
  // The .csv file with its byte order mark holds the result.
  std::string csv_file;
  for (const std::string& name : results_.Entries()) {
    if (name.ends_with(".csv")) csv_file = results_.File(name);
  }
  EXPECT_EQ(ReadWholeFile(csv_file), "\xEF\xBB\xBFID,LABEL\r\n1,Bolt\r\n2,Nut\r\n");

  const Outcome refused = Quarrymint({"run", "1", "--format", "ods"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--format: give csv|xls|xlsx"), std::string::npos) << refused.err;
  runner::testing::ScopedEnv unknown("QUARRYMINT_FORMAT", "ods");
  const Outcome failed = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Unknown result format \"ods\"; the formats are csv|xls|xlsx\n");
}

TEST_F(CommandLineTest, RunWritesEveryKindOfValueWhole) {
  // The client answers its environment's creation with "success with information" here.
  runner::testing::ScopedEnv info("QM_OCI_DOUBLE_ENV_INFO", "1");
  runner::testing::ScopedEnv locale("LC_ALL", "C.UTF-8");
  std::string cjk;  // 25,000 characters of three bytes: 75,000 bytes.
  for (int i = 0; i < 25000; ++i) cjk += "\xE4\xB8\xAD";
  db_.Exec(
      "create table mixed(id integer, n number_text, b boolean, d date, c clob, nm nvarchar(10),"
      " f sqlt(4));"
      "insert into mixed values (1, '~', 1, '0001-01-01', '" +
      cjk +
      "', 'Zoë', 0.5);"
      "insert into mixed values (2, '-~', 0, '-4712-01-01 12:00:00', 'short', 'Ωμ', 12);");
  Add("Kinds", "select n, b, d, c, nm, f from mixed order by id");
  const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(results_.Entries().size(), 1u);
  const runner::testing::ReadBook book = ReadWithXlrd(results_.File(results_.Entries()[0]));
  ASSERT_TRUE(book.opened) << book.error;
  const std::vector<std::vector<std::string>> expected = {
      {"N", "B", "D", "C", "NM", "F"},
      {"~", "TRUE", "01/01/0001", cjk, "Zoë", "0.5"},
      {"-~", "FALSE", "01/01/-4712 12:00:00", "short", "Ωμ", "12"},
  };
  const std::vector<std::vector<std::string>>& rows = book.sheets.at(0).rows;
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // Compared cell by cell, so that a failure does not print 75,000 bytes.
    ASSERT_EQ(rows[r].size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      EXPECT_TRUE(rows[r][c] == expected[r][c])
          << "row " << r << " column " << c << ": " << rows[r][c].size() << " bytes, expected "
          << expected[r][c].size();
    }
  }
  EXPECT_NE(Column(1, "lastrununix"), "0");
}

TEST_F(CommandLineTest, RunRefusesAColumnWithoutATextFormAndWritesNothing) {
  const struct {
    int code;
    const char* type;
  } cases[] = {{108, "OBJECT"}, {110, "REF"},     {111, "REF"},        {114, "BFILE"},
               {116, "CURSOR"}, {119, "JSON"},    {122, "COLLECTION"}, {127, "VECTOR"},
               {250, "RECORD"}, {115, "code 115"}};
  int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string table = "t" + std::to_string(c.code);
    db_.Exec("create table " + table + "(i integer, v sqlt(" + std::to_string(c.code) +
             ")); insert into " + table + " values (1, 'x');");
    Add("Odd", "select i, v as odd from " + table);
    ++id;
    const Outcome failed = Quarrymint({"run", std::to_string(id), "--out", results_.path()});
    EXPECT_EQ(failed.status, 1);
    const std::string prefix = std::string("Column \"ODD\" has the Oracle type ") + c.type +
                               ", which cannot be written to a cell; convert it in the SQL text (";
    EXPECT_EQ(failed.err.rfind(prefix, 0), 0u) << failed.err;
    EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;
    EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
    EXPECT_EQ(Column(id, "lastrununix"), "0");
  }
}

TEST_F(CommandLineTest, ABatchOfTwoTasksLoadsTheClientLibraryOnce) {
  const std::string loads = work_.File("loads.txt");
  runner::testing::ScopedEnv counted("QM_OCI_DOUBLE_LOADS", loads);
  Add("One", kStockSql);
  Add("Two", kStockSql);
  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(results_.Entries().size(), 2u);
  std::ifstream file(loads);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "loaded\n");
}

TEST_F(CommandLineTest, TwoBatchesOnOneCatalogueShareTheDueTasksAndRunEachOnce) {
  for (int i = 1; i <= 10; ++i) {
    Add("Task" + std::to_string(i), "select qm_sleep(150) as slept, label from stock");
  }
  auto first = Start({"batch", "--jobs", "1", "--out", results_.path()});
  auto second = Start({"batch", "--jobs", "1", "--out", results_.path()});
  const Outcome one = first->Finish();
  const Outcome two = second->Finish();
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(two.status, 0) << two.err;
  // Between them every task ran once: one journal row, one file and one announcement each.
  RawDb journal(Catalogue());
  EXPECT_EQ(journal.Rows("select TASKID, OUTCOME from RUNLOG order by TASKID"),
            (std::vector<std::string>{"1|ok", "2|ok", "3|ok", "4|ok", "5|ok", "6|ok", "7|ok",
                                      "8|ok", "9|ok", "10|ok"}));
  const std::vector<std::string> files = results_.Entries();
  EXPECT_EQ(files.size(), 10u);
  std::multiset<std::string> announced;
  for (const Outcome* batch : {&one, &two}) {
    for (const std::string& line : Lines(batch->out)) {
      if (line.rfind("SQL to run: ", 0) == 0) announced.insert(line);
    }
  }
  EXPECT_EQ(announced.size(), 10u);
  EXPECT_EQ(std::set<std::string>(announced.begin(), announced.end()).size(), 10u);
  // Nothing is left claimed.
  EXPECT_EQ(journal.Text("select count(*) from TASKCLAIMS"), "0");
}

TEST_F(CommandLineTest, JobsRunDueTasksAtOnceWithTheirLinesPrefixedAndEveryRepeatsThem) {
  for (const char* name : {"One", "Two", "Three"}) {
    Add(name, "select qm_sleep(2000) as slept, label from stock");
  }
  auto batch = Start({"batch", "--jobs", "3", "--every", "1", "--out", results_.path()}, 5);
  // The three runs are under way at once: each has begun before any has saved its file.
  ASSERT_TRUE(batch->WaitForLine("Running SQL: select qm_sleep", 3));
  EXPECT_EQ(batch->out().find("Saved "), std::string::npos) << batch->out();
  // A second batch of the cycle finds nothing due.
  ASSERT_TRUE(batch->WaitForLine("No SQL to run at this moment.", 2));
  ASSERT_EQ(::kill(batch->pid(), SIGINT), 0);
  const Outcome stopped = batch->Finish();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(results_.Entries().size(), 3u);
  const std::vector<std::string> lines = WithoutTimes(stopped.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Performing Batch Run, <time>");
  EXPECT_EQ(lines.back(), ">>> Stop");
  // The batch's own lines stand alone; each line of a run starts with its task's id.
  std::map<std::string, std::vector<std::string>> runs;
  for (const std::string& line : lines) {
    if (line == "Performing Batch Run, <time>" || line == "No SQL to run at this moment. <time>" ||
        line == ">>> Stop") {
      continue;
    }
    const size_t close = line.find("] ");
    ASSERT_TRUE(line.rfind("[", 0) == 0 && close != std::string::npos) << line;
    runs[line.substr(1, close - 1)].push_back(line.substr(close + 2));
  }
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& [id, run] : runs) {
    SCOPED_TRACE(id);
    ASSERT_GE(run.size(), 4u);
    EXPECT_EQ(run[0], " ----- ");
    EXPECT_EQ(run[1], "SQL to run: " + id);
    EXPECT_EQ(run[2], "Connected to Oracle DB: *****/*****/ORCL");
    EXPECT_EQ(run[3], "Running SQL " + id);
    EXPECT_EQ(run.back().rfind("Saved " + results_.path() + "/", 0), 0u) << run.back();
    EXPECT_NE(run.back().find("_CK_" + id + "_rows_2.xls"), std::string::npos) << run.back();
  }
}

TEST_F(CommandLineTest, ATaskKilledMidRunIsFreeAgainAndItsRowInterrupted) {
  Add("Hang", "select qm_sleep(600000) as slept from dual");
  Add("Other", kStockSql);
  auto batch = Start({"batch", "--out", results_.path()});
  ASSERT_TRUE(batch->WaitForLine("Running SQL: select qm_sleep"));
  const std::string holder = "process " + std::to_string(batch->pid()) + " on " + base::HostName();
  // Run by the batch, the task is refused to a run and to an edit, naming the batch; another task
  // changes meanwhile.
  const Outcome run = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(run.err, "Task 1 is being run by " + holder + "\n");
  EXPECT_EQ(run.out, "");
  for (const std::vector<std::string>& change :
       {std::vector<std::string>{"edit", "1", "--eta", "2"},
        std::vector<std::string>{"remove", "1"}}) {
    const Outcome refused = Quarrymint(change);
    EXPECT_EQ(refused.status, 1) << change[0];
    EXPECT_EQ(refused.err, "Task 1 is being run by " + holder + "\n");
  }
  EXPECT_EQ(Column(1, "etatorun"), "1");
  const Outcome edited = Quarrymint({"edit", "2", "--name", "Changed"});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_EQ(Column(2, "sqlname"), "Changed");

  ASSERT_EQ(::kill(batch->pid(), SIGKILL), 0);
  batch->Finish();
  // Its holder gone, the task is free: changed, and run by the next batch.
  const Outcome mended = Quarrymint({"edit", "1", "--sql", kStockSql});
  EXPECT_EQ(mended.status, 0) << mended.err;
  const Outcome next = Start({"batch", "--suggested", "0", "--out", results_.path()})->Finish();
  EXPECT_EQ(next.status, 0) << next.err;
  RawDb journal(Catalogue());
  EXPECT_EQ(journal.Rows("select TASKID, OUTCOME from RUNLOG order by ID"),
            (std::vector<std::string>{"1|interrupted", "1|ok", "2|ok"}));
  EXPECT_EQ(results_.Entries().size(), 2u);
}

// Starts a repeating batch whose first task takes a while, sends `signal` once that task's run has
// begun and, with `close_output`, stops reading the log there. Returns the outcome after checking
// that the run completed and was recorded and that nothing more was run.
Outcome StopDuringARun(CommandLineTest& test, int signal, bool close_output);

TEST_F(CommandLineTest, SigtermDuringARunLetsItFinishAndRecordThenExitsZero) {
  const Outcome stopped = StopDuringARun(*this, SIGTERM, false);
  EXPECT_EQ(stopped.err, "");
  const std::vector<std::string> lines = WithoutTimes(stopped.out);
  ASSERT_FALSE(lines.empty());
  // The next task was not announced and no batch followed.
  EXPECT_EQ(lines.back(), ">>> Stop");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Performing Batch Run, <time>"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SQL to run: 2"), 0);
}

TEST_F(CommandLineTest, CtrlCThatAlsoEndsTheLogReaderStillLetsTheRunFinish) {
  // As `quarrymint batch | tee log` stopped with Ctrl-C: tee goes at once, the batch gets SIGINT.
  StopDuringARun(*this, SIGINT, true);
}

Outcome StopDuringARun(CommandLineTest& test, int signal, bool close_output) {
  test.db_.Fill("big", "N INTEGER, T TEXT", "i, 'row ' || i", 20000);
  test.Add("Big", "select n, t from big order by n");
  test.Add("Later", kStockSql);
  auto child = test.Start({"batch", "--every", "1", "--out", test.results_.path()}, 20);
  EXPECT_TRUE(child->WaitForLine("Running SQL: select n, t from big"));
  if (close_output) child->CloseOutput();
  EXPECT_EQ(::kill(child->pid(), signal), 0);
  const Outcome stopped = child->Finish();
  EXPECT_EQ(stopped.status, 0) << stopped.err;

  const std::vector<std::string> files = test.results_.Entries();
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return stopped;
  EXPECT_NE(files[0].find("_Big_CK_1_rows_20000.xls"), std::string::npos) << files[0];
  const runner::testing::ReadBook book = ReadWithXlrd(test.results_.File(files[0]));
  EXPECT_TRUE(book.opened) << book.error;
  if (!book.opened) return stopped;
  EXPECT_EQ(book.sheets.at(0).rows.size(), 20001u);
  EXPECT_EQ(book.sheets[0].rows.back(), (std::vector<std::string>{"20000", "row 20000"}));
  EXPECT_NE(test.Column(1, "lastrununix"), "0");
  EXPECT_EQ(test.Column(2, "lastrununix"), "0");
  return stopped;
}

TEST_F(CommandLineTest, AddPromptsForThePasswordWithoutEchoOnATerminal) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int line = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  ASSERT_NE(settings.c_lflag & ECHO, 0u);
  auto child = std::make_unique<Child>(
      std::vector<std::string>{"add", "--name", "Stock", "--sql", kStockSql, "--from", "8", "--to",
                               "18", "--user", "scott", "--tns", "orcl"},
      work_.path(), ChildEnvironment(Extra(1)), "", line);
  ::close(line);
  ASSERT_TRUE(child->WaitForText("Password for scott: ", true));
  // The prompt comes once echo is off.
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_EQ(settings.c_lflag & ECHO, 0u);
  ASSERT_EQ(::write(terminal, "tiger\n", 6), 6);
  const Outcome added = child->Finish();
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Added task 1: Stock\n");
  // Echo is back, and the password was stored: the run logs on with it.
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  ::close(terminal);
  const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(ran.status, 0) << ran.err;
}

TEST_F(CommandLineTest, AWindowReadThenAHeadlessWriteOfOneCatalogue) {
  Add("Stock", kStockSql);
  TForm1 form(Catalogue(), 20);
  form.show();
  testing::BoxWatcher watcher;
  QTest::mouseClick(form.Button4, Qt::LeftButton);  // ">": a read that shows task 1
  ASSERT_EQ(form.Edit1->text(), QStringLiteral("Stock"));
  // The read ended its transaction: the process writes at once.
  Add("Second", kStockSql);
  EXPECT_EQ(Column(2, "sqlname"), "Second");
  QTest::mouseClick(form.Button7, Qt::LeftButton);  // Show Runs reads the new task
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "Stock : not run\nSecond : not run");
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{});
}

TEST_F(CommandLineTest, BadInputGivesOneLineAndChangesNothing) {
  Add("Stock", kStockSql);
  std::ofstream(work_.File("notes.txt")) << "not a catalogue\n";
  const std::string usage = " (see \"quarrymint --help\")\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"frobnicate"}, 2, "quarrymint: unknown command \"frobnicate\"" + usage},
      {{"list", "--bogus"}, 2, "quarrymint: Unknown option 'bogus'." + usage},
      {{"--catalogue", "sqlchecks.dbf"}, 2, "quarrymint: no command given" + usage},
      {{"run"}, 2, "quarrymint: run: the task ID is missing" + usage},
      {{"run", "1x"}, 2, "quarrymint: run: the task ID \"1x\" is an invalid integer" + usage},
      {{"run", "0"}, 2, "quarrymint: run: the task ID must be 1 or more" + usage},
      {{"run", "1", "2"}, 2, "quarrymint: unexpected argument \"2\"" + usage},
      {{"list", "--name", "x"}, 2, "quarrymint: --name does not apply to list" + usage},
      {{"next", "--rerun", "soon"},
       2,
       "quarrymint: --rerun: \"soon\" is an invalid integer" + usage},
      {{"batch", "--every", "0"},
       2,
       "quarrymint: --every: the minutes must be from 1 to 35791" + usage},
      {{"add", "--sql", "select 1 from dual", "--sql-file", "a.sql", "--user", "u"},
       2,
       "quarrymint: add: give either --sql or --sql-file" + usage},
      {{"add", "--sql", "select 1 from dual"}, 2, "quarrymint: add: --user is missing" + usage},
      {{"add", "--sql", " \n", "--user", "u"}, 2, "quarrymint: add: --sql is empty" + usage},
      {{"add", "--sql", "select 1 from dual", "--user", "u", "--tns", ""},
       2,
       "quarrymint: add: --tns is empty" + usage},
      {{"add", "--sql", "select 1 from dual", "--user", "u", "--password-env", "QM_UNSET_VARIABLE"},
       2,
       "quarrymint: --password-env: the variable QM_UNSET_VARIABLE is not set" + usage},
      {{"list", "--catalogue", "missing.dbf"},
       1,
       "No catalogue \"missing.dbf\": it is made by \"quarrymint add\" or by the window\n"},
      {{"batch", "--catalogue", "missing.dbf"},
       1,
       "No catalogue \"missing.dbf\": it is made by \"quarrymint add\" or by the window\n"},
      {{"list", "--catalogue", "notes.txt"}, 1, "file is not a database\n"},
      {{"batch", "--catalogue", "notes.txt", "--out", "."}, 1, "file is not a database\n"},
      {{"run", "7"}, 1, "No task 7 in \"sqlchecks.dbf\"\n"},
      {{"run", "1", "--out", "no-such-folder"},
       1,
       "No result folder \"" + work_.File("no-such-folder") + "\"\n"},
  };
  const std::vector<std::string> entries = work_.Entries();
  const std::string catalogue_before = Column(1, "lastrununix") + Column(1, "suggested");
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome outcome = Quarrymint(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(work_.Entries(), entries);
  }
  EXPECT_EQ(Column(1, "lastrununix") + Column(1, "suggested"), catalogue_before);
  std::ifstream notes(work_.File("notes.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "not a catalogue\n");
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});

  const Outcome help = Quarrymint({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 done"), std::string::npos) << help.out;
}

TEST_F(CommandLineTest, ListAndAddShowControlCharactersEscaped) {
  const Outcome added = Quarrymint({"add", "--name", "a\nb\tc\x1B[31m\x7F\xC2\x9Bz", "--sql",
                                    kStockSql, "--from", "8", "--to", "18", "--user", "scott",
                                    "--tns", "orcl", "--password-env", "QM_TEST_PASSWORD"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Added task 1: a\\nb\\tc\\x1B[31m\\x7F\\xC2\\x9Bz\n");
  {
    // A byte that is not UTF-8, as a hand edit may leave.
    RawDb db(Catalogue());
    ASSERT_EQ(db.TryExec("update SQLTASKS set sqlname = sqlname || X'FF7A'"), SQLITE_OK)
        << db.error();
  }
  const std::string shown = "a\\nb\\tc\\x1B[31m\\x7F\\xC2\\x9Bz\\xFFz";
  const Outcome listed = Quarrymint({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "1\t" + shown + "\twindow 8-18\tETA 1\tlast run not run\tenabled Yes\tdue\n");
  // Text beyond ASCII stays as it is.
  Add("Grüße 日本", kStockSql);
  EXPECT_NE(Quarrymint({"list"}).out.find("2\tGrüße 日本\twindow"), std::string::npos);
}

TEST_F(CommandLineTest, IdsAre64BitAndAnUnreadableIdNamesItsTask) {
  Add("Big id", kStockSql);
  {
    RawDb db(Catalogue());
    ASSERT_EQ(db.TryExec("update SQLTASKS set id = 3000000000"), SQLITE_OK) << db.error();
  }
  const Outcome ran = Quarrymint({"run", "3000000000", "--out", results_.path()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("_Big_CK_3000000000_rows_2.xls"), std::string::npos) << ran.out;
  EXPECT_EQ(Quarrymint({"list"}).out.substr(0, 11), "3000000000\t");

  // A table made by hand, whose ids are texts.
  {
    RawDb db(work_.File("hand.dbf"));
    ASSERT_EQ(db.TryExec("create table SQLTASKS(ID varchar2(9), SQLNAME, SQL, ETATORUN, FROMHOUR,"
                         " TOHOUR, LASTRUN, LASTRUNUNIX, suggested, user, pwd, dbname, enabled);"
                         "insert into SQLTASKS values ('7', 'Fine', 'x', '1', '8', '18', '0', '0',"
                         " '0', 'u', 'p', 'D', 'Yes');"
                         "insert into SQLTASKS values ('abc', 'Odd', 'x', '1', '8', '18', '0',"
                         " '0', '0', 'u', 'p', 'D', 'Yes');"),
              SQLITE_OK)
        << db.error();
  }
  const Outcome listed = Quarrymint({"list", "--catalogue", "hand.dbf"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err,
            "Task 2 of the list (\"Odd\") has the id \"abc\", which is not a whole number\n");
}

TEST_F(CommandLineTest, AddRefusesWhatCouldNeverRunAndLeavesNoCatalogue) {
  TempDir config;
  // A key that others can read: refused before the catalogue is made.
  const std::string key_folder = config.File("quarrymint");
  ASSERT_EQ(::mkdir(key_folder.c_str(), 0700), 0);
  std::ofstream(key_folder + "/password.key") << std::string(32, 'k');
  ASSERT_EQ(::chmod((key_folder + "/password.key").c_str(), 0644), 0);
  std::ofstream(work_.File("huge.sql")) << std::string((16 << 20) + 1, ' ');
  ASSERT_EQ(::mkfifo(work_.File("pipe.sql").c_str(), 0600), 0);
  const std::string usage = " (see \"quarrymint --help\")\n";
  const std::vector<std::string> base = {"add",  "--user",         "scott",           "--tns",
                                         "orcl", "--password-env", "QM_TEST_PASSWORD"};
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
    bool foreign_key = false;
  };
  const Case cases[] = {
      {{"--sql", "select 1", "--from", "99"},
       2,
       "quarrymint: --from: the hour must be from 0 to 23" + usage},
      {{"--sql", "select 1", "--to", "-3"},
       2,
       "quarrymint: --to: the hour must be from 0 to 23" + usage},
      {{"--sql", "select 1", "--from", "8h"},
       2,
       "quarrymint: --from: \"8h\" is an invalid integer" + usage},
      {{"--sql", "select 1", "--eta", "abc"},
       2,
       "quarrymint: --eta: \"abc\" is an invalid integer" + usage},
      {{"--sql", "select 1", "--eta", "-1"},
       2,
       "quarrymint: --eta: the hours must be 0 or more" + usage},
      {{"--sql-file", "."}, 1, "Unable to read \".\": not a regular file\n"},
      {{"--sql-file", "/dev/zero"}, 1, "Unable to read \"/dev/zero\": not a regular file\n"},
      {{"--sql-file", "pipe.sql"}, 1, "Unable to read \"pipe.sql\": not a regular file\n"},
      {{"--sql-file", "huge.sql"},
       1,
       "Unable to read \"huge.sql\": the SQL text is longer than 16 MiB, the most a task holds\n"},
      {{"--sql", "select 1"},
       1,
       "The password key file \"" + key_folder +
           "/password.key\" can be read or written by others (mode 0644); it must be private to "
           "its owner: chmod 600 \"" +
           key_folder + "/password.key\"\n",
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.arguments.back());
    const std::vector<std::string> environment = {
        "XDG_CONFIG_HOME=" + (c.foreign_key ? config.path() : work_.File("own-config"))};
    const Outcome outcome = Start(arguments, 1, "", environment)->Finish();
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_FALSE(fs::exists(Catalogue()));
  }
}

TEST_F(CommandLineTest, AddRefusesADatabaseUriThatCarriesAPasswordAndLeavesNoCatalogue) {
  const Outcome refused = Quarrymint({"add", "--sql", "select 1", "--user", "qm", "--tns",
                                      "postgresql://qm:Hidden1@db.example:5432/Sales",
                                      "--password-env", "QM_TEST_PASSWORD"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("The database URI carries a password"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("Hidden1"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(Catalogue()));

  // Without the login the URI is stored as typed.
  const Outcome added =
      Quarrymint({"add", "--sql", "select 1", "--user", "qm", "--tns",
                  "postgresql://db.example:5432/Sales", "--password-env", "QM_TEST_PASSWORD"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(Column(1, "dbname"), "postgresql://db.example:5432/Sales");
}

TEST_F(CommandLineTest, FirstAddsAtOnceAndAnEmptyCatalogueFileAllEndInOneWholeCatalogue) {
  // An empty file, as a kill during the first add used to leave, is completed by the next command.
  { std::ofstream empty(Catalogue()); }
  const Outcome listed = Quarrymint({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
  fs::remove(Catalogue());

  const mode_t umask = ::umask(022);
  std::vector<std::unique_ptr<Child>> adds;
  for (int i = 0; i < 8; ++i) {
    adds.push_back(Start({"add", "--name", "T" + std::to_string(i), "--sql", kStockSql, "--user",
                          "scott", "--tns", "orcl", "--password-env", "QM_TEST_PASSWORD"}));
  }
  ::umask(umask);
  std::vector<std::string> outputs;
  for (auto& add : adds) {
    const Outcome added = add->Finish();
    EXPECT_EQ(added.status, 0) << added.err;
    outputs.push_back(added.out.substr(0, added.out.find(':')));
  }
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"Added task 1", "Added task 2", "Added task 3",
                                               "Added task 4", "Added task 5", "Added task 6",
                                               "Added task 7", "Added task 8"}));
  struct stat st {};
  ASSERT_EQ(::stat(Catalogue().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Lines(Quarrymint({"list"}).out).size(), 8u);
}

TEST_F(CommandLineTest, RootsRunRefusesAPlantedLockAndTheOwnerRunsAfterRoot) {
  if (!quarrymint::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
  // A checkout in a folder only root may enter (such as root's home) keeps the other user from
  // starting the program at all.
  if (quarrymint::testing::AsOtherUser([] { return ::access(QM_APP_BINARY, X_OK) == 0 ? 0 : 1; }) !=
      0) {
    GTEST_SKIP() << "the other user cannot reach " << QM_APP_BINARY;
  }
  const Outcome added =
      Quarrymint({"add", "--name", "Night", "--sql", kStockSql, "--from", "20", "--to", "23",
                  "--user", "scott", "--tns", "orcl", "--password-env", "QM_TEST_PASSWORD"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The team's shared folder, the catalogue of the other user.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown(Catalogue().c_str(), quarrymint::testing::kOtherUser,
                    quarrymint::testing::kOtherUser),
            0);
  const std::string victim = work_.File("root-only");
  std::ofstream(victim) << "root's file";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string lock = Catalogue() + ".lock";
  ASSERT_EQ(quarrymint::testing::AsOtherUser(
                [&] { return ::symlink(victim.c_str(), lock.c_str()) == 0 ? 0 : 1; }),
            0);
  // Root uses no catalogue of another user's, so it never reaches the planted lock.
  const Outcome planted = Quarrymint({"batch", "--out", results_.path()});
  EXPECT_EQ(planted.status, 1);
  EXPECT_EQ(planted.err,
            "The catalogue \"sqlchecks.dbf\" belongs to nobody (uid 65534), not to root (uid 0), "
            "who runs the program: refused\n");
  EXPECT_EQ(ReadWholeFile(victim), "root's file");
  EXPECT_TRUE(fs::is_symlink(lock));

  // The owner's own batch runs; runs take no lock file at all (their tasks' claims are in the
  // catalogue, which only its owner writes).
  fs::remove(lock);
  const Outcome by_owner =
      Start({"batch", "--out", work_.path()}, 1, "", {}, /*as_other_user=*/true)->Finish();
  EXPECT_EQ(by_owner.status, 0) << by_owner.err;
  EXPECT_EQ(WithoutTimes(by_owner.out),
            (std::vector<std::string>{"Performing Batch Run, <time>",
                                      "No SQL to run at this moment. <time>", ">>> Stop"}));
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(CommandLineTest, ACatalogueThatCannotTakeTheRunStopsItOrIsNamedWithTheSavedFile) {
  db_.Fill("big", "N INTEGER, T TEXT", "i, 'row ' || i", 20000);
  Add("Big", "select n, t from big order by n");
  RawDb holder(Catalogue());
  // Locked before the run: refused before logging on, after the busy wait.
  ASSERT_EQ(holder.TryExec("begin immediate"), SQLITE_OK) << holder.error();
  const Outcome before = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(before.status, 1);
  // The task's claim is the run's first write: nothing else was begun.
  EXPECT_EQ(before.err, "The catalogue \"sqlchecks.dbf\" cannot be written: database is locked\n");
  EXPECT_EQ(before.out, "");
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  ASSERT_EQ(holder.TryExec("rollback"), SQLITE_OK) << holder.error();

  // Locked while the query runs: the file is kept and named, the run is not recorded.
  auto run = Start({"run", "1", "--out", results_.path()});
  ASSERT_TRUE(run->WaitForLine("Running SQL: select n, t from big"));
  ASSERT_EQ(holder.TryExec("begin exclusive"), SQLITE_OK) << holder.error();
  Outcome during = run->Finish();
  ASSERT_EQ(holder.TryExec("rollback"), SQLITE_OK) << holder.error();
  EXPECT_EQ(during.status, 1);
  // The change tracker asks whether a rule watches the task as the query opens, which may be
  // before or after the lock: when after, it says that it tracks nothing this time.
  const std::string untracked = "The changes of task 1 are not tracked: database is locked\n";
  if (during.err.starts_with(untracked)) during.err.erase(0, untracked.size());
  const std::vector<std::string> files = results_.Entries();
  ASSERT_EQ(files.size(), 1u);
  // The journal could write neither the file's name (before the file had it) nor the end, nor
  // could the outbox take the run's notifications, nor the task's claim go back (it goes with the
  // process), which the program says before the error.
  EXPECT_EQ(during.err,
            "The run journal in \"sqlchecks.dbf\" could not be written: database is locked\n"
            "The run journal in \"sqlchecks.dbf\" could not be written: database is locked\n"
            "Notifications: database is locked\n"
            "The claim of task 1 could not be given back: database is locked (it is given back "
            "by this program's next run, or goes when it ends)\n"
            "The result was saved as \"" +
                results_.File(files[0]) +
                "\", but its run could not be recorded: database is locked\n");
  EXPECT_EQ(Column(1, "lastrununix"), "0");
  const runner::testing::ReadBook book = ReadWithXlrd(results_.File(files[0]));
  ASSERT_TRUE(book.opened) << book.error;
  EXPECT_EQ(book.sheets.at(0).rows.size(), 20001u);
}

TEST_F(CommandLineTest, EditChangesOnlyTheGivenFieldsAndABadValueChangesNothing) {
  Add("Stock", kStockSql);
  std::ofstream(work_.File("edit.sql")) << "select id from stock;\n";
  const std::vector<std::string> columns = {"sqlname", "sql",     "etatorun",    "fromhour",
                                            "tohour",  "user",    "pwd",         "dbname",
                                            "enabled", "lastrun", "lastrununix", "suggested"};
  auto row = [&] {
    std::map<std::string, std::string> values;
    for (const std::string& column : columns) values[column] = Column(1, column);
    return values;
  };
  const struct {
    std::vector<std::string> arguments;
    std::string column;
    std::string value;
    std::string input = "";  // standard input: a new user comes with its password
  } cases[] = {
      {{"--name", " Stock levels "}, "sqlname", "Stock levels"},
      {{"--sql", " select label from stock ;\n; "}, "sql", "select label from stock"},
      {{"--sql-file", "edit.sql"}, "sql", "select id from stock"},
      {{"--eta", "2"}, "etatorun", "2"},
      {{"--from", "7"}, "fromhour", "7"},
      {{"--to", "19"}, "tohour", "19"},
      {{"--user", " hr "}, "user", "hr", "tiger\n"},
      {{"--tns", " xe "}, "dbname", "XE"},
      {{"--enabled", "0"}, "enabled", "No"},
      {{"--enabled", "1"}, "enabled", "Yes"},
      {{"--user", "scott"}, "user", "scott", "tiger\n"},
      {{"--tns", "orcl"}, "dbname", "ORCL"},
      {{"--name", ""}, "sqlname", "SQL name missing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"edit", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    std::map<std::string, std::string> expected = row();
    expected[c.column] = c.value;
    const Outcome edited = Quarrymint(arguments, c.input);
    EXPECT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.err, "");
    EXPECT_EQ(edited.out, "Changed task 1: " + Column(1, "sqlname") + "\n");
    // The password is sealed again, never the same text twice.
    if (!c.input.empty()) {
      EXPECT_NE(Column(1, "pwd"), expected["pwd"]);
      expected["pwd"] = Column(1, "pwd");
    }
    EXPECT_EQ(row(), expected);
  }
  EXPECT_EQ(Lines(Quarrymint({"list"}).out),
            std::vector<std::string>{
                "1\tSQL name missing\twindow 7-19\tETA 2\tlast run not run\tenabled Yes\tdue"});

  // The password is sealed, and the run logs on with it.
  const std::string sealed = Column(1, "pwd");
  const Outcome wrong =
      Start({"edit", "1", "--password-env", "QM_NEW_PASSWORD"}, 1, "", {"QM_NEW_PASSWORD=lion"})
          ->Finish();
  ASSERT_EQ(wrong.status, 0) << wrong.err;
  const std::string resealed = Column(1, "pwd");
  EXPECT_NE(resealed, sealed);
  EXPECT_EQ(resealed.rfind("{qm-sealed}", 0), 0u) << resealed;
  EXPECT_EQ(resealed.find("lion"), std::string::npos);
  const Outcome refused = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ORA-01017: invalid username/password; logon denied\n");
  ASSERT_EQ(Quarrymint({"edit", "1", "--password-env", "QM_TEST_PASSWORD"}).status, 0);
  const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(results_.Entries().size(), 1u);
  const runner::testing::ReadBook book = ReadWithXlrd(results_.File(results_.Entries()[0]));
  ASSERT_TRUE(book.opened) << book.error;
  EXPECT_EQ(book.sheets.at(0).rows, (std::vector<std::vector<std::string>>{{"ID"}, {"1"}, {"2"}}));

  // A bad value: nothing changes.
  const std::string usage = " (see \"quarrymint --help\")\n";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } bad[] = {
      {{"edit", "1", "--from", "24"},
       2,
       "quarrymint: --from: the hour must be from 0 to 23" + usage},
      {{"edit", "1", "--to", "x"}, 2, "quarrymint: --to: \"x\" is an invalid integer" + usage},
      {{"edit", "1", "--name", "N", "--eta", "-1"},
       2,
       "quarrymint: --eta: the hours must be 0 or more" + usage},
      {{"edit", "1", "--enabled", "yes"},
       2,
       "quarrymint: --enabled: give 1 to enable the task or 0 to disable it" + usage},
      {{"edit", "1", "--user", " "}, 2, "quarrymint: edit: --user is missing" + usage},
      {{"edit", "1", "--sql", ""}, 2, "quarrymint: edit: --sql is empty" + usage},
      {{"edit", "1", "--tns", " "}, 2, "quarrymint: edit: --tns is empty" + usage},
      {{"edit", "1", "--sql", "select 1", "--sql-file", "edit.sql"},
       2,
       "quarrymint: edit: give either --sql or --sql-file" + usage},
      {{"edit", "1", "--password-env", "QM_UNSET_VARIABLE"},
       2,
       "quarrymint: --password-env: the variable QM_UNSET_VARIABLE is not set" + usage},
      {{"edit", "1"}, 2, "quarrymint: edit: give at least one field to change" + usage},
      {{"edit"}, 2, "quarrymint: edit: the task ID is missing" + usage},
      {{"edit", "x", "--eta", "1"},
       2,
       "quarrymint: edit: the task ID \"x\" is an invalid integer" + usage},
      {{"edit", "1", "--every", "3"}, 2, "quarrymint: --every does not apply to edit" + usage},
      {{"edit", "7", "--eta", "1"}, 1, "No task 7 in \"sqlchecks.dbf\"\n"},
      {{"edit", "1", "--eta", "1", "--catalogue", "missing.dbf"},
       1,
       "No catalogue \"missing.dbf\": it is made by \"quarrymint add\" or by the window\n"},
  };
  const std::map<std::string, std::string> before = row();
  for (const auto& c : bad) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome outcome = Quarrymint(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(row(), before);
  }
}

TEST_F(CommandLineTest, RemoveTakesOneTaskOut) {
  Add("One", kStockSql);
  Add("Two", kStockSql);
  const Outcome removed = Quarrymint({"remove", "1"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed task 1: One\n");
  EXPECT_EQ(Column(1, "sqlname"), "(no row)");
  const std::vector<std::string> listed = Lines(Quarrymint({"list"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].substr(0, 6), "2\tTwo\t");

  const Outcome again = Quarrymint({"remove", "1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "No task 1 in \"sqlchecks.dbf\"\n");
  const Outcome zero = Quarrymint({"remove", "0"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err,
            "quarrymint: remove: the task ID must be 1 or more (see \"quarrymint --help\")\n");
  EXPECT_EQ(Column(2, "sqlname"), "Two");
}

TEST_F(CommandLineTest, ABatchGoesOnAfterAFailedTaskAndExitsOne) {
  Add("First", kStockSql);
  Add("Broken", "select * from no_such_table");
  Add("Third", "select label from stock where id = 2");
  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, "Task 2 failed: ORA-00942: table or view does not exist\n");
  const std::vector<std::string> expected = {
      "Performing Batch Run, <time>",
      " ----- ",
      "SQL to run: 1",
      "Connected to Oracle DB: *****/*****/ORCL",
      "Running SQL 1",
      "<time>",
      "Name: Firs",
      "--------------",
      std::string("Running SQL: ") + kStockSql,
      "Saved " + results_.File("<time>_Firs_CK_1_rows_2.xls"),
      " ----- ",
      "SQL to run: 2",
      "Connected to Oracle DB: *****/*****/ORCL",
      "Running SQL 2",
      "<time>",
      "Name: Brok",
      "--------------",
      "Running SQL: select * from no_such_table",
      " ----- ",
      "SQL to run: 3",
      "Connected to Oracle DB: *****/*****/ORCL",
      "Running SQL 3",
      "<time>",
      "Name: Thir",
      "--------------",
      "Running SQL: select label from stock where id = 2",
      "Saved " + results_.File("<time>_Thir_CK_3_rows_1.xls"),
      "No SQL to run at this moment. <time>",
      ">>> Stop",
  };
  EXPECT_EQ(WithoutTimes(batch.out), expected);
  const std::vector<std::string> files = results_.Entries();
  ASSERT_EQ(files.size(), 2u);
  const std::vector<std::vector<std::vector<std::string>>> contents = {
      {{"ID", "LABEL"}, {"1", "Bolt"}, {"2", "Nut"}}, {{"LABEL"}, {"Nut"}}};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_NE(files[i].find(i == 0 ? "_Firs_CK_1_rows_2.xls" : "_Thir_CK_3_rows_1.xls"),
              std::string::npos);
    const runner::testing::ReadBook book = ReadWithXlrd(results_.File(files[i]));
    ASSERT_TRUE(book.opened) << book.error;
    EXPECT_EQ(book.sheets.at(0).rows, contents[i]);
  }
  EXPECT_NE(Column(1, "lastrununix"), "0");
  EXPECT_EQ(Column(2, "lastrununix"), "0");
  EXPECT_NE(Column(3, "lastrununix"), "0");
  // The failed task was put forward just now, so the next batch does not start with it again.
  const Outcome next = Quarrymint({"batch", "--out", results_.path()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(WithoutTimes(next.out),
            (std::vector<std::string>{"Performing Batch Run, <time>",
                                      "No SQL to run at this moment. <time>", ">>> Stop"}));
}

TEST_F(CommandLineTest, TheResultsVariableChoosesWhereResultsGoAndOutStillWins) {
  Add("Stock", kStockSql);
  TempDir chosen;
  const Outcome ran = Start({"run", "1"}, 1, "", {"QUARRYMINT_RESULTS=" + chosen.path()})->Finish();
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(chosen.Entries().size(), 1u);
  const std::string file = chosen.File(chosen.Entries()[0]);
  const std::vector<std::string> lines = Lines(ran.out);
  EXPECT_EQ(lines.back(), file);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved " + file), lines.end()) << ran.out;

  // --out wins for one command; a relative folder is made absolute.
  const Outcome out =
      Start({"run", "1", "--out", results_.path()}, 1, "", {"QUARRYMINT_RESULTS=" + chosen.path()})
          ->Finish();
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(results_.Entries().size(), 1u);
  EXPECT_EQ(chosen.Entries().size(), 1u);
  ASSERT_EQ(::mkdir(work_.File("here").c_str(), 0700), 0);
  const Outcome relative = Start({"run", "1"}, 1, "", {"QUARRYMINT_RESULTS=here/"})->Finish();
  ASSERT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(work_.File("here")), fs::directory_iterator()), 1);
  EXPECT_EQ(Lines(relative.out).back().rfind(work_.File("here") + "/", 0), 0u) << relative.out;

  // A value that names no folder is an error, not a quiet fallback.
  for (const std::string& wrong : {work_.File("missing"), work_.File("sqlchecks.dbf")}) {
    SCOPED_TRACE(wrong);
    const std::string message =
        "QUARRYMINT_RESULTS names \"" + wrong + "\", which is not an existing folder\n";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"run", "1"}, std::vector<std::string>{"batch"}}) {
      const Outcome failed = Start(arguments, 1, "", {"QUARRYMINT_RESULTS=" + wrong})->Finish();
      EXPECT_EQ(failed.status, 1);
      EXPECT_EQ(failed.err, message);
      EXPECT_EQ(failed.out, "");
    }
  }
  EXPECT_EQ(Column(1, "suggested"), "0");
}

}  // namespace
}  // namespace quarrymint::app
