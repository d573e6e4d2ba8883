/*
 * Tests the task catalogue against real SQLite files in a scratch folder. The fixture sets the
 * folder, time zone, key location and clock before it builds the Catalogue, and hands the same
 * clock to SQLite. Tests act through the Catalogue and then look at the file through a raw
 * connection, so that a wrong write is not hidden by an equally wrong read. Further Catalogue
 * objects on the same path stand for other programs when locks and simultaneous creation are
 * tested. A statement recorder checks the SQL sent and the values bound to it, and the last tests
 * follow a password into the file and through process memory.
 */
#include "catalogue/catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "catalogue/detail/free_statements.h"
#include "catalogue/engine_clock.h"
#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test_support.h"
#include "tests/support/process_memory.h"

namespace quarrymint::catalogue {
namespace {

using ::quarrymint::catalogue::testing::LocalMoment;
using ::quarrymint::catalogue::testing::LocalSeconds;
using ::quarrymint::catalogue::testing::RawDb;
using ::quarrymint::catalogue::testing::ScopedEnv;
using ::quarrymint::catalogue::testing::ScopedTimeZone;
using ::quarrymint::catalogue::testing::StatementRecorder;
using ::quarrymint::catalogue::testing::TempDir;
using ::testing::HasSubstr;

// Written out by hand; SQLite keeps the text of a CREATE TABLE as it was given.
constexpr char kExpectedCreate[] =
    "CREATE TABLE SQLTASKS(ID integer primary key autoincrement, SQLNAME VARCHAR2(100), SQL "
    "VARCHAR2(1000), ETATORUN VARCHAR2(20), FROMHOUR VARCHAR2(2), TOHOUR VARCHAR2(2), LASTRUN "
    "VARCHAR2(20),LASTRUNUNIX VARCHAR2(20),suggested varchar2(20),user varchar2(14),pwd "
    "varchar2(14),dbname varchar2(16),enabled varchar2(3))";  // NOLINT

// Turns success into a text too, so a test can compare either outcome with one EXPECT_EQ and see
// an unexpected message in the failure. It catches std::exception, so it says nothing about the
// type thrown.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The parameters are name first, then SQL, while TaskEntry starts with the SQL. The remaining
// values are run interval, from hour, to hour, user, password and database name.
TaskEntry Entry(std::string name, std::string sql = "select 1 from dual") {
  return TaskEntry{sql, name, "1", "8", "18", "scott", "tiger", "ORCL"};
}

// A catalogue in a fresh folder, with the program's clock and SQLite's 'now' at 17:45:12 on
// 14 December 2026 in a zone two hours east of UTC, and the password key under the folder.
class CatalogueTest : public ::testing::Test {
 protected:
  CatalogueTest()
      : config_("XDG_CONFIG_HOME", dir_.File("config")),
        clock_(LocalMoment(2026, 12, 14, 17, 45, 12)),
        catalogue_(path(), protection_, clock_) {
    // SQLite's clock is set apart from the catalogue, which got its own through the constructor.
    // Both must be the same object so that one clock_.Set moves the two together.
    UseClockForEngine(clock_);
  }
  // The destructor body runs before the members go, so SQLite stops using clock_ while it still
  // exists.
  ~CatalogueTest() override { UseMachineClockForEngine(); }

  std::string path() const { return dir_.File("sqlchecks.dbf"); }

  // Goes through EntryForLoad as typed input does; some tests call loadSQL directly to skip that
  // treatment.
  void Load(const std::string& name) { catalogue_.loadSQL(EntryForLoad(Entry(name))); }

  // Members are built in this order, whatever order the initialiser list has. The folder comes
  // first because path() and the key location use it, the zone precedes the clock because
  // LocalMoment needs it, and the catalogue is last because it takes the clock and the protection.
  TempDir dir_;
  ScopedTimeZone zone_;
  ScopedEnv config_;
  base::ManualClock clock_;
  KeyFileProtection protection_;
  Catalogue catalogue_;
};

TEST_F(CatalogueTest, CreatesAMissingFileWithTheTable) {
  // The fixture has already built catalogue_, so this also shows that building one creates no
  // file.
  ASSERT_FALSE(std::filesystem::exists(path()));
  CreateCatalogueFileIfMissing(catalogue_);
  ASSERT_TRUE(std::filesystem::exists(path()));
  RawDb raw(path());
  // Compares the complete CREATE text, so even a changed blank in the table definition fails.
  EXPECT_EQ(raw.Rows("select type, name, sql from sqlite_master where name = 'SQLTASKS'"),
            std::vector<std::string>{std::string("table|SQLTASKS|") + kExpectedCreate});
  EXPECT_EQ(raw.Text("select count(*) from SQLTASKS"), "0");
}

TEST_F(CatalogueTest, CreatesTheFileInTheWorkingFolderUnderItsBareName) {
  // Works in the test's folder and goes back to the previous one however the block ends.
  struct WorkingFolder {
    // The old folder is stored before the change; the current folder belongs to the whole process,
    // so later tests would inherit it if it were not put back.
    explicit WorkingFolder(const std::string& path) : previous(std::filesystem::current_path()) {
      std::filesystem::current_path(path);
    }
    ~WorkingFolder() {
      // The overload with an error code does not throw, which matters in a destructor that may run
      // while an exception is passing.
      std::error_code ignored;
      std::filesystem::current_path(previous, ignored);
    }
    std::filesystem::path previous;
  };
  {
    // Declared before the catalogue, so the catalogue is gone before the working folder changes
    // back.
    WorkingFolder here(dir_.path());
    Catalogue catalogue(kCatalogueFileName, protection_, clock_);
    CreateCatalogueFileIfMissing(catalogue);
    catalogue.loadSQL(EntryForLoad(Entry("here")));
  }
  RawDb raw(dir_.File("sqlchecks.dbf"));
  EXPECT_EQ(raw.Text("select sqlname from SQLTASKS where id = 1"), "here");
}

TEST_F(CatalogueTest, LeavesAnExistingFileClosedUntilTheFirstOperation) {
  // Not a database at all: opening and reading it would fail at once.
  { std::ofstream(path()) << "this is not a database, just some text long enough to be read\n"; }
  // The file exists, so this call must neither open nor replace it. The text is then read back
  // unchanged, and SQLite's complaint comes only with GetSQL.
  CreateCatalogueFileIfMissing(catalogue_);
  std::ifstream in(path());
  std::string first_line;
  std::getline(in, first_line);
  EXPECT_EQ(first_line, "this is not a database, just some text long enough to be read");
  EXPECT_EQ(ErrorOf([&] { catalogue_.GetSQL(1); }), "file is not a database");
}

TEST_F(CatalogueTest, ANewFileIsTheOwnersAloneAndAnExistingOneKeepsItsMode) {
  // With a mask of 0 the system removes no permission bits, so 0600 can only come from the mode
  // the code asks for. The previous mask is put back right after, as it applies to the whole
  // process.
  const mode_t umask = ::umask(0);  // a permissive umask must not widen it
  CreateCatalogueFileIfMissing(catalogue_);
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing of the making is left beside it.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"sqlchecks.dbf"});
  // A mode other than 0600, so that a later call which recreated the file or set its mode again
  // would be noticed.
  ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
  Load("a");
  Catalogue again(path(), protection_, clock_);
  CreateCatalogueFileIfMissing(again);
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(again.GetSQLname(1), "a");
}

