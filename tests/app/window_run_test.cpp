// The main window while a command runs: "Busy" is painted before the run, clicks made during it
// start nothing, notifications never hold it up, DeleteAll takes the rules of its tasks along, and
// a catalogue that another program holds is named with the holder.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEvent>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/delivery_worker.h"
#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "catalogue/engine_clock.h"
#include "catalogue/key_file_protection.h"
#include "delivery/store.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/window_test_support.h"
#include "tests/delivery/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

using testing::BoxWatcher;

// A mail server that takes connections and never says a word: the kernel completes each
// connection into the listening socket's queue, and nobody ever accepts it.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Another program that holds the catalogue's write lock: Debian's Python with its sqlite3 module,
// until its standard input closes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl("/usr/bin/python3", "python3", "-c",
              "import sqlite3, sys\n"
              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
              "c.execute('begin exclusive')\n"
              "print('locked', flush=True)\n"
              "sys.stdin.read()\n",
              path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    std::string said;
    char c = 0;
    while (said.size() < 16) {
      const ssize_t got = ::read(from_child[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || c == '\n') break;
      said += c;
    }
    locked_ = said == "locked";
    ::close(from_child[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool locked_ = false;
};

// Records the caption of a button each time it is painted.
class PaintedCaptions : public QObject {
 public:
  explicit PaintedCaptions(QPushButton* button) : button_(button) {
    button->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == button_ && event->type() == QEvent::Paint) {
      captions.push_back(button_->text().toStdString());
    }
    return false;
  }
  std::vector<std::string> captions;

 private:
  QPushButton* button_;
};

// A click that waits in the event queue, as one made while the window's thread is busy does.
void PostClick(QPushButton* button) {
  const QPointF at = QPointF(button->rect().center());
  const QPointF global = QPointF(button->mapToGlobal(button->rect().center()));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier));
}

class WindowRunTest : public AppTest {
 protected:
  WindowRunTest() {
    stock_ =
        "create table stock(id integer, label varchar(30)); insert into stock values (1, 'Bolt');";
    engine_clock_ = &clock_;
  }
  void SetUp() override {
    AppTest::SetUp();
    OpenForm([this] {
      if (during_wait_) during_wait_();
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }

  std::string Memo() const { return form_->Memo1->toPlainText().toStdString(); }

  void AddTask(const std::string& name) {
    form_->catalogue().loadSQL(
        {"select id, label from stock", name, "1", "0", "23", "scott", "tiger", "ORCL"});
  }
  // Shows task `id` as the navigation buttons leave it and clicks "Run SQL".
  void RunTask(int id) {
    form_->Edit4->setText(QString::number(id));
    form_->Edit6->setText(QStringLiteral("*****"));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }
  // Processes events until the memo holds a line that contains `text`, for at most `seconds`.
  bool WaitForMemoLine(const std::string& text, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Memo().find(text) != std::string::npos) return true;
      QTest::qWait(20);
    }
    return false;
  }
  // A mail server with a rule that mails every run of any task.
  void MailEveryRun(int port) {
    catalogue::KeyFileProtection unused(scratch_.File("config/quarrymint/password.key"));
    delivery::Store store("sqlchecks.dbf", unused);
    delivery::MailServer server;
    server.url = "smtp://127.0.0.1:" + std::to_string(port);
    server.sender = "checks@example.com";
    server.tls = delivery::kTlsNone;
    store.SetMailServer(server);
    if (!store.Rules().empty()) return;
    delivery::Rule rule;
    rule.when = delivery::kWhenAlways;
    rule.channel = delivery::kChannelMail;
    rule.target = "dba@example.com";
    store.AddRule(rule);
  }

  std::function<void()> during_wait_;
};

