// Notifications through the program itself: the verbs notify, mail and deliver, and the mails and
// posts that runs and batches of the Oracle client double send, received by real servers that the
// tests start on 127.0.0.1.
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/command_test_support.h"
#include "tests/delivery/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

// Runs the built program as a child process through the shell and checks what it prints, stores
// and sends. The fixture owns temporary folders, the double's tables and an environment that the
// child inherits; script servers write what they receive into the mail and post folders, and the
// tests read those back together with the catalogue. A typical test adds tasks, starts a server,
// stores its port with SetMailServer, adds rules, and then runs tasks. That order matters, because
// the port and the certificate are known only once the server part is done, and rules must be
// there before the runs they match.
constexpr char kStockSql[] = "select id, label from stock order by id";
constexpr char kSmtpUser[] = "checks";
constexpr char kSmtpPassword[] = "Qm-Smtp-Secret-71";
constexpr char kHookPath[] = "/services/T042/B042/HookSecret99";
// Ending shared by the expected usage errors. It holds the final newline, so an expected message
// built with it is the whole of standard error and can be compared for equality.
constexpr char kUsage[] = " (see \"quarrymint --help\")\n";

// Each test gets a new fixture, so task, rule, run and notification IDs start at 1, and the tests
// write those numbers out. Printed text and accepted secrets gather in outputs_, which
// ExpectNoSecrets searches at the end; a command started without Quarrymint() has to add its
// output there itself.
class NotifyCommandTest : public ::testing::Test {
 protected:
  // The member initialisers have run by the time this body starts, so mails_ and posts_ already
  // hold their paths, and only the folders are left to make. stock begins with two records and
  // empty_stock with none, which gives the rows and empty rules one task each to match.
  NotifyCommandTest() {
    db_.Exec(
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');"
        "create table empty_stock(id integer);");
    fs::create_directory(mails_);
    fs::create_directory(posts_);
  }

  // The program is started inside work_ without being told a catalogue path, and its messages call
  // the file just "sqlchecks.dbf". The tests run in another folder, so they need this full path to
  // open the same file.
  std::string Catalogue() const { return work_.File("sqlchecks.dbf"); }

  // Runs the program in the work folder; its environment is this process's with the scopes below.
  Outcome Quarrymint(const std::vector<std::string>& arguments) const {
    std::string command = "cd " + ShellQuote(work_.path()) + " && " + ShellQuote(QM_APP_BINARY);
    // Each argument is quoted by itself, so SQL with spaces, commas or quotes reaches the program
    // as one argument instead of being split or expanded by the shell.
    for (const std::string& a : arguments) command += " " + ShellQuote(a);
    // Standard error goes to a file so that the two streams can be compared apart. The name is the
    // same for each call and the shell empties the file at the start, so it has to be read before
    // the next command runs.
    const std::string err_file = scratch_.File("err.txt");
    command += " 2>" + ShellQuote(err_file) + " </dev/null";
    // Here the program's standard output is read directly, and a deliver left behind by a run
    // shares it, so this call lasts until that deliver has ended too. Tests rely on this: they
    // look for the notification line and the received mail straight after a run, with no waiting
    // of their own.
    const quarrymint::testing::CommandResult result = quarrymint::testing::RunCommand(command);
    Outcome outcome{result.status, result.output, ReadWholeFile(err_file)};
    outputs_ += outcome.out + outcome.err;
    return outcome;
  }
  // Demands success, exactly this output and an empty standard error. The checks are not fatal, so
  // the test goes on after a mismatch. It suits commands with fixed output; runs print file names
  // that vary, so tests call Quarrymint for those and search the text.
  void Expect(const std::vector<std::string>& arguments, const std::string& out) const {
    const Outcome outcome = Quarrymint(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, "");
  }

  // Task IDs follow the order of the calls: the first task added is 1, the next 2. The password is
  // passed as the name of a variable that the fixture sets, so it is not part of the command line.
  // A failed ASSERT here leaves only this helper, and the calling test continues.
  void AddTask(const std::string& name, const std::string& sql) const {
    const Outcome added = Quarrymint({"add", "--name", name, "--sql", sql, "--tns", "orcl",
                                      "--user", "scott", "--password-env", "QM_TEST_PASSWORD"});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  // Makes the certificate at the first call and keeps it, because SetMailServer names the same
  // file as the CA. The caller holds the returned server for as long as mail should be accepted.
  // With port 0 the caller asks the server for its port afterwards; a fixed port lets a server
  // appear at an address that was stored earlier.
  std::unique_ptr<ScriptServer> StartSmtp(bool secure = true, int port = 0, int reply_delay = 0) {
    if (certificate_.cert.empty()) {
      certificate_ = delivery::testing::MakeCertificate(scratch_.path(), "server");
    }
    SmtpOptions options;
    options.folder = mails_;
    options.port = port;
    options.reply_delay = reply_delay;
    // Without this block the server gets neither a certificate nor a log-on, which is the plain
    // relay that a mail setting with TLS required has to turn down.
    if (secure) {
      options.cert = certificate_.cert;
      options.key = certificate_.key;
      options.user = kSmtpUser;
      options.password = kSmtpPassword;
    }
    return std::make_unique<ScriptServer>("smtp_server.py",
                                          delivery::testing::SmtpArguments(options),
                                          delivery::testing::SmtpEnvironment(options));
  }
  // Needs certificate_ to be filled, by StartSmtp or directly, since its path goes into the
  // command and into the expected line. The server's own certificate serves as the CA file. The
  // expected line names the user but has no trace of the password.
  void SetMailServer(int port) {
    Expect({"mail", "set", "--server", "smtp://127.0.0.1:" + std::to_string(port), "--from",
            "checks@example.com", "--user", kSmtpUser, "--password-env", "QM_MAIL_PASSWORD",
            "--ca-file", certificate_.cert},
           "Mail server set: smtp://127.0.0.1:" + std::to_string(port) +
               ", from checks@example.com, user checks, TLS required, CA file " +
               certificate_.cert + "\n");
  }

  // Every output of the program so far, every outbox error and the catalogue file hold no secret.
  void ExpectNoSecrets() const {
    // Starts from a copy of the collected outputs, then adds stored errors, journal rows and the
    // raw bytes of the catalogue, and searches the whole once per secret. The OUTBOX query expects
    // that table to exist, so call this only after a command that has made it.
    std::string everything = outputs_;
    {
      RawDb raw(Catalogue());
      for (const std::string& row : raw.Rows("select coalesce(LASTERROR, '') from OUTBOX")) {
        everything += row + "\n";
      }
      // Some tests only manage rules or the mail server and never run a task, so the journal may
      // not be there, and a select on a missing table is an error in SQLite. Asking sqlite_master
      // first avoids that.
      if (raw.Text("select name from sqlite_master where name = 'RUNLOG'")) {
        for (const std::string& row : raw.Rows("select * from RUNLOG")) everything += row + "\n";
      }
    }
    // Reading the file as bytes covers tables that are not queried above, such as those for tasks,
    // rules and the mail server. It can also find text that SQLite leaves in the file after a row
    // is deleted, for instance the target of a removed rule.
    everything += ReadWholeFile(Catalogue());
    // The hook path is searched for whole and by its last part, so a message that shows only the
    // end of the URL is caught as well. The failure text names the secret that was found.
    for (const char* secret : {kSmtpPassword, kHookPath, "HookSecret99", "tiger"}) {
      EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    }
  }

  // The order of the members matters: they are initialised from top to bottom, so scratch_ must
  // come before mails_ and posts_, and config_ before config_home_, which use their paths.
  // Destruction goes the other way, so the scopes below end before the folders they refer to.
  TempDir work_;
  TempDir results_;
  TempDir scratch_;
  TempDir config_;
  std::string mails_ = scratch_.File("mails");
  std::string posts_ = scratch_.File("posts");
  DoubleDatabase db_;
  Certificate certificate_;
  // Points the program at an empty configuration folder of this test, so the settings of the
  // person who runs the tests are neither read nor changed.
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path()};
  // Puts the local hour at 12 whatever the time of the test. Task windows and quiet hours depend
  // on the local hour, so without this a test could pass in the morning and fail at night.
  ScopedEnv zone_{"TZ", NoonZone()};
  // A leak report from an AddressSanitizer build would add text to standard error and change the
  // exit status, and the tests compare both.
  ScopedEnv leaks_{"ASAN_OPTIONS", "detect_leaks=0"};
  ScopedEnv task_password_{"QM_TEST_PASSWORD", "tiger"};
  ScopedEnv mail_password_{"QM_MAIL_PASSWORD", kSmtpPassword};
  ScopedEnv display_{"QT_QPA_PLATFORM", std::nullopt};
  // Mutable because Quarrymint() is const, as are the helpers built on it, yet each call has to
  // append what it printed.
  mutable std::string outputs_;
};

