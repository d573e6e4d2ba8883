#include "delivery/rules.h"

#include <optional>
#include <string>
#include <vector>

#include "delivery/error.h"
#include "gtest/gtest.h"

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

}  // namespace
}  // namespace quarrymint::delivery
