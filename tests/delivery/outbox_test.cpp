// The outbox from a finished run to delivered messages, against real SMTP and HTTP servers.
#include "delivery/outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "sheet/workbook.h"
#include "tests/delivery/servers.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::delivery {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::TempDir;
using testing::ReadJson;
using testing::ReadMail;
using testing::Received;
using testing::ScriptServer;
using testing::SmtpOptions;

// ExpectNoSecrets searches for the password and for two pieces of the hook path. The pieces are
// written out there, so a change to kHookPath has to be made in that list too, or the search finds
// nothing and still passes.
constexpr char kUser[] = "checks";
constexpr char kPassword[] = "Outbox-Smtp-Pw9";
constexpr char kHookPath[] = "/services/T9/B9/OutboxHookSecret";

// Joins a real Deliverer to local script servers. A test adds rules, queues a run with Enqueue and
// calls Send, then compares the log lines, the outbox entries and the files the servers wrote to
// mails_ and posts_. The journal is only the map runs_, filled by RowsRun and FailedRun. The
// manual clock is never advanced, so repeated calls of Send show that a waiting message is taken
// up again without any time passing on it.
class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers are given these folders to write to, so they are made before a test can start
    // one.
    fs::create_directory(mails_);
    fs::create_directory(posts_);
    certificate_ = testing::MakeCertificate(dir_.path(), "server");
    // Long enough for a local server to answer; the tests of unanswered messages set a shorter
    // limit.
    deliverer_.set_timeout(std::chrono::seconds(20));
  }

  // With port 0 a test reads the actual port from the server afterwards. A fixed port lets a
  // server appear where an earlier Send found nobody. reply_delay holds back the answer to a mail,
  // in seconds, and has to exceed the deliverer's timeout to have an effect on the outcome.
  std::unique_ptr<ScriptServer> StartSmtp(int port = 0, int reply_delay = 0) {
    SmtpOptions options{mails_, port,      certificate_.cert, certificate_.key,
                        kUser,  kPassword, reply_delay};
    return std::make_unique<ScriptServer>("smtp_server.py", testing::SmtpArguments(options),
                                          testing::SmtpEnvironment(options));
  }
  // Every post gets the given status, so 503 gives a service that is reached but refuses.
  std::unique_ptr<ScriptServer> StartHttp(int status = 200) {
    return std::make_unique<ScriptServer>(
        "http_server.py",
        std::vector<std::string>{"--folder", posts_, "--status", std::to_string(status)});
  }
  // Replaces the stored mail settings. User and password are those StartSmtp gives the server, and
  // ca_file is the very certificate the server uses, since no public authority vouches for it.
  void UseMailServer(int port) {
    MailServer server;
    server.url = "smtp://127.0.0.1:" + std::to_string(port);
    server.sender = "checks@example.com";
    server.user = kUser;
    server.password = kPassword;
    server.ca_file = certificate_.cert;
    deliverer_.store().SetMailServer(server);
  }
  // Task 0 makes a rule apply to runs of any task. The tests rely on rules being numbered from 1
  // in the order they are added.
  int64_t AddRule(int64_t task, const char* when, const char* channel, const std::string& target,
                  bool attach = true) {
    Rule rule;
    rule.task_id = task;
    rule.when = when;
    rule.channel = channel;
    rule.target = target;
    rule.attach = attach;
    return deliverer_.store().AddRule(rule);
  }

  // A finished run of task 7 that found two rows, with its result file.
  journal::RunRecord RowsRun(int64_t id) {
    // The sheet has a heading and two data rows, and rows is 2 because the heading is not counted.
    sheet::TsWorkbook book;
    sheet::TsWorksheet* sheet = book.NewWorksheet("My Worksheet");
    sheet->PutText(0, 0, "OWNER");
    sheet->PutText(1, 0, "SCOTT");
    sheet->PutText(2, 0, "HR");
    journal::RunRecord run;
    run.id = id;
    run.task_id = 7;
    run.name = "Locks";
    run.started = "2026-12-14T17:31:42+02:00";
    run.started_unix = 1797262302;
    run.ended_unix = 1797262304;
    run.outcome = journal::kOk;
    run.rows = 2;
    run.columns = 1;
    // Each run's result in a folder of its own, under the name a run gives it.
    const std::string folder = dir_.File("run-" + std::to_string(id));
    fs::create_directory(folder);
    run.file = folder + "/2026-Dec-14-173142_Lock_CK_7_rows_2.xls";
    book.SaveToFile(run.file, sheet::fmtExcel97, false);
    // The size can only be read once the workbook is saved. The map then takes a copy, so the
    // record must be complete before it is stored, and a later change to the returned one does not
    // reach the deliverer.
    run.bytes = static_cast<int64_t>(fs::file_size(run.file));
    runs_[id] = run;
    return run;
  }
  // Belongs to task 8, so a rule for task 7 does not match it. It has no rows, columns or file,
  // and its times lie 1 second apart.
  journal::RunRecord FailedRun(int64_t id) {
    journal::RunRecord run;
    run.id = id;
    run.task_id = 8;
    run.name = "Tablespaces";
    run.started = "2026-12-14T17:40:00+02:00";
    run.started_unix = 1797262800;
    run.ended_unix = 1797262801;
    run.outcome = journal::kFailed;
    run.message = "ORA-00942: table or view does not exist";
    runs_[id] = run;
    return run;
  }

  // Sends what waits and returns the log's lines.
  std::vector<std::string> Send(SendTally* tally = nullptr) {
    // The lines are also added to all_lines_, so that ExpectNoSecrets covers every Send of the
    // test and not just the last. The tally is overwritten and not summed: a test that passes the
    // same one twice sees the second call alone.
    std::vector<std::string> lines;
    const SendTally counted =
        deliverer_.SendWaiting([&](const std::string& l) { lines.push_back(l); });
    if (tally != nullptr) *tally = counted;
    all_lines_.insert(all_lines_.end(), lines.begin(), lines.end());
    return lines;
  }

  // Neither the log nor the outbox's errors hold a secret.
  void ExpectNoSecrets() {
    // Call this last in a test, as it sees only the lines logged so far and the error each entry
    // holds at that moment. "/services/" is searched for as well, to catch a path that was cut
    // before its last part.
    std::string everything;
    for (const std::string& line : all_lines_) everything += line + "\n";
    for (const OutboxEntry& entry : deliverer_.store().Outbox())
      everything += entry.last_error + "\n";
    for (const char* secret : {kPassword, "OutboxHookSecret", "/services/"}) {
      EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in:\n" << everything;
    }
  }

  // The order of these members matters. They are built from top to bottom, and the paths need
  // dir_, while the deliverer takes protection_ and clock_ and looks into runs_. Destruction runs
  // the other way, so the deliverer goes before what it uses and the folder goes last.
  TempDir dir_;
  std::string mails_ = dir_.File("mails");
  std::string posts_ = dir_.File("posts");
  testing::Certificate certificate_;
  catalogue::KeyFileProtection protection_{dir_.File("config/quarrymint/password.key")};
  base::ManualClock clock_{quarrymint::testing::TestMoment()};
  std::map<int64_t, journal::RunRecord> runs_;
  Deliverer deliverer_{dir_.File("sqlchecks.dbf"), protection_,
                       [this](int64_t id) -> std::optional<journal::RunRecord> {
                         // Looked up when a message is sent, not when it is queued, so a test can
                         // erase a run in between. An unknown id gives nullopt, which the
                         // deliverer reports as an error of that message.
                         const auto found = runs_.find(id);
                         if (found == runs_.end()) return std::nullopt;
                         return found->second;
                       },
                       [](int64_t task) { return task == 7 ? "ORCL" : "TESTDB"; }, clock_};
  std::vector<std::string> all_lines_;
};