TEST_F(NotifyCommandTest, RulesAreAddedListedAndRemoved) {
  AddTask("Stock", kStockSql);
  ScopedEnv hook("QM_HOOK_URL", "https://chat.example.com" + std::string(kHookPath));
  // The list is given with a space after the comma and reported without it, so this also checks
  // that addresses are trimmed before they are stored.
  Expect({"notify", "add", "--task", "1", "--when", "rows", "--mail", "a@x.org, b@y.org"},
         "Added rule 1: mail to a@x.org,b@y.org when rows, for task 1\n");
  // The answer names the host alone. The path of a webhook URL works like a password, so neither
  // this line nor the listing below may show it.
  Expect({"notify", "add", "--all", "--when", "failed", "--webhook-env", "QM_HOOK_URL"},
         "Added rule 2: webhook to chat.example.com when failed, for every task\n");
  Expect({"notify", "add", "--all", "--when", "always", "--mail", "log@z.org", "--no-attach"},
         "Added rule 3: mail to log@z.org when always, for every task, without the result file\n");
  Expect({"notify", "list"},
         "1\t1\trows\tmail\ta@x.org,b@y.org\tattach\n"
         "2\tall\tfailed\twebhook\tchat.example.com\t-\n"
         "3\tall\talways\tmail\tlog@z.org\tno attach\n");
  {
    RawDb raw(Catalogue());
    const std::string target = *raw.Text("select TARGET from NOTIFY where ID = 2");
    // Searching backwards from position 0 can match only at the start, so the result is 0 when the
    // text begins with the mark and npos otherwise. The stored target must carry this mark rather
    // than the readable URL.
    EXPECT_EQ(target.rfind("{qm-sealed}", 0), 0u) << target;
  }
  Expect({"notify", "remove", "2"}, "Removed rule 2\n");
  // Removing the same rule twice is an error of state, not of usage: the command is well formed,
  // so the status is 1 and the usage hint is absent. The listing that follows shows that rule 3
  // keeps its number after rule 2 is gone.
  const Outcome again = Quarrymint({"notify", "remove", "2"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "No rule 2 in \"sqlchecks.dbf\"\n");
  Expect({"notify", "list"},
         "1\t1\trows\tmail\ta@x.org,b@y.org\tattach\n"
         "3\tall\talways\tmail\tlog@z.org\tno attach\n");
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, BadValuesAreUsageErrorsAndChangeNothing) {
  AddTask("Stock", kStockSql);
  // Both variables are set so that the cases reach the check they are meant for: the ftp URL fails
  // on its scheme and not for being unset, and the valid hook lets the cases about conflicting
  // options fail on the conflict. QM_UNSET_URL is the name that must stay unset.
  ScopedEnv ftp("QM_FTP_URL", "ftp://files.example.com/drop");
  ScopedEnv hook("QM_HOOK_URL", "https://chat.example.com" + std::string(kHookPath));
  const std::string usage = kUsage;
  // A command line and the complete standard error it must produce. Because the text is compared
  // whole, a second message or a different first complaint fails the case too.
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"notify"}, "quarrymint: notify: the action (add, list or remove) is missing" + usage},
      {{"notify", "frob"},
       "quarrymint: notify: unknown action \"frob\" (add, list or remove)" + usage},
      {{"notify", "add", "--task", "1", "--when", "rows", "--mail", "dba.example.com"},
       "quarrymint: --mail: the address \"dba.example.com\" has no @" + usage},
      {{"notify", "add", "--task", "1", "--when", "rows", "--mail", "a@x.org,nobody"},
       "quarrymint: --mail: the address \"nobody\" has no @" + usage},
      {{"notify", "add", "--all", "--when", "failed", "--webhook-env", "QM_FTP_URL"},
       "quarrymint: --webhook-env: the URL must start with http:// or https://" + usage},
      {{"notify", "add", "--all", "--when", "failed", "--webhook-env", "QM_UNSET_URL"},
       "quarrymint: --webhook-env: the variable QM_UNSET_URL is not set" + usage},
      {{"notify", "add", "--all", "--when", "sometimes", "--mail", "a@x.org"},
       "quarrymint: --when: \"sometimes\" is not rows, failed, always, changed or empty" + usage},
      {{"notify", "add", "--all", "--mail", "a@x.org"},
       "quarrymint: notify add: --when is missing" + usage},
      {{"notify", "add", "--task", "1", "--all", "--when", "rows", "--mail", "a@x.org"},
       "quarrymint: notify add: give either --task ID or --all" + usage},
      {{"notify", "add", "--task", "0", "--when", "rows", "--mail", "a@x.org"},
       "quarrymint: --task: the task ID must be 1 or more" + usage},
      {{"notify", "add", "--all", "--when", "rows", "--mail", "a@x.org", "--webhook-env",
        "QM_HOOK_URL"},
       "quarrymint: notify add: give either --mail ADDRESSES or --webhook-env VARIABLE" + usage},
      {{"notify", "add", "--all", "--when", "rows", "--webhook-env", "QM_HOOK_URL", "--no-attach"},
       "quarrymint: --no-attach applies to --mail only" + usage},
      {{"notify", "list", "--when", "rows"},
       "quarrymint: --when does not apply to notify list" + usage},
      {{"notify", "remove"}, "quarrymint: notify remove: the rule ID is missing" + usage},
      {{"notify", "remove", "x"},
       "quarrymint: notify remove: the rule ID \"x\" is an invalid integer" + usage},
      {{"notify", "remove", "1", "2"}, "quarrymint: unexpected argument \"2\"" + usage},
      {{"list", "--when", "rows"}, "quarrymint: --when does not apply to list" + usage},
      {{"mail"}, "quarrymint: mail: the action (set, show or test) is missing" + usage},
      {{"mail", "set", "--server", "http://mail.example.com", "--from", "a@x.org"},
       "quarrymint: --server: the URL must start with smtp:// or smtps://" + usage},
      {{"mail", "set", "--server", "smtp://mail.example.com", "--from", "checks"},
       "quarrymint: --from: the address \"checks\" has no @" + usage},
      {{"mail", "set", "--server", "smtp://mail.example.com", "--from", "a@x.org", "--tls", "none"},
       "quarrymint: --tls none is only for a relay on this machine (localhost, 127.0.0.1 or "
       "::1)" +
           usage},
      {{"mail", "set", "--server", "smtp://mail.example.com", "--from", "a@x.org", "--tls",
        "maybe"},
       "quarrymint: --tls: \"maybe\" is not required or none" + usage},
      {{"mail", "set", "--server", "smtp://u:pw@mail.example.com", "--from", "a@x.org"},
       "quarrymint: --server: give the user with --user and the password with --password-env, "
       "not in the URL" +
           usage},
      {{"mail", "set", "--server", "smtp://mail.example.com", "--from", "a@x.org", "--user", "u"},
       "quarrymint: mail set: --user and --password-env go together" + usage},
      {{"mail", "set", "--from", "a@x.org"}, "quarrymint: mail set: --server is missing" + usage},
      {{"mail", "test"}, "quarrymint: mail test: --recipient is missing" + usage},
      {{"mail", "test", "--to", "nobody"},
       "quarrymint: --to: the address \"nobody\" has no @" + usage},
      {{"mail", "test", "--to", "a@x.org", "--server", "smtp://x"},
       "quarrymint: --server does not apply to mail test" + usage},
  };
  // Taken after the task was added, so the catalogue exists. The comparison after the loop is byte
  // for byte, which catches even a write that left the visible rows the same.
  const std::string before = ReadWholeFile(Catalogue());
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    // The cases share the same three checks, so the trace prints the arguments of the one that
    // failed.
    SCOPED_TRACE(joined);
    const Outcome outcome = Quarrymint(c.arguments);
    // Status 2 stands for a wrong command line, while a well-formed command that fails gives 1, as
    // removing an unknown rule does.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(ReadWholeFile(Catalogue()), before);
}

