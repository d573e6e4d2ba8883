/*
 * Checks a whole run, from a task's stored login to the finished result file, along with the rules
 * for short names, formats and file names. The run fixture holds a fresh catalogue, an empty
 * result folder, a database double and a manual clock. A test adds a task, connects as it and runs
 * SQL, then reads the file back with xlrd or compares its bytes. runSQL works on the connection
 * that ConnectToOracle has put in place, so connecting comes first. Later tests pass in result
 * folders that watch, fail or kill the write, and then look at what is left on disk.
 */
#include "runner/check_run.h"
#include "runner/record_observer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_stream.h"
#include "base/memory_stream.h"
#include "biff8/biff8_writer.h"
#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "compound/ole_storage.h"
#include "engines/error.h"
#include "gtest/gtest.h"
#include "runner/error.h"
#include "sheet/format_registry.h"
#include "sheet/workbook.h"
#include "tests/runner/test_support.h"
#include "tests/support/scratch.h"
#include "tests/support/streams.h"

namespace quarrymint::runner {
namespace {

using quarrymint::testing::ReadWholeFile;

namespace fs = std::filesystem;
using testing::DoubleDatabase;
using testing::FullTemporaryFolder;
using testing::ReadWithXlrd;
using testing::ScopedEnv;
using testing::TempDir;

// 17:31:42 in the tests' zone (UTC+2).
base::TimePoint Moment() { return quarrymint::testing::TestMoment(); }

// Keeps the appended lines in order, so a test can compare the whole log and also show that a
// failed connection added nothing to it.
class RecordingLog : public RunnerView {
 public:
  void Append(const std::string& line) override { lines.push_back(line); }
  // A run neither clears its log nor asks for the intervals; its pause is not watched here.
  void Clear() override {}
  std::vector<std::string> lines;
};

using TempResultFolder = ResultFolder;

// Fixes zone and locale for tests that look at local times. In a POSIX TZ value the number is what
// must be added to reach UTC, so QMT-2 lies two hours east and 15:31:42 UTC reads 17:31:42. The
// member zone_ is built before SetUp runs, so tzset there already sees the new value.
class ZonedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setlocale returns null when it refuses a locale; the assert stops the test there instead of
    // letting it go on under another one.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    ::tzset();
  }
  void TearDown() override { ::tzset(); }
  ScopedEnv zone_{"TZ", "QMT-2"};
};

// The cases fix the order of the steps: cut to four characters, trim, then replace. " Abcd" is cut
// to " Abc" and trimmed to "Abc", not "Abcd". Blanks at the ends are trimmed before unsuitable
// characters turn into underscores, so "\t\n  " gives an empty name while the inner tab of "a\tbc"
// gives "a_bc". Characters are counted, not bytes: "Grüß" is four characters in six bytes of
// UTF-8.
TEST(ShortNameTest, FirstFourCharactersTrimmedAndSafeInAFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Daily space", "Dail"},     {"Ab cd", "Ab c"}, {" Abcd", "Abc"},
      {"SQL name missing", "SQL"}, {"", ""},          {"ab", "ab"},
      {"a/b:c", "a_b_"},           {"x\\yz", "x_yz"}, {"a\tbc", "a_bc"},
      {"Grüße", "Grüß"},           {"\t\n  ", ""},    {"日本語テキスト", "日本語テ"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ShortName(name), expected) << name;
}

TEST(ResultFormatTest, TheCommandWinsOverTheTaskAndTheTaskOverTheEnvironment) {
  struct Case {
    const char* command;
    const char* task;
    std::optional<std::string> environment;
    const char* chosen;
  };
  // An empty string counts as not given at all three levels, the environment variable included, so
  // the choice falls through to the next level and in the end to xls.
  const Case cases[] = {
      {"", "", std::nullopt, "xls"},  {"", "", "", "xls"},       {"", "", "csv", "csv"},
      {"", "xlsx", "csv", "xlsx"},    {"csv", "xlsx", "xls", "csv"}, {"xlsx", "", std::nullopt, "xlsx"},
  };
  for (const Case& c : cases) {
    // The variable is set before the folder is built, so the case holds whether the folder reads
    // it on construction or in FormatFor.
    const ScopedEnv env(kFormatVariable, c.environment);
    ResultFolder folder("/tmp");
    folder.set_format(c.command);
    const sheet::ResultFormat& format = folder.FormatFor(c.task);
    EXPECT_EQ(format.name, c.chosen) << c.command << "/" << c.task;
    EXPECT_EQ(format.extension, "." + format.name);
  }
  // With neither a command nor a task format, the unknown name from the environment is reached and
  // must raise, not fall back to xls.
  const ScopedEnv env(kFormatVariable, "ods");
  try {
    ResultFolder("/tmp").FormatFor("");
    ADD_FAILURE() << "no error";
  } catch (const RunnerError& e) {
    EXPECT_STREQ(e.what(), "Unknown result format \"ods\"; the formats are csv|xls|xlsx");
  }
}

