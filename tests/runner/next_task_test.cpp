/*
 * Checks which catalogue task is chosen to run next, and the reasons given for those that are not
 * due. Each case sets a local time, writes its rows with plain SQLite into a new catalogue file,
 * and then asks for the selection, the listing and the due ids, which have to agree with one
 * another. One manual clock drives both the catalogue and the engine's time functions, and the
 * relative times in the rows are worked out for the same moment. The clock therefore has to be set
 * to the time that the rows were made for.
 */
#include "runner/next_task.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/engine_clock.h"
#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "tests/support/scratch.h"

namespace quarrymint::runner {
namespace {

// The zone of the tests: two hours east of UTC, no daylight saving.
constexpr char kZone[] = "QMT-2";
// Has to match kZone. It turns the local seconds of the cases into the UTC instant that the clock
// is set to.
constexpr long long kZoneOffset = 2 * 3600;

// Local seconds, as strftime('%s','now','localtime') counts them, of a local time on
// 14 December 2026.
long long LocalSeconds(int hour, int minute) {
  // The local date is taken as if it were UTC, which is just what the local count means. 12:00
  // gives the day plus 43,200 seconds, and the real instant, 10:00 UTC, is 7,200 less.
  const std::chrono::sys_seconds day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14};
  return (day + std::chrono::hours(hour) + std::chrono::minutes(minute)).time_since_epoch().count();
}

// One row of SQLTASKS. The last run and the suggestion are a literal text, "NULL", or "N-<s>" for
// the local seconds now minus <s>.
struct Task {
  int id;
  // The defaults describe a task that is enabled, never run and never put forward, and due from
  // 9:00 to 16:59. A case therefore states only what it changes.
  const char* from = "8";
  const char* to = "18";
  // The expected run time in hours; fractions are allowed.
  const char* eta = "1";
  const char* last = "0";
  const char* suggested = "0";
  const char* enabled = "Yes";
};

Task Due(int id) { return Task{id}; }
Task Window(int id, const char* from, const char* to, const char* eta = "1") {
  Task t{id};
  t.from = from;
  t.to = to;
  t.eta = eta;
  return t;
}
Task LastRun(int id, const char* last) {
  Task t{id};
  t.last = last;
  return t;
}
Task Suggested(int id, const char* suggested) {
  Task t{id};
  t.suggested = suggested;
  return t;
}
Task Enabled(int id, const char* enabled) {
  Task t{id};
  t.enabled = enabled;
  return t;
}

// One selection to check: the rows, the local time, and the re-run interval in hours and the
// suggestion interval in minutes. The intervals are texts, as they are read from fields. An
// expected id of 0 means that no task is due.
struct Case {
  const char* what;
  std::vector<Task> tasks;
  int hour;
  int minute;
  const char* rerun;
  const char* suggs;
  int64_t expected;
};

// The last run of `task` as a number, as the selection orders by it: NULL counts 0.
double LastRunNumber(const Task& task, long long now) {
  const std::string last = task.last;
  if (last == "NULL") return 0;
  // "N-3600" is now less 3,600, the same number that MakeCatalogue stores for it. Numbers are
  // compared and not texts, since "999999999" would sort after "1765000000" as a text although it
  // is the older run.
  if (last.rfind("N-", 0) == 0) return static_cast<double>(now - std::stoll(last.substr(2)));
  return std::stod(last);
}

// The listing of one case agrees with its selection: the due set is empty exactly when nothing is
// selected, and otherwise the selected task is due and is, among the due ones, the one with the
// oldest last run, ties to the lowest id. Every task is listed once, by id; reasons are given
// exactly for the tasks not due.
void ExpectListingAgrees(const Case& c, int64_t selected, const std::vector<TaskStatus>& listed) {
  const long long now = LocalSeconds(c.hour, c.minute);
  // Points into c.tasks, which the case keeps alive. Sorting the pointers lets the rows of a case
  // stand in any order while the listing is expected by id.
  std::vector<const Task*> by_id;
  for (const Task& t : c.tasks) by_id.push_back(&t);
  std::sort(by_id.begin(), by_id.end(), [](const Task* a, const Task* b) { return a->id < b->id; });
  // An assert, because the loop below reads both lists with one index.
  ASSERT_EQ(listed.size(), by_id.size()) << c.what;
  const Task* oldest_due = nullptr;
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].id, by_id[i]->id) << c.what;
    EXPECT_EQ(listed[i].reasons.empty(), listed[i].due) << c.what << ", task " << listed[i].id;
    // The comparison is strict and the ids go up, so on a tie the first one stays. With tasks 3
    // and 5 both last run 90,000 seconds ago, 3 is taken and 5 does not replace it.
    if (listed[i].due && (oldest_due == nullptr ||
                          LastRunNumber(*by_id[i], now) < LastRunNumber(*oldest_due, now))) {
      oldest_due = by_id[i];
    }
  }
  EXPECT_EQ(selected, oldest_due != nullptr ? oldest_due->id : 0) << c.what;
}