TEST_F(NotifyCommandTest, MailSetSealsThePasswordAndMailTestSendsThroughTlsAndAuth) {
  AddTask("Stock", kStockSql);
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  {
    RawDb raw(Catalogue());
    const std::string pwd = *raw.Text("select PWD from MAILSERVER");
    // The password is stored behind the same mark as a webhook target; ExpectNoSecrets later
    // confirms that the readable form is nowhere in the file.
    EXPECT_EQ(pwd.rfind("{qm-sealed}", 0), 0u) << pwd;
  }
  Expect({"mail", "test", "--to", "dba@example.com"},
         "Test mail sent to dba@example.com through 127.0.0.1\n");
  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  // The server writes a JSON file beside each mail with what it saw of the session. TLS and the
  // log-on name are checked there, on the receiving side, because the mail itself does not tell
  // how it was sent.
  const QJsonObject envelope = ReadJson(mails_ + "/mail-1.json");
  EXPECT_TRUE(envelope.value("tls").toBool());
  EXPECT_EQ(envelope.value("login").toString().toStdString(), kSmtpUser);
  const QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("subject").toString().toStdString(), "[Quarrymint] Test mail");
  EXPECT_EQ(mail.value("to").toString().toStdString(), "dba@example.com");
  EXPECT_EQ(mail.value("from").toString().toStdString(), "checks@example.com");
  EXPECT_TRUE(mail.value("date_ok").toBool());
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, MailTestRefusesAServerWithoutStartTls) {
  AddTask("Stock", kStockSql);
  // StartSmtp makes the certificate even for a plain server, so SetMailServer can still store a CA
  // file and the TLS requirement. The mismatch between that setting and this server is what the
  // test is about.
  const auto plain = StartSmtp(/*secure=*/false);
  ASSERT_TRUE(plain->started());
  SetMailServer(plain->port());
  const Outcome outcome = Quarrymint({"mail", "test", "--to", "dba@example.com"});
  EXPECT_EQ(outcome.status, 1);
  // Only the start of the message is fixed here; the reason after the colon is left open and is
  // printed if the check fails. The empty mail folder then shows that the program did not fall
  // back to sending without TLS.
  EXPECT_EQ(outcome.err.rfind("Unable to send the mail through 127.0.0.1: ", 0), 0u) << outcome.err;
  EXPECT_EQ(Received(mails_, ".eml"), std::vector<std::string>{});
  ExpectNoSecrets();
}

// The path of the one result file of `folder` whose name holds `part`.
std::string ResultWith(const TempDir& folder, const std::string& part) {
  // Result names begin with a part that changes from run to run, so files are found by the rest of
  // the name. The first match is returned, so the part must be distinctive when a folder holds
  // several results. Without a match the test is marked failed but continues with an empty path.
  for (const std::string& name : folder.Entries()) {
    if (name.find(part) != std::string::npos) return folder.File(name);
  }
  ADD_FAILURE() << "no result file with " << part;
  return "";
}

