#include "base/date_time.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "gtest/gtest.h"

namespace quarrymint::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;

// Runs each test in a fixed zone two hours east of UTC, without daylight saving, and restores the
// zone afterwards.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "QMT-2", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TimePoint Utc(std::chrono::year_month_day day, hours h, minutes m, seconds s) {
  return TimePoint(sys_days(day)) + h + m + s;
}

TEST_F(LocalTimeTest, FormatsBothStampsInLocalTime) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    TimePoint utc;
    const char* file_stamp;
    const char* last_run;
  };
  const Case cases[] = {
      {"afternoon", Utc(2026y / 12 / 14, 15h, 45min, 12s), "2026-Dec-14-174512",
       "14-Dec-2026-174512"},
      {"single digits padded", Utc(2026y / 3 / 5, 5h, 4min, 3s), "2026-Mar-05-070403",
       "05-Mar-2026-070403"},
      {"the local day is already the next year", Utc(2026y / 12 / 31, 22h, 30min, 0s),
       "2027-Jan-01-003000", "01-Jan-2027-003000"},
      {"last second of a local day", Utc(2026y / 6 / 30, 21h, 59min, 59s), "2026-Jun-30-235959",
       "30-Jun-2026-235959"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLocalDateTime(kFileStampFormat, c.utc), c.file_stamp) << c.what;
    EXPECT_EQ(FormatLocalDateTime(kLastRunFormat, c.utc), c.last_run) << c.what;
  }
}

TEST_F(LocalTimeTest, CutsFractionsOfASecond) {
  using namespace std::chrono_literals;
  const TimePoint t = Utc(2026y / 12 / 14, 15h, 45min, 12s) + milliseconds(999);
  EXPECT_EQ(FormatLocalDateTime(kLastRunFormat, t), "14-Dec-2026-174512");
}

TEST_F(LocalTimeTest, MonthNamesAreTheLocaleShortNames) {
  using namespace std::chrono_literals;
  // The tests run in the C locale, whose short names are these.
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned month = 1; month <= 12; ++month) {
    const TimePoint t = Utc(2026y / std::chrono::month(month) / 15, 10h, 0min, 0s);
    EXPECT_EQ(FormatLocalDateTime("mmm", t), names[month - 1]) << month;
  }
}

TEST_F(LocalTimeTest, OtherCharactersAreCopied) {
  using namespace std::chrono_literals;
  const TimePoint t = Utc(2026y / 12 / 14, 15h, 45min, 12s);
  EXPECT_EQ(FormatLocalDateTime("at hh:nn:ss on dd/mmm/yyyy!", t), "at 17:45:12 on 14/Dec/2026!");
  EXPECT_EQ(FormatLocalDateTime("", t), "");
}

TEST(ClockTest, ManualClockStandsStillUntilMoved) {
  using namespace std::chrono_literals;
  const TimePoint start = Utc(2026y / 12 / 14, 15h, 45min, 12s);
  ManualClock clock(start);
  EXPECT_EQ(clock.Now(), start);
  EXPECT_EQ(clock.Now(), start);
  clock.Advance(90s);
  EXPECT_EQ(clock.Now(), start + 90s);
  clock.Set(start - 24h);
  EXPECT_EQ(clock.Now(), start - 24h);
}

TEST(ClockTest, DefaultClockFollowsTheMachineClock) {
  const TimePoint before = std::chrono::system_clock::now();
  const TimePoint now = DefaultClock().Now();
  const TimePoint after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace quarrymint::base
