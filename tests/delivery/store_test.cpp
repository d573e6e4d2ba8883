#include "delivery/store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/error.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "tests/support/process_memory.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::delivery {
namespace {

using quarrymint::testing::RawDb;
using quarrymint::testing::TempDir;

constexpr char kWebhook[] = "https://chat.example.com/hooks/T0001/B0002/Zx9SecretPath";
constexpr char kMailPassword[] = "Mail-Pa55word";

journal::RunRecord RunOf(int64_t id, int64_t task, const char* outcome, int64_t rows) {
  journal::RunRecord run;
  run.id = id;
  run.task_id = task;
  run.outcome = outcome;
  if (std::string(outcome) == journal::kOk) run.rows = rows;
  return run;
}

Rule MailRule(int64_t task, const char* when, const std::string& to = "dba@example.com") {
  Rule rule;
  rule.task_id = task;
  rule.when = when;
  rule.channel = kChannelMail;
  rule.target = to;
  return rule;
}

class StoreTest : public ::testing::Test {
 protected:
  std::string Catalogue() const { return dir_.File("sqlchecks.dbf"); }
  std::vector<int64_t> WaitingIds() {
    std::vector<int64_t> ids;
    for (const OutboxEntry& entry : store_.Waiting()) ids.push_back(entry.id);
    return ids;
  }

  TempDir dir_;
  catalogue::KeyFileProtection protection_{dir_.File("config/quarrymint/password.key")};
  base::ManualClock clock_{quarrymint::testing::TestMoment()};
  Store store_{Catalogue(), protection_, clock_};
};

TEST_F(StoreTest, TheTablesAreMadeBesideTheOthersAtTheFirstOperation) {
  {
    RawDb raw(Catalogue());
    raw.Exec("create table SQLTASKS(ID integer primary key autoincrement, SQLNAME text)");
  }
  EXPECT_EQ(store_.Rules().size(), 0u);
  RawDb raw(Catalogue());
  EXPECT_EQ(raw.Rows("select name from sqlite_master where type = 'table' and name not like "
                     "'sqlite%' order by name"),
            (std::vector<std::string>{"MAILSERVER", "NOTIFY", "OUTBOX", "SQLTASKS"}));
  // A second store on the same file finds them there.
  Store again(Catalogue(), protection_, clock_);
  EXPECT_EQ(again.Outbox().size(), 0u);
}

TEST_F(StoreTest, RulesAreAddedListedAndRemoved) {
  const int64_t first = store_.AddRule(MailRule(7, kWhenRows, "a@x.org,b@y.org"));
  Rule hook;
  hook.when = kWhenFailed;
  hook.channel = kChannelWebhook;
  hook.target = kWebhook;
  const int64_t second = store_.AddRule(hook);
  Rule quiet = MailRule(3, kWhenAlways);
  quiet.attach = false;
  const int64_t third = store_.AddRule(quiet);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);

  const std::vector<Rule> rules = store_.Rules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].task_id, 7);
  EXPECT_EQ(rules[0].when, "rows");
  EXPECT_EQ(rules[0].channel, "mail");
  EXPECT_EQ(rules[0].target.view(), "a@x.org,b@y.org");
  EXPECT_TRUE(rules[0].attach);
  EXPECT_EQ(rules[1].task_id, 0);
  EXPECT_EQ(rules[1].channel, "webhook");
  EXPECT_EQ(rules[1].target.view(), kWebhook);
  EXPECT_FALSE(rules[1].target_unreadable);
  EXPECT_FALSE(rules[2].attach);

  EXPECT_TRUE(store_.RemoveRule(second));
  EXPECT_FALSE(store_.RemoveRule(second));
  EXPECT_FALSE(store_.FindRule(second).has_value());
  ASSERT_TRUE(store_.FindRule(third).has_value());
  EXPECT_EQ(store_.FindRule(third)->target.view(), "dba@example.com");
  EXPECT_EQ(store_.Rules().size(), 2u);
}