TEST_F(OutboxTest, ARunWithRowsIsMailedWithItsResultOnceByEachMatchingRule) {
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  UseMailServer(smtp->port());
  AddRule(7, kWhenRows, kChannelMail, "dba@example.com");                      // 1
  AddRule(0, kWhenAlways, kChannelMail, "log@example.com", /*attach=*/false);  // 2
  AddRule(0, kWhenFailed, kChannelMail, "oncall@example.com");                 // 3
  AddRule(8, kWhenRows, kChannelMail, "other@example.com");                    // 4
  const journal::RunRecord run = RowsRun(41);
  // Rule 1 matches by task and rows, and rule 2 matches any run. Rule 3 wants a failure and rule 4
  // another task, so two of the four queue a message.
  EXPECT_EQ(deliverer_.Enqueue(run), 2);

  SendTally tally;
  EXPECT_EQ(Send(&tally), (std::vector<std::string>{
                              "Notification 1 (run 41, task 7): mail to dba@example.com delivered",
                              "Notification 2 (run 41, task 7): mail to log@example.com delivered",
                          }));
  EXPECT_EQ(tally.delivered, 2);
  EXPECT_EQ(tally.waiting, 0);
  EXPECT_EQ(tally.failed, 0);

  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 2u);
  const QJsonObject first = ReadMail(received[0]);
  EXPECT_EQ(first.value("to").toString().toStdString(), "dba@example.com");
  EXPECT_EQ(first.value("subject").toString().toStdString(), "[Quarrymint] Locks (task 7): 2 rows");
  // Run, rule and message, then the random part the message was given when it was queued.
  const std::string key = deliverer_.store().Outbox().at(0).message_key;
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(first.value("message_id").toString().toStdString(),
            "<quarrymint.41.1.1." + key + "@" + journal::HostName() + ">");
  // ORCL is what the fixture's second lambda gives for task 7, and 2 seconds is the difference
  // between the run's Unix times.
  EXPECT_EQ(first.value("body").toString().toStdString(),
            "Task: 7\nName: Locks\nTNS entry: ORCL\nOutcome: ok\nStarted: "
            "2026-12-14T17:31:42+02:00\nSeconds taken: 2\nRows: 2\nFile: " +
                run.file + "\nMessage: -\n");
  const QJsonArray attachments = first.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(testing::SheetRows(attachments.at(0).toObject(), 0),
            (std::vector<std::vector<std::string>>{{"OWNER"}, {"SCOTT"}, {"HR"}}));
  const QJsonObject second = ReadMail(received[1]);
  EXPECT_EQ(second.value("to").toString().toStdString(), "log@example.com");
  // Rule 2 was added with attach off, so the same run goes out without its workbook.
  EXPECT_EQ(second.value("attachments").toArray().size(), 0);

  // Delivered messages are not sent again, nor queued again for the same run.
  EXPECT_EQ(Send(), std::vector<std::string>{});
  // The delivered entries stay in the outbox, and queueing the run again adds nothing: the count
  // is 0 although both rules still match.
  EXPECT_EQ(deliverer_.Enqueue(run), 0);
  EXPECT_EQ(Send(), std::vector<std::string>{});
  EXPECT_EQ(Received(mails_, ".eml").size(), 2u);
  for (const OutboxEntry& entry : deliverer_.store().Outbox()) {
    EXPECT_EQ(entry.state, "delivered");
    EXPECT_EQ(entry.attempts, 1);
  }
}