TEST_F(ZonedTest, TheResultFileNameFollowsTheRule) {
  EXPECT_EQ(ResultFileName("/srv/checks", Moment(), "Dail", "7", 123),
            "/srv/checks/2026-Dec-14-173142_Dail_CK_7_rows_123.xls");
  // An empty short name keeps its place in the pattern, which is why two underscores stand side by
  // side.
  EXPECT_EQ(ResultFileName("/srv/checks", Moment(), "", "7", 0),
            "/srv/checks/2026-Dec-14-173142__CK_7_rows_0.xls");
}

// A catalogue in a temporary folder with tasks whose logins point at the client double.
class RunTest : public ZonedTest {
 protected:
  // This override hides the base class's SetUp from the framework, so it has to call it itself;
  // without that call the locale and tzset steps would be skipped.
  void SetUp() override {
    ZonedTest::SetUp();
    results_ = std::make_unique<TempResultFolder>(results_dir_.path());
    catalogue_ =
        std::make_unique<catalogue::Catalogue>(work_.File("sqlchecks.dbf"), protection_, clock_);
    catalogue::CreateCatalogueFileIfMissing(*catalogue_);
  }

  // The id is counted here, not read back from the catalogue. It is right only as long as the
  // catalogue file starts empty and tasks are added through this method alone: the first task gets
  // 1, the second 2.
  int64_t AddTask(const std::string& name, const std::string& sql, const std::string& user,
                  const std::string& password, const std::string& tns) {
    catalogue_->loadSQL({sql, name, "1", "0", "23", user, password, tns});
    return ++tasks_;
  }

  // Connects as task `id` and runs `sql`.
  RunResult Run(int64_t id, const std::string& sql, const std::string& short_name = "Test") {
    // Each run makes a new connection, so its "Connected" line comes ahead of the run's own lines
    // in log_. The statement executed is the argument, not the one stored with the task.
    ConnectToOracle(*catalogue_, id, connection_, log_);
    return runSQL(*connection_, query_, sql, std::to_string(id), short_name, log_, *results_,
                  clock_);
  }

  // Members are destroyed in reverse order of declaration: query_ goes before connection_, and
  // catalogue_ before the clock and the key protection it was given. The two folders come first
  // here so that they outlive everything that has files in them.
  TempDir work_;
  TempDir results_dir_;
  DoubleDatabase db_;
  catalogue::KeyFileProtection protection_{work_.File("key")};
  base::ManualClock clock_{Moment()};
  std::unique_ptr<catalogue::Catalogue> catalogue_;
  std::unique_ptr<ResultFolder> results_;
  std::unique_ptr<engines::Connection> connection_;
  std::unique_ptr<engines::Query> query_;
  RecordingLog log_;
  int64_t tasks_ = 0;
};

TEST_F(RunTest, ConnectToOracleLogsOnWithTheStoredLoginAndHidesIt) {
  const int64_t good = AddTask("Good", "select 1 from dual", "scott", "tiger", "ORCL");
  const int64_t bad = AddTask("Bad", "select 1 from dual", "scott", "wrong", "ORCL");
  ConnectToOracle(*catalogue_, good, connection_, log_);
  ASSERT_TRUE(connection_->Connected());
  // Kept for comparing addresses only. The second call replaces the connection this points to, so
  // it must not be dereferenced after that.
  engines::Connection* first = connection_.get();
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"Connected to Oracle DB: *****/*****/ORCL"}));

  // A second call puts a new connection in place of the first.
  ConnectToOracle(*catalogue_, good, connection_, log_);
  EXPECT_NE(connection_.get(), first);
  EXPECT_EQ(log_.lines.size(), 2u);

  // The first id has a stored login with the wrong password. Id 99 was never added, so there is no
  // database name to resolve and the attempt ends in a different error.
  const struct {
    int64_t id;
    const char* message;
  } failures[] = {
      {bad, "ORA-01017: invalid username/password; logon denied"},
      {99, "ORA-12154: TNS:could not resolve the connect identifier specified"},
  };
  for (const auto& f : failures) {
    try {
      ConnectToOracle(*catalogue_, f.id, connection_, log_);
      ADD_FAILURE() << "no error for task " << f.id;
    } catch (const engines::EngineError& error) {
      EXPECT_STREQ(error.what(), f.message);
    }
    // A failed logon still leaves a connection object behind, and it is not connected. The working
    // connection from before is not kept, so a caller has to ask Connected() and cannot take a
    // non-null pointer as a sign of success.
    ASSERT_NE(connection_, nullptr);
    EXPECT_FALSE(connection_->Connected());
  }
  // Still the two lines of the successful calls: a failed attempt raises without logging.
  EXPECT_EQ(log_.lines.size(), 2u);
}