TEST_F(NotifyCommandTest, ARowsRuleMailsARunWithRowsWithItsResultAndNotAnEmptyOne) {
  AddTask("Stock", kStockSql);
  AddTask("Empty", "select id from empty_stock");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--all", "--when", "rows", "--mail", "dba@example.com"},
         "Added rule 1: mail to dba@example.com when rows, for every task\n");

  const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The name holds the first four letters of the task name and the row count, so finding this file
  // already shows that two records were written.
  const std::string file = ResultWith(results_, "_Stoc_CK_1_rows_2.xls");
  // The line of the deliver that the run started comes on the same output, after or before.
  const std::vector<std::string> lines = Lines(ran.out);
  // The path must be a whole line of its own, wherever it stands, since the line of the deliver
  // may come before or after it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), file), lines.end()) << ran.out;
  EXPECT_NE(ran.out.find("\nNotification 1 (run 1, task 1): mail to dba@example.com delivered\n"),
            std::string::npos)
      << ran.out;

  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  const QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("defects").toArray(), QJsonArray());
  EXPECT_EQ(mail.value("subject").toString().toStdString(), "[Quarrymint] Stock (task 1): 2 rows");
  EXPECT_EQ(mail.value("from").toString().toStdString(), "checks@example.com");
  EXPECT_EQ(mail.value("to").toString().toStdString(), "dba@example.com");
  EXPECT_TRUE(mail.value("date_ok").toBool());
  const std::vector<std::string> body = Lines(mail.value("body").toString().toStdString());
  // The body is compared line by line, so a new or missing line fails here first and keeps the
  // indexes below within range. The start time and the duration differ on each run, so only their
  // labels and the first digits of the year are checked.
  ASSERT_EQ(body.size(), 9u);
  EXPECT_EQ(body[0], "Task: 1");
  EXPECT_EQ(body[1], "Name: Stock");
  EXPECT_EQ(body[2], "TNS entry: ORCL");
  EXPECT_EQ(body[3], "Outcome: ok");
  EXPECT_EQ(body[4].rfind("Started: 20", 0), 0u) << body[4];
  EXPECT_EQ(body[5].rfind("Seconds taken: ", 0), 0u) << body[5];
  EXPECT_EQ(body[6], "Rows: 2");
  EXPECT_EQ(body[7], "File: " + file);
  EXPECT_EQ(body[8], "Message: -");
  const QJsonArray attachments = mail.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QJsonObject attachment = attachments.at(0).toObject();
  EXPECT_EQ(attachment.value("filename").toString().toStdString(),
            fs::path(file).filename().string());
  EXPECT_EQ(attachment.value("content_type").toString().toStdString(), "application/vnd.ms-excel");
  // Opens the attached workbook and compares its first sheet, header included, which shows that
  // the attachment is the real result and not just a file with the right name. The column names
  // are in capitals although the SQL has them in small letters.
  EXPECT_EQ(delivery::testing::SheetRows(attachment, 0),
            (std::vector<std::vector<std::string>>{{"ID", "LABEL"}, {"1", "Bolt"}, {"2", "Nut"}}));

  // An empty result matches no rows rule: no mail, no line.
  const Outcome empty = Quarrymint({"run", "2", "--out", results_.path()});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out.find("Notification"), std::string::npos) << empty.out;
  EXPECT_EQ(Received(mails_, ".eml").size(), 1u);
  RawDb raw(Catalogue());
  // Reads as run 1, rule 1, one attempt, delivered, no error. Run 2 had no records and has no row
  // at all: a run that matches no rule leaves nothing in the outbox.
  EXPECT_EQ(raw.Rows("select RUNID, RULEID, ATTEMPTS, STATE, coalesce(LASTERROR, '-') from OUTBOX"),
            std::vector<std::string>{"1|1|1|delivered|-"});
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, ARunEndsWithoutWaitingForItsMailWhichArrivesOnce) {
  AddTask("Stock", kStockSql);
  // The relay keeps each mail this long before it answers.
  constexpr int kRelaySeconds = 6;
  const auto smtp = StartSmtp(/*secure=*/true, /*port=*/0, kRelaySeconds);
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--all", "--when", "always", "--mail", "dba@example.com"},
         "Added rule 1: mail to dba@example.com when always, for every task\n");

  // Standard output goes to a file, so that the run's own end is what the command waits for, not
  // that of the deliver it leaves behind.
  const std::string out = scratch_.File("run-out.txt");
  // The steady clock is used because a change of the system time during the test must not alter
  // the measured length.
  const auto start = std::chrono::steady_clock::now();
  const quarrymint::testing::CommandResult ran = quarrymint::testing::RunCommand(
      "cd " + ShellQuote(work_.path()) + " && " + ShellQuote(QM_APP_BINARY) + " run 1 --out " +
      ShellQuote(results_.path()) + " >" + ShellQuote(out) + " 2>&1 </dev/null");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(ran.status, 0) << ReadWholeFile(out);
  // The relay holds its answer for six seconds, so a run that waited for its mail could not end
  // sooner. Ending in less time shows that the sending was left to another process.
  EXPECT_LT(took, std::chrono::seconds(kRelaySeconds)) << ReadWholeFile(out);
  // The message must be in the outbox by the time the run ends. Its state is not checked, since
  // the deliver is still at work and may be at any step.
  EXPECT_EQ(RawDb(Catalogue()).Rows("select STATE from OUTBOX").size(), 1u);

  // The deliver the run started sends it, and its line joins the run's output.
  const std::string delivered = "Notification 1 (run 1, task 1): mail to dba@example.com delivered";
  // The mail arrives after the command has returned, so the output file is read every 100
  // milliseconds for up to 60 seconds. The loop also ends when the time is up, and the check after
  // it decides between the two.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadWholeFile(out).find(delivered) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(ReadWholeFile(out).find(delivered), std::string::npos) << ReadWholeFile(out);
  EXPECT_EQ(RawDb(Catalogue()).Rows("select ATTEMPTS, STATE from OUTBOX"),
            std::vector<std::string>{"1|delivered"});
  // Nothing is left for the next deliver; the mail came once.
  Expect({"deliver"}, "Delivered 0, waiting 0, failed 0\n");
  EXPECT_EQ(Received(mails_, ".eml").size(), 1u);
  EXPECT_EQ(ReadMail(Received(mails_, ".eml").at(0)).value("subject").toString().toStdString(),
            "[Quarrymint] Stock (task 1): 2 rows");
  // This run was started without Quarrymint(), so its output has to be added by hand or the search
  // for secrets would pass over it.
  outputs_ += ReadWholeFile(out);
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, AFailedRuleMailsAndPostsARunOnAMissingTable) {
  AddTask("Stock", kStockSql);
  AddTask("Missing", "select * from no_such_table");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  const auto http = std::make_unique<ScriptServer>("http_server.py",
                                                   std::vector<std::string>{"--folder", posts_});
  ASSERT_TRUE(http->started());
  ScopedEnv hook("QM_HOOK_URL", "http://127.0.0.1:" + std::to_string(http->port()) + kHookPath);
  // This rule is bound to task 2 and the next one covers every task, and both wait for a failure.
  // The successful run of task 1 must therefore match neither, and the failed run of task 2 must
  // match both.
  Expect({"notify", "add", "--task", "2", "--when", "failed", "--mail", "oncall@example.com"},
         "Added rule 1: mail to oncall@example.com when failed, for task 2\n");
  Expect({"notify", "add", "--all", "--when", "failed", "--webhook-env", "QM_HOOK_URL"},
         "Added rule 2: webhook to 127.0.0.1 when failed, for every task\n");

  const Outcome ok = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.find("Notification"), std::string::npos) << ok.out;

  const Outcome failed = Quarrymint({"run", "2", "--out", results_.path()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("ORA-00942: table or view does not exist"), std::string::npos)
      << failed.err;
  EXPECT_NE(
      failed.out.find("Notification 1 (run 2, task 2): mail to oncall@example.com delivered\n"),
      std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("Notification 2 (run 2, task 2): webhook to 127.0.0.1 delivered\n"),
            std::string::npos)
      << failed.out;

  std::string message;
  {
    RawDb raw(Catalogue());
    message = *raw.Text("select MESSAGE from RUNLOG where ID = 2");
  }
  // The subject and the webhook text carry just the first line of the error, while the payload's
  // message field has the full text. If the error has a single line, find returns npos and substr
  // takes everything.
  const std::string first_line = message.substr(0, message.find('\n'));
  EXPECT_NE(first_line.find("ORA-00942"), std::string::npos) << message;
  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  const QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("subject").toString().toStdString(),
            "[Quarrymint] Missing (task 2) failed: " + first_line);
  EXPECT_EQ(mail.value("attachments").toArray().size(), 0);
  EXPECT_NE(mail.value("body").toString().toStdString().find("Outcome: failed\n"),
            std::string::npos);

  const std::vector<std::string> posts = Received(posts_, ".json");
  ASSERT_EQ(posts.size(), 1u);
  const QJsonObject post = ReadJson(posts[0]);
  EXPECT_EQ(post.value("path").toString().toStdString(), kHookPath);
  EXPECT_EQ(post.value("content_type").toString().toStdString(), "application/json");
  // "quarrymint X.Y.Z" of -V, as the post names the program.
  const std::string version = Quarrymint({"-V"}).out;
  ASSERT_EQ(version.rfind("quarrymint ", 0), 0u) << version;
  // The prefix "quarrymint " is 11 characters long and the output ends with a newline, so 12
  // characters are left out in total. With "quarrymint 1.2.3" and a newline, 17 characters, this
  // takes 5 from position 11, which is 1.2.3.
  EXPECT_EQ(post.value("user_agent").toString().toStdString(),
            "quarrymint/" + version.substr(11, version.size() - 12));
  const QJsonObject payload =
      QJsonDocument::fromJson(post.value("body").toString().toUtf8()).object();
  EXPECT_EQ(payload.value("text").toString().toStdString(),
            "[Quarrymint] Missing (task 2) failed: " + first_line);
  EXPECT_EQ(payload.value("task").toInteger(), 2);
  EXPECT_EQ(payload.value("name").toString().toStdString(), "Missing");
  EXPECT_EQ(payload.value("outcome").toString().toStdString(), "failed");
  EXPECT_EQ(payload.value("message").toString().toStdString(), message);
  // A failed run has no row count, and the payload must say so with an explicit null. A missing
  // key would be undefined in Qt, for which isNull is false, so leaving the field out fails here
  // as well.
  EXPECT_TRUE(payload.value("rows").isNull());
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, AnAlwaysRuleForAllTasksMailsEveryRunOfABatch) {
  AddTask("Stock", kStockSql);
  AddTask("Empty", "select id from empty_stock");
  // The failing task comes last on purpose of the order checked below: its error ends the batch,
  // so tasks added after it would not run and would send nothing.
  AddTask("Missing", "select * from no_such_table");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--all", "--when", "always", "--mail", "log@example.com", "--no-attach"},
         "Added rule 1: mail to log@example.com when always, for every task, without the result "
         "file\n");
  Expect({"notify", "add", "--task", "1", "--when", "always", "--mail", "stock@example.com"},
         "Added rule 2: mail to stock@example.com when always, for task 1\n");

  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  // The failed run ends the batch, as an error does; its notification went first.
  EXPECT_EQ(batch.status, 1) << batch.err;
  // Rule 1 matches three runs and rule 2 only the run of task 1, which makes four messages. They
  // are numbered by run and, within a run, by rule, and are delivered in that order.
  const std::vector<std::string> expected = {
      "Notification 1 (run 1, task 1): mail to log@example.com delivered",
      "Notification 2 (run 1, task 1): mail to stock@example.com delivered",
      "Notification 3 (run 2, task 2): mail to log@example.com delivered",
      "Notification 4 (run 3, task 3): mail to log@example.com delivered",
  };
  std::vector<std::string> notifications;
  for (const std::string& line : Lines(batch.out)) {
    if (line.rfind("Notification", 0) == 0) notifications.push_back(line);
  }
  EXPECT_EQ(notifications, expected) << batch.out;

  std::vector<std::string> subjects;
  for (const std::string& path : Received(mails_, ".eml")) {
    const QJsonObject mail = ReadMail(path);
    // Joins recipient, subject and attachment count so that one comparison covers all of them. The
    // two mails of run 1 differ in the last number: 0 for the rule with --no-attach and 1 for the
    // other.
    subjects.push_back(mail.value("to").toString().toStdString() + " " +
                       mail.value("subject").toString().toStdString() + " " +
                       std::to_string(mail.value("attachments").toArray().size()));
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{
                          "log@example.com [Quarrymint] Stock (task 1): 2 rows 0",
                          "stock@example.com [Quarrymint] Stock (task 1): 2 rows 1",
                          "log@example.com [Quarrymint] Empty (task 2): 0 rows 0",
                          "log@example.com [Quarrymint] Missing (task 3) failed: ORA-00942: "
                          "table or view does not exist 0",
                      }));
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, WithTheMailServerDownABatchCompletesAndDeliverSendsEachMailOnce) {
  AddTask("Stock", kStockSql);
  AddTask("Bolts", "select label from stock where id = 1");
  // No server runs yet, so the certificate is made directly. StartSmtp later finds it filled and
  // uses it again, which keeps the CA file stored now valid for the server that starts afterwards.
  certificate_ = delivery::testing::MakeCertificate(scratch_.path(), "server");
  const int port = delivery::testing::FreePort();
  SetMailServer(port);
  Expect({"notify", "add", "--all", "--when", "rows", "--mail", "dba@example.com"},
         "Added rule 1: mail to dba@example.com when rows, for every task\n");

  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  // An unreachable mail server must not turn a successful batch into a failed one: the status is 0
  // and both result files are written.
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(results_.Entries().size(), 2u);
  const std::string refused =
      "not delivered (server not reached, no attempt spent): Unable to send the mail through "
      "127.0.0.1: ";
  EXPECT_NE(batch.out.find("Notification 1 (run 1, task 1): mail to dba@example.com " + refused),
            std::string::npos)
      << batch.out;
  // The second message is not tried at all. The first has just found the same host and port down,
  // so this one waits, and a batch with many tasks does not pay for a connection failure at each
  // of them.
  EXPECT_NE(batch.out.find("Notification 2 (run 2, task 2): mail to dba@example.com waits: "
                           "127.0.0.1:" +
                           std::to_string(port) + " was not reached a moment ago\n"),
            std::string::npos)
      << batch.out;
  EXPECT_EQ(Lines(batch.out).back(), ">>> Stop");
  {
    RawDb raw(Catalogue());
    EXPECT_EQ(raw.Rows("select OUTCOME from RUNLOG order by ID"),
              (std::vector<std::string>{"ok", "ok"}));
    // The first message was tried after each run, the second waited, its server just found
    // down; the outage cost neither an attempt.
    EXPECT_EQ(raw.Rows("select RUNID, ATTEMPTS, STATE from OUTBOX order by ID"),
              (std::vector<std::string>{"1|0|waiting", "2|0|waiting"}));
    const std::string error = *raw.Text("select LASTERROR from OUTBOX where ID = 1");
    EXPECT_EQ(error.rfind("Unable to send the mail through 127.0.0.1: ", 0), 0u) << error;
  }

  // Still down: deliver says so and fails.
  const Outcome down = Quarrymint({"deliver"});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(Lines(down.out).back(), "Delivered 0, waiting 2, failed 0");

  // Uses the port that was stored while nothing listened there, so the waiting messages can go out
  // without any change to the settings.
  const auto smtp = StartSmtp(/*secure=*/true, port);
  ASSERT_TRUE(smtp->started());
  const Outcome delivered = Quarrymint({"deliver"});
  EXPECT_EQ(delivered.status, 0) << delivered.err;
  EXPECT_EQ(Lines(delivered.out),
            (std::vector<std::string>{
                "Notification 1 (run 1, task 1): mail to dba@example.com delivered",
                "Notification 2 (run 2, task 2): mail to dba@example.com delivered",
                "Delivered 2, waiting 0, failed 0",
            }));
  Expect({"deliver"}, "Delivered 0, waiting 0, failed 0\n");
  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(ReadMail(received[0]).value("subject").toString().toStdString(),
            "[Quarrymint] Stock (task 1): 2 rows");
  EXPECT_EQ(ReadMail(received[1]).value("subject").toString().toStdString(),
            "[Quarrymint] Bolts (task 2): 1 rows");
  // A later run sends its own message only.
  const Outcome again = Quarrymint({"run", "2", "--out", results_.path()});
  ASSERT_EQ(again.status, 0) << again.err;
  // Two mails came from the deliver above and one from this run, so three in all shows that the
  // delivered messages were not sent again.
  EXPECT_EQ(Received(mails_, ".eml").size(), 3u);
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, AResultOver10MegabytesIsNotAttachedAndTheMailGivesItsPath) {
  // 3,000 rows of about 4,000 characters: some 12 MB of workbook.
  db_.Fill("wide", "N INTEGER, T TEXT", "i, i || substr(hex(zeroblob(2000)), 1, 3990)", 3000);
  AddTask("Wide", "select n, t from wide order by n");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--task", "1", "--when", "rows", "--mail", "dba@example.com"},
         "Added rule 1: mail to dba@example.com when rows, for task 1\n");
  const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string file = ResultWith(results_, "_Wide_CK_1_rows_3000.xls");
  // The limit is 10,485,760 bytes. This checks the setup itself: with a smaller workbook the file
  // would rightly be attached and the checks below would fail for a reason that has nothing to do
  // with the limit.
  ASSERT_GT(fs::file_size(file), 10u << 20);
  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  const QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("attachments").toArray().size(), 0);
  const std::string body = mail.value("body").toString().toStdString();
  EXPECT_NE(body.find("\n\nThe result file is larger than 10 MB and is not attached. It is at: " +
                      file + "\n"),
            std::string::npos)
      << body;
  // The mail as received must stay under 65,536 bytes, so the workbook is not hidden in it in
  // another form. Twenty values of this task in full would already exceed that, so the mail cannot
  // be quoting that many whole either.
  EXPECT_LT(fs::file_size(received[0]), 64u << 10);
  ExpectNoSecrets();
}