TEST_F(WindowRunTest, BusyIsPaintedBeforeTheRunAndClicksDuringItStartNothing) {
  AddTask("Stock");
  PaintedCaptions painted(form_->Button1);
  std::vector<std::string> painted_by_first_pause;
  bool paused = false;
  during_wait_ = [&] {
    if (paused) return;
    paused = true;
    painted_by_first_pause = painted.captions;
    // Three clicks on "Run SQL" and one on "Batch Run" and ">" while the run holds the thread.
    for (QPushButton* button :
         {form_->Button1, form_->Button1, form_->Button1, form_->Button5, form_->Button4}) {
      PostClick(button);
    }
  };
  BoxWatcher watcher;
  RunTask(1);
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{});
  ASSERT_FALSE(painted_by_first_pause.empty());
  EXPECT_EQ(painted_by_first_pause.back(), "Busy");
  QTest::qWait(50);  // anything that still waited in the queue

  EXPECT_EQ(results_.Entries().size(), 1u);
  const std::vector<std::string> lines = Lines(Memo());
  ASSERT_GE(lines.size(), 5u) << Memo();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            std::vector<std::string>(5, "Run SQL is under way: command not started."))
      << Memo();
  EXPECT_EQ(lines[lines.size() - 6], "SQL Completed");
  EXPECT_EQ(form_->Button1->text(), "Run SQL");
  EXPECT_EQ(form_->Button5->text(), "Batch &Run");
  EXPECT_EQ(form_->Edit4->text(), "1");  // ">" did not move on either
  // Once the run has ended, a click runs again.
  clock_.Advance(std::chrono::seconds(1));
  RunTask(1);
  EXPECT_EQ(results_.Entries().size(), 2u);
}

TEST_F(WindowRunTest, ClicksDuringABatchStartNothingOnceItHasEnded) {
  AddTask("Stock");
  bool posted = false;
  during_wait_ = [&] {
    if (posted || Lines(Memo()).back() != ">>> Stop") return;
    posted = true;
    // Made during the batch's last pause, after which it handles no events of its own.
    PostClick(form_->Button1);
    PostClick(form_->Button5);
  };
  BoxWatcher watcher;
  QTest::mouseClick(form_->Button5, Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_EQ(watcher.messages(), std::vector<std::string>{});
  EXPECT_EQ(results_.Entries().size(), 1u);
  const std::vector<std::string> lines = Lines(Memo());
  ASSERT_GE(lines.size(), 3u) << Memo();
  EXPECT_TRUE(posted);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{">>> Stop", "Batch Run is under way: command not started.",
                                      "Batch Run is under way: command not started."}))
      << Memo();
  EXPECT_EQ(form_->Button5->text(), "Batch Run");
}

// A mail server that never answers: "Run SQL" and "Batch Run" return as they do without any rule,
// the attempt is made on the worker's thread, the server is tried once per round, and the messages
// go out later, by the next run once the server answers.
TEST_F(WindowRunTest, ASilentMailServerHoldsUpNeitherRunSqlNorBatchRun) {
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  AddTask("Stock");
  AddTask("Other");
  Form1Testing::Delivery(*form_).set_timeout(std::chrono::seconds(3));

  // What the memo shows without a rule.
  RunTask(1);
  const std::string without_rule = Memo();
  ASSERT_NE(without_rule.find("SQL Completed"), std::string::npos) << without_rule;
  ASSERT_TRUE(Form1Testing::Delivery(*form_).WaitUntilIdle(std::chrono::seconds(60)));
  clock_.Advance(std::chrono::seconds(1));

  MailEveryRun(silent.port());
  RunTask(1);
  // The click has returned with the run's own lines only, while the message is still on its way.
  EXPECT_EQ(Lines(Memo()).size(), Lines(without_rule).size()) << Memo();
  EXPECT_EQ(Memo().find("Notification"), std::string::npos) << Memo();
  EXPECT_TRUE(Form1Testing::Delivery(*form_).Busy());
  ASSERT_TRUE(
      WaitForMemoLine("Notification 1 (run 2, task 1): mail to dba@example.com not "
                      "delivered (server not reached, no attempt spent)"))
      << Memo();

  // A batch: task 1 ran a moment ago, so only task 2 runs; the round after the batch tries the
  // server once, and the other message waits without an attempt.
  clock_.Advance(std::chrono::seconds(1));
  QTest::mouseClick(form_->Button5, Qt::LeftButton);
  EXPECT_EQ(Memo().find("Notification"), std::string::npos) << Memo();
  ASSERT_TRUE(Form1Testing::Delivery(*form_).WaitUntilIdle(std::chrono::seconds(120)));
  QTest::qWait(50);
  std::vector<std::string> notifications;
  for (const std::string& line : Lines(Memo())) {
    if (line.rfind("Notification", 0) == 0) notifications.push_back(line);
  }
  ASSERT_FALSE(notifications.empty()) << Memo();
  EXPECT_NE(notifications[0].find("not delivered (server not reached, no attempt spent)"),
            std::string::npos)
      << notifications[0];
  for (size_t i = 1; i < notifications.size(); ++i) {
    EXPECT_NE(notifications[i].find("waits: 127.0.0.1:" + std::to_string(silent.port()) +
                                    " was not reached a moment ago"),
              std::string::npos)
        << notifications[i];
  }

  // The server answers now: the next run sends everything that waits.
  const std::string mails = scratch_.File("mails");
  fs::create_directory(mails);
  delivery::testing::SmtpOptions options;
  options.folder = mails;
  delivery::testing::ScriptServer smtp("smtp_server.py", delivery::testing::SmtpArguments(options));
  ASSERT_TRUE(smtp.started());
  MailEveryRun(smtp.port());
  clock_.Advance(std::chrono::seconds(1));
  RunTask(2);
  ASSERT_TRUE(Form1Testing::Delivery(*form_).WaitUntilIdle(std::chrono::seconds(60)));
  QTest::qWait(50);
  catalogue::KeyFileProtection unused(scratch_.File("config/quarrymint/password.key"));
  delivery::Store store("sqlchecks.dbf", unused);
  const std::vector<delivery::OutboxEntry> outbox = store.Outbox();
  ASSERT_GE(outbox.size(), 3u);
  for (const delivery::OutboxEntry& entry : outbox) {
    EXPECT_EQ(entry.state, delivery::kDelivered) << entry.id << " " << entry.last_error;
  }
  EXPECT_EQ(delivery::testing::Received(mails, ".eml").size(), outbox.size());
}