// Threads stand for programs: each has its own Catalogue and key object, and they share only the
// path, the key folder and the clock. Both the catalogue file and the key file may therefore be
// created by several at once.
TEST_F(CatalogueTest, ProgramsCreatingTheFileAtOnceShareTheFirstOne) {
  constexpr int kPrograms = 8;
  // Sized in advance so that each thread writes only its own element and no lock is needed.
  std::vector<std::string> errors(kPrograms);
  std::vector<int64_t> ids(kPrograms);
  {
    std::vector<std::thread> programs;
    for (int i = 0; i < kPrograms; ++i) {
      // `i` is captured by value because the loop changes it while the threads run.
      programs.emplace_back([&, i] {
        try {
          KeyFileProtection own_key;  // each program reads (or makes) the key itself
          Catalogue own(path(), own_key, clock_);
          CreateCatalogueFileIfMissing(own);
          ids[i] = own.loadSQL(EntryForLoad(Entry("task " + std::to_string(i))));
        } catch (const std::exception& e) {
          // An exception that left a thread function would end the whole test program, so its text
          // is kept and compared after the join.
          errors[i] = e.what();
        }
      });
    }
    for (std::thread& program : programs) program.join();
  }
  EXPECT_EQ(errors, std::vector<std::string>(kPrograms));
  // Which thread gets which id depends on timing. Sorted, the ids must be exactly 1 to 8, so no
  // load was lost and none went to a file that another thread then replaced.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  RawDb raw(path());
  EXPECT_EQ(raw.Text("select count(*) from SQLTASKS"), "8");
  // The config folder is here because loading sealed passwords and so needed the key. Temporary
  // files from the losing threads would show up in this list.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"config", "sqlchecks.dbf"}));
}

TEST_F(CatalogueTest, AFileThatCannotBeWrittenIsFoundBeforeAnyWork) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("a");
  // A short wait so that the locked case fails after 50 ms instead of the default five seconds.
  Catalogue waiting(path(), protection_, clock_, /*busy_timeout_ms=*/50);
  EXPECT_EQ(ErrorOf([&] { waiting.CheckWritable(); }), "(no error)");
  RawDb other(path());
  // An immediate transaction takes the write lock at once, without having changed anything yet.
  other.Exec("begin immediate");
  EXPECT_EQ(ErrorOf([&] { waiting.CheckWritable(); }),
            "The catalogue \"" + path() + "\" cannot be written: database is locked");
  other.Exec("rollback");
  // The check leaves no lock behind.
  EXPECT_EQ(ErrorOf([&] { waiting.CheckWritable(); }), "(no error)");
  // Loads through the other catalogue, since a lock kept by `waiting` would not hinder `waiting`
  // itself.
  EXPECT_EQ(ErrorOf([&] { Load("b"); }), "(no error)");
}

TEST_F(CatalogueTest, AnEmptyDatabaseGetsItsTableAtTheFirstOperation) {
  // What a program killed while creating the file leaves: zero bytes, a valid empty database.
  { std::ofstream empty_file(path()); }
  CreateCatalogueFileIfMissing(catalogue_);
  // Still zero bytes: the create call leaves an existing file alone, even an empty one.
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
  // A read is enough to make the table, and it then finds no such task and gives an empty text.
  EXPECT_EQ(catalogue_.GetSQL(1), "");
  Load("first");
  RawDb raw(path());
  // SQLite adds sqlite_sequence by itself for an autoincrement column, so it is left out of the
  // comparison.
  EXPECT_EQ(raw.Rows("select name, sql from sqlite_master where type = 'table' and name <> "
                     "'sqlite_sequence'"),
            std::vector<std::string>{std::string("SQLTASKS|") + kExpectedCreate});
  EXPECT_EQ(raw.Rows("select id, sqlname from SQLTASKS"), std::vector<std::string>{"1|first"});
}

