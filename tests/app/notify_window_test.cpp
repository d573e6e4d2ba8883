// The window's "Run SQL" with a notification rule: the mail goes to a real SMTP server that the
// test starts, and the memo logs the attempt.
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "catalogue/key_file_protection.h"
#include "delivery/store.h"
#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/window_test_support.h"
#include "tests/delivery/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

// Drives one check from button click to received mail. The fixture creates the folder for received
// mails and opens the form; the test then stores a task, a mail server and a rule in the catalogue
// before it clicks. The click only starts the delivery, so the test polls the memo for the final
// line and only then reads the mail folder, which is what makes the count of mails reliable.
class NotifyWindowTest : public AppTest {
 protected:
  NotifyWindowTest() {
    // Assigned in the constructor because gtest constructs the fixture before it calls SetUp, so
    // the SQL is already in place when AppTest::SetUp runs.
    stock_ =
        "create table stock(id integer, label varchar(30)); insert into stock values (1, 'Bolt');";
  }
  void SetUp() override {
    AppTest::SetUp();
    fs::create_directory(mails_);
    OpenForm();
  }

  std::string Memo() const { return form_->Memo1->toPlainText().toStdString(); }

  std::string mails_ = scratch_.File("mails");
};

TEST_F(NotifyWindowTest, RunSqlMailsTheResultAndTheMemoLogsIt) {
  delivery::testing::SmtpOptions options;
  options.folder = mails_;
  delivery::testing::ScriptServer smtp("smtp_server.py", delivery::testing::SmtpArguments(options));
  ASSERT_TRUE(smtp.started());
  // The first task of the catalogue, so its number is 1, which the box text, the memo line and the
  // mail subject below rely on.
  form_->catalogue().loadSQL(
      {"select id, label from stock", "Stock", "1", "0", "23", "scott", "tiger", "ORCL"});
  {
    // A relay on this machine without a password: nothing here is sealed.
    catalogue::KeyFileProtection unused(scratch_.File("config/quarrymint/password.key"));
    // The inner block destroys this store before the click, so the window works from what the
    // catalogue file holds.
    delivery::Store store("sqlchecks.dbf", unused);
    delivery::MailServer server;
    server.url = "smtp://127.0.0.1:" + std::to_string(smtp.port());
    server.sender = "checks@example.com";
    server.tls = delivery::kTlsNone;
    store.SetMailServer(server);
    // No task is set on the rule, and it still applies to task 1. The query finds one row, which
    // satisfies kWhenRows.
    delivery::Rule rule;
    rule.when = delivery::kWhenRows;
    rule.channel = delivery::kChannelMail;
    rule.target = "dba@example.com";
    store.AddRule(rule);
  }

  form_->Edit4->setText(QStringLiteral("1"));
  form_->Edit6->setText(QStringLiteral("scott"));
  // Has to exist before the click, so that a message box raised during the run is recorded.
  testing::BoxWatcher watcher;
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{});

  // The mail goes out on the delivery worker's thread; its line follows when it is done.
  const std::string delivered = "Notification 1 (run 1, task 1): mail to dba@example.com delivered";
  // At most 3000 waits of 20 ms, about a minute. qWait keeps the event loop running, which a plain
  // sleep would not, so the window can still add lines to the memo.
  for (int i = 0; i < 3000 && Lines(Memo()).back() != delivered; ++i) QTest::qWait(20);
  EXPECT_EQ(Lines(Memo()).back(), delivered) << Memo();
  const std::vector<std::string> received = delivery::testing::Received(mails_, ".eml");
  // Fatal on purpose: received[0] below needs an element.
  ASSERT_EQ(received.size(), 1u);
  const QJsonObject mail = delivery::testing::ReadMail(received[0]);
  EXPECT_EQ(mail.value("subject").toString().toStdString(), "[Quarrymint] Stock (task 1): 1 rows");
  ASSERT_EQ(mail.value("attachments").toArray().size(), 1);
  EXPECT_EQ(delivery::testing::SheetRows(mail.value("attachments").toArray().at(0).toObject(), 0),
            (std::vector<std::vector<std::string>>{{"ID", "LABEL"}, {"1", "Bolt"}}));
}

}  // namespace
}  // namespace quarrymint::app