TEST_F(WindowRunTest, DeleteAllRemovesTheRulesOfItsTasksAndKeepsOldRunsApart) {
  AddTask("Stock");
  AddTask("Other");
  catalogue::KeyFileProtection unused(scratch_.File("config/quarrymint/password.key"));
  delivery::Store store("sqlchecks.dbf", unused);
  for (const int64_t task : {1, 2, 0}) {
    delivery::Rule rule;
    rule.task_id = task;
    rule.when = delivery::kWhenFailed;
    rule.channel = delivery::kChannelMail;
    rule.target = "dba@example.com";
    store.AddRule(rule);
  }
  RunTask(1);
  ASSERT_EQ(results_.Entries().size(), 1u);

  {
    BoxWatcher no(QMessageBox::No);
    QTest::mouseClick(form_->DeleteAllBtn, Qt::LeftButton);
    EXPECT_EQ(no.messages(),
              std::vector<std::string>{"Delete all 2 tasks and their 2 notification rules?"});
  }
  EXPECT_EQ(store.Rules().size(), 3u);
  {
    BoxWatcher yes(QMessageBox::Yes);
    QTest::mouseClick(form_->DeleteAllBtn, Qt::LeftButton);
    EXPECT_EQ(yes.messages(),
              std::vector<std::string>{"Delete all 2 tasks and their 2 notification rules?"});
  }
  const std::vector<delivery::Rule> left = store.Rules();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].task_id, 0);  // the rule for all tasks stays

  // A new task 1: the journal keeps the old run, but not as the new task's.
  AddTask("New");
  journal::Journal journal("sqlchecks.dbf");
  journal::Journal::HistoryFilter of_task_1;
  of_task_1.task_id = 1;
  EXPECT_EQ(journal.History({}).size(), 1u);
  EXPECT_EQ(journal.History(of_task_1).size(), 0u);
  EXPECT_EQ(journal.LatestRuns().size(), 0u);
  clock_.Advance(std::chrono::seconds(1));
  RunTask(1);
  const std::vector<journal::RunRecord> runs = journal.History(of_task_1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].name, "New");
  ASSERT_EQ(journal.LatestRuns().size(), 1u);
  EXPECT_EQ(journal.LatestRuns()[0].name, "New");

  // Without rules bound to tasks the question is the plain one.
  BoxWatcher no(QMessageBox::No);
  QTest::mouseClick(form_->DeleteAllBtn, Qt::LeftButton);
  EXPECT_EQ(no.messages(), std::vector<std::string>{"Delete all 1 tasks?"});
}

TEST_F(WindowRunTest, ACatalogueHeldByAnotherProgramIsNamedWithItsHolder) {
  form_.reset();
  form_ = std::make_unique<TForm1>("sqlchecks.dbf", /*busy_timeout_ms=*/50);
  Form1Testing::SetWait(*form_, [] {});
  form_->show();
  AddTask("Stock");
  LockHolder holder("sqlchecks.dbf");
  ASSERT_TRUE(holder.locked());
  BoxWatcher watcher;
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  ASSERT_EQ(watcher.messages().size(), 1u);
  EXPECT_EQ(watcher.messages()[0],
            "database is locked\nThe catalogue \"" + fs::absolute("sqlchecks.dbf").string() +
                "\" is held by process " + std::to_string(holder.pid()) + " (python3).");
}

}  // namespace
}  // namespace quarrymint::app