TEST_F(OutboxTest, AFailedRunGoesToAWebhookShownByItsHostOnly) {
  const auto http = StartHttp();
  ASSERT_TRUE(http->started());
  const std::string url = "http://127.0.0.1:" + std::to_string(http->port()) + kHookPath;
  AddRule(0, kWhenFailed, kChannelWebhook, url);
  AddRule(0, kWhenRows, kChannelWebhook, url);
  // Both rules have the same URL, but a failed run matches only the first.
  EXPECT_EQ(deliverer_.Enqueue(FailedRun(50)), 1);
  EXPECT_EQ(Send(), std::vector<std::string>{
                        "Notification 1 (run 50, task 8): webhook to 127.0.0.1 delivered"});
  const std::vector<std::string> posts = Received(posts_, ".json");
  ASSERT_EQ(posts.size(), 1u);
  const QJsonObject post = ReadJson(posts[0]);
  EXPECT_EQ(post.value("path").toString().toStdString(), kHookPath);
  // The server's file is JSON that holds the posted body as a string, so the body needs a second
  // parse.
  const QJsonObject body = QJsonDocument::fromJson(post.value("body").toString().toUtf8()).object();
  EXPECT_EQ(body.value("text").toString().toStdString(),
            "[Quarrymint] Tablespaces (task 8) failed: ORA-00942: table or view does not exist");
  EXPECT_EQ(body.value("outcome").toString().toStdString(), "failed");
  EXPECT_EQ(body.value("task").toInteger(), 8);
  EXPECT_EQ(body.value("seconds").toInteger(), 1);
  EXPECT_TRUE(body.value("rows").isNull());
  ExpectNoSecrets();
}