TEST_F(RunTest, ARunWritesTheHeaderAndEveryRecordAsText) {
  db_.Exec(
      "create table stock(id integer, label varchar(30), price real, seen date, note text);"
      "insert into stock values (1, 'Bolt', 0.25, '2026-12-14 08:05:09', 'first');"
      "insert into stock values (2, 'Nut', 12, '2026-12-01', null);"
      "insert into stock values (3, null, null, null, 'Grüße');");
  // id is selected twice to show how a repeated column name is told apart: the second one becomes
  // ID_1 in the header.
  const std::string sql = "select id, label, price, seen, note, id from stock order by id";
  const int64_t id = AddTask("Stock", sql, "scott", "tiger", "ORCL");
  const RunResult result = Run(id, sql, "Stoc");

  EXPECT_EQ(result.records, 3);
  EXPECT_EQ(result.file_name, results_dir_.path() + "/2026-Dec-14-173142_Stoc_CK_" +
                                  std::to_string(id) + "_rows_3.xls");
  EXPECT_EQ(results_dir_.Entries(),
            (std::vector<std::string>{fs::path(result.file_name).filename().string()}));
  // runSQL gives the query up before it returns; the caller's pointer is left null, not pointing
  // at a finished query.
  EXPECT_EQ(query_, nullptr);
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"Connected to Oracle DB: *****/*****/ORCL",
                                                  "--------------", "Running SQL: " + sql}));

  const testing::ReadBook book = ReadWithXlrd(result.file_name);
  ASSERT_TRUE(book.opened) << book.error;
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "My Worksheet");
  // Cells hold text, whatever the column's type. A date at midnight is shown without a time, so
  // 2026-12-01 becomes 12/01/2026, while 08:05:09 is kept. A null becomes an empty text.
  EXPECT_EQ(book.sheets[0].rows, (std::vector<std::vector<std::string>>{
                                     {"ID", "LABEL", "PRICE", "SEEN", "NOTE", "ID_1"},
                                     {"1", "Bolt", "0.25", "12/14/2026 08:05:09", "first", "1"},
                                     {"2", "Nut", "12", "12/01/2026", "", "2"},
                                     {"3", "", "", "", "Grüße", "3"},
                                 }));
}

// An observer of the records sees them in the forms the writer asked for, and the writer gets the
// columns' kinds through it: the file is the one written without the observer.
TEST_F(RunTest, AnObservedRunWritesWhatAnUnobservedOneWrites) {
  class Recorder : public RecordObserver {
   public:
    void Begin(const ObservedRun&, const std::vector<std::string>&) override {}
    void Record(const std::vector<std::string>& fields) override { records.push_back(fields); }
    void End(int64_t) override {}
    std::vector<std::vector<std::string>> records;
  } recorder;
  db_.Exec(
      "create table stock(id integer, price real, seen date);"
      "insert into stock values (1, 0.25, '2026-12-14 08:05:09');");
  const std::string sql = "select id, price, seen from stock";
  const int64_t id = AddTask("Stock", sql, "scott", "tiger", "ORCL");
  // csv asks for dates in another form than xls does, 2026-12-14 08:05:09 and not 12/14/2026
  // 08:05:09. The recorder getting the csv form shows that the writer's request passes through the
  // observer.
  results_->set_format("csv");
  const RunResult plain = Run(id, sql, "Plai");
  clock_.Advance(std::chrono::seconds(1));
  ConnectToOracle(*catalogue_, id, connection_, log_);
  // Built on top of *connection_; as a local of the test it is destroyed before that member.
  const std::unique_ptr<engines::Connection> observed =
      ObserveRecords(*connection_, recorder, {id, 0, "Obse", results_dir_.path()});
  const RunResult seen =
      runSQL(*observed, query_, sql, std::to_string(id), "Obse", log_, *results_, clock_);
  EXPECT_EQ(ReadWholeFile(seen.file_name), ReadWholeFile(plain.file_name));
  // Comparing the two files alone would also pass if both were wrong in the same way, so one of
  // them is checked against literal text too.
  EXPECT_EQ(ReadWholeFile(seen.file_name), "ID,PRICE,SEEN\r\n1,0.25,2026-12-14 08:05:09\r\n");
  EXPECT_EQ(recorder.records,
            (std::vector<std::vector<std::string>>{{"1", "0.25", "2026-12-14 08:05:09"}}));
}