// A check that hangs: it sleeps ten minutes in the client double before its one record.
constexpr char kHangingSql[] = "select qm_sleep(600000) as slept from dual";
// The whole message, with the limit written as it was given to --time-limit. The same text is
// expected on standard error, in the history and in the subject of the mail.
constexpr char kTimedOutMessage[] =
    "The check ran longer than its limit of 1s and was stopped on the server";

TEST_F(NotifyCommandTest, ABatchGoesOnAfterATaskStoppedAtItsLimitAndAFailedRuleMailsIt) {
  AddTask("Stock", kStockSql);
  // Added without AddTask, which has no way to pass a time limit. The task stands between two that
  // succeed, so the batch has to get past it to reach the third.
  const Outcome hang =
      Quarrymint({"add", "--name", "Hang", "--sql", kHangingSql, "--tns", "orcl", "--user", "scott",
                  "--password-env", "QM_TEST_PASSWORD", "--time-limit", "1s"});
  ASSERT_EQ(hang.status, 0) << hang.err;
  AddTask("Third", "select label from stock order by id");
  const Outcome listed = Quarrymint({"list"});
  EXPECT_NE(listed.out.find("\tHang\twindow 0-23\tETA 1\tlast run not run\tenabled Yes\tlimit "
                            "1s\tdue\n"),
            std::string::npos)
      << listed.out;
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--all", "--when", "failed", "--mail", "oncall@example.com"},
         "Added rule 1: mail to oncall@example.com when failed, for every task\n");

  const auto start = std::chrono::steady_clock::now();
  const Outcome batch = Quarrymint({"batch", "--out", results_.path()});
  // The statement would sleep for ten minutes, so finishing within one shows that it was cut off.
  // The bound is far above the limit of one second to leave room for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The batch reports failure even though it ran to its end. This differs from a task that fails
  // with a database error such as a missing table, which stops the batch at that task.
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, "Task 2 failed: " + std::string(kTimedOutMessage) + "\n");
  // The third task ran after the stopped one.
  EXPECT_EQ(results_.Entries().size(), 2u);
  {
    RawDb raw(Catalogue());
    EXPECT_EQ(raw.Rows("select TASKID || ' ' || OUTCOME || ' ' || coalesce(REASON, '-') from "
                       "RUNLOG order by ID"),
              (std::vector<std::string>{"1 ok -", "2 failed timedout", "3 ok -"}));
  }
  const Outcome history = Quarrymint({"history", "--failed"});
  EXPECT_NE(history.out.find("\tfailed:timedout\t-\t" + std::string(kTimedOutMessage) + "\n"),
            std::string::npos)
      << history.out;
  const Outcome metrics = Quarrymint({"metrics"});
  // The leading newline ties the match to the start of a line, so the name inside a comment line
  // of the metrics does not count, and the trailing one keeps 1 from matching 10.
  EXPECT_NE(metrics.out.find("\nquarrymint_runs_timedout_total 1\n"), std::string::npos)
      << metrics.out;

  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  const QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("subject").toString().toStdString(),
            "[Quarrymint] Hang (task 2) failed: " + std::string(kTimedOutMessage));
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, SigtermDuringAStatementStopsItAndTheRunEndsInterrupted) {
  AddTask("Hang", kHangingSql);
  // The run is started in the background and sent SIGTERM once it has logged on and runs.
  const std::string out_file = scratch_.File("out.txt");
  const std::string err_file = scratch_.File("err.txt");
  // The shell starts the run in the background and keeps its process ID. It then looks for the
  // "Running SQL" line up to 200 times, 0.05 seconds apart, so for about ten seconds, and waits
  // another half second to let the statement begin. After the signal, wait collects the run's exit
  // status, which the last echo prints as the only output of the command.
  const std::string command =
      "cd " + ShellQuote(work_.path()) + " && { " + ShellQuote(QM_APP_BINARY) + " run 1 --out " +
      ShellQuote(results_.path()) + " >" + ShellQuote(out_file) + " 2>" + ShellQuote(err_file) +
      " </dev/null & pid=$!; for i in $(seq 1 200); do grep -q '^Running SQL' " +
      ShellQuote(out_file) +
      " 2>/dev/null && break; sleep 0.05; done; sleep 0.5; kill -TERM "
      "$pid; wait $pid; echo status $?; }";
  const auto start = std::chrono::steady_clock::now();
  const quarrymint::testing::CommandResult result = quarrymint::testing::RunCommand(command);
  // The sleep in the statement lasts ten minutes, so an end within 30 seconds means that the
  // signal stopped it and the run did not wait for the record.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(result.output, "status 1\n");
  EXPECT_EQ(ReadWholeFile(err_file),
            "The run was interrupted by the user and its statement was stopped on the server\n");
  // An interrupted run must leave nothing in the result folder, neither a finished file nor a
  // temporary one, while its journal row stays and says how it ended.
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});
  RawDb raw(Catalogue());
  EXPECT_EQ(raw.Text("select OUTCOME from RUNLOG"), "interrupted");
}