TEST_F(OutboxTest, AMessageThatCannotGoWaitsAndIsSentOnceWhenTheServerIsBack) {
  // Nothing listens on this port yet. The number is kept so that the mail server can be started on
  // it later, without changing the stored settings.
  const int port = testing::FreePort();
  UseMailServer(port);
  AddRule(7, kWhenRows, kChannelMail, "dba@example.com");
  AddRule(0, kWhenFailed, kChannelWebhook,
          "http://127.0.0.1:" + std::to_string(testing::FreePort()) + kHookPath);
  deliverer_.Enqueue(RowsRun(41));
  deliverer_.Enqueue(FailedRun(42));

  SendTally tally;
  const std::vector<std::string> lines = Send(&tally);
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the line is the reason for the failed connection, whose wording is left open.
  EXPECT_EQ(lines[0].rfind("Notification 1 (run 41, task 7): mail to dba@example.com not delivered "
                           "(server not reached, no attempt spent): Unable to send the mail "
                           "through 127.0.0.1: ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("Notification 2 (run 42, task 8): webhook to 127.0.0.1 not delivered "
                           "(server not reached, no attempt spent): Unable to post to 127.0.0.1: ",
                           0),
            0u)
      << lines[1];
  // Messages whose server was not reached count as waiting, not as failed.
  EXPECT_EQ(tally.waiting, 2);
  const std::vector<OutboxEntry> outbox = deliverer_.store().Outbox();
  EXPECT_EQ(outbox[0].state, "waiting");
  EXPECT_EQ(outbox[0].last_error.rfind("Unable to send the mail through 127.0.0.1: ", 0), 0u);

  // The server comes up on the same port; the mail goes, once.
  const auto smtp = StartSmtp(port);
  ASSERT_TRUE(smtp->started());
  // Both messages are tried again: the mail now gets through, while the webhook's port is still
  // dead and gives the second line.
  const std::vector<std::string> again = Send();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], "Notification 1 (run 41, task 7): mail to dba@example.com delivered");
  EXPECT_EQ(Send().size(), 1u);  // only the webhook, still down, is tried again
  EXPECT_EQ(Received(mails_, ".eml").size(), 1u);
  const OutboxEntry mail = deliverer_.store().Outbox()[0];
  EXPECT_EQ(mail.state, "delivered");
  EXPECT_EQ(mail.attempts, 1);  // the outage cost none
  // Delivery clears the error that the outage had left in the entry.
  EXPECT_EQ(mail.last_error, "");
  ExpectNoSecrets();
}

