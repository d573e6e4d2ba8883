// The program in a folder that other users can write: a catalogue, its SQLite companions and the
// result files that a journal row names are used only when the running user wrote them. The other
// user is played by a child that drops its rights, so these tests need root.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/command_test_support.h"
#include "tests/delivery/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

constexpr char kStockSql[] = "select id, label from stock order by id";
constexpr char kSmtpUser[] = "checks";
constexpr char kSmtpPassword[] = "Qm-Smtp-Secret-71";

// "nobody (uid 65534)", as the program names the owner of a file.
std::string Owner(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  const std::string number = "uid " + std::to_string(uid);
  return entry != nullptr ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quarrymint::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to play another user";
    if (AsOtherUser([] { return ::access(QM_APP_BINARY, X_OK) == 0 ? 0 : 1; }) != 0) {
      GTEST_SKIP() << "the other user cannot reach " << QM_APP_BINARY;
    }
    // The team's folder: anyone may add files, only their owner may remove them.
    ASSERT_EQ(::chmod(work_.path().c_str(), 01777), 0);
    db_.Exec(
        "create table stock(id integer, label varchar(30));"
        "insert into stock values (1, 'Bolt');"
        "insert into stock values (2, 'Nut');");
    fs::create_directory(mails_);
  }

  std::string Catalogue() const { return work_.File("sqlchecks.dbf"); }

  // Runs the program in the work folder.
  Outcome Quarrymint(const std::vector<std::string>& arguments) const {
    std::string command = "cd " + ShellQuote(work_.path()) + " && " + ShellQuote(QM_APP_BINARY);
    for (const std::string& a : arguments) command += " " + ShellQuote(a);
    const std::string err_file = scratch_.File("err.txt");
    command += " 2>" + ShellQuote(err_file) + " </dev/null";
    const quarrymint::testing::CommandResult result = quarrymint::testing::RunCommand(command);
    return Outcome{result.status, result.output, ReadWholeFile(err_file)};
  }

  void AddTask() const {
    const Outcome added = Quarrymint({"add", "--name", "Stock", "--sql", kStockSql, "--tns", "orcl",
                                      "--user", "scott", "--password-env", "QM_TEST_PASSWORD"});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  std::unique_ptr<ScriptServer> StartSmtp(int port) {
    SmtpOptions options;
    options.folder = mails_;
    options.port = port;
    options.cert = certificate_.cert;
    options.key = certificate_.key;
    options.user = kSmtpUser;
    options.password = kSmtpPassword;
    return std::make_unique<ScriptServer>("smtp_server.py",
                                          delivery::testing::SmtpArguments(options),
                                          delivery::testing::SmtpEnvironment(options));
  }

  // A catalogue with a task whose run waits in the outbox for a mail with its result attached,
  // the mail server (on `port`) being down.
  void RunWithMailWaiting(int port) {
    AddTask();
    certificate_ = delivery::testing::MakeCertificate(scratch_.path(), "server");
    ASSERT_EQ(Quarrymint({"mail", "set", "--server", "smtp://127.0.0.1:" + std::to_string(port),
                          "--from", "checks@example.com", "--user", kSmtpUser, "--password-env",
                          "QM_MAIL_PASSWORD", "--ca-file", certificate_.cert})
                  .status,
              0);
    ASSERT_EQ(Quarrymint(
                  {"notify", "add", "--task", "1", "--when", "always", "--mail", "dba@example.com"})
                  .status,
              0);
    const Outcome ran = Quarrymint({"run", "1", "--out", results_.path()});
    ASSERT_EQ(ran.status, 0) << ran.err;
  }

  TempDir work_;
  TempDir results_;
  TempDir scratch_;
  TempDir config_;
  std::string mails_ = scratch_.File("mails");
  DoubleDatabase db_;
  Certificate certificate_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path()};
  ScopedEnv zone_{"TZ", NoonZone()};
  ScopedEnv leaks_{"ASAN_OPTIONS", "detect_leaks=0"};
  ScopedEnv task_password_{"QM_TEST_PASSWORD", "tiger"};
  ScopedEnv mail_password_{"QM_MAIL_PASSWORD", kSmtpPassword};
  ScopedEnv display_{"QT_QPA_PLATFORM", std::nullopt};
};

// Leaves, as the other user, a hot rollback journal at `journal`: the journal of a database of
// his whose transaction was cut short, which SQLite would play back into whatever file it lies
// beside. His database held one table, PLANTED, with the text 'attacker'.
void PlantHotJournal(const std::string& folder, const std::string& journal) {
  const std::string own = folder + "/.mine.db";
  ASSERT_EQ(AsOtherUser([&] {
              sqlite3* db = nullptr;
              if (sqlite3_open(own.c_str(), &db) != SQLITE_OK) return 1;
              // Without syncing, the journal says "count the records" and is hot as written.
              if (sqlite3_exec(db,
                               "pragma synchronous = off;"
                               "create table planted(x text);"
                               "insert into planted values ('attacker');"
                               "begin; update planted set x = 'changed';"
                               // The schema's page goes into the journal too.
                               "create table more(y);",
                               nullptr, nullptr, nullptr) != SQLITE_OK) {
                return 2;
              }
              // Ends without commit or close, as a killed process does.
              return ::rename((own + "-journal").c_str(), journal.c_str()) == 0 ? 0 : 3;
            }),
            0);
}