// The records of a CSV attachment as Python's csv module read them.
std::vector<std::vector<std::string>> CsvRows(const QJsonObject& attachment) {
  // The JSON is an array of records, each an array of strings. If the attachment has no "csv"
  // value, Qt gives an empty array, so the result has no rows and a comparison fails instead of
  // crashing.
  std::vector<std::vector<std::string>> rows;
  for (const QJsonValue& row : attachment.value("csv").toArray()) {
    rows.emplace_back();
    for (const QJsonValue& value : row.toArray()) {
      rows.back().push_back(value.toString().toStdString());
    }
  }
  return rows;
}

// The cells of table `index` of a mail's HTML part, as Python's HTML parser read them.
std::vector<std::vector<std::string>> HtmlTable(const QJsonObject& mail, int index) {
  // The tests use table 0 for the fields of the run and table 1 for the records. An index past the
  // last table yields no rows, so check the size before using an element.
  std::vector<std::vector<std::string>> rows;
  for (const QJsonValue& row : mail.value("html_tables").toArray().at(index).toArray()) {
    rows.emplace_back();
    for (const QJsonValue& value : row.toArray()) {
      rows.back().push_back(value.toString().toStdString());
    }
  }
  return rows;
}

// A zone in which the local hour is `hour` now (see NoonZone).
std::string ZoneAtHour(int hour) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // POSIX zones count hours behind UTC as positive. At 20 hours UTC with 14 wanted, this gives 6
  // and "QMT+6", and 20 minus 6 is 14. At 1 hour UTC the difference is -13, which the lines below
  // turn into 11, and 11 hours before 1 is 14 of the day before. Folding keeps the offset within
  // 12 hours either way; the sign is written separately, hence the absolute value.
  int behind = utc.tm_hour - hour;
  if (behind > 12) behind -= 24;
  if (behind < -12) behind += 24;
  return "QMT" + std::string(behind >= 0 ? "+" : "-") + std::to_string(std::abs(behind));
}