TEST_F(StoreTest, WebhookUrlsAndTheMailPasswordAreStoredSealed) {
  Rule hook;
  hook.when = kWhenFailed;
  hook.channel = kChannelWebhook;
  hook.target = kWebhook;
  store_.AddRule(hook);
  MailServer server;
  server.url = "smtp://mail.example.com:587";
  server.sender = "checks@example.com";
  server.user = "checks";
  server.password = kMailPassword;
  server.ca_file = "/etc/ssl/private-ca.pem";
  store_.SetMailServer(server);

  RawDb raw(Catalogue());
  const std::string target = *raw.Text("select TARGET from NOTIFY");
  const std::string pwd = *raw.Text("select PWD from MAILSERVER");
  EXPECT_EQ(target.rfind("{qm-sealed}", 0), 0u) << target;
  EXPECT_EQ(pwd.rfind("{qm-sealed}", 0), 0u) << pwd;
  EXPECT_EQ(raw.Rows("select URL, SENDER, USER, TLS, CAFILE from MAILSERVER"),
            std::vector<std::string>{
                "smtp://mail.example.com:587|checks@example.com|checks|required|/etc/ssl/"
                "private-ca.pem"});
  // Nothing of the secrets is in the file.
  const std::string file = quarrymint::testing::ReadWholeFile(Catalogue());
  EXPECT_EQ(file.find("Zx9SecretPath"), std::string::npos);
  EXPECT_EQ(file.find(kMailPassword), std::string::npos);

  const std::optional<MailServer> read = store_.GetMailServer();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->password.view(), kMailPassword);
  EXPECT_EQ(read->user, "checks");
  EXPECT_EQ(read->tls, "required");
  EXPECT_EQ(read->ca_file, "/etc/ssl/private-ca.pem");

  // Another user's key opens neither: the rule is listed without its URL, the server fails.
  catalogue::KeyFileProtection theirs(dir_.File("elsewhere/quarrymint/password.key"));
  Store other(Catalogue(), theirs, clock_);
  const std::vector<Rule> rules = other.Rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0].target_unreadable);
  EXPECT_EQ(rules[0].target.view(), "");
  EXPECT_THROW(other.GetMailServer(), catalogue::CatalogueError);
}

TEST_F(StoreTest, TheClearPasswordAndUrlAreOnlyInTheServerAndRulesReadAndGoWithThem) {
  // Each secret's text is made in locked memory and exists nowhere else.
  const base::Secret password = quarrymint::testing::RandomSecret(40);
  const std::string_view prefix = "https://hooks.example.com/services/";
  base::Secret url = base::Secret::OfSize(prefix.size() + 40);
  prefix.copy(url.data(), prefix.size());
  quarrymint::testing::RandomSecret(40).view().copy(url.data() + prefix.size(), 40);
  auto copies = [&] {
    return std::pair(quarrymint::testing::OccurrencesInMemory(password.view(), password.c_str()),
                     quarrymint::testing::OccurrencesInMemory(url.view(), url.c_str()));
  };
  int64_t id = 0;
  {
    Rule hook;
    hook.when = kWhenFailed;
    hook.channel = kChannelWebhook;
    hook.target = url.Duplicate();
    id = store_.AddRule(hook);
    MailServer server;
    server.url = "smtp://mail.example.com:587";
    server.sender = "checks@example.com";
    server.user = "checks";
    server.password = password.Duplicate();
    store_.SetMailServer(server);
  }
  ASSERT_EQ(copies(), std::pair(0, 0));
  {
    const std::optional<MailServer> read = store_.GetMailServer();
    const std::vector<Rule> rules = store_.Rules();
    const std::optional<Rule> found = store_.FindRule(id);
    ASSERT_TRUE(read.has_value() && found.has_value());
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(read->password.view(), password.view());
    EXPECT_EQ(rules[0].target.view(), url.view());
    EXPECT_EQ(copies(), std::pair(1, 2));
  }
  EXPECT_EQ(copies(), std::pair(0, 0));
}

TEST_F(StoreTest, SettingTheMailServerAgainReplacesIt) {
  EXPECT_FALSE(store_.GetMailServer().has_value());
  MailServer server;
  server.url = "smtp://a.example.com";
  server.sender = "a@example.com";
  store_.SetMailServer(server);
  server.url = "smtp://localhost:25";
  server.tls = kTlsNone;
  store_.SetMailServer(server);
  const std::optional<MailServer> read = store_.GetMailServer();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->url, "smtp://localhost:25");
  EXPECT_EQ(read->tls, "none");
  EXPECT_EQ(read->user, "");
  EXPECT_EQ(read->password.view(), "");
  RawDb raw(Catalogue());
  EXPECT_EQ(raw.Text("select count(*) from MAILSERVER"), "1");
}