TEST_F(CatalogueTest, ADatabaseOfOtherTablesFailsEveryOperationWithSqlitesMessage) {
  {
    RawDb raw(path());
    raw.Exec("create table inventory(n integer)");
  }
  // The file is neither missing nor empty, so no table is added here or by the operations below.
  // Only a database without tables is taken as new.
  CreateCatalogueFileIfMissing(catalogue_);
  // SQLite repeats the table name as the statement spells it, hence lower case here and upper case
  // for the reset, whose drop uses SQLTASKS.
  EXPECT_EQ(ErrorOf([&] { catalogue_.GetSQL(1); }), "no such table: sqltasks");
  EXPECT_EQ(ErrorOf([&] { Load("x"); }), "no such table: sqltasks");
  EXPECT_EQ(ErrorOf([&] { catalogue_.UpdateSQLRun(1); }), "no such table: sqltasks");
  // The reset fails at its drop and creates nothing.
  EXPECT_EQ(ErrorOf([&] { catalogue_.Reset(); }), "no such table: SQLTASKS");
  RawDb raw(path());
  EXPECT_EQ(raw.Rows("select name from sqlite_master"), std::vector<std::string>{"inventory"});
}

// Autoincrement does not reuse ids, but SQLite forgets a table's counter when the table is
// dropped. The reset drops and recreates the table, so the next id is 1 and not 4.
TEST_F(CatalogueTest, IdsCountFromOneAndStartAgainAfterAReset) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("first");
  Load("second");
  Load("second");  // the same entries again make another task
  {
    // In a block of its own, so this connection is closed before the reset drops the table.
    RawDb raw(path());
    EXPECT_EQ(raw.Rows("select id, sqlname from SQLTASKS order by id"),
              (std::vector<std::string>{"1|first", "2|second", "3|second"}));
  }
  catalogue_.Reset();
  {
    RawDb raw(path());
    EXPECT_EQ(raw.Text("select count(*) from SQLTASKS"), "0");
    EXPECT_EQ(raw.Text("select sql from sqlite_master where name = 'SQLTASKS'"), kExpectedCreate);
  }
  Load("again");
  RawDb raw(path());
  EXPECT_EQ(raw.Rows("select id, sqlname from SQLTASKS"), std::vector<std::string>{"1|again"});
}

TEST_F(CatalogueTest, LoadStoresTheTreatedTexts) {
  // Pairs an entry as a user types it with the stored row, its columns joined by bars. The
  // password is left out because its stored form is sealed.
  struct Case {
    const char* what;
    TaskEntry typed;
    // sql, sqlname, etatorun, fromhour, tohour, user, dbname, enabled, lastrun, lastrununix,
    // suggested, as the raw row shows them.
    std::string row;
  };
  // Only semicolons and blanks at the very end are dropped: "select 1 from dual ;\r\n ;\t;\n"
  // becomes "select 1 from dual", while "begin x; end" keeps its semicolon because text follows.
  // Database names go to upper case byte by byte for a to z, so accented letters stay, and
  // database URIs are exempt whatever the case of their scheme. Hours such as 25 or -1 are stored
  // without complaint.
  const Case cases[] = {
      {"everything trimmed, TNS upper case",
       {" \r\nselect * from v$session\r\n", "  Sessions ", " 2 ", "\t8", "18 ", " scott ",
        " tiger ", " orcl_1.world "},
       "select * from v$session|Sessions|2|8|18|scott|ORCL_1.WORLD|Yes|0|0|0"},
      {"the semicolons that end the text go",
       {"select 1 from dual ;\r\n ;\t;\n", "n", "1", "8", "18", "u", "p", "t"},
       "select 1 from dual|n|1|8|18|u|T|Yes|0|0|0"},
      {"a semicolon in a literal stays",
       {"select ';' as s, 'a;b' from dual;", "n", "1", "8", "18", "u", "p", "t"},
       "select ';' as s, 'a;b' from dual|n|1|8|18|u|T|Yes|0|0|0"},
      {"a semicolon between statements stays",
       {"begin x; end", "n", "1", "8", "18", "u", "p", "t"},
       "begin x; end|n|1|8|18|u|T|Yes|0|0|0"},
      {"a text of semicolons becomes empty",
       {" ; ;", "n", "1", "8", "18", "u", "p", "t"},
       "|n|1|8|18|u|T|Yes|0|0|0"},
      {"a name of blanks is missing",
       {"q", " \t ", "", "", "", "", "", ""},
       "q|SQL name missing||||||Yes|0|0|0"},
      {"only the letters a to z change case",
       {"q", "n", "1", "8", "18", "u", "p", "\xC3\xA9t\xC3\xA9-db_2"},
       "q|n|1|8|18|u|\xC3\xA9T\xC3\xA9-DB_2|Yes|0|0|0"},
      {"values are stored as given, unchecked",
       {"q", "n", "x", "25", "-1", "   ", "", "a'b"},
       "q|n|x|25|-1||A'B|Yes|0|0|0"},
      {"a database URI keeps its case",
       {"q", "n", "1", "8", "18", "u", "p", " postgresql://Db.Example:5432/Sales?sslmode=require "},
       "q|n|1|8|18|u|postgresql://Db.Example:5432/Sales?sslmode=require|Yes|0|0|0"},
      {"a MySQL URI too",
       {"q", "n", "1", "8", "18", "u", "p", "MySQL://h/Shop"},
       "q|n|1|8|18|u|MySQL://h/Shop|Yes|0|0|0"},
  };
  CreateCatalogueFileIfMissing(catalogue_);
  // Follows the ids the table hands out: each case adds one row, starting from 1.
  int id = 0;
  for (const auto& c : cases) {
    catalogue_.loadSQL(EntryForLoad(c.typed));
    ++id;
    RawDb raw(path());
    EXPECT_EQ(raw.Rows("select sql, sqlname, etatorun, fromhour, tohour, user, dbname, enabled, "
                       "lastrun, lastrununix, suggested from SQLTASKS where id = " +
                       std::to_string(id)),
              std::vector<std::string>{c.row})
        << c.what;
    // Every column but the id holds text, never a number or NULL.
    EXPECT_EQ(raw.Text("select count(*) from SQLTASKS where id = " + std::to_string(id) +
                       " and typeof(sql) || typeof(sqlname) || typeof(etatorun) || "
                       "typeof(fromhour) || typeof(tohour) || typeof(user) || typeof(pwd) || "
                       "typeof(dbname) = 'texttexttexttexttexttexttexttext'"),
              "1")
        << c.what;
  }
}