TEST_F(OutboxTest, OnceAServerIsNotReachedItsOtherMessagesWaitWithoutAnAttempt) {
  const int port = testing::FreePort();
  UseMailServer(port);
  AddRule(0, kWhenRows, kChannelMail, "dba@example.com");
  AddRule(0, kWhenRows, kChannelMail, "oncall@example.com");
  // One run and two rules give two messages for the same mail server, so the second depends on
  // what happened to the first.
  deliverer_.Enqueue(RowsRun(41));
  SendTally tally;
  const std::vector<std::string> lines = Send(&tally);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].rfind("Notification 1 (run 41, task 7): mail to dba@example.com not delivered "
                     "(server not reached, no attempt spent): Unable to send the mail through "
                     "127.0.0.1: ",
                     0),
      0u)
      << lines[0];
  // The second message is not tried at all. Its server is known by host and port, and one failed
  // connection in this call is enough, which saves waiting on a dead server once for each message.
  EXPECT_EQ(lines[1],
            "Notification 2 (run 41, task 7): mail to oncall@example.com waits: 127.0.0.1:" +
                std::to_string(port) + " was not reached a moment ago");
  EXPECT_EQ(tally.waiting, 2);
  std::vector<OutboxEntry> outbox = deliverer_.store().Outbox();
  EXPECT_EQ(outbox[0].attempts, 0);
  EXPECT_EQ(outbox[0].state, "waiting");
  EXPECT_EQ(outbox[1].attempts, 0);
  EXPECT_EQ(outbox[1].state, "waiting");

  // A refusal of one message, not of the server, leaves the others their attempt.
  const auto smtp = StartSmtp(port);
  ASSERT_TRUE(smtp->started());
  MailServer wrong_password;
  wrong_password.url = "smtp://127.0.0.1:" + std::to_string(port);
  wrong_password.sender = "checks@example.com";
  wrong_password.ca_file = certificate_.cert;
  deliverer_.store().SetMailServer(wrong_password);  // no AUTH: the server refuses MAIL FROM
  // Both are tried although the server was down in the previous call, so that finding does not
  // outlast one Send. This time the server answers and refuses, which costs each message an
  // attempt, and the first refusal does not hold back the second.
  Send();
  outbox = deliverer_.store().Outbox();
  EXPECT_EQ(outbox[0].attempts, 1);
  EXPECT_EQ(outbox[1].attempts, 1);
  EXPECT_EQ(Received(mails_, ".eml").size(), 0u);
  ExpectNoSecrets();
}

TEST_F(OutboxTest, AnOutageOfAnyLengthCostsNoAttemptAndADeadPortHoldsNoOtherPortBack) {
  const int port = testing::FreePort();
  UseMailServer(port);
  AddRule(0, kWhenAlways, kChannelMail, "dba@example.com");
  const auto http = StartHttp();
  ASSERT_TRUE(http->started());
  // A dead service and a live one on the same host, at two ports.
  AddRule(0, kWhenFailed, kChannelWebhook,
          "http://127.0.0.1:" + std::to_string(testing::FreePort()) + kHookPath);
  AddRule(0, kWhenFailed, kChannelWebhook,
          "http://127.0.0.1:" + std::to_string(http->port()) + kHookPath);
  // The failed run matches all three rules: message 1 is the mail to a dead port, message 2 goes
  // to the dead service and message 3 to the live one.
  deliverer_.Enqueue(FailedRun(42));

  SendTally tally;
  const std::vector<std::string> lines = Send(&tally);
  ASSERT_EQ(lines.size(), 3u);
  // Message 3 goes out right after message 2 failed on the same host, so an unreached server must
  // be remembered with its port and not by host alone.
  EXPECT_EQ(lines[2], "Notification 3 (run 42, task 8): webhook to 127.0.0.1 delivered");
  EXPECT_EQ(tally.delivered, 1);
  EXPECT_EQ(Received(posts_, ".json").size(), 1u);
  // With the call above this makes 20 rounds, four times the 5 attempts a message has. If an
  // outage cost attempts, both messages would have been marked failed long before.
  for (int round = 2; round <= 20; ++round) Send();
  std::vector<OutboxEntry> outbox = deliverer_.store().Outbox();
  // Indexes 0 and 1 are messages 1 and 2. Each keeps an error even though no attempt was counted,
  // so the outbox still tells why it waits.
  for (int i : {0, 1}) {
    EXPECT_EQ(outbox[i].state, "waiting") << i;
    EXPECT_EQ(outbox[i].attempts, 0) << i;
    EXPECT_NE(outbox[i].last_error, "") << i;
  }

  const auto smtp = StartSmtp(port);
  ASSERT_TRUE(smtp->started());
  Send();
  outbox = deliverer_.store().Outbox();
  EXPECT_EQ(outbox[0].state, "delivered");
  // The successful try is the first that counts after 20 rounds without a server.
  EXPECT_EQ(outbox[0].attempts, 1);
  EXPECT_EQ(Received(mails_, ".eml").size(), 1u);
  ExpectNoSecrets();
}