TEST_F(StoreTest, EachMatchingRuleQueuesOneMessageOncePerRun) {
  store_.AddRule(MailRule(7, kWhenRows));    // 1
  store_.AddRule(MailRule(0, kWhenFailed));  // 2
  store_.AddRule(MailRule(7, kWhenAlways));  // 3
  store_.AddRule(MailRule(8, kWhenAlways));  // 4
  EXPECT_EQ(store_.Enqueue(RunOf(10, 7, journal::kOk, 5)), 2);
  EXPECT_EQ(store_.Enqueue(RunOf(10, 7, journal::kOk, 5)), 0);  // the same run again
  EXPECT_EQ(store_.Enqueue(RunOf(11, 7, journal::kOk, 0)), 1);
  EXPECT_EQ(store_.Enqueue(RunOf(12, 9, journal::kFailed, 0)), 1);
  EXPECT_EQ(store_.Enqueue(RunOf(13, 9, journal::kRunning, 0)), 0);

  const std::vector<OutboxEntry> outbox = store_.Outbox();
  ASSERT_EQ(outbox.size(), 4u);
  const std::pair<int64_t, int64_t> expected[] = {{10, 1}, {10, 3}, {11, 3}, {12, 2}};
  for (size_t i = 0; i < outbox.size(); ++i) {
    EXPECT_EQ(outbox[i].run_id, expected[i].first);
    EXPECT_EQ(outbox[i].rule_id, expected[i].second);
    EXPECT_EQ(outbox[i].state, "waiting");
    EXPECT_EQ(outbox[i].attempts, 0);
    EXPECT_EQ(outbox[i].created, 1797262302);  // the clock's moment
    EXPECT_FALSE(outbox[i].delivered.has_value());
  }
  EXPECT_EQ(WaitingIds(), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(StoreTest, AMessageIsTriedFiveTimesThenMarkedFailed) {
  store_.AddRule(MailRule(7, kWhenRows));
  store_.Enqueue(RunOf(10, 7, journal::kOk, 5));
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(WaitingIds(), std::vector<int64_t>{1});
    const std::optional<OutboxEntry> claimed = store_.Claim(1);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->state, "sending");
    EXPECT_EQ(claimed->attempts, attempt);
    // A claimed message is claimed by nobody else and is not waiting.
    EXPECT_FALSE(store_.Claim(1).has_value());
    EXPECT_EQ(WaitingIds(), std::vector<int64_t>{});
    const OutboxEntry after =
        store_.AttemptFailed(1, "Connection refused " + std::to_string(attempt));
    EXPECT_EQ(after.last_error, "Connection refused " + std::to_string(attempt));
    EXPECT_EQ(after.state, attempt < kMaxAttempts ? "waiting" : "failed");
  }
  EXPECT_EQ(WaitingIds(), std::vector<int64_t>{});
  EXPECT_FALSE(store_.Claim(1).has_value());
}

TEST_F(StoreTest, ADeliveredMessageIsNeverClaimedAgain) {
  store_.AddRule(MailRule(7, kWhenRows));
  store_.Enqueue(RunOf(10, 7, journal::kOk, 5));
  ASSERT_TRUE(store_.Claim(1).has_value());
  store_.AttemptFailed(1, "timeout");
  ASSERT_TRUE(store_.Claim(1).has_value());
  clock_.Advance(std::chrono::seconds(90));
  const OutboxEntry done = store_.Delivered(1);
  EXPECT_EQ(done.state, "delivered");
  EXPECT_EQ(done.attempts, 2);
  EXPECT_EQ(done.delivered, 1797262302 + 90);
  EXPECT_EQ(done.last_error, "");
  EXPECT_EQ(WaitingIds(), std::vector<int64_t>{});
  EXPECT_FALSE(store_.Claim(1).has_value());
  EXPECT_EQ(store_.Enqueue(RunOf(10, 7, journal::kOk, 5)), 0);
}

TEST_F(StoreTest, AClaimWhoseProcessEndedWaitsAgainAndAnOldClaimToo) {
  store_.AddRule(MailRule(7, kWhenRows));
  store_.Enqueue(RunOf(10, 7, journal::kOk, 5));
  store_.Enqueue(RunOf(11, 7, journal::kOk, 5));
  // Message 1 claimed by a process that has ended since.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(store_.Claim(1).has_value());
  ASSERT_TRUE(store_.Claim(2).has_value());
  {
    RawDb raw(Catalogue());
    raw.Exec("update OUTBOX set CLAIMPID = " + std::to_string(child) + " where ID = 1");
  }
  // Message 2 is this process's own claim: it stays claimed while young.
  EXPECT_EQ(WaitingIds(), std::vector<int64_t>{1});
  const std::vector<OutboxEntry> outbox = store_.Outbox();
  EXPECT_EQ(outbox[0].attempts, 1);
  EXPECT_EQ(outbox[0].last_error, "The program that was sending it ended during the attempt");
  EXPECT_EQ(outbox[1].state, "sending");
  clock_.Advance(std::chrono::seconds(kStaleClaimSeconds + 1));
  EXPECT_EQ(WaitingIds(), (std::vector<int64_t>{1, 2}));
}

TEST_F(StoreTest, RemovingARuleDropsItsWaitingMessagesAndKeepsItsHistory) {
  store_.AddRule(MailRule(7, kWhenRows));
  store_.Enqueue(RunOf(10, 7, journal::kOk, 5));
  store_.Enqueue(RunOf(11, 7, journal::kOk, 5));
  ASSERT_TRUE(store_.Claim(1).has_value());
  store_.Delivered(1);
  EXPECT_TRUE(store_.RemoveRule(1));
  const std::vector<OutboxEntry> outbox = store_.Outbox();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].state, "delivered");
}