// A URI can carry a password before the host or as a query parameter, and both forms must be
// refused. The database name is stored as readable text, unlike the password column.
TEST(EntryForLoadTest, ADatabaseUriWithALoginIsRefusedAndNotRepeated) {
  for (const char* uri : {"postgresql://scott:Hidden1@h/db", "mysql://scott:Hidden1@h:3306/db",
                          "postgresql://h/db?password=Hidden1"}) {
    SCOPED_TRACE(uri);
    try {
      EntryForLoad({"q", "n", "1", "8", "18", "scott", "p", uri});
      ADD_FAILURE() << "accepted";
    } catch (const CatalogueError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("password"), std::string::npos) << message;
      // An error text may end up on a screen or in a log, so it has to explain the refusal without
      // quoting the URI's secret part.
      EXPECT_EQ(message.find("Hidden1"), std::string::npos) << message;
    }
  }
}

TEST_F(CatalogueTest, ReadsGiveTheStoredTextsAndEmptyForAMissingId) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("alpha");
  catalogue_.loadSQL(EntryForLoad({"select 2;", "beta", "3", "22", "6", "u", "p", "x1"}));
  EXPECT_EQ(catalogue_.GetSQL(1), "select 1 from dual");
  EXPECT_EQ(catalogue_.GetSQLname(2), "beta");
  EXPECT_EQ(catalogue_.GetLastRun(2), "0");
  // 3 is the first id not yet given out; 0 and -1 are values autoincrement does not produce here.
  // None of them is an error, they simply match no row.
  for (int64_t missing : {int64_t{0}, int64_t{3}, int64_t{-1}}) {
    EXPECT_EQ(catalogue_.GetSQL(missing), "") << missing;
    EXPECT_EQ(catalogue_.GetSQLname(missing), "") << missing;
    EXPECT_EQ(catalogue_.GetLastRun(missing), "") << missing;
  }
  {
    RawDb raw(path());
    // A NULL reads as an empty text, just like a missing id, so callers cannot tell the two apart
    // from the result. It is set by raw SQL because loads store text.
    raw.Exec("update SQLTASKS set sqlname = NULL where id = 1");
  }
  EXPECT_EQ(catalogue_.GetSQLname(1), "");

  // The direction does not move to a neighbouring task: both values look up exactly the id given.
  // They differ only in the statement text they run.
  for (Direction direction : {Direction::kPrevious, Direction::kNext}) {
    const TaskRow row = catalogue_.LookUpForDisplay(2, direction);
    EXPECT_EQ(row.id, "2");
    EXPECT_EQ(row.name, "beta");
    EXPECT_EQ(row.sql, "select 2");
    EXPECT_EQ(row.eta, "3");
    EXPECT_EQ(row.from_hour, "22");
    EXPECT_EQ(row.to_hour, "6");
    EXPECT_EQ(row.tns, "X1");
    EXPECT_EQ(row.enabled, "Yes");
    const TaskRow none = catalogue_.LookUpForDisplay(7, direction);
    // The joined text is empty only if each of the eight fields is.
    EXPECT_EQ(none.id + none.name + none.sql + none.eta + none.from_hour + none.to_hour + none.tns +
                  none.enabled,
              "");
  }
}

// The two columns come from different places: lastrun is formatted from the program's clock,
// lastrununix is worked out by SQLite inside the update. The fixture feeds both from clock_, so
// they must name the same moment.
TEST_F(CatalogueTest, UpdateSqlRunStoresTheLocalTimeFromBothClocks) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("a");
  Load("b");
  catalogue_.UpdateSQLRun(2);
  EXPECT_EQ(catalogue_.GetLastRun(2), "14-Dec-2026-174512");
  EXPECT_EQ(catalogue_.GetLastRun(1), "0");
  RawDb raw(path());
  // With 'localtime' SQLite counts the local wall clock as if it were UTC, so in this zone the
  // number is two hours, 7200 seconds, ahead of real Unix time. Task 1 keeps its zeros.
  EXPECT_EQ(raw.Rows("select lastrun, lastrununix, suggested from SQLTASKS order by id"),
            (std::vector<std::string>{
                "0|0|0", "14-Dec-2026-174512|" +
                             std::to_string(LocalSeconds(2026, 12, 14, 17, 45, 12)) + "|0"}));

  // A time just after midnight on a single-digit day checks the leading zeros: 02-Jan-2027-000509.
  clock_.Set(LocalMoment(2027, 1, 2, 0, 5, 9));
  catalogue_.UpdateSQLRun(1);
  catalogue_.UpdateSQLRun(9);  // no such task: nothing happens
  EXPECT_EQ(raw.Rows("select lastrun, lastrununix from SQLTASKS where id = 1"),
            std::vector<std::string>{"02-Jan-2027-000509|" +
                                     std::to_string(LocalSeconds(2027, 1, 2, 0, 5, 9))});
  EXPECT_EQ(raw.Text("select count(*) from SQLTASKS"), "2");
}