TEST_F(NotifyCommandTest, AChangedRuleTellsWhatWasAddedAndRemovedOncePerChange) {
  AddTask("Stock", "select id, label from stock");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  const auto http = std::make_unique<ScriptServer>("http_server.py",
                                                   std::vector<std::string>{"--folder", posts_});
  ASSERT_TRUE(http->started());
  ScopedEnv hook("QM_HOOK_URL", "http://127.0.0.1:" + std::to_string(http->port()) + kHookPath);
  Expect({"notify", "add", "--task", "1", "--when", "changed", "--mail", "dba@example.com"},
         "Added rule 1: mail to dba@example.com when changed, for task 1\n");
  Expect({"notify", "add", "--task", "1", "--when", "changed", "--webhook-env", "QM_HOOK_URL"},
         "Added rule 2: webhook to 127.0.0.1 when changed, for task 1\n");
  // Runs the task, checks that it succeeded silently on standard error, and returns the output.
  // When it returns, the deliver started by the run has ended, so the mails and posts of that run
  // can be read.
  auto run = [this] {
    const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    return ran.out;
  };
  // The start time appears in subjects and bodies as "since run N (time)". It changes with each
  // test run, so the expected text is built from the journal.
  auto started = [this](int run_id) {
    RawDb raw(Catalogue());
    return *raw.Text("select STARTED from RUNLOG where ID = " + std::to_string(run_id));
  };
  // Two layers of JSON: the server's file describes the request, and its "body" is a string that
  // is itself the JSON document sent by the program.
  auto payload = [](const std::string& post) {
    return QJsonDocument::fromJson(ReadJson(post).value("body").toString().toUtf8()).object();
  };

  // The first run counts as changed: every record is added.
  EXPECT_NE(run().find("Notification 1 (run 1, task 1): mail to dba@example.com delivered"),
            std::string::npos);
  // Two records more, one of them a second copy of a record that was there: a multiset.
  db_.Exec(
      "insert into stock values (3, 'Washer, \"M8\"' || char(10) || 'zinc');"
      "insert into stock values (2, 'Nut');");
  run();
  std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(ReadMail(received[0]).value("subject").toString().toStdString(),
            "[Quarrymint] Stock (task 1): +2 rows, -0 rows (first run)");
  const QJsonObject mail = ReadMail(received[1]);
  EXPECT_EQ(mail.value("defects").toArray(), QJsonArray());
  const std::string since = "since run 1 (" + started(1) + ")";
  EXPECT_EQ(mail.value("subject").toString().toStdString(),
            "[Quarrymint] Stock (task 1): +2 rows, -0 rows " + since);
  EXPECT_NE(mail.value("body").toString().toStdString().find(
                "\nRows: 4\nChanges: +2 rows, -0 rows " + since + "\n"),
            std::string::npos)
      << mail.value("body").toString().toStdString();
  const QJsonArray attachments = mail.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 2);
  const QJsonObject changes = attachments.at(1).toObject();
  EXPECT_EQ(changes.value("content_type").toString().toStdString(), "text/csv");
  const std::string changes_name = changes.value("filename").toString().toStdString();
  // The name starts with a part that varies, so the comparison begins at the first underscore.
  EXPECT_EQ(changes_name.substr(changes_name.find('_')), "_Stoc_CK_1_changes.csv");
  EXPECT_EQ(CsvRows(changes),
            (std::vector<std::vector<std::string>>{{"change", "ID", "LABEL"},
                                                   {"added", "3", "Washer, \"M8\"\nzinc"},
                                                   {"added", "2", "Nut"}}));
  // The HTML table shows the added records first.
  const std::vector<std::vector<std::string>> table = HtmlTable(mail, 1);
  // One header line and the four records of the run. The added ones come first and are marked in
  // an extra column, so they are not lost below the records that were there before.
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0], (std::vector<std::string>{"change", "ID", "LABEL"}));
  EXPECT_EQ(table[1], (std::vector<std::string>{"added", "3", "Washer, \"M8\"\nzinc"}));
  EXPECT_EQ(table[2], (std::vector<std::string>{"added", "2", "Nut"}));

  // Nothing changed: nothing is sent.
  const std::string unchanged = run();
  EXPECT_EQ(unchanged.find("Notification"), std::string::npos) << unchanged;
  EXPECT_EQ(Received(mails_, ".eml").size(), 2u);

  // One record fewer, compared with the last successful run, the one before.
  db_.Exec("delete from stock where id = 1");
  run();
  received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 3u);
  const QJsonObject removed = ReadMail(received[2]);
  // Run 3 changed nothing and sent nothing, yet it is the run compared with here, because the base
  // is the last successful run and not the last one that was reported.
  EXPECT_EQ(removed.value("subject").toString().toStdString(),
            "[Quarrymint] Stock (task 1): +0 rows, -1 rows since run 3 (" + started(3) + ")");
  // Nothing was added: the mail carries the result alone.
  EXPECT_EQ(removed.value("attachments").toArray().size(), 1);

  const std::vector<std::string> posts = Received(posts_, ".json");
  // Runs 1, 2 and 4 each sent one post and run 3 none, so index 1 belongs to run 2 and index 2 to
  // run 4.
  ASSERT_EQ(posts.size(), 3u);
  const QJsonObject second = payload(posts[1]);
  EXPECT_EQ(second.value("text").toString().toStdString(),
            "[Quarrymint] Stock (task 1): +2 rows, -0 rows " + since);
  EXPECT_EQ(second.value("added").toInteger(), 2);
  EXPECT_EQ(second.value("removed").toInteger(), 0);
  EXPECT_EQ(second.value("changed").toBool(), true);
  const QJsonObject third = payload(posts[2]);
  EXPECT_EQ(third.value("added").toInteger(), 0);
  EXPECT_EQ(third.value("removed").toInteger(), 1);

  // history shows per run what the journal remembers of its result.
  const Outcome history = Quarrymint({"history", "--task", "1"});
  const std::vector<std::string> lines = Lines(history.out);
  ASSERT_EQ(lines.size(), 4u) << history.out;
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t')), "\t3 prints +0 -1");
  EXPECT_EQ(lines[3].substr(lines[3].rfind('\t')), "\t2 prints +2 -0");
  const QJsonObject json =
      QJsonDocument::fromJson(QByteArray::fromStdString(
                                  Lines(Quarrymint({"history", "--json", "--limit", "1"}).out)[0]))
          .object();
  EXPECT_EQ(json.value("prints").toInteger(), 3);
  EXPECT_EQ(json.value("removed").toInteger(), 1);

  // The journal keeps fingerprints, 8 bytes a record, and only of the runs still compared with.
  RawDb raw(Catalogue());
  // Run 3 had 4 records and run 4 has 3, so their prints take 32 and 24 bytes. Those of runs 1 and
  // 2 have been cleared to null, but their counts remain, which is what the history needs to show
  // older runs.
  EXPECT_EQ(
      raw.Rows("select RUNID, PRINTCOUNT, ADDED, REMOVED, length(PRINTS) from RUNPRINTS "
               "order by RUNID"),
      (std::vector<std::string>{"1|2|2|0|<null>", "2|4|2|0|<null>", "3|4|0|0|32", "4|3|0|1|24"}));
  ExpectNoSecrets();
}

TEST_F(NotifyCommandTest, TheMailShowsTheFirst20RowsEscapedInAnHtmlPartBesideThePlainText) {
  // The labels hold a tag, an ampersand and single quotes, all of which mean something in HTML,
  // and 25 records are more than the mail shows.
  db_.Fill("parts", "ID INTEGER, LABEL TEXT", "i, '<b>part</b> & ''' || i || ''''", 25);
  AddTask("Parts", "select id, label from parts order by id");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--task", "1", "--when", "rows", "--mail", "dba@example.com"},
         "Added rule 1: mail to dba@example.com when rows, for task 1\n");
  const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(ran.status, 0) << ran.err;

  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  const QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("defects").toArray(), QJsonArray());
  // The plain and the HTML text are alternatives of each other, and the workbook sits beside that
  // pair. If it were inside the pair, a mail reader could treat it as just another form of the
  // text and not show it.
  EXPECT_EQ(mail.value("structure").toString().toStdString(),
            "multipart/mixed(multipart/alternative(text/plain,text/html),"
            "application/vnd.ms-excel)");
  // The plain text is as it was.
  EXPECT_EQ(mail.value("body").toString().toStdString().find("<"), std::string::npos);
  const std::string html = mail.value("html").toString().toStdString();
  // The source must hold the escaped characters and not the raw tag. The table check below sees
  // the other side: once parsed, the cells give back the original text.
  EXPECT_NE(html.find("&lt;b&gt;part&lt;/b&gt; &amp; &#39;1&#39;"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>part"), std::string::npos) << html;
  const std::vector<std::vector<std::string>> fields = HtmlTable(mail, 0);
  EXPECT_EQ(fields.at(0), (std::vector<std::string>{"Task", "1"}));
  const std::vector<std::vector<std::string>> table = HtmlTable(mail, 1);
  // A header and 20 records. Reaching the last index below depends on this size, so the check is
  // fatal.
  ASSERT_EQ(table.size(), 21u);
  EXPECT_EQ(table[0], (std::vector<std::string>{"ID", "LABEL"}));
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(
        table[static_cast<size_t>(i)],
        (std::vector<std::string>{std::to_string(i), "<b>part</b> & '" + std::to_string(i) + "'"}));
  }
  EXPECT_NE(html.find("The first 20 of 25 rows"), std::string::npos);
}