// hex writes two digits for each byte, so zeroblob(2500) becomes 5,000 zeros, and replace turns
// each into a letter; zeroblob(20000) gives 40,000 in the same way.
TEST_F(RunTest, LongTextsReachTheFileWholeUpToTheCellLimit) {
  // 5,000 characters are past what a LABEL record holds; 40,000 are past what a cell holds.
  db_.Exec(
      "create table notes(n integer, body clob);"
      "insert into notes select 1, replace(hex(zeroblob(2500)), '0', 'q');"
      "insert into notes select 2, replace(hex(zeroblob(20000)), '0', 'z');");
  const int64_t id =
      AddTask("Notes", "select n, body from notes order by n", "scott", "tiger", "ORCL");
  const RunResult result = Run(id, "select n, body from notes order by n", "Note");
  const testing::ReadBook book = ReadWithXlrd(result.file_name);
  ASSERT_TRUE(book.opened) << book.error;
  ASSERT_EQ(book.sheets[0].rows.size(), 3u);
  EXPECT_EQ(book.sheets[0].rows[1][1], std::string(5000, 'q'));
  // The longer text is cut to 32,767 characters without an error; the record itself is kept.
  EXPECT_EQ(book.sheets[0].rows[2][1], std::string(32767, 'z'));
}

// A result without records is not a failure: the file is written, its name ends in rows_0, and the
// sheet has its header row.
TEST_F(RunTest, AnEmptyResultGivesTheHeaderOnly) {
  db_.Exec("create table empty(a integer, b text);");
  const int64_t id = AddTask("", "select a, b from empty", "scott", "tiger", "ORCL");
  const RunResult result = Run(id, "select a, b from empty", "");
  EXPECT_EQ(fs::path(result.file_name).filename().string(),
            "2026-Dec-14-173142__CK_" + std::to_string(id) + "_rows_0.xls");
  const testing::ReadBook book = ReadWithXlrd(result.file_name);
  ASSERT_TRUE(book.opened) << book.error;
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].rows, (std::vector<std::vector<std::string>>{{"A", "B"}}));
}

TEST_F(RunTest, MoreRecordsThanASheetHoldsGoOnInFurtherSheets) {
  db_.Fill("big", "n integer, s varchar(10)", "i, 'v' || i", 70000);
  const int64_t id =
      AddTask("Big one", "select n, s from big order by n", "scott", "tiger", "ORCL");
  const RunResult result = Run(id, "select n, s from big order by n", "Big");
  EXPECT_EQ(result.records, 70000);
  EXPECT_NE(result.file_name.find("_rows_70000.xls"), std::string::npos);

  const testing::ReadBook book = ReadWithXlrd(result.file_name);
  ASSERT_TRUE(book.opened) << book.error;
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "My Worksheet");
  EXPECT_EQ(book.sheets[1].name, "My Worksheet (2)");
  const auto& first = book.sheets[0].rows;
  const auto& second = book.sheets[1].rows;
  ASSERT_EQ(first.size(), 65536u);
  // A sheet has 65,536 rows and the header takes one, which leaves 65,535 records. Of 70,000
  // records 4,465 go on in the second sheet, which with its own header makes 4,466 rows.
  ASSERT_EQ(second.size(), 70000u - 65535u + 1u);
  const std::vector<std::string> header = {"N", "S"};
  EXPECT_EQ(first[0], header);
  EXPECT_EQ(second[0], header);
  // Every record once, in order, across both sheets.
  for (int n = 1; n <= 70000; ++n) {
    // Index 0 is the header in both sheets, so record 65,535 is the last row of the first sheet
    // and record 65,536 is row 1 of the second.
    const auto& row =
        n <= 65535 ? first[static_cast<size_t>(n)] : second[static_cast<size_t>(n - 65535)];
    // An assert, so that a shift in the rows stops at the first wrong record and does not report
    // thousands of them.
    ASSERT_EQ(row, (std::vector<std::string>{std::to_string(n), "v" + std::to_string(n)}))
        << "record " << n;
  }
}

