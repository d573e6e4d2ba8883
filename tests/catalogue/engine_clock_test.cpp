/*
 * Checks that SQLite's own 'now' follows a manually driven clock, and returns to machine time once
 * that clock is released. The clock is installed before the connection opens, and a fresh
 * connection is opened after the switch back. Expected values rest on a test time zone two hours
 * ahead of UTC.
 */
#include "catalogue/engine_clock.h"

#include <chrono>
#include <string>

#include "base/clock.h"
#include "catalogue/database.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace quarrymint::catalogue {
namespace {

using ::quarrymint::catalogue::testing::LocalMoment;
using ::quarrymint::catalogue::testing::LocalSeconds;
using ::quarrymint::catalogue::testing::ScopedTimeZone;
using ::quarrymint::catalogue::testing::TempDir;

std::string Now(Connection& connection, const char* expression) {
  Query query(connection);
  query.SetSql(std::string("select ") + expression);
  query.Open();
  return query.FieldAsText(0);
}

TEST(EngineClockTest, SqlitesNowFollowsTheClock) {
  TempDir dir;
  ScopedTimeZone zone;
  base::ManualClock clock(LocalMoment(2026, 12, 14, 17, 45, 12));
  UseClockForEngine(clock);
  Connection connection(dir.File("db.sqlite"));
  connection.Open();
  const long long local = LocalSeconds(2026, 12, 14, 17, 45, 12);
  EXPECT_EQ(Now(connection, "strftime('%s','now','localtime')"), std::to_string(local));
  // Local 17:45:12 is 15:45:12 in UTC, hence 7200 seconds less than the local count.
  EXPECT_EQ(Now(connection, "strftime('%s','now')"), std::to_string(local - 7200));
  EXPECT_EQ(Now(connection, "strftime('%H','now','localtime')"), "17");
  EXPECT_EQ(Now(connection, "datetime('now')"), "2026-12-14 15:45:12");

  // Seven hours on from 17:45:12 is 00:45:12 the next day, so both the hour and the local date
  // must change.
  clock.Advance(std::chrono::hours(7));
  EXPECT_EQ(Now(connection, "strftime('%H','now','localtime')"), "00");
  EXPECT_EQ(Now(connection, "date('now','localtime')"), "2026-12-15");

  // A connection opened after the machine clock is back no longer follows the test clock.
  UseMachineClockForEngine();
  Connection machine(dir.File("db.sqlite"));
  machine.Open();
  const auto seconds_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Machine time keeps moving, so the engine's second is bracketed by two readings instead of
  // compared with one.
  const long long before = seconds_now();
  const long long engine = std::stoll(Now(machine, "strftime('%s','now')"));
  const long long after = seconds_now();
  EXPECT_LE(before, engine);
  EXPECT_LE(engine, after);
}

}  // namespace
}  // namespace quarrymint::catalogue