TEST_F(SharedFolderTest, APlantedJournalIsRefusedAndNothingIsRolledBack) {
  AddTask();
  const std::string before = ReadWholeFile(Catalogue());
  const std::string journal = Catalogue() + "-journal";
  PlantHotJournal(work_.path(), journal);

  const std::string refusal = "The file \"" + journal + "\" belongs to " + Owner(kOtherUser) +
                              ", not to " + Owner(0) + ", who runs the program: refused\n";
  for (const std::vector<std::string>& verb :
       {std::vector<std::string>{"deliver"}, {"list"}, {"run", "1", "--out", results_.path()}}) {
    const Outcome refused = Quarrymint(verb);
    EXPECT_EQ(refused.status, 1) << verb[0];
    EXPECT_EQ(refused.err, refusal) << verb[0];
    // Compared whole, but not printed: the file is binary.
    EXPECT_TRUE(ReadWholeFile(Catalogue()) == before) << verb[0] << ": the catalogue changed";
  }
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(results_.Entries(), std::vector<std::string>{});

  // The journal is a working attack: a copy of the pair that root owns is rolled back into the
  // other user's database.
  const std::string copy = scratch_.File("copy.dbf");
  fs::copy_file(Catalogue(), copy);
  fs::copy_file(journal, copy + "-journal");
  {
    RawDb rolled_back(copy);
    EXPECT_EQ(rolled_back.Text("select x from planted"), "attacker");
  }
  // With the planted file gone the catalogue is whole and root's own.
  fs::remove(journal);
  const Outcome listed = Quarrymint({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Stock"), std::string::npos) << listed.out;
}

TEST_F(SharedFolderTest, AForeignOrOpenCatalogueIsRefusedAndAddNeverAdoptsIt) {
  // Made by the other user in the shared folder, open to all, as a trap for root's `add`.
  ASSERT_EQ(AsOtherUser([&] {
              const int fd = ::open(Catalogue().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 ? 0 : 1;
            }),
            0);
  const Outcome added = Quarrymint({"add", "--name", "Stock", "--sql", kStockSql, "--tns", "orcl",
                                    "--user", "scott", "--password-env", "QM_TEST_PASSWORD"});
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.err, "The catalogue \"sqlchecks.dbf\" belongs to " + Owner(kOtherUser) +
                           ", not to " + Owner(0) + ", who runs the program: refused\n");
  EXPECT_EQ(fs::file_size(Catalogue()), 0u);
  ASSERT_TRUE(fs::remove(Catalogue()));

  // Root's own catalogue that others may write, and one reached through a link.
  AddTask();
  ASSERT_EQ(::chmod(Catalogue().c_str(), 0664), 0);
  const Outcome open_to_group = Quarrymint({"list"});
  EXPECT_EQ(open_to_group.status, 1);
  EXPECT_EQ(open_to_group.err,
            "The catalogue \"sqlchecks.dbf\" can be written by others (mode 0664) and the "
            "program runs as root: refused\n");
  ASSERT_EQ(::chmod(Catalogue().c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Catalogue().c_str(), work_.File("linked.dbf").c_str()), 0);
  const Outcome linked = Quarrymint({"list", "--catalogue", "linked.dbf"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "The catalogue \"linked.dbf\" is a symbolic link: refused\n");
  EXPECT_EQ(Quarrymint({"list"}).status, 0);
}

TEST_F(SharedFolderTest, AJournalRowNamingAnotherFileGetsNoAttachment) {
  const int port = delivery::testing::FreePort();
  RunWithMailWaiting(port);
  const std::string file = results_.File(results_.Entries().at(0));
  const auto smtp = StartSmtp(port);
  ASSERT_TRUE(smtp->started());
  // A root-only file, and a copy of the result that the other user owns, as a swapped catalogue
  // (or a journal row edited by another writer) would name them.
  const std::string secret = scratch_.File("root-only");
  std::ofstream(secret) << "root's secret";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string foreign = work_.File(fs::path(file).filename().string());
  fs::copy_file(file, foreign);
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
  const struct {
    std::string file;
    int64_t bytes;
    std::string note;  // in the mail's body; empty when the file goes with it
  } cases[] = {
      {secret, static_cast<int64_t>(fs::file_size(secret)),
       "The result file could not be attached: \"" + secret +
           "\" is refused (not a result file of the run)."},
      {foreign, static_cast<int64_t>(fs::file_size(foreign)),
       "The result file could not be attached: \"" + foreign +
           "\" is refused (not the running user's file)."},
      {file, static_cast<int64_t>(fs::file_size(file)), ""},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    {
      RawDb raw(Catalogue());
      raw.Exec("update RUNLOG set FILE = '" + c.file + "', BYTES = " + std::to_string(c.bytes));
      raw.Exec("update OUTBOX set STATE = 'waiting', ATTEMPTS = 0");
    }
    const Outcome delivered = Quarrymint({"deliver"});
    EXPECT_EQ(delivered.status, 0) << delivered.err;
    const std::vector<std::string> received = Received(mails_, ".eml");
    ASSERT_EQ(received.size(), ++sent) << c.file;
    const QJsonObject mail = ReadMail(received.back());
    const std::string body = mail.value("body").toString().toStdString();
    if (c.note.empty()) {
      EXPECT_EQ(mail.value("attachments").toArray().size(), 1) << body;
    } else {
      EXPECT_EQ(mail.value("attachments").toArray().size(), 0) << c.file;
      EXPECT_NE(body.find(c.note), std::string::npos) << body;
    }
    EXPECT_EQ(ReadWholeFile(received.back()).find("root's secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace quarrymint::app
