// The time limits of tasks: their written form, and the table beside SQLTASKS that keeps them.
#include "catalogue/time_limits.h"

#include <chrono>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::catalogue {
namespace {

using std::chrono::seconds;

TEST(TimeLimitTextTest, MinutesAndSecondsAreReadAndWrittenBack) {
  const struct {
    const char* text;
    // Empty for a text that must be refused. The accepted range runs from 1 second to 10080
    // minutes, which is seven days or 604800 seconds. A bare number means seconds, and "1m60s" is
    // refused although "90s" is read.
    std::optional<int64_t> seconds;
    const char* shown;  // TimeLimitText of the limit read
  } kCases[] = {
      {"90s", 90, "1m30s"},    {"15m", 900, "15m"}, {"1m30s", 90, "1m30s"},
      {"45", 45, "45s"},       {"1s", 1, "1s"},     {"10080m", 604800, "10080m"},
      {"0", {}, ""},           {"0s", {}, ""},      {"0m", {}, ""},
      {"1m60s", {}, ""},       {"10081m", {}, ""},  {"", {}, ""},
      {"m", {}, ""},           {"s", {}, ""},       {"15 m", {}, ""},
      {"-5s", {}, ""},         {"1h", {}, ""},      {"5s1m", {}, ""},
      {"9999999999s", {}, ""}, {"1.5m", {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<seconds> limit = ParseTimeLimit(c.text);
    ASSERT_EQ(limit.has_value(), c.seconds.has_value());
    // Refused texts have no limit to compare, and the lines below dereference it.
    if (!limit) continue;
    EXPECT_EQ(limit->count(), *c.seconds);
    EXPECT_EQ(TimeLimitText(*limit), c.shown);
    // The written form may differ from the input, as "90s" becomes "1m30s", but reading it back
    // must give the same limit.
    EXPECT_EQ(ParseTimeLimit(TimeLimitText(*limit)), limit);
  }
}

// Each member is built from the one before it: the directory, then the key inside it, then the
// catalogue that uses both. Changing their order would use a member before it exists.
class TimeLimitsTest : public ::testing::Test {
 protected:
  TimeLimitsTest() {
    CreateCatalogueFileIfMissing(catalogue_);
    // The test below refers to these tasks by the IDs 1 to 3.
    for (const char* name : {"One", "Two", "Three"}) {
      catalogue_.loadSQL({"select 1", name, "1", "0", "23", "scott", "tiger", "ORCL"});
    }
  }
  std::string Path() const { return work_.File("sqlchecks.dbf"); }

  quarrymint::testing::TempDir work_;
  KeyFileProtection protection_{work_.File("key")};
  Catalogue catalogue_{Path(), protection_};
};

TEST_F(TimeLimitsTest, LimitsLiveBesideTheTasksWithoutTouchingSqltasks) {
  quarrymint::testing::RawDb raw(Path());
  // Kept to compare at the end, which shows that writing limits leaves the definition of SQLTASKS
  // as it was.
  const std::string schema_before =
      raw.Text("select sql from sqlite_master where name = 'SQLTASKS'").value_or("");
  TimeLimits limits(Path());
  // A catalogue without the table: no task has a limit, and reading makes no table.
  EXPECT_EQ(limits.Get(1), std::nullopt);
  EXPECT_TRUE(limits.All().empty());
  EXPECT_EQ(raw.Text("select count(*) from sqlite_master where name = 'TASKLIMITS'"), "0");

  limits.Set(1, seconds(90));
  limits.Set(3, seconds(900));
  // A second Set replaces the first, so the map below has one entry for task 3, with 30 seconds.
  limits.Set(3, seconds(30));
  EXPECT_EQ(limits.Get(1), seconds(90));
  EXPECT_EQ(limits.Get(2), std::nullopt);
  EXPECT_EQ(limits.All(), (std::map<int64_t, seconds>{{1, seconds(90)}, {3, seconds(30)}}));
  // Setting no value removes the limit, after which task 3 has the last one left.
  limits.Set(1, std::nullopt);
  EXPECT_EQ(limits.Get(1), std::nullopt);
  EXPECT_EQ(raw.Text("select sql from sqlite_master where name = 'SQLTASKS'"), schema_before);
  // Another connection sees what was written.
  EXPECT_EQ(TimeLimits(Path()).Get(3), seconds(30));

  // A removed task's limit goes, so that no later task inherits it.
  ASSERT_TRUE(catalogue_.RemoveTask(3));
  // Run after RemoveTask, because it decides what to drop by which tasks are gone.
  limits.ForgetRemovedTasks();
  EXPECT_TRUE(limits.All().empty());
}

}  // namespace
}  // namespace quarrymint::catalogue