// ColumnList(2) gives "0 as c0, 1 as c1". Both the name and the value tell the position, so a
// dropped or shifted column shows in either row.
std::string ColumnList(int count) {
  std::string list;
  for (int c = 0; c < count; ++c)
    list += (c > 0 ? ", " : "") + std::to_string(c) + " as c" + std::to_string(c);
  return list;
}

// 257 columns are one too many and 256 just fit. The stored statement "wide" is never executed,
// since Run is given its own SQL. The second run uses the same task, which shows that a refused
// run does not stand in the way of the next.
TEST_F(RunTest, TooManyColumnsRaiseBeforeAnythingIsWritten) {
  const int64_t id = AddTask("Wide", "wide", "scott", "tiger", "ORCL");
  try {
    Run(id, "select " + ColumnList(257) + " from dual");
    ADD_FAILURE() << "257 columns accepted";
  } catch (const RunnerError& error) {
    EXPECT_STREQ(error.what(),
                 "The result has 257 columns; a worksheet holds at most 256, so no result file "
                 "was written");
  }
  EXPECT_TRUE(results_dir_.Entries().empty());
  EXPECT_EQ(query_, nullptr);

  const RunResult result = Run(id, "select " + ColumnList(256) + " from dual");
  const testing::ReadBook book = ReadWithXlrd(result.file_name);
  ASSERT_TRUE(book.opened) << book.error;
  ASSERT_EQ(book.sheets[0].rows.size(), 2u);
  ASSERT_EQ(book.sheets[0].rows[1].size(), 256u);
  EXPECT_EQ(book.sheets[0].rows[0][255], "C255");
  EXPECT_EQ(book.sheets[0].rows[1][255], "255");
}

// The statement fails when it is run, after the logon has worked. The error reaches the caller as
// an engine error with Oracle's text, the query pointer is null again, and the result folder has
// not been touched.
TEST_F(RunTest, AFailingStatementLeavesNoFile) {
  const int64_t id = AddTask("Miss", "select * from nothing_here", "scott", "tiger", "ORCL");
  try {
    Run(id, "select * from nothing_here");
    ADD_FAILURE() << "no error";
  } catch (const engines::EngineError& error) {
    EXPECT_STREQ(error.what(), "ORA-00942: table or view does not exist");
  }
  EXPECT_EQ(query_, nullptr);
  EXPECT_TRUE(results_dir_.Entries().empty());
}

TEST_F(RunTest, ARunInTheSameSecondTakesTheNextSecondsNameAndNothingIsReplaced) {
  const int64_t id = AddTask("Twice", "select * from dual", "scott", "tiger", "ORCL");
  const RunResult first = Run(id, "select * from dual", "Twic");
  const std::string bytes = ReadWholeFile(first.file_name);
  ASSERT_FALSE(bytes.empty());
  const std::string folder = results_dir_.path();
  // The name a run would get the given number of seconds after the start. The count is fixed at 1
  // because dual has one record.
  auto name_at = [&](int later) {
    return ResultFileName(folder, Moment() + std::chrono::seconds(later), "Twic",
                          std::to_string(id), 1);
  };
  ASSERT_EQ(first.file_name, name_at(0));
  // Same second, same count: the clock is waited on until the name is free.
  const RunResult second = Run(id, "select * from dual", "Twic");
  EXPECT_EQ(second.file_name, name_at(1));
  EXPECT_EQ(ReadWholeFile(first.file_name), bytes);
  // The wait is bounded: with every name of the next seconds taken, the run is refused.
  for (int later = 2; later <= 1 + kMostNameWaits; ++later) std::ofstream(name_at(later)) << "x";
  try {
    Run(id, "select * from dual", "Twic");
    ADD_FAILURE() << "replaced";
  } catch (const RunnerError& error) {
    // The error names the last file tried, not the first one that was found in use.
    EXPECT_EQ(error.what(), "File already exists \"" + name_at(1 + kMostNameWaits) + "\"");
  }
  EXPECT_EQ(ReadWholeFile(first.file_name), bytes);
  EXPECT_EQ(ReadWholeFile(name_at(1 + kMostNameWaits)), "x");
  // The two results plus the files made by the loop; the refused run has added none.
  EXPECT_EQ(results_dir_.Entries().size(), size_t{2 + kMostNameWaits});
}