TEST_F(CatalogueTest, UpdateSuggestedStoresSqlitesLocalSeconds) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("a");
  catalogue_.UpdateSuggested(1);
  // There is no task 5; the update matches nothing, raises no error and adds no row, as the single
  // row read below shows.
  catalogue_.UpdateSuggested(5);
  RawDb raw(path());
  EXPECT_EQ(
      raw.Rows("select lastrun, lastrununix, suggested from SQLTASKS"),
      std::vector<std::string>{"0|0|" + std::to_string(LocalSeconds(2026, 12, 14, 17, 45, 12))});
}

// Unlike a load, this update stores its texts untreated: the closing semicolon and the lower-case
// orcl stay. The id arrives as text and SQLite converts it for the comparison with the integer
// column, so "2" finds task 2, while "" and "two" are no numbers and match nothing.
TEST_F(CatalogueTest, UpdateSqlAndTnsKeepsTheTextsAndMatchesTheIdByValue) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("a");
  Load("b");
  catalogue_.UpdateSqlAndTns("select ';' from dual;", "2", "orcl");
  catalogue_.UpdateSqlAndTns("changed", "", "X");
  catalogue_.UpdateSqlAndTns("changed", "two", "X");
  catalogue_.UpdateSqlAndTns("changed", "3", "X");
  RawDb raw(path());
  EXPECT_EQ(
      raw.Rows("select id, sql, dbname, sqlname from SQLTASKS order by id"),
      (std::vector<std::string>{"1|select 1 from dual|ORCL|a", "2|select ';' from dual;|orcl|b"}));
}

TEST_F(CatalogueTest, UpdateTaskChangesOnlyTheGivenFieldsAndRemoveTaskOneRow) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("a");
  Load("b");
  // Fields left unset mean "keep"; the rows read below show that only the name of task 2 changed.
  TaskChanges name_only;
  name_only.name = "renamed";
  EXPECT_TRUE(catalogue_.UpdateTask(2, name_only));
  TaskChanges all;
  all.sql = "select 2 from dual";
  all.name = "x";
  all.eta = "3";
  all.from_hour = "1";
  all.to_hour = "22";
  all.user = "hr";
  all.password = "lion";
  all.tns = "XE";
  all.enabled = "No";
  EXPECT_TRUE(catalogue_.UpdateTask(1, all));
  EXPECT_FALSE(catalogue_.UpdateTask(3, all));
  // With nothing to change, the result still tells whether the task exists: false for 3, true for
  // 1.
  EXPECT_FALSE(catalogue_.UpdateTask(3, TaskChanges{}));
  EXPECT_TRUE(catalogue_.UpdateTask(1, TaskChanges{}));
  {
    RawDb raw(path());
    EXPECT_EQ(raw.Rows("select id, sqlname, sql, etatorun, fromhour, tohour, user, dbname, "
                       "enabled, lastrun from SQLTASKS order by id"),
              (std::vector<std::string>{"1|x|select 2 from dual|3|1|22|hr|XE|No|0",
                                        "2|renamed|select 1 from dual|1|8|18|scott|ORCL|Yes|0"}));
    const std::string sealed = raw.Text("select pwd from SQLTASKS where id = 1").value_or("");
    // rfind with position 0 looks only at the start, so this tests for the prefix. The update must
    // seal a new password just as a load does.
    EXPECT_EQ(sealed.rfind("{qm-sealed}", 0), 0u) << sealed;
    EXPECT_EQ(sealed.find("lion"), std::string::npos);
  }
  EXPECT_EQ(catalogue_.GetLogin(1).password.view(), "lion");
  // Task 2 was only renamed, so its sealed password must still open to the original one.
  EXPECT_EQ(catalogue_.GetLogin(2).password.view(), "tiger");

  EXPECT_TRUE(catalogue_.RemoveTask(1));
  // The second removal finds no row and says so by its result, not by an exception.
  EXPECT_FALSE(catalogue_.RemoveTask(1));
  RawDb raw(path());
  EXPECT_EQ(raw.Rows("select id, sqlname from SQLTASKS"), std::vector<std::string>{"2|renamed"});
}

TEST(WithoutClosingSemicolonsTest, DropsOnlyTheSemicolonsThatEndTheText) {
  const struct {
    const char* typed;
    const char* sent;
  } cases[] = {
      {"select 1 from dual", "select 1 from dual"},
      {"select 1 from dual;", "select 1 from dual"},
      {"  select 1 from dual ;\n; \t", "select 1 from dual"},
      {"select ';' from dual;;", "select ';' from dual"},
      {"begin null; end", "begin null; end"},
      {";", ""},
      {"", ""},
  };
  // Blanks at both ends go as well, but a semicolon inside a literal or before further text stays.
  for (const auto& c : cases) EXPECT_EQ(WithoutClosingSemicolons(c.typed), c.sent) << c.typed;
}

