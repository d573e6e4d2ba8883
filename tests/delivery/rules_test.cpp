#include "delivery/rules.h"

#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "delivery/error.h"
#include "gtest/gtest.h"
#include "tests/support/scratch.h"

namespace quarrymint::delivery {
namespace {

journal::RunRecord RunOf(int64_t task, const char* outcome, std::optional<int64_t> rows) {
  journal::RunRecord run;
  run.id = 1;
  run.task_id = task;
  run.outcome = outcome;
  run.rows = rows;
  return run;
}

TEST(RulesTest, ARuleMatchesTheRunsItsWhenNamesForItsTaskOrEveryTask) {
  struct Case {
    int64_t rule_task;
    const char* when;
    int64_t run_task;
    const char* outcome;
    std::optional<int64_t> rows;
    bool matches;
  };
  const Case cases[] = {
      {7, kWhenRows, 7, journal::kOk, 3, true},
      {7, kWhenRows, 7, journal::kOk, 0, false},
      {7, kWhenRows, 7, journal::kOk, std::nullopt, false},
      {7, kWhenRows, 7, journal::kFailed, std::nullopt, false},
      {7, kWhenRows, 8, journal::kOk, 3, false},
      {0, kWhenRows, 8, journal::kOk, 3, true},
      {7, kWhenFailed, 7, journal::kFailed, std::nullopt, true},
      {7, kWhenFailed, 7, journal::kInterrupted, std::nullopt, true},
      {7, kWhenFailed, 7, journal::kOk, 3, false},
      {0, kWhenFailed, 9, journal::kFailed, std::nullopt, true},
      {7, kWhenAlways, 7, journal::kOk, 0, true},
      {7, kWhenAlways, 7, journal::kOk, 5, true},
      {7, kWhenAlways, 7, journal::kFailed, std::nullopt, true},
      {7, kWhenAlways, 7, journal::kInterrupted, std::nullopt, true},
      {7, kWhenAlways, 7, journal::kRunning, std::nullopt, false},
      {0, kWhenAlways, 2, journal::kRunning, std::nullopt, false},
      {7, "sometimes", 7, journal::kOk, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + " " + c.outcome + " task " + std::to_string(c.run_task));
    Rule rule;
    rule.task_id = c.rule_task;
    rule.when = c.when;
    rule.channel = kChannelMail;
    EXPECT_EQ(Matches(rule, RunOf(c.run_task, c.outcome, c.rows)), c.matches);
  }
}

TEST(RulesTest, AddressesAreSplitAtCommasAndTrimmed) {
  EXPECT_EQ(ParseAddresses("dba@example.com"), std::vector<std::string>{"dba@example.com"});
  EXPECT_EQ(ParseAddresses(" a@x.org , b.c+d@y.example"),
            (std::vector<std::string>{"a@x.org", "b.c+d@y.example"}));
}

TEST(RulesTest, AnAddressThatCouldNotBeOneOrCouldBreakTheHeaderIsRefused) {
  const struct {
    const char* list;
    const char* message;
  } cases[] = {
      {"dba.example.com", "the address \"dba.example.com\" has no @"},
      {"a@x.org,nobody", "the address \"nobody\" has no @"},
      {"", "an address of the list is empty"},
      {"a@x.org,,b@y.org", "an address of the list is empty"},
      {"@x.org", "\"@x.org\" is not a mail address"},
      {"a@", "\"a@\" is not a mail address"},
      {"a@b@c", "\"a@b@c\" is not a mail address"},
      {"a b@x.org", "\"a b@x.org\" is not a mail address"},
      {"a@x.org\r\nBcc: c@y.org", "\"a@x.org\r\nBcc: c@y.org\" is not a mail address"},
      {"<a@x.org>", "\"<a@x.org>\" is not a mail address"},
      {"j\xC3\xB6rg@x.org", "\"j\xC3\xB6rg@x.org\" is not a mail address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    try {
      ParseAddresses(c.list);
      ADD_FAILURE() << "accepted";
    } catch (const DeliveryError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RulesTest, UrlsMustHaveTheirChannelsSchemeAndAHost) {
  EXPECT_NO_THROW(CheckWebhookUrl("https://chat.example.com/hooks/T000/B000/XXXX"));
  EXPECT_NO_THROW(CheckWebhookUrl("HTTP://127.0.0.1:8080/hook"));
  EXPECT_NO_THROW(CheckMailServerUrl("smtp://mail.example.com:587"));
  EXPECT_NO_THROW(CheckMailServerUrl("smtps://mail.example.com"));
  const struct {
    bool webhook;
    const char* url;
    const char* message;
  } cases[] = {
      {true, "ftp://example.com/x", "the URL must start with http:// or https://"},
      {true, "example.com/hook", "the URL must start with http:// or https://"},
      {true, "smtp://example.com", "the URL must start with http:// or https://"},
      {true, "https:///secret-path", "the https:// URL names no host"},
      {true, "https://x.org/a b", "the https:// URL holds a blank or a control character"},
      {false, "http://mail.example.com", "the URL must start with smtp:// or smtps://"},
      {false, "mail.example.com:25", "the URL must start with smtp:// or smtps://"},
      {false, "smtp://", "the smtp:// URL names no host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      c.webhook ? CheckWebhookUrl(c.url) : CheckMailServerUrl(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const DeliveryError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RulesTest, TheHostIsAllALogLineShowsOfAUrl) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Hooks.Example.com/services/T1/B2/secret", "hooks.example.com"},
      {"http://127.0.0.1:8080/hook?token=secret", "127.0.0.1"},
      {"https://user:secret@chat.example.org:8443/x", "chat.example.org"},
      {"https://[::1]:8443/hook", "::1"},
      {"smtp://mail.example.com:587", "mail.example.com"},
      {"https://example.com?key=secret", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
}

TEST(RulesTest, AServerIsNamedByItsHostAndPortTheSchemesDefaultWhenNoneIsGiven) {
  const struct {
    const char* url;
    const char* server;
  } cases[] = {
      {"http://127.0.0.1:8080/hook?token=secret", "127.0.0.1:8080"},
      {"https://user:secret@Chat.Example.org:8443/x", "chat.example.org:8443"},
      {"https://[::1]:8443/hook", "[::1]:8443"},
      {"https://[::1]/hook", "[::1]:443"},
      {"https://hooks.example.com/services/T1/B2/secret", "hooks.example.com:443"},
      {"HTTP://example.com?key=secret", "example.com:80"},
      {"smtp://mail.example.com", "mail.example.com:25"},
      {"smtps://mail.example.com", "mail.example.com:465"},
      {"smtp://mail.example.com:587", "mail.example.com:587"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlHostAndPort(c.url), c.server) << c.url;
}

TEST(RulesTest, ThePathIsTheSecretPartOfAUrl) {
  const struct {
    const char* url;
    const char* path;
  } cases[] = {
      {"https://hooks.example.com/services/T1/B2/secret", "/services/T1/B2/secret"},
      {"http://127.0.0.1:8080/hook?token=secret", "/hook?token=secret"},
      {"https://example.com?key=secret", "?key=secret"},
      {"https://example.com/", ""},
      {"https://example.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlPath(c.url), c.path) << c.url;
}

TEST(RulesTest, LoopbackHostsAreThisMachinesOnly) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"mail.example.com", "10.0.0.1", "127.example.com", "127.0.0.1.nip.io",
                           "localhost.example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(RulesTest, ChangedEmptyAndMinRowsRulesReadWhatTheJournalRemembers) {
  journal::RunChanges same;
  same.previous_run = 4;
  journal::RunChanges added = same;
  added.added = 2;
  journal::RunChanges first;  // no earlier run
  struct Case {
    const char* when;
    int64_t min_rows;
    const char* outcome;
    int64_t rows;
    const journal::RunChanges* changes;
    bool matches;
  };
  const Case cases[] = {
      {kWhenChanged, 0, journal::kOk, 5, &same, false},
      {kWhenChanged, 0, journal::kOk, 5, &added, true},
      {kWhenChanged, 0, journal::kOk, 5, &first, true},
      {kWhenChanged, 0, journal::kOk, 5, nullptr, true},  // untracked: told rather than missed
      {kWhenChanged, 0, journal::kFailed, 0, &added, false},
      {kWhenChanged, 6, journal::kOk, 5, &added, false},
      {kWhenChanged, 5, journal::kOk, 5, &added, true},
      {kWhenRows, 3, journal::kOk, 2, nullptr, false},
      {kWhenRows, 3, journal::kOk, 3, nullptr, true},
      {kWhenEmpty, 0, journal::kOk, 0, nullptr, true},
      {kWhenEmpty, 0, journal::kOk, 1, nullptr, false},
      {kWhenEmpty, 0, journal::kFailed, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + " from " + std::to_string(c.min_rows) + " " + c.outcome +
                 " " + std::to_string(c.rows));
    Rule rule;
    rule.when = c.when;
    rule.min_rows = c.min_rows;
    EXPECT_EQ(Matches(rule, RunOf(7, c.outcome, c.rows), c.changes), c.matches);
  }
}

TEST(RulesTest, QuietHoursAreTwoHoursAndMayPassMidnight) {
  EXPECT_EQ(ParseQuietHours("22-06"), std::make_pair(22, 6));
  EXPECT_EQ(ParseQuietHours("0-7"), std::make_pair(0, 7));
  for (const char* bad : {"22", "22-", "-6", "24-06", "22-6-1", "a-b", "22:00-06:00", "5-5"}) {
    EXPECT_THROW(ParseQuietHours(bad), DeliveryError) << bad;
  }
  {
    // Hours are read in the local time of the zone.
    const quarrymint::testing::ScopedEnv zone("TZ", "UTC0");
    tzset();
    auto at = [](int hour, int minute) {
      return std::chrono::system_clock::from_time_t(1797206400 + hour * 3600 + minute * 60);
    };
    Rule night;
    night.quiet_from = 22;
    night.quiet_to = 6;
    Rule lunch;
    lunch.quiet_from = 12;
    lunch.quiet_to = 14;
    const std::tuple<int, int, bool, bool> cases[] = {
        {21, 59, false, false}, {22, 0, true, false}, {3, 0, true, false},   {5, 59, true, false},
        {6, 0, false, false},   {12, 0, false, true}, {13, 59, false, true}, {14, 0, false, false},
    };
    for (const auto& [hour, minute, in_night, in_lunch] : cases) {
      EXPECT_EQ(InQuietHours(night, at(hour, minute)), in_night) << hour << ":" << minute;
      EXPECT_EQ(InQuietHours(lunch, at(hour, minute)), in_lunch) << hour << ":" << minute;
    }
    EXPECT_FALSE(InQuietHours(Rule{}, at(3, 0)));
  }
  tzset();
}

}  // namespace
}  // namespace quarrymint::delivery