TEST_F(OutboxTest, AMailWhoseEndOfDataIsNotAnsweredIsSentOnceMoreWithTheSameMessageId) {
  // The server keeps each mail, then answers after our time limit.
  const auto smtp = StartSmtp(0, 30);
  ASSERT_TRUE(smtp->started());
  UseMailServer(smtp->port());
  // Must stay well below the server's delay of 30 seconds, yet leave time for the connection, the
  // login and the mail itself. Otherwise the failure would come before the end of the data and be
  // of another kind.
  deliverer_.set_timeout(std::chrono::seconds(5));
  AddRule(0, kWhenAlways, kChannelMail, "dba@example.com");
  deliverer_.Enqueue(FailedRun(42));

  const std::vector<std::string> first = Send();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].rfind("Notification 1 (run 42, task 8): mail to dba@example.com may have been "
                           "delivered (no answer after it was sent), one more attempt at most: ",
                           0),
            0u)
      << first[0];
  OutboxEntry entry = deliverer_.store().Outbox()[0];
  EXPECT_EQ(entry.state, "waiting");
  // The mail may have arrived, so repeating it five times could give five copies. The count jumps
  // from 0 to 4 of 5 instead, which leaves a single try.
  EXPECT_EQ(entry.attempts, kMaxAttempts - 1);

  // The last try ends without an answer too and brings the count to 5, so the message is now
  // failed and the next Send passes it over.
  const std::vector<std::string> second = Send();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].rfind("Notification 1 (run 42, task 8): mail to dba@example.com failed after "
                            "5 attempts: ",
                            0),
            0u)
      << second[0];
  EXPECT_EQ(Send(), std::vector<std::string>{});
  EXPECT_EQ(deliverer_.store().Outbox()[0].state, "failed");

  const std::vector<std::string> mails = Received(mails_, ".eml");
  ASSERT_EQ(mails.size(), 2u);
  const QString id = ReadMail(mails[0])["message_id"].toString();
  EXPECT_FALSE(id.isEmpty());
  // The id is fixed when the message is queued and not made anew for each try, so a mail system
  // can recognise the second copy as the same mail.
  EXPECT_EQ(ReadMail(mails[1])["message_id"].toString(), id);
  ExpectNoSecrets();
}