// Holds each operation to an exact list of statements, begin and commit included, so a stray query
// or a value pasted into the SQL text is caught.
TEST_F(CatalogueTest, EveryOperationRunsItsOwnStatementWithBoundValues) {
  StatementRecorder recorder;  // traces the connections opened from now on
  CreateCatalogueFileIfMissing(catalogue_);
  // Opens the connection and makes the table and key now, so that this set-up does not appear
  // among the statements of the first case.
  Load("a");
  struct Case {
    const char* what;
    std::function<void()> action;
    // The text as prepared, with its parameter names still in place.
    std::vector<std::string> sql;
    // The statement of the operation with its values written in: numbers bare, texts quoted.
    std::string expanded;
  };
  const std::string create = kExpectedCreate;
  // The expanded forms also show how a value was bound: most ids are integers and appear bare,
  // while UpdateSqlAndTns binds its id as text, hence '5'. Ids without a task are fine here
  // because the statement runs all the same. The two lookups differ by one blank before "enabled".
  const Case cases[] = {
      {"GetSQL",
       [&] { catalogue_.GetSQL(1); },
       {"begin", "select sql from sqltasks where id = :gotID", "commit"},
       "select sql from sqltasks where id = 1"},
      {"GetSQLname",
       [&] { catalogue_.GetSQLname(12); },
       {"begin", "select sqlname from sqltasks where id = :gotID", "commit"},
       "select sqlname from sqltasks where id = 12"},
      {"GetLastRun",
       [&] { catalogue_.GetLastRun(3); },
       {"begin", "select lastrun from sqltasks where id = :gotID", "commit"},
       "select lastrun from sqltasks where id = 3"},
      {"lookup for <",
       [&] { catalogue_.LookUpForDisplay(4, Direction::kPrevious); },
       {"begin",
        "select id, sqlname, sql, etatorun, fromhour, tohour, dbname,  enabled from sqltasks "
        "where id = :gotID",
        "commit"},
       "select id, sqlname, sql, etatorun, fromhour, tohour, dbname,  enabled from sqltasks "
       "where id = 4"},
      {"lookup for >",
       [&] { catalogue_.LookUpForDisplay(5, Direction::kNext); },
       {"begin",
        "select id, sqlname, sql, etatorun, fromhour, tohour, dbname, enabled from sqltasks "
        "where id = :gotID",
        "commit"},
       "select id, sqlname, sql, etatorun, fromhour, tohour, dbname, enabled from sqltasks "
       "where id = 5"},
      {"login",
       [&] { catalogue_.GetLogin(1); },
       {"begin", "select user, pwd, dbname from sqltasks where id = :gotID", "commit"},
       "select user, pwd, dbname from sqltasks where id = 1"},
      {"loadSQL",
       [&] {
         catalogue_.loadSQL({"select 'x' from t", "it's", "1", "8", "18", "u", "", "DB"});
       },
       {"begin",
        "insert into "
        "sqltasks(sql,sqlname,etatorun,fromhour,tohour,user,pwd,dbname,enabled,lastrun,"
        "lastrununix,suggested) "
        "values(:theSQL,:theSQLname,:eta,:fromhour,:tohour,:usr,:pwd,:DB,'Yes','0','0','0')",
        "commit"},
       ""},
      {"UpdateSQLRun",
       [&] { catalogue_.UpdateSQLRun(7); },
       {"begin",
        "update sqltasks set lastrun = :lastrun, lastrununix = "
        "strftime('%s','now','localtime') where id = :taskID",
        "commit"},
       "update sqltasks set lastrun = '14-Dec-2026-174512', lastrununix = "
       "strftime('%s','now','localtime') where id = 7"},
      {"UpdateSuggested",
       [&] { catalogue_.UpdateSuggested(8); },
       {"begin",
        "update sqltasks set suggested = strftime('%s','now','localtime') where id = :taskID",
        "commit"},
       "update sqltasks set suggested = strftime('%s','now','localtime') where id = 8"},
      {"SQL and TNS update",
       [&] { catalogue_.UpdateSqlAndTns("q", "5", "tns"); },
       {"begin", "update sqltasks set sql = :theSQL, dbname = :theTNS where id = :theID", "commit"},
       "update sqltasks set sql = 'q', dbname = 'tns' where id = '5'"},
      {"TaskCount",
       [&] { catalogue_.TaskCount(); },
       {"begin", "select count(*) from sqltasks", "commit"},
       "select count(*) from sqltasks"},
      {"HasTask",
       [&] { catalogue_.HasTask(9); },
       {"begin", "select count(*) from sqltasks where id = :id", "commit"},
       "select count(*) from sqltasks where id = 9"},
      {"reset",
       [&] { catalogue_.Reset(); },
       {"begin", "drop table SQLTASKS", create, "delete from SQLTASKS", "commit"},
       "delete from SQLTASKS"},
  };
  for (const auto& c : cases) {
    recorder.Start();
    c.action();
    recorder.Stop();
    // The complete list in order, so one extra or missing statement fails.
    EXPECT_EQ(recorder.Sql(), c.sql) << c.what;
    const std::vector<std::string> expanded = recorder.Expanded();
    // An empty text skips this check. The load leaves it empty because its password is stored
    // sealed; the next test looks at that insert.
    if (!c.expanded.empty()) {
      EXPECT_NE(std::find(expanded.begin(), expanded.end(), c.expanded), expanded.end()) << c.what;
    }
  }
}