TEST_F(StoreTest, RemovingTheRulesOfTasksKeepsTheRulesForAllTasks) {
  const struct {
    const char* what;
    std::optional<int64_t> task;
    int removed;
    std::vector<int64_t> rules_left;  // by task
    size_t waiting_left;
  } cases[] = {
      {"one task", 7, 2, {8, 0}, 3},
      {"a task without rules", 9, 0, {7, 8, 7, 0}, 4},
      {"every task", std::nullopt, 3, {0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Store store(dir.File("sqlchecks.dbf"), protection_, clock_);
    for (const int64_t task : {7, 8, 7, 0}) store.AddRule(MailRule(task, kWhenAlways));
    store.Enqueue(RunOf(10, 7, journal::kOk, 5));  // rules 1, 3 and 4
    store.Enqueue(RunOf(11, 8, journal::kOk, 5));  // rules 2 and 4
    // A delivered message stays as the record of what was sent.
    ASSERT_TRUE(store.Claim(1).has_value());
    store.Delivered(1);
    EXPECT_EQ(store.RemoveTaskRules(c.task), c.removed);
    std::vector<int64_t> tasks;
    for (const Rule& rule : store.Rules()) tasks.push_back(rule.task_id);
    EXPECT_EQ(tasks, c.rules_left);
    EXPECT_EQ(store.Waiting().size(), c.waiting_left);
    EXPECT_EQ(store.Outbox().front().state, kDelivered);
  }
}

TEST_F(StoreTest, RepeatAfterHoldsBackTheSameOutcomeWithinItsHours) {
  Rule rule = MailRule(7, kWhenFailed);
  rule.repeat_hours = 2;
  store_.AddRule(rule);
  auto failed = [](int64_t id, const char* message) {
    journal::RunRecord run = RunOf(id, 7, journal::kFailed, 0);
    run.message = message;
    return run;
  };
  EXPECT_EQ(store_.Enqueue(failed(10, "ORA-00942")), 1);
  clock_.Advance(std::chrono::hours(1));
  EXPECT_EQ(store_.Enqueue(failed(11, "ORA-00942")), 0);  // the same, within 2 hours
  EXPECT_EQ(store_.Enqueue(failed(12, "ORA-01017")), 1);  // another error
  clock_.Advance(std::chrono::minutes(119));
  EXPECT_EQ(store_.Enqueue(failed(13, "ORA-01017")), 0);
  clock_.Advance(std::chrono::minutes(2));
  EXPECT_EQ(store_.Enqueue(failed(14, "ORA-01017")), 1);  // the period has passed
  // Other tasks of a rule for every task are apart.
  Rule every = MailRule(0, kWhenFailed);
  every.repeat_hours = 2;
  store_.AddRule(every);
  journal::RunRecord other = failed(15, "ORA-01017");
  other.task_id = 8;
  EXPECT_EQ(store_.Enqueue(other), 1);
}

TEST_F(StoreTest, AMessageMadeInQuietHoursReplacesTheHeldOneOfItsRuleAndTask) {
  const time_t now = std::chrono::system_clock::to_time_t(clock_.Now());
  tm local{};
  localtime_r(&now, &local);
  Rule rule = MailRule(0, kWhenAlways);
  rule.quiet_from = local.tm_hour;
  rule.quiet_to = (local.tm_hour + 1) % 24;
  store_.AddRule(rule);
  ASSERT_TRUE(InQuietHours(*store_.FindRule(1), clock_.Now()));
  EXPECT_EQ(store_.Enqueue(RunOf(10, 7, journal::kOk, 1)), 1);
  EXPECT_EQ(store_.Enqueue(RunOf(11, 8, journal::kOk, 1)), 1);
  EXPECT_EQ(store_.Enqueue(RunOf(12, 7, journal::kOk, 2)), 1);
  std::vector<std::string> states;
  for (const OutboxEntry& entry : store_.Outbox()) {
    states.push_back(std::to_string(entry.run_id) + " " + entry.state);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"10 superseded", "11 waiting", "12 waiting"}));
  clock_.Advance(std::chrono::hours(1));
  EXPECT_FALSE(InQuietHours(*store_.FindRule(1), clock_.Now()));
  // Out of the quiet hours a message replaces nothing.
  EXPECT_EQ(store_.Enqueue(RunOf(13, 7, journal::kOk, 3)), 1);
  EXPECT_EQ(WaitingIds(), (std::vector<int64_t>{2, 3, 4}));
}

}  // namespace
}  // namespace quarrymint::delivery