TEST_F(OutboxTest, AWebhookPostThatIsNotAnsweredIsSentOnceMoreAtMost) {
  // The service takes part of each post and never answers.
  const ScriptServer http("http_server.py", {"--folder", posts_, "--stall-after", "20"});
  ASSERT_TRUE(http.started());
  deliverer_.set_timeout(std::chrono::seconds(2));
  AddRule(0, kWhenFailed, kChannelWebhook,
          "http://127.0.0.1:" + std::to_string(http.port()) + kHookPath);
  deliverer_.Enqueue(FailedRun(42));

  SendTally tally;
  const std::vector<std::string> first = Send(&tally);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].rfind("Notification 1 (run 42, task 8): webhook to 127.0.0.1 may have been "
                           "delivered (no answer after it was sent), one more attempt at most: "
                           "Unable to post to 127.0.0.1: ",
                           0),
            0u)
      << first[0];
  // An unclear outcome still counts as waiting after the first try, because one attempt is left.
  EXPECT_EQ(tally.waiting, 1);
  EXPECT_EQ(tally.failed, 0);
  OutboxEntry entry = deliverer_.store().Outbox()[0];
  EXPECT_EQ(entry.state, "waiting");
  EXPECT_EQ(entry.attempts, kMaxAttempts - 1);

  const std::vector<std::string> second = Send(&tally);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].rfind("Notification 1 (run 42, task 8): webhook to 127.0.0.1 failed after 5 "
                            "attempts: ",
                            0),
            0u)
      << second[0];
  // The tally holds the second call only, in which the message used up its last attempt.
  EXPECT_EQ(tally.failed, 1);
  EXPECT_EQ(Send(), std::vector<std::string>{});
  EXPECT_EQ(deliverer_.store().Outbox()[0].state, "failed");
  // Two posts reached the service, no more.
  EXPECT_EQ(Received(posts_, ".json").size(), 2u);
  ExpectNoSecrets();
}

TEST_F(OutboxTest, AfterFiveAttemptsAMessageIsMarkedFailedAndLeftAlone) {
  // An HTTP error is a clear answer that the post was not taken. It therefore costs one attempt at
  // a time, unlike silence, which uses up all but one at once.
  const auto http = StartHttp(503);
  ASSERT_TRUE(http->started());
  AddRule(0, kWhenFailed, kChannelWebhook,
          "http://127.0.0.1:" + std::to_string(http->port()) + kHookPath);
  deliverer_.Enqueue(FailedRun(42));
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_EQ(Send(), std::vector<std::string>{
                          "Notification 1 (run 42, task 8): webhook to 127.0.0.1 not delivered "
                          "(attempt " +
                          std::to_string(attempt) +
                          " of 5): 127.0.0.1 answered the post with HTTP status 503"});
  }
  SendTally tally;
  // The fifth refusal is outside the loop because its line differs: it says failed and no longer
  // counts "of 5".
  EXPECT_EQ(Send(&tally), std::vector<std::string>{
                              "Notification 1 (run 42, task 8): webhook to 127.0.0.1 failed after "
                              "5 attempts: 127.0.0.1 answered the post with HTTP status 503"});
  EXPECT_EQ(tally.failed, 1);
  EXPECT_EQ(Send(), std::vector<std::string>{});
  // One post for each attempt; the sixth Send reached no server.
  EXPECT_EQ(Received(posts_, ".json").size(), 5u);
  EXPECT_EQ(deliverer_.store().Outbox()[0].state, "failed");
  ExpectNoSecrets();
}

TEST_F(OutboxTest, AMessageWithoutItsRunOrMailServerKeepsTheReasonAsItsError) {
  AddRule(0, kWhenAlways, kChannelMail, "dba@example.com");
  journal::RunRecord run = FailedRun(60);
  // Queueing needs no mail server, so the missing settings show only when the message is sent.
  // Unlike a server that is not reached, this costs an attempt.
  deliverer_.Enqueue(run);
  EXPECT_EQ(Send(), std::vector<std::string>{
                        "Notification 1 (run 60, task 8): mail to dba@example.com not delivered "
                        "(attempt 1 of 5): No mail server is set: set one with \"quarrymint mail "
                        "set\""});
  // With the record gone, the line can no longer name the task. The mail server is still not set,
  // yet the error is about the run, so the run is looked up first.
  runs_.erase(60);
  EXPECT_EQ(Send(), std::vector<std::string>{
                        "Notification 1 (run 60): mail to dba@example.com not delivered (attempt "
                        "2 of 5): The journal holds no run 60"});
}

}  // namespace
}  // namespace quarrymint::delivery