TEST_F(CatalogueTest, LoadBindsEveryValueAsTextAndNeverTheClearPassword) {
  StatementRecorder recorder;  // traces the connections opened from now on
  CreateCatalogueFileIfMissing(catalogue_);
  recorder.Start();
  catalogue_.loadSQL({"select 'x' from t", "it's", "1", "8", "18", "u", "s3cr3t!", "DB"});
  recorder.Stop();
  // Begin, insert and commit, which makes index 1 the insert; asserted because that index is read
  // next.
  ASSERT_EQ(recorder.Expanded().size(), 3u);
  const std::string insert = recorder.Expanded()[1];
  // Doubled quotes are how SQLite writes a bound text, and '1' in quotes shows that even the
  // numbers are bound as text. The password's place must begin with the marker of a protected
  // value.
  EXPECT_THAT(insert, HasSubstr("values('select ''x'' from t','it''s','1','8','18','u','" +
                                std::string(kProtectedMarker)));
  EXPECT_THAT(insert, HasSubstr("','DB','Yes','0','0','0')"));
  EXPECT_EQ(insert.find("s3cr3t!"), std::string::npos);
}

TEST_F(CatalogueTest, AReadEndsItsTransactionSoAnotherConnectionCanWrite) {
  CreateCatalogueFileIfMissing(catalogue_);
  Load("a");
  // A short wait, so that a lock left behind fails fast instead of after five seconds.
  Catalogue other(path(), protection_, clock_, /*busy_timeout_ms=*/50);
  // Pairs a read with a name that also becomes the name of the task written after it.
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"GetSQL", [&] { catalogue_.GetSQL(1); }},
      {"GetSQLname", [&] { catalogue_.GetSQLname(1); }},
      {"GetLastRun", [&] { catalogue_.GetLastRun(1); }},
      {"lookup", [&] { catalogue_.LookUpForDisplay(1, Direction::kNext); }},
      {"login", [&] { catalogue_.GetLogin(1); }},
      {"TaskCount", [&] { catalogue_.TaskCount(); }},
      {"HasTask", [&] { catalogue_.HasTask(1); }},
      {"DueTask", [&] { catalogue_.DueTask(3600, 60); }},
      {"TasksWithConditions",
       [&] { catalogue_.TasksWithConditions(3600, 60, [](TaskConditions&) {}); }},
      {"count",
       [&] {
         detail::FreeStatements::ReadInteger(catalogue_, "select count(*) from sqltasks", {});
       }},
  };
  // One task is there already, and each case adds one, so this is also the id of the newest task.
  // The ten cases bring it to 11, whose name is that of the last case.
  int loaded = 1;
  for (const auto& c : cases) {
    c.read();
    // The write comes from the other connection and must succeed after each kind of read, within
    // the 50 ms wait.
    EXPECT_EQ(ErrorOf([&] { other.loadSQL(Entry(c.what)); }), "(no error)") << c.what;
    ++loaded;
  }
  // The first connection reads what the second wrote, and writes after it.
  EXPECT_EQ(catalogue_.GetSQLname(loaded), "count");
  Load("last");
  EXPECT_EQ(other.GetSQLname(loaded + 1), "last");
  other.Reset();
  // The reset was made by the other connection, so this one, open since before the drop, has to
  // cope with the new table and find it empty.
  EXPECT_EQ(catalogue_.GetSQLname(1), "");
}

TEST_F(CatalogueTest, ReadRowsGivesEveryRowAsTextsAndEndsTheRead) {
  CreateCatalogueFileIfMissing(catalogue_);
  for (const char* name : {"a", "b", "c"}) Load(name);
  Catalogue other(path(), protection_, clock_, /*busy_timeout_ms=*/50);
  // Mixes an integer, a text, a NULL, a calculated value and a real, since each must arrive as
  // text: the NULL as "", 21 * 2 as "42".
  const std::string statement =
      "select id, sqlname, null, :k * 2, 1.5 from sqltasks where id >= :first order by id desc";
  struct Case {
    int64_t first;
    std::vector<std::vector<std::string>> rows;
  };
  // The order matters: each pass loads a further task, and with id 4 present the first case would
  // give three rows.
  const Case cases[] = {
      {2, {{"3", "c", "", "42", "1.5"}, {"2", "b", "", "42", "1.5"}}},
      {99, {}},
  };
  for (const auto& c : cases) {
    // Listed in the opposite order to their use in the statement, so values bound by position
    // instead of by name would give wrong rows.
    const IntegerParameter parameters[] = {{"first", c.first}, {"k", 21}};
    std::vector<std::vector<std::string>> rows;
    detail::FreeStatements::ReadRows(
        catalogue_, statement, parameters,
        [&](const std::vector<std::string>& row) { rows.push_back(row); });
    EXPECT_EQ(rows, c.rows) << c.first;
    // Checked for the empty result too, as a read without rows must end its transaction just the
    // same.
    EXPECT_EQ(ErrorOf([&] { other.loadSQL(Entry("after")); }), "(no error)") << c.first;
  }
  EXPECT_EQ(ErrorOf([&] {
              detail::FreeStatements::ReadRows(catalogue_, "select absent from sqltasks", {},
                                               [](const auto&) {});
            }),
            "no such column: absent");
}