class NextTaskTest : public ::testing::Test {
 protected:
  NextTaskTest() {
    // The old value is kept only if there was one, so that the destructor can tell a variable that
    // was not set from an empty one.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", kZone, 1);
    tzset();
    // From here on the engine's own "now" follows clock_, so SQL and C++ code see the same time.
    catalogue::UseClockForEngine(clock_);
  }
  ~NextTaskTest() override {
    // The engine has to let go of clock_ here, in the destructor's body, because the member is
    // destroyed right after it.
    catalogue::UseMachineClockForEngine();
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A new catalogue file holding `tasks`, written with the test's own connection.
  std::string MakeCatalogue(const std::string& name, const std::vector<Task>& tasks,
                            long long now) {
    // The name must be new within the test. Cases share dir_, and a catalogue file that is already
    // there would be kept along with its rows.
    const std::string path = dir_.File(name);
    {
      // The block ends this catalogue's life before the plain connection opens the same file; it
      // is needed only to create the table.
      catalogue::Catalogue fresh(path, protection_, clock_);
      catalogue::CreateCatalogueFileIfMissing(fresh);
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const Task& t : tasks) {
      sqlite3_stmt* insert = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db,
                                   "insert into SQLTASKS(id, sqlname, sql, etatorun, fromhour, "
                                   "tohour, lastrun, lastrununix, suggested, user, pwd, dbname, "
                                   "enabled) values (?1, 'n', 'q', ?2, ?3, ?4, '0', ?5, ?6, 'u', "
                                   "'p', 'D', ?7)",
                                   -1, &insert, nullptr),
                SQLITE_OK);
      sqlite3_bind_int(insert, 1, t.id);
      // The order has to follow the parameters ?2 to ?7: run time, from hour, to hour, last run,
      // suggestion, enabled. ?1 is the id, which is why the loop binds at i + 2.
      const char* texts[] = {t.eta, t.from, t.to, t.last, t.suggested, t.enabled};
      for (int i = 0; i < 6; ++i) {
        const std::string value = texts[i];
        if (value == "NULL") {
          sqlite3_bind_null(insert, i + 2);
        } else if (value.rfind("N-", 0) == 0) {
          // A relative time becomes a fixed number when the row is written; if the clock moves
          // later, the stored value stays as it is.
          const std::string seconds = std::to_string(now - std::stoll(value.substr(2)));
          // SQLITE_TRANSIENT makes SQLite take its own copy. The string is gone at the end of this
          // block, well before sqlite3_step reads the value.
          sqlite3_bind_text(insert, i + 2, seconds.c_str(), -1, SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_text(insert, i + 2, value.c_str(), -1, SQLITE_TRANSIENT);
        }
      }
      EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    return path;
  }

  void SetLocalTime(int hour, int minute) {
    // Goes from local to UTC: 12:00 in the test zone sets the clock to 10:00 UTC.
    clock_.Set(base::TimePoint(std::chrono::seconds(LocalSeconds(hour, minute) - kZoneOffset)));
  }

  ::quarrymint::testing::TempDir dir_;
  std::optional<std::string> saved_tz_;
  base::ManualClock clock_{base::TimePoint()};
  // The path leads to no key file. The rows get a plain 'u' and 'p' straight through SQL, so these
  // tests store no login through the catalogue.
  catalogue::KeyFileProtection protection_{"/nonexistent/never-used.key"};
};

// The window cases follow one rule: the whole hour must be above the from hour, and hour plus run
// time must stay below the to hour. For 8 to 18 with a run time of 1, 16:59 counts as 16 and 16 +
// 1 < 18, while 17 + 1 is not. In a window across midnight the hours count on past 24: 22 to 6
// ends at 30, so 4:59 gives 28 + 1 = 29 and is due, and 5:00 gives 30 and is not.
TEST_F(NextTaskTest, ChoosesTheDueTask) {
  // Both intervals have to be exceeded: 300 seconds after being put forward is too soon for 5
  // minutes, 301 is enough. The huge re-run interval is 2,147,483,647 hours, or 7,730,941,129,200
  // seconds. In 32 bits that product would wrap to -3,600 and make the task due, so the expected 0
  // calls for wider arithmetic. An empty catalogue gives 0 even with "x" as a field, since the
  // fields are then not converted.
  const Case cases[] = {
      // The catalogue alone.
      {"empty catalogue", {}, 12, 0, "12", "5", 0},
      {"empty catalogue reads no field", {}, 12, 0, "x", "", 0},
      {"one due task", {Due(1)}, 12, 0, "12", "5", 1},
      // Windows within one day.
      {"the from hour itself is not due", {Due(1)}, 8, 59, "12", "5", 0},
      {"due from the hour after the from hour", {Due(1)}, 9, 0, "12", "5", 1},
      {"room left for the run time", {Due(1)}, 16, 59, "12", "5", 1},
      {"no room left for the run time", {Due(1)}, 17, 0, "12", "5", 0},
      {"after the window", {Due(1)}, 19, 0, "12", "5", 0},
      {"a run time of 0 runs up to the to hour", {Window(1, "8", "18", "0")}, 17, 30, "12", "5", 1},
      {"a run time of 3 hours", {Window(1, "8", "18", "3")}, 14, 0, "12", "5", 1},
      {"a run time of 3 hours, too late", {Window(1, "8", "18", "3")}, 15, 0, "12", "5", 0},
      {"hours compared as numbers: 3 to 18 at 8", {Window(1, "3", "18")}, 8, 30, "12", "5", 1},
      {"hours compared as numbers: 2 to 10 at 5", {Window(1, "2", "10")}, 5, 0, "12", "5", 1},
      {"fractional run time", {Window(1, "8", "18", "1.5")}, 16, 30, "12", "5", 1},
      {"fractional run time, too late", {Window(1, "8", "18", "1.5")}, 17, 0, "12", "5", 0},
      {"run time read from its leading digits", {Window(1, "8", "18", "2h")}, 15, 0, "12", "5", 1},
      {"run time read from its leading digits, too late",
       {Window(1, "8", "18", "2h")},
       16,
       0,
       "12",
       "5",
       0},
      {"empty run time counts 0", {Window(1, "8", "18", "")}, 17, 0, "12", "5", 1},
      // Windows that pass midnight.
      {"midnight window before midnight", {Window(1, "22", "6")}, 23, 30, "12", "5", 1},
      {"midnight window, its from hour", {Window(1, "22", "6")}, 22, 30, "12", "5", 0},
      {"midnight window at midnight", {Window(1, "22", "6")}, 0, 0, "12", "5", 1},
      {"midnight window after midnight", {Window(1, "22", "6")}, 4, 59, "12", "5", 1},
      {"midnight window, no room left", {Window(1, "22", "6")}, 5, 0, "12", "5", 0},
      {"midnight window at noon", {Window(1, "22", "6")}, 12, 0, "12", "5", 0},
      {"midnight window, run time reaching past midnight",
       {Window(1, "22", "6", "2")},
       23,
       0,
       "12",
       "5",
       1},
      {"midnight window, run time too long", {Window(1, "22", "6", "7")}, 23, 0, "12", "5", 0},
      // Each task's own window decides.
      {"a first task across midnight, due itself",
       {Window(1, "20", "4"), Due(2)},
       23,
       0,
       "12",
       "5",
       1},
      {"a day window is not stretched by a first task across midnight",
       {Task{.id = 1, .from = "20", .to = "4", .last = "N-3600"}, Due(2)},
       23,
       0,
       "12",
       "5",
       0},
      {"a day window after a first task across midnight, due",
       {Window(1, "20", "4"), Due(2)},
       12,
       0,
       "12",
       "5",
       2},
      {"a midnight window after a first day window, before midnight",
       {Due(1), Window(2, "22", "6")},
       23,
       30,
       "12",
       "5",
       2},
      {"a midnight window after a first day window, after midnight",
       {Due(1), Window(2, "22", "6")},
       2,
       0,
       "12",
       "5",
       2},
      // Hours that are not whole numbers from 0 to 23.
      {"empty hours", {Window(1, "", ""), Due(2)}, 12, 0, "12", "5", 2},
      {"NULL hours", {Window(1, "NULL", "NULL"), Due(2)}, 12, 0, "12", "5", 2},
      {"letters", {Window(1, "abc", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"a fraction", {Window(1, "7.5", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"trailing letters", {Window(1, "8h", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"a sign alone", {Window(1, "+", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"hour 24", {Window(1, "8", "24"), Due(2)}, 12, 0, "12", "5", 2},
      {"hour -1", {Window(1, "-1", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"hour 99", {Window(1, "99", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"whole numbers in the fields' forms",
       {Window(1, " 07", "+18"), Due(2)},
       12,
       0,
       "12",
       "5",
       1},
      {"hour 0 to 23", {Window(1, "0", "23"), Due(2)}, 21, 0, "12", "5", 1},
      // The re-run interval.
      {"run 11 hours ago, re-run after 12", {LastRun(1, "N-39600")}, 12, 0, "12", "5", 0},
      {"run exactly 12 hours ago", {LastRun(1, "N-43200")}, 12, 0, "12", "5", 0},
      {"run 13 hours ago, re-run after 12", {LastRun(1, "N-46800")}, 12, 0, "12", "5", 1},
      {"re-run after 0, run 50 s ago, id 100", {LastRun(100, "N-50")}, 12, 0, "0", "5", 100},
      {"re-run after 0, run this second", {LastRun(1, "N-0")}, 12, 0, "0", "5", 0},
      {"NULL last run counts 0", {LastRun(1, "NULL")}, 12, 0, "12", "5", 1},
      {"a huge re-run interval", {Due(1)}, 12, 0, "2147483647", "5", 0},
      // The suggestion interval.
      {"put forward 2 minutes ago, interval 5", {Suggested(1, "N-120")}, 12, 0, "12", "5", 0},
      {"put forward 2 minutes ago, interval 1", {Suggested(1, "N-120")}, 12, 0, "12", "1", 1},
      {"put forward exactly 5 minutes ago", {Suggested(1, "N-300")}, 12, 0, "12", "5", 0},
      {"put forward 5 minutes and 1 s ago", {Suggested(1, "N-301")}, 12, 0, "12", "5", 1},
      {"NULL suggestion counts 0", {Suggested(1, "NULL")}, 12, 0, "12", "5", 1},
      // Enabled.
      {"disabled", {Enabled(1, "No")}, 12, 0, "12", "5", 0},
      {"enabled is case-sensitive", {Enabled(1, "yes")}, 12, 0, "12", "5", 0},
      {"enabled with a blank", {Enabled(1, "Yes ")}, 12, 0, "12", "5", 0},
      {"NULL enabled", {Enabled(1, "NULL")}, 12, 0, "12", "5", 0},
      {"only tasks outside their windows",
       {Window(1, "13", "18"), Window(2, "1", "5")},
       12,
       0,
       "12",
       "5",
       0},
      // Only due tasks compete.
      {"never run but outside its window", {Window(1, "13", "18"), Due(2)}, 12, 0, "12", "5", 2},
      {"never run but disabled", {Enabled(1, "No"), Due(2)}, 12, 0, "12", "5", 2},
      {"never run but run again too soon",
       {LastRun(1, "N-60"), LastRun(2, "N-90000")},
       12,
       0,
       "12",
       "5",
       2},
      // The oldest last run wins; ties go to the lowest id.
      {"two never run", {Due(1), Due(2)}, 12, 0, "12", "5", 1},
      {"equal last runs",
       {LastRun(3, "N-90000"), Enabled(4, "No"), LastRun(5, "N-90000")},
       12,
       0,
       "12",
       "5",
       3},
      {"the older of two runs",
       {LastRun(1, "N-72000"), LastRun(2, "N-108000")},
       12,
       0,
       "12",
       "5",
       2},
      {"never run before run long ago", {LastRun(1, "N-108000"), Due(2)}, 12, 0, "12", "5", 2},
      {"last runs compared as numbers",
       {LastRun(1, "1765000000"), LastRun(2, "999999999")},
       12,
       0,
       "12",
       "5",
       2},
      {"NULL and 0 are both never run", {Due(1), LastRun(2, "NULL")}, 12, 0, "12", "5", 1},
      {"ids need not start at 1", {Due(7), Due(9)}, 12, 0, "12", "5", 7},
      // The fields' texts.
      {"fields with leading blanks", {Due(1)}, 12, 0, " 12", "\t5", 1},
      {"fields with signs", {LastRun(1, "N-50")}, 12, 0, "-1", "+0", 1},
  };
  // Numbers the files, so that each case starts from a catalogue with no rows but its own.
  int file = 0;
  for (const auto& c : cases) {
    // The clock and the moment handed to MakeCatalogue must be the same, or an "N-300" row would
    // not be 300 seconds old when it is judged.
    SetLocalTime(c.hour, c.minute);
    const std::string path = MakeCatalogue("c" + std::to_string(++file) + ".dbf", c.tasks,
                                           LocalSeconds(c.hour, c.minute));
    catalogue::Catalogue tasks(path, protection_, clock_);
    const int64_t selected = GetNextSQLID(tasks, c.rerun, c.suggs);
    EXPECT_EQ(selected, c.expected) << c.what;
    // Asked after the selection on the same rows. Selecting must not mark the task as put forward;
    // if it did, the listing would call the chosen task not due and the two would disagree.
    const std::vector<TaskStatus> listed = ListTasks(tasks, c.rerun, c.suggs);
    ExpectListingAgrees(c, selected, listed);
    // The candidates of a claiming batch: the selection first, then the other due tasks.
    const std::vector<int64_t> due = DueTaskIds(tasks, c.rerun, c.suggs);
    // The due ids may come in another order than the listing, but the first has to be the
    // selection; an empty list stands for 0.
    EXPECT_EQ(due.empty() ? 0 : due.front(), selected) << c.what;
    size_t listed_due = 0;
    for (const TaskStatus& task : listed) {
      if (!task.due) continue;
      ++listed_due;
      // Each listed due id has to be found, and the sizes are compared after the loop. As the
      // listed ids are all different, the two checks together mean the same set, without fixing
      // the order behind the first one.
      EXPECT_NE(std::find(due.begin(), due.end(), task.id), due.end()) << c.what << ": " << task.id;
    }
    EXPECT_EQ(due.size(), listed_due) << c.what;
  }
}

// Reasons come in the order of the constants below, but not all can stand together. Hours that
// cannot be read leave no window to judge, so 13 to 24 gives the hours reason alone. A task
// outside its window gets no ETA reason as well. A NULL ETA does not fit, whereas an empty one
// counts 0.
TEST_F(NextTaskTest, ListsEveryReasonInOrder) {
  constexpr char kHours[] = "hours are not whole numbers from 0 to 23";
  constexpr char kDisabled[] = "disabled";
  constexpr char kOutside[] = "outside its window";
  constexpr char kEta[] = "its ETA does not fit before the window closes";
  constexpr char kRan[] = "ran less than 12 hours ago";
  constexpr char kPut[] = "put forward less than 5 minutes ago";
  // One task by itself, with the two interval fields and the exact list of reasons. An empty list
  // means due.
  struct ReasonCase {
    const char* what;
    Task task;
    const char* rerun;
    const char* suggs;
    std::vector<std::string> reasons;
  };
  // At 12:00.
  const ReasonCase cases[] = {
      {"due", Due(1), "12", "5", {}},
      {"letters for hours", Window(1, "abc", "18"), "12", "5", {kHours}},
      {"hour 24 and no window reason", Window(1, "13", "24"), "12", "5", {kHours}},
      {"disabled", Enabled(1, "No"), "12", "5", {kDisabled}},
      {"NULL enabled", Enabled(1, "NULL"), "12", "5", {kDisabled}},
      {"before a day window", Window(1, "13", "18"), "12", "5", {kOutside}},
      {"on the to hour", Window(1, "8", "12", "0"), "12", "5", {kOutside}},
      {"outside a midnight window", Window(1, "22", "6"), "12", "5", {kOutside}},
      {"ETA past a day window", Window(1, "8", "18", "6"), "12", "5", {kEta}},
      {"ETA past a midnight window", Window(1, "10", "2", "14"), "12", "5", {kEta}},
      {"NULL ETA", Window(1, "8", "18", "NULL"), "12", "5", {kEta}},
      {"ran an hour ago", LastRun(1, "N-3600"), "12", "5", {kRan}},
      {"put forward a minute ago", Suggested(1, "N-60"), "12", "5", {kPut}},
      {"the fields as whole numbers",
       Task{.id = 1, .last = "N-60", .suggested = "N-60"},
       " +3",
       "\t07",
       {"ran less than 3 hours ago", "put forward less than 7 minutes ago"}},
      {"every reason but the hours",
       Task{.id = 1, .from = "13", .last = "N-60", .suggested = "N-60", .enabled = "No"},
       "12",
       "5",
       {kDisabled, kOutside, kRan, kPut}},
      {"every reason with bad hours",
       Task{.id = 1, .from = "8.5", .last = "N-60", .suggested = "N-60", .enabled = "No"},
       "12",
       "5",
       {kHours, kDisabled, kRan, kPut}},
  };
  SetLocalTime(12, 0);
  int file = 0;
  for (const auto& c : cases) {
    const std::string path =
        MakeCatalogue("r" + std::to_string(++file) + ".dbf", {c.task}, LocalSeconds(12, 0));
    catalogue::Catalogue tasks(path, protection_, clock_);
    const std::vector<TaskStatus> listed = ListTasks(tasks, c.rerun, c.suggs);
    // The lines below read listed[0], so a wrong size has to end the test first.
    ASSERT_EQ(listed.size(), 1u) << c.what;
    EXPECT_EQ(listed[0].reasons, c.reasons) << c.what;
    // Being due and having no reasons are two fields of the listing that must not drift apart.
    EXPECT_EQ(listed[0].due, c.reasons.empty()) << c.what;
  }
}

TEST_F(NextTaskTest, NeverDueReasonsNameWhatNoHourOfTheDayMends) {
  constexpr char kHours[] = "hours are not whole numbers from 0 to 23";
  constexpr char kDisabled[] = "disabled";
  constexpr char kOutside[] = "outside its window";
  constexpr char kEta[] = "its ETA does not fit before the window closes";
  struct NeverCase {
    const char* what;
    Task task;
    std::vector<std::string> reasons;
  };
  // A task is judged at its best hour, the first one after the from hour. For 8 to 18 that is 9:
  // an ETA of 8 ends at 17 and fits, one of 9 ends at 18 and does not. From 5 to 6 there is no
  // whole hour above 5 and below 6, so even an ETA of 0 is outside. Recent runs and suggestions
  // give no reason here, as waiting mends them.
  const NeverCase cases[] = {
      {"due now", Due(1), {}},
      {"due later in the day", Window(1, "13", "18"), {}},
      {"ran an hour ago", LastRun(1, "N-3600"), {}},
      {"put forward a minute ago", Suggested(1, "N-60"), {}},
      {"a window across midnight", Window(1, "22", "6"), {}},
      {"an ETA that just fits", Window(1, "8", "18", "8"), {}},
      {"empty hours", Window(1, "", ""), {kHours}},
      {"hour 24", Window(1, "8", "24"), {kHours}},
      {"disabled", Enabled(1, "No"), {kDisabled}},
      {"disabled with empty hours",
       Task{.id = 1, .from = "", .enabled = "No"},
       {kHours, kDisabled}},
      {"a window of no hour", Window(1, "5", "5"), {kOutside}},
      {"a window of one hour holds no later hour", Window(1, "5", "6", "0"), {kOutside}},
      {"an ETA one hour too long", Window(1, "8", "18", "9"), {kEta}},
      {"an ETA of a day across midnight", Window(1, "22", "6", "24"), {kEta}},
      {"NULL ETA", Window(1, "8", "18", "NULL"), {kEta}},
  };
  SetLocalTime(12, 0);
  int file = 0;
  for (const auto& c : cases) {
    const std::string path =
        MakeCatalogue("n" + std::to_string(++file) + ".dbf", {c.task}, LocalSeconds(12, 0));
    catalogue::Catalogue tasks(path, protection_, clock_);
    // A task that is outside its window at 12:00 but due later gives an empty list here, unlike in
    // ListTasks.
    EXPECT_EQ(NeverDueReasons(tasks, 1), c.reasons) << c.what;
    // The judgement is the same at every hour.
    SetLocalTime(3, 0);
    EXPECT_EQ(NeverDueReasons(tasks, 1), c.reasons) << c.what << " at 03:00";
    // Back to noon, the moment for which the next case writes its rows.
    SetLocalTime(12, 0);
  }
  const std::string path = MakeCatalogue("none.dbf", {Window(1, "", "")}, LocalSeconds(12, 0));
  catalogue::Catalogue tasks(path, protection_, clock_);
  // The file does hold task 1, and its hours are empty. An empty answer for task 2 shows that the
  // row is looked up by id and that a missing one is not an error.
  EXPECT_EQ(NeverDueReasons(tasks, 2), std::vector<std::string>{}) << "a task without a row";
}

// Hours and ETA are listed as they are stored, with blank and sign, although they are judged as
// numbers: " 07" and "+18" count as 7 and 18. At 12:00 an ETA of 1.5 ends at 13.5, so task 4 gets
// no window reason.
TEST_F(NextTaskTest, ListingGivesTheStoredTexts) {
  SetLocalTime(12, 0);
  const std::string path = MakeCatalogue(
      "c.dbf", {Task{.id = 4, .from = " 07", .to = "+18", .eta = "1.5", .enabled = "NULL"}, Due(9)},
      LocalSeconds(12, 0));
  catalogue::Catalogue tasks(path, protection_, clock_);
  // Stamps the run with the clock's time, which is why task 4 is also listed as run less than 12
  // hours ago.
  tasks.UpdateSQLRun(4);
  const std::vector<TaskStatus> listed = ListTasks(tasks, "12", "5");
  ASSERT_EQ(listed.size(), 2u);
  const TaskStatus& first = listed[0];
  EXPECT_EQ(first.id, 4);
  EXPECT_EQ(first.name, "n");
  EXPECT_EQ(first.from_hour, " 07");
  EXPECT_EQ(first.to_hour, "+18");
  EXPECT_EQ(first.eta, "1.5");
  // The time is local, 12:00:00 and not 10:00:00 UTC. A task that has never run shows the stored
  // "0" instead.
  EXPECT_EQ(first.last_run, "14-Dec-2026-120000");
  // NULL is listed as an empty text, and it counts as disabled.
  EXPECT_EQ(first.enabled, "");
  EXPECT_FALSE(first.due);
  EXPECT_EQ(first.reasons, (std::vector<std::string>{"disabled", "ran less than 12 hours ago"}));
  EXPECT_EQ(listed[1].id, 9);
  EXPECT_EQ(listed[1].last_run, "0");
  EXPECT_EQ(listed[1].enabled, "Yes");
  EXPECT_TRUE(listed[1].due);
}

TEST_F(NextTaskTest, FieldsThatAreNotWholeNumbersRaiseTheConversionError) {
  SetLocalTime(12, 0);
  // The file needs a task: without rows the fields are not read and no error would come.
  const std::string path = MakeCatalogue("c.dbf", {Due(1)}, LocalSeconds(12, 0));
  catalogue::Catalogue tasks(path, protection_, clock_);
  struct FieldCase {
    const char* rerun;
    const char* suggs;
    const char* message;
  };
  // Blanks in front of a number are accepted elsewhere in these tests, but a blank after it is an
  // error. 2147483648 is one more than a signed 32-bit number holds. The message quotes the field
  // as it was given, with its blank.
  const FieldCase cases[] = {
      {"12h", "5", "\"12h\" is an invalid integer"},
      {"12", "", "\"\" is an invalid integer"},
      {"", "5", "\"\" is an invalid integer"},
      {"12", "5 ", "\"5 \" is an invalid integer"},
      {"2147483648", "5", "\"2147483648\" is an invalid integer"},
  };
  for (const auto& c : cases) {
    try {
      GetNextSQLID(tasks, c.rerun, c.suggs);
      ADD_FAILURE() << c.message;
    } catch (const base::ConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The listing converts the same two fields and has to fail with the same text, not return a
    // partial list.
    try {
      ListTasks(tasks, c.rerun, c.suggs);
      ADD_FAILURE() << "listing: " << c.message;
    } catch (const base::ConvertError& e) {
      EXPECT_STREQ(e.what(), c.message) << "listing";
    }
  }
}

TEST_F(NextTaskTest, ACatalogueWithoutTheTableGivesSqlitesMessage) {
  // A database of something else; an empty one would get the table.
  const std::string path = dir_.File("other.dbf");
  {
    catalogue::Connection other(path);
    other.Open();
    other.ExecuteDirect("create table inventory(n integer)");
    // Committed before the block closes the connection, so that the catalogue finds a file that
    // already holds a table.
    other.Commit();
  }
  catalogue::Catalogue tasks(path, protection_, clock_);
  try {
    GetNextSQLID(tasks, "12", "5");
    ADD_FAILURE() << "no error";
  } catch (const catalogue::CatalogueError& e) {
    // SQLite repeats the table's name as the statement spells it, hence the lower case.
    EXPECT_STREQ(e.what(), "no such table: sqltasks");
  }
}

// One open catalogue is used throughout and only the clock moves, so a time remembered from an
// earlier call would show. At 7:00 the window has not begun; three hours later it is 10:00 and the
// task is due.
TEST_F(NextTaskTest, EachCallReadsTheClockAnew) {
  SetLocalTime(7, 0);
  const std::string path = MakeCatalogue("c.dbf", {Due(1)}, LocalSeconds(7, 0));
  catalogue::Catalogue tasks(path, protection_, clock_);
  EXPECT_EQ(GetNextSQLID(tasks, "12", "5"), 0);
  clock_.Advance(std::chrono::hours(3));
  EXPECT_EQ(GetNextSQLID(tasks, "12", "5"), 1);
  // Sets the last run to now, which ends the task's turn until the re-run interval has passed.
  tasks.UpdateSQLRun(1);
  EXPECT_EQ(GetNextSQLID(tasks, "12", "5"), 0);
  EXPECT_EQ(GetNextSQLID(tasks, "0", "5"), 0);  // 0 seconds since the run is not more than 0
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(GetNextSQLID(tasks, "0", "5"), 1);
  tasks.UpdateSuggested(1);
  // Exactly 300 seconds after the suggestion is still within 5 minutes; the second added below
  // makes it 301. The time is then just past 10:05, inside the window, so the suggestion alone
  // decides.
  clock_.Advance(std::chrono::minutes(5));
  EXPECT_EQ(GetNextSQLID(tasks, "0", "5"), 0);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(GetNextSQLID(tasks, "0", "5"), 1);
}

}  // namespace
}  // namespace quarrymint::runner