TEST_F(RunTest, AFolderThatCannotBeWrittenLeavesNothing) {
  // A path through a regular file cannot be a folder, even for root.
  std::ofstream(results_dir_.File("plain")) << "x";
  TempResultFolder through_file(results_dir_.File("plain") + "/sub");
  const int64_t id = AddTask("Blocked", "select * from dual", "scott", "tiger", "ORCL");
  // The fixture's Run would write to results_, so a test with a folder of its own connects and
  // calls runSQL itself.
  ConnectToOracle(*catalogue_, id, connection_, log_);
  try {
    runSQL(*connection_, query_, "select * from dual", std::to_string(id), "Bloc", log_,
           through_file, clock_);
    ADD_FAILURE() << "wrote through a regular file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos) << error.what();
  }
  EXPECT_EQ(results_dir_.Entries(), (std::vector<std::string>{"plain"}));
}

// The file that the workbook writer gives for the result of `sql`: the query run once more over
// `connection` and its records put into a workbook the way a run lays them out, then saved.
std::string WorkbookWritersFile(engines::Connection& connection, const std::string& sql) {
  std::unique_ptr<engines::Query> query = connection.OpenQuery(sql);
  sheet::TsWorkbook workbook;
  // Each sheet starts with the column names in row 0, so this is called once for every new sheet.
  auto header = [&](sheet::TsWorksheet* sheet) {
    for (int c = 0; c < query->FieldCount(); ++c) sheet->PutText(0, c, query->FieldName(c));
  };
  sheet::TsWorksheet* sheet = workbook.NewWorksheet("My Worksheet");
  header(sheet);
  std::vector<std::string> fields;
  for (int64_t records = 0; query->NextRow(fields); ++records) {
    // A further sheet is started only when a record arrives for it, so exactly 65,535 records stay
    // in one sheet and do not leave an empty second one. The test for zero keeps the first record
    // from opening a sheet again. At records == 65,535 the name gets 65,535 / 65,535 + 1 = 2.
    if (records > 0 && records % kRecordsPerSheet == 0) {
      sheet = workbook.NewWorksheet("My Worksheet (" +
                                    std::to_string(records / kRecordsPerSheet + 1) + ")");
      header(sheet);
    }
    for (size_t c = 0; c < fields.size(); ++c) {
      // Records count from 0 and row 0 is the header, hence the + 1: record 65,535 has remainder 0
      // and goes to row 1 of the second sheet.
      sheet->PutText(static_cast<uint32_t>(records % kRecordsPerSheet + 1),
                     static_cast<uint32_t>(c), fields[c]);
    }
  }
  base::MemoryStream file;
  workbook.SaveToStream(file, sheet::fmtExcel97);
  return std::string(file.Bytes().begin(), file.Bytes().end());
}

// The offset of the first difference of two files, or "" when they are equal.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  // A short message stands in for the two contents, which run to megabytes in the larger cases. If
  // one file is the beginning of the other, the offset is the shorter length: "abc" and "abcd"
  // differ at offset 3 of 3 and 4 bytes.
  return "first difference at offset " + std::to_string(i) + " of " +
         std::to_string(actual.size()) + " and " + std::to_string(expected.size()) + " bytes";
}

TEST_F(RunTest, TheFileIsByteForByteWhatTheWorkbookWriterGivesForTheSameResult) {
  // The columns mix what could be laid out differently: a text that is new in each record, one
  // that is null in every seventh record and otherwise holds non-ASCII letters, and one whose
  // length goes from 10 to 14, so that just five different texts repeat.
  const std::string values =
      "i, 'r' || i || '-abcdefghijklmn', case when i % 7 = 0 then null else 'Grüße ' || i end, "
      "substr('abcdefghijklmn', 1, 10 + i % 5)";
  // The sizes sit at the edges of a sheet: no record, one, a sheet exactly full, one record over,
  // and 200,000. The last fills three sheets with 196,605 records and puts 3,395 in a fourth.
  const struct {
    const char* table;
    int records;
  } sizes[] = {{"r0", 0}, {"r1", 1}, {"r65535", 65535}, {"r65536", 65536}, {"r200000", 200000}};
  std::vector<std::string> queries;
  for (const auto& size : sizes) {
    db_.Fill(size.table, "n integer, a varchar(30), b varchar(30), c varchar(20)", values,
             size.records);
    queries.push_back(std::string("select n, a, b, c from ") + size.table + " order by n");
  }
  // Texts past what a LABEL holds become shared strings; past what a cell holds they are cut.
  db_.Exec(
      "create table notes(n integer, body clob, other text);"
      "insert into notes select 1, replace(hex(zeroblob(2054)), '0', 'q'), 'x';"   // 4,108
      "insert into notes select 2, replace(hex(zeroblob(2500)), '0', 'é'), null;"  // 5,000
      "insert into notes select 3, replace(hex(zeroblob(20000)), '0', 'z'), 'y';"  // 40,000
      "insert into notes select 4, replace(hex(zeroblob(2053)), '0', 'w') || 'v', 'z';");
  // body is selected twice, so each long text stands in two cells of its record. Record 4 holds 2
  // × 2,053 + 1 = 4,107 characters, one fewer than record 1.
  queries.push_back("select n, body, other, body from notes order by n");

  for (const std::string& sql : queries) {
    SCOPED_TRACE(sql);
    const int64_t id = AddTask("Same", sql, "scott", "tiger", "ORCL");
    const RunResult result = Run(id, sql, "Same");
    ConnectToOracle(*catalogue_, id, connection_, log_);
    EXPECT_EQ(
        FirstDifference(ReadWholeFile(result.file_name), WorkbookWritersFile(*connection_, sql)),
        "");
  }
}