TEST_F(NotifyCommandTest, EmptyAndMinRowsRulesFireOnTheirCounts) {
  AddTask("Stock", kStockSql);
  AddTask("Empty", "select id from empty_stock");
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--all", "--when", "empty", "--mail", "stopped@example.com"},
         "Added rule 1: mail to stopped@example.com when empty, for every task\n");
  Expect({"notify", "add", "--task", "1", "--when", "rows", "--min-rows", "3", "--mail",
          "many@example.com"},
         "Added rule 2: mail to many@example.com when rows, for task 1, from 3 rows\n");
  // Task 1 has two records: it is not empty, and it is below the minimum of three, so it matches
  // neither rule. Task 2 has none and matches the first rule, which makes one mail in all.
  for (const char* task : {"1", "2"}) {
    const Outcome ran = Quarrymint({"run", task, "--out", results_.path()});
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  QJsonObject mail = ReadMail(received[0]);
  EXPECT_EQ(mail.value("to").toString().toStdString(), "stopped@example.com");
  EXPECT_EQ(mail.value("subject").toString().toStdString(), "[Quarrymint] Empty (task 2): 0 rows");

  // The third record brings the count exactly to the minimum, which shows that the limit includes
  // its own value.
  db_.Exec("insert into stock values (3, 'Washer')");
  const Outcome third = Quarrymint({"run", "1", "--out", results_.path()});
  ASSERT_EQ(third.status, 0) << third.err;
  received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 2u);
  mail = ReadMail(received[1]);
  EXPECT_EQ(mail.value("to").toString().toStdString(), "many@example.com");
  EXPECT_EQ(mail.value("subject").toString().toStdString(), "[Quarrymint] Stock (task 1): 3 rows");
  Expect({"notify", "list"},
         "1\tall\tempty\tmail\tstopped@example.com\tattach\n"
         "2\t1\trows\tmail\tmany@example.com\tattach\tmin-rows 3\n");
}

TEST_F(NotifyCommandTest, RepeatAfterHoldsBackTheSameOutcomeAndLetsAChangedOneThrough) {
  AddTask("Missing", "select * from no_such_table");
  AddTask("Stock", kStockSql);
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  Expect({"notify", "add", "--all", "--when", "failed", "--repeat-after", "6", "--mail",
          "oncall@example.com"},
         "Added rule 1: mail to oncall@example.com when failed, for every task, not repeated "
         "within 6 hours\n");
  Expect({"notify", "add", "--task", "2", "--when", "rows", "--repeat-after", "6", "--mail",
          "dba@example.com"},
         "Added rule 2: mail to dba@example.com when rows, for task 2, not repeated within 6 "
         "hours\n");
  // The outcome is ignored because the runs of task 1 are meant to fail; what counts is which of
  // the runs sent a mail.
  auto run = [this](const char* task) { Quarrymint({"run", task, "--out", results_.path()}); };
  run("1");
  run("1");  // the same error: held back
  Expect({"edit", "1", "--sql", "select no_such_column from stock"}, "Changed task 1: Missing\n");
  run("1");  // another error: sent
  run("2");
  run("2");  // the same records: held back
  db_.Exec("update stock set label = 'Bolt M8' where id = 1");
  run("2");  // as many records, but others: sent

  std::vector<std::string> subjects;
  for (const std::string& file : Received(mails_, ".eml")) {
    subjects.push_back(ReadMail(file).value("subject").toString().toStdString());
  }
  // Four of the six runs send. The collected output is printed on a mismatch, since it shows which
  // notification was sent or held back.
  ASSERT_EQ(subjects.size(), 4u) << outputs_;
  EXPECT_NE(subjects[0].find("ORA-00942"), std::string::npos) << subjects[0];
  EXPECT_NE(subjects[1].find("ORA-00904"), std::string::npos) << subjects[1];
  EXPECT_EQ(subjects[2], "[Quarrymint] Stock (task 2): 2 rows");
  // The same subject as the mail before it, as the row count did not change. Only the records
  // differ, so the outcome must be compared by content and not by its number of rows.
  EXPECT_EQ(subjects[3], "[Quarrymint] Stock (task 2): 2 rows");
  // Every run is journalled all the same.
  RawDb raw(Catalogue());
  EXPECT_EQ(raw.Text("select count(*) from RUNLOG"), "6");
  // Runs 2 and 5 repeated the outcome before them and have no row here, so a message held back is
  // not queued for later. The other four runs each made one.
  EXPECT_EQ(raw.Rows("select RUNID from OUTBOX order by ID"),
            (std::vector<std::string>{"1", "3", "4", "6"}));
}

TEST_F(NotifyCommandTest, AMessageOfTheQuietHoursWaitsAndTheLatestGoesOutWhenTheyEnd) {
  AddTask("Stock", kStockSql);
  const auto smtp = StartSmtp();
  ASSERT_TRUE(smtp->started());
  SetMailServer(smtp->port());
  // The local hour is 12 in the fixture's zone: inside 11-13.
  Expect({"notify", "add", "--task", "1", "--when", "always", "--quiet-hours", "11-13", "--mail",
          "dba@example.com"},
         "Added rule 1: mail to dba@example.com when always, for task 1, quiet 11-13\n");
  for (int i = 0; i < 2; ++i) {
    const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The text searched for begins after the notification and run numbers, so the same check
    // serves both passes of the loop.
    EXPECT_NE(ran.out.find("): mail to dba@example.com waits for the end of its quiet hours "
                           "(11-13)"),
              std::string::npos)
        << ran.out;
  }
  Quarrymint({"deliver"});
  EXPECT_EQ(Received(mails_, ".eml"), std::vector<std::string>{});
  {
    RawDb raw(Catalogue());
    // The newer message of the same rule and task takes the place of the waiting one, which is
    // marked superseded and not deleted. The recipient thus gets one mail after the quiet hours
    // and not one for each run.
    EXPECT_EQ(raw.Rows("select RUNID, STATE from OUTBOX order by ID"),
              (std::vector<std::string>{"1|superseded", "2|waiting"}));
  }
  // An hour after the quiet hours: the latest message goes, once.
  ScopedEnv later("TZ", ZoneAtHour(14));
  const Outcome delivered = Quarrymint({"deliver"});
  EXPECT_EQ(delivered.status, 0) << delivered.err;
  EXPECT_EQ(delivered.out,
            "Notification 2 (run 2, task 1): mail to dba@example.com delivered\n"
            "Delivered 1, waiting 0, failed 0\n");
  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(ReadMail(received[0]).value("subject").toString().toStdString(),
            "[Quarrymint] Stock (task 1): 2 rows");
  // A further deliver must find nothing to send: the mail count stays at one, so neither the
  // delivered nor the superseded message goes out later.
  Quarrymint({"deliver"});
  EXPECT_EQ(Received(mails_, ".eml").size(), 1u);
}

}  // namespace
}  // namespace quarrymint::app