TEST_F(CatalogueTest, WaitsFiveSecondsForALockAndThenGivesSqlitesMessage) {
  CreateCatalogueFileIfMissing(catalogue_);
  // Asks the connection itself, so the default is checked without waiting five seconds.
  EXPECT_EQ(detail::FreeStatements::ReadInteger(catalogue_, "pragma busy_timeout", {}), 5000);

  Catalogue impatient(path(), protection_, clock_, /*busy_timeout_ms=*/1);
  RawDb holder(path());
  // An exclusive lock keeps readers out as well, so both the read and the load below fail.
  holder.Exec("begin exclusive");
  EXPECT_EQ(ErrorOf([&] { impatient.GetSQL(1); }), "database is locked");
  EXPECT_EQ(ErrorOf([&] { impatient.loadSQL(Entry("x")); }), "database is locked");
  holder.Exec("commit");
  // The failed write left nothing that stops the next one.
  impatient.loadSQL(Entry("y"));
  // The load refused earlier used up no id, so this task is number 1.
  EXPECT_EQ(catalogue_.GetSQLname(1), "y");
}

TEST_F(CatalogueTest, SqlitesOwnMessageReachesTheCaller) {
  CreateCatalogueFileIfMissing(catalogue_);
  EXPECT_EQ(ErrorOf([&] {
              detail::FreeStatements::ReadInteger(catalogue_, "select nosuch from sqltasks", {});
            }),
            "no such column: nosuch");
  EXPECT_EQ(ErrorOf([&] { detail::FreeStatements::ReadInteger(catalogue_, "selec 1", {}); }),
            "near \"selec\": syntax error");
  // Caught by type here, because ErrorOf would accept any standard exception.
  try {
    detail::FreeStatements::ReadInteger(catalogue_, "select * from missing_table", {});
    ADD_FAILURE() << "no error";
  } catch (const CatalogueError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing_table");
  }
}

TEST_F(CatalogueTest, UnopenableFileNamesTheFile) {
  // SQLite creates a missing file but not a missing folder, so opening fails.
  const std::string bad = dir_.File("no-such-folder/sqlchecks.dbf");
  // Building the object does not throw; the path is tried only at the first operation, which is
  // where the error appears.
  Catalogue nowhere(bad, protection_, clock_);
  EXPECT_EQ(ErrorOf([&] { nowhere.GetSQL(1); }),
            "Unable to open the catalogue \"" + bad + "\": unable to open database file");
}

TEST_F(CatalogueTest, PasswordsRoundTripAndLegacyValuesStayPlain) {
  CreateCatalogueFileIfMissing(catalogue_);
  catalogue_.loadSQL(EntryForLoad({"q", "n", "1", "8", "18", " scott ", " tiger ", "orcl"}));
  RawDb raw(path());
  // Read raw, because GetLogin would hand back the password already made clear.
  const std::string stored = *raw.Text("select pwd from SQLTASKS where id = 1");
  EXPECT_EQ(stored.rfind(kProtectedMarker, 0), 0u);
  EXPECT_EQ(stored.find("tiger"), std::string::npos);
  const TaskLogin login = catalogue_.GetLogin(1);
  EXPECT_EQ(login.user, "scott");
  EXPECT_EQ(login.password.view(), "tiger");
  EXPECT_EQ(login.tns, "ORCL");

  // A value without the marker is returned as it stands, so passwords stored before sealing keep
  // working.
  raw.Exec("update SQLTASKS set pwd = 'plain-old' where id = 1");
  EXPECT_EQ(catalogue_.GetLogin(1).password.view(), "plain-old");
  // There is no task 2: a missing login gives an empty password instead of an error.
  EXPECT_EQ(catalogue_.GetLogin(2).password.view(), "");

  // Sealed with another user's key: the error says so and shows nothing of the value.
  KeyFileProtection someone_else(dir_.File("other/password.key"));
  const std::string foreign = ProtectPassword("tiger", someone_else);
  raw.Exec("update SQLTASKS set pwd = '" + foreign + "' where id = 1");
  const std::string error = ErrorOf([&] { catalogue_.GetLogin(1); });
  EXPECT_THAT(error, HasSubstr("cannot be made clear"));
  // The marker is cut off before the search, so this looks only for the sealed part of the value.
  EXPECT_EQ(error.find(foreign.substr(kProtectedMarker.size())), std::string::npos);
  EXPECT_EQ(error.find("tiger"), std::string::npos);
}

TEST_F(CatalogueTest, AClearPasswordIsNowhereInMemoryButItsLoginsAndIsGoneWithIt) {
  CreateCatalogueFileIfMissing(catalogue_);
  // Loads a task with the usual password, which the raw update below replaces with the random one.
  // A fixed word such as tiger would also be found among the program's own literals.
  Load("Locks");
  // Sealed straight from locked memory, so that the text is nowhere else.
  const base::Secret password = quarrymint::testing::RandomSecret(40);
  RawDb(path()).Exec("update SQLTASKS set pwd = '" + ProtectPassword(password.view(), protection_) +
                     "' where id = 1");
  // Marks the test's own copy, which the counts below leave out.
  const char* own = password.c_str();
  // Starts from zero, so a copy left behind by the sealing or the raw update is not mistaken for
  // one made by GetLogin.
  ASSERT_EQ(quarrymint::testing::OccurrencesInMemory(password.view(), own), 0);
  {
    // The inner block ends the login's life at a known point, so the final count can show that its
    // copy was wiped and not merely released.
    const TaskLogin login = catalogue_.GetLogin(1);
    ASSERT_EQ(login.password.view(), password.view());
    // The login's copy is in locked memory of its own; the decryption left none elsewhere.
    EXPECT_TRUE(quarrymint::testing::MappingOf(login.password.c_str()).found);
    EXPECT_EQ(quarrymint::testing::OccurrencesInMemory(password.view(), own), 1);
  }
  EXPECT_EQ(quarrymint::testing::OccurrencesInMemory(password.view(), own), 0);
}

}  // namespace
}  // namespace quarrymint::catalogue