// The temporary files of this process that lie in `folder`: anonymous files show there as
// "<folder>/#<inode> (deleted)".
int OpenTemporariesIn(const std::string& folder) {
  int count = 0;
  const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
  while (const dirent* entry = ::readdir(fds.get())) {
    std::error_code error;
    // Reading "." and ".." as links fails, as they are directories. The overload with an error
    // code lets the loop pass over them; the other one would throw.
    const std::string target =
        fs::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error).string();
    // rfind with position 0 tests for a prefix. The slash belongs to it, or a folder /tmp/a would
    // also count files that lie in /tmp/ab.
    if (!error && target.rfind(folder + "/", 0) == 0 &&
        target.find("(deleted)") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Looks into the folder while the result file is written.
class WatchingResultFolder : public TempResultFolder {
 public:
  explicit WatchingResultFolder(const TempDir& dir) : TempResultFolder(dir.path()), dir_(dir) {}
  void WriteResult(sheet::ResultWriter& result, base::Stream& target) const override {
    // The folder is looked at on entry, before the base class writes anything, while both the
    // records' file and the result's target are open.
    entries_mid_write = dir_.Entries();
    temporaries_mid_write = OpenTemporariesIn(Path());
    TempResultFolder::WriteResult(result, target);
  }
  std::unique_ptr<base::Stream> NewTemporaryFile(const std::string& folder,
                                                 const std::string& tag) const override {
    ++temporary_files;
    return TempResultFolder::NewTemporaryFile(folder, tag);
  }
  // Mutable, because the overridden methods that fill these fields are const.
  mutable std::vector<std::string> entries_mid_write;
  mutable int temporaries_mid_write = 0;
  mutable int temporary_files = 0;

 private:
  const TempDir& dir_;
};

TEST_F(RunTest, RecordsWaitInATemporaryFileOfTheResultFolderThatNothingElseSees) {
  db_.Fill("rows", "n integer, s text", "i, 'value ' || i", 1000);
  const int64_t id = AddTask("Temp", "select n, s from rows", "scott", "tiger", "ORCL");
  WatchingResultFolder watching(results_dir_);
  ConnectToOracle(*catalogue_, id, connection_, log_);
  const RunResult result = runSQL(*connection_, query_, "select n, s from rows", std::to_string(id),
                                  "Temp", log_, watching, clock_);
  // Just the records' file is asked for through NewTemporaryFile. The result file is the second
  // nameless one seen during the write, but it does not come by this way.
  EXPECT_EQ(watching.temporary_files, 1);
  // The records' file and the result file, neither with a name.
  EXPECT_EQ(watching.temporaries_mid_write, 2);
  EXPECT_EQ(watching.entries_mid_write, std::vector<std::string>{});
  // Once the run is over, both descriptors are closed and what remains is one file under its final
  // name.
  EXPECT_EQ(OpenTemporariesIn(results_dir_.path()), 0);
  EXPECT_EQ(results_dir_.Entries(),
            (std::vector<std::string>{fs::path(result.file_name).filename().string()}));
}

TEST_F(RunTest, AFullDiskWhileRecordsArriveLeavesNothing) {
  db_.Fill("rows", "n integer, s text", "i, 'value ' || i", 100000);
  const int64_t id = AddTask("Full", "select n, s from rows", "scott", "tiger", "ORCL");
  // The room is 1 << 20, or 1,048,576 bytes. The s texts alone come to 1,088,895: 600,000 for
  // "value " and 488,895 for the digits of 1 to 100,000. The room therefore runs out while records
  // are still being stored.
  FullTemporaryFolder full(results_dir_.path(), 1 << 20);
  ConnectToOracle(*catalogue_, id, connection_, log_);
  try {
    runSQL(*connection_, query_, "select n, s from rows", std::to_string(id), "Full", log_, full,
           clock_);
    ADD_FAILURE() << "no error";
  } catch (const base::IoError& error) {
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(query_, nullptr);
  EXPECT_EQ(OpenTemporariesIn(results_dir_.path()), 0);
  EXPECT_TRUE(results_dir_.Entries().empty());
}

// Ends its own process with SIGKILL once the records are in, before the result file is whole.
class KilledResultFolder : public TempResultFolder {
 public:
  using TempResultFolder::TempResultFolder;
  void WriteResult(sheet::ResultWriter& /*result*/,
                   base::Stream& target) const override {
    // Some content is written first, so that there is an unfinished file when the signal comes.
    // SIGKILL cannot be caught, so no destructor gets to clean up; what disappears does so because
    // the kernel frees a file without a name when its last descriptor closes.
    target.WriteAll("partial", 7);
    ::raise(SIGKILL);
  }
};

TEST_F(RunTest, AKilledRunLeavesNothingBehind) {
  db_.Fill("rows", "n integer, s text", "i, 'value ' || i", 70000);
  const int64_t id = AddTask("Kill", "select n, s from rows", "scott", "tiger", "ORCL");
  const pid_t child = ::fork();
  // The child works on its own copies of the fixture's objects. It has to end inside this block,
  // or it would go on with the rest of the test as a second process.
  if (child == 0) {
    KilledResultFolder killed(results_dir_.path());
    ConnectToOracle(*catalogue_, id, connection_, log_);
    runSQL(*connection_, query_, "select n, s from rows", std::to_string(id), "Kill", log_, killed,
           clock_);
    ::_exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An ordinary exit, such as the 3 above, fails here, so the empty folder below is known to
  // follow a real kill during the write.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(results_dir_.Entries().empty());
}

// Writes the real Excel 97 container into a file that fails after `limit` bytes.
class FailingResultFolder : public TempResultFolder {
 public:
  FailingResultFolder(std::string path, int64_t limit)
      : TempResultFolder(std::move(path)), limit_(limit) {}
  // The base class is bypassed: the writer saves straight into a stream that passes bytes on to
  // the target and throws once the limit is reached.
  void WriteResult(sheet::ResultWriter& result, base::Stream& target) const override {
    quarrymint::testing::RoomLimitedStream failing(
        target, limit_, quarrymint::testing::RoomLimitedStream::OnFull::kThrow);
    result.SaveToStream(failing);
  }

 private:
  int64_t limit_;
};

TEST_F(RunTest, ASaveThatFailsPartWayLeavesNoFile) {
  db_.Fill("rows", "n integer", "i", 500);
  const int64_t id = AddTask("Part", "select n from rows", "scott", "tiger", "ORCL");
  // 0 leaves no room for the first byte; 512 and 4,096 let the save get further before it fails.
  // The clock is the same in each round.
  for (const int64_t limit : {0, 512, 4096}) {
    FailingResultFolder failing(results_dir_.path(), limit);
    ConnectToOracle(*catalogue_, id, connection_, log_);
    try {
      runSQL(*connection_, query_, "select n from rows", std::to_string(id), "Part", log_, failing,
             clock_);
      ADD_FAILURE() << "the save did not fail at " << limit;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(results_dir_.Entries().empty()) << "after failing at " << limit;
  }
  // The same folder without the fault: one whole file.
  FailingResultFolder roomy(results_dir_.path(), int64_t{1} << 40);
  ConnectToOracle(*catalogue_, id, connection_, log_);
  const RunResult result = runSQL(*connection_, query_, "select n from rows", std::to_string(id),
                                  "Part", log_, roomy, clock_);
  const testing::ReadBook book = ReadWithXlrd(result.file_name);
  ASSERT_TRUE(book.opened) << book.error;
  EXPECT_EQ(book.sheets[0].rows.size(), 501u);
  EXPECT_EQ(results_dir_.Entries().size(), 1u);
}

}  // namespace
}  // namespace quarrymint::runner
