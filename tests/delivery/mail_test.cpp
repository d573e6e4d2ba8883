// Mail through a real SMTP server (aiosmtpd) that the tests start on 127.0.0.1: STARTTLS with a
// certificate made here, AUTH, and what Python's email package and xlrd make of what arrived.
#include "delivery/mail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "delivery/error.h"
#include "delivery/message.h"
#include "gtest/gtest.h"
#include "sheet/workbook.h"
#include "tests/delivery/servers.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch.h"

namespace quarrymint::delivery {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::TempDir;
using testing::Certificate;
using testing::MakeCertificate;
using testing::ReadJson;
using testing::ReadMail;
using testing::Received;
using testing::ScriptServer;
using testing::SmtpOptions;

constexpr char kUser[] = "checks";
// Distinctive enough that a search for it in a message or an error text cannot hit by chance.
constexpr char kPassword[] = "Smtp-S3cret-Pw";

// How long a test lets a send take: long enough for a loaded machine, short enough to fail fast.
constexpr std::chrono::seconds kTimeout{20};

// Gives "" for a missing key as well as for an empty value, so a comparison with "" does not prove
// that the key is there.
std::string Text(const QJsonObject& object, const char* key) {
  return object.value(key).toString().toStdString();
}

// Runs a server script for a test and inspects what it stored. The server writes each accepted
// mail into the mails folder as an .eml file with a JSON file for the envelope, so a test can
// compare what SendMail was given with what arrived, or show that nothing did.
class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folder and certificate have to exist before a server starts, since both are passed to it as
    // options.
    fs::create_directory(mails_);
    certificate_ = MakeCertificate(dir_.path(), "server");
  }

  // A server with STARTTLS and AUTH, and the settings that reach it.
  std::unique_ptr<ScriptServer> StartSecureServer() {
    SmtpOptions options{mails_, 0, certificate_.cert, certificate_.key, kUser, kPassword};
    return std::make_unique<ScriptServer>("smtp_server.py", testing::SmtpArguments(options),
                                          testing::SmtpEnvironment(options));
  }
  std::unique_ptr<ScriptServer> StartPlainServer() {
    // Without certificate, key and login in the options, the server offers neither STARTTLS nor a
    // login.
    SmtpOptions options;
    options.folder = mails_;
    return std::make_unique<ScriptServer>("smtp_server.py", testing::SmtpArguments(options));
  }
  // The tls field keeps its default, which insists on TLS; a test that wants a clear connection
  // has to change it. The server's own certificate doubles as the CA file, so verification
  // succeeds without touching the system's authorities.
  MailServer Settings(int port) const {
    MailServer server;
    server.url = "smtp://127.0.0.1:" + std::to_string(port);
    server.sender = "checks@example.com";
    server.user = kUser;
    server.password = kPassword;
    server.ca_file = certificate_.cert;
    return server;
  }

  Mail SomeMail() const {
    Mail mail;
    mail.to = {"dba@example.com", "oncall@example.org"};
    // The literal is split after the umlaut because the "b" that follows is a hex digit and would
    // be taken into the escape.
    mail.subject =
        "[Quarrymint] Sperren \xC3\xBC"
        "berwachen (task 7): 2 rows";
    // Non-ASCII text and a line of 212 characters have to survive the transfer encoding unchanged,
    // without a break added in the long line.
    mail.body =
        "Task: 7\nName: Sperren \xC3\xBC"
        "berwachen\nA long line " +
        std::string(200, 'x') + "\n";
    // Given without angle brackets; the message that arrives has them around it.
    mail.message_id = "quarrymint.41.3.9@db-admin";
    mail.date = quarrymint::testing::TestMoment();
    return mail;
  }

  // A real result file: two sheets, a header and rows.
  std::string WriteWorkbook() const {
    sheet::TsWorkbook book;
    sheet::TsWorksheet* first = book.NewWorksheet("My Worksheet");
    first->PutText(0, 0, "ID");
    first->PutText(0, 1, "LABEL");
    first->PutText(1, 0, "1");
    first->PutText(1, 1, "Bolt");
    first->PutText(2, 0, "2");
    first->PutText(2, 1, "N\xC3\xBCsse");
    // The name matters: ReadAttachment compares it with the run, and "CK_7" and "rows_2" agree
    // with the task 7 and 2 rows that the tests pass to RunOf.
    const std::string path = dir_.File("2026-Dec-14-173142_Sper_CK_7_rows_2.xls");
    book.SaveToFile(path, sheet::fmtExcel97, false);
    return path;
  }

  // The journal row of a run of task `task_id` with `rows` records that wrote `path`, with the
  // file's size as it is now (0 when there is none).
  static journal::RunRecord RunOf(const std::string& path, int64_t task_id, int64_t rows) {
    journal::RunRecord run;
    run.task_id = task_id;
    run.rows = rows;
    run.file = path;
    std::error_code error;
    // The overload with an error code does not throw when there is no file.
    const auto size = fs::file_size(path, error);
    run.bytes = error ? 0 : static_cast<int64_t>(size);
    return run;
  }

  void ExpectNothingReceived() const {
    // Comparing with an empty list, not just the count, makes a failure print the names of the
    // mails that did arrive.
    EXPECT_EQ(Received(mails_, ".eml"), std::vector<std::string>{});
  }

  // Must stay the first member: the initialiser of the mails path uses it, and it is destroyed
  // after the others.
  TempDir dir_;
  std::string mails_ = dir_.File("mails");
  Certificate certificate_;
};

TEST_F(MailTest, AMailGoesOverStartTlsWithAuthAndArrivesWhole) {
  const auto server = StartSecureServer();
  ASSERT_TRUE(server->started());
  Mail mail = SomeMail();
  const std::string workbook = WriteWorkbook();
  // The result holds either an attachment or a note that says why there is none, so the note is
  // empty here.
  AttachmentRead read = ReadAttachment(RunOf(workbook, 7, 2));
  ASSERT_TRUE(read.attachment.has_value()) << read.note;
  EXPECT_EQ(read.note, "");
  mail.attachment = std::move(read.attachment);

  SendMail(Settings(server->port()), mail, kTimeout);

  const std::vector<std::string> received = Received(mails_, ".eml");
  // Two recipients still make one mail: both addresses are in the envelope of a single
  // transaction.
  ASSERT_EQ(received.size(), 1u);
  // The envelope is what the SMTP commands said, the headers are what the message says. They are
  // checked apart because either could be right without the other.
  const QJsonObject envelope = ReadJson(mails_ + "/mail-1.json");
  EXPECT_TRUE(envelope.value("tls").toBool());
  EXPECT_EQ(Text(envelope, "login"), kUser);
  EXPECT_EQ(Text(envelope, "mail_from"), "checks@example.com");
  EXPECT_EQ(envelope.value("rcpt_tos").toArray(),
            QJsonArray({"dba@example.com", "oncall@example.org"}));

  const QJsonObject read_back = ReadMail(received[0]);
  // Python's parser does not fail on a malformed message but lists what it found, so an empty list
  // is part of the check.
  EXPECT_EQ(read_back.value("defects").toArray(), QJsonArray());
  EXPECT_EQ(Text(read_back, "from"), "checks@example.com");
  EXPECT_EQ(Text(read_back, "to"), "dba@example.com, oncall@example.org");
  EXPECT_TRUE(read_back.value("date_ok").toBool()) << Text(read_back, "date");
  EXPECT_EQ(Text(read_back, "date"), MailDate(mail.date));
  EXPECT_EQ(Text(read_back, "message_id"), "<quarrymint.41.3.9@db-admin>");
  EXPECT_EQ(Text(read_back, "subject"), mail.subject);
  EXPECT_EQ(Text(read_back, "content_type"), "multipart/mixed");
  EXPECT_EQ(Text(read_back, "body"), mail.body);
  const QJsonArray attachments = read_back.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QJsonObject attachment = attachments.at(0).toObject();
  EXPECT_EQ(Text(attachment, "filename"), "2026-Dec-14-173142_Sper_CK_7_rows_2.xls");
  EXPECT_EQ(Text(attachment, "content_type"), "application/vnd.ms-excel");
  // The size is compared with the file on disk, and the rows below are read from the attachment
  // itself, so both a cut and a damaged transfer would show.
  EXPECT_EQ(attachment.value("size").toInteger(), static_cast<qint64>(fs::file_size(workbook)));
  EXPECT_EQ(Text(attachment, "error"), "");
  EXPECT_EQ(testing::SheetRows(attachment, 0),
            (std::vector<std::vector<std::string>>{
                {"ID", "LABEL"}, {"1", "Bolt"}, {"2", "N\xC3\xBCsse"}}));
  // The password went only through AUTH inside TLS: it is nowhere in the message.
  EXPECT_EQ(quarrymint::testing::ReadWholeFile(received[0]).find(kPassword), std::string::npos);
}

TEST_F(MailTest, CsvAndXlsxResultsGoWithTheirOwnTypes) {
  const auto server = StartSecureServer();
  ASSERT_TRUE(server->started());
  // The files get the same plain CSV text, even the one named .xlsx, so the type can only come
  // from the extension.
  const struct {
    const char* name;
    const char* type;
  } files[] = {
      {"2026-Dec-14-173142_Sper_CK_7_rows_2.csv", "text/csv"},
      {"2026-Dec-14-173142_Sper_CK_7_rows_2.xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  for (const auto& file : files) {
    const std::string path = dir_.File(file.name);
    {
      // The inner scope closes the file, so that RunOf records the full size and not what has been
      // flushed so far.
      std::ofstream out(path, std::ios::binary);
      out << "ID,LABEL\r\n1,Bolt\r\n2,N\xC3\xBCsse\r\n";
    }
    Mail mail = SomeMail();
    AttachmentRead read = ReadAttachment(RunOf(path, 7, 2));
    ASSERT_TRUE(read.attachment.has_value()) << read.note;
    mail.attachment = std::move(read.attachment);
    SendMail(Settings(server->port()), mail, kTimeout);
  }
  const std::vector<std::string> received = Received(mails_, ".eml");
  ASSERT_EQ(received.size(), 2u);
  // The mails are matched to the files by position, which relies on Received listing them in the
  // order they were sent.
  for (size_t i = 0; i < 2; ++i) {
    const QJsonObject attachment =
        ReadMail(received[i]).value("attachments").toArray().at(0).toObject();
    EXPECT_EQ(Text(attachment, "filename"), files[i].name);
    EXPECT_EQ(Text(attachment, "content_type"), files[i].type);
    EXPECT_EQ(attachment.value("size").toInteger(),
              static_cast<qint64>(fs::file_size(dir_.File(files[i].name))));
  }
}

TEST_F(MailTest, AFileOver10MegabytesIsNotAttachedAndTheBodySaysWhereItIs) {
  const std::string big = dir_.File("2026-Dec-14-173142_Big_CK_9_rows_300000.xls");
  {
    std::ofstream out(big, std::ios::binary);
    // One byte over the limit, the smallest size that must be refused.
    out << std::string(static_cast<size_t>(kMaxAttachmentBytes) + 1, 'x');
  }
  AttachmentRead read = ReadAttachment(RunOf(big, 9, 300000));
  EXPECT_FALSE(read.attachment.has_value());
  EXPECT_EQ(read.note,
            "The result file is larger than 10 MB and is not attached. It is at: " + big);
  // Exactly 10 MB still goes.
  fs::resize_file(big, kMaxAttachmentBytes);
  // RunOf is called again because the recorded size has to follow the resize; the old record would
  // be refused for its size.
  EXPECT_TRUE(ReadAttachment(RunOf(big, 9, 300000)).attachment.has_value());
}

TEST_F(MailTest, OnlyAFileTheRunWroteIsAttached) {
  const std::string workbook = WriteWorkbook();
  const journal::RunRecord own = RunOf(workbook, 7, 2);
  // Ends with the quote that opens the path. The case of the missing file drops that last
  // character, as its message goes on with "Unable to read" instead.
  const std::string refused = "The result file could not be attached: \"";
  const std::string named_link = dir_.File("2026-Dec-14-173142_Link_CK_7_rows_2.xls");
  // The link has an acceptable name and leads to an acceptable file, so being a link is the only
  // ground for refusal.
  fs::create_symlink(workbook, named_link);
  const std::string folder = dir_.File("2026-Dec-14-173142_Dir_CK_7_rows_2.xls");
  fs::create_directory(folder);
  const std::string other_name = dir_.File("secret.xls");
  // A copy with the same content and size, so that only the name differs.
  fs::copy_file(workbook, other_name);
  // Each case starts from the accepted record and changes one field, so the note can be traced to
  // that field.
  journal::RunRecord through_link = own, wrong_size = own, other_task = own, renamed = own,
                     relative = own, missing = own;
  through_link.file = named_link;
  wrong_size.bytes = *own.bytes + 1;
  other_task.task_id = 8;
  renamed.file = other_name;
  // The file name alone is the right one; the path is refused because it is not absolute.
  relative.file = "2026-Dec-14-173142_Sper_CK_7_rows_2.xls";
  missing.file = dir_.File("2026-Dec-14-173142_Gone_CK_7_rows_2.xls");
  journal::RunRecord in_folder = own;
  in_folder.file = folder;
  const struct {
    const char* what;
    journal::RunRecord run;
    std::string note;
  } cases[] = {
      {"through a link", through_link,
       refused + named_link + "\" is refused (not a regular file)."},
      {"a folder", in_folder, refused + folder + "\" is refused (not a regular file)."},
      {"of another size", wrong_size,
       refused + workbook + "\" is refused (not of the recorded size)."},
      {"of another task", other_task,
       refused + workbook + "\" is refused (not a result file of the run)."},
      {"of another name", renamed,
       refused + other_name + "\" is refused (not a result file of the run)."},
      {"a relative path", relative,
       refused + relative.file + "\" is refused (not a result file of the run)."},
      {"missing", missing,
       refused.substr(0, refused.size() - 1) + "Unable to read \"" + missing.file +
           "\": No such file or directory"},
  };
  for (const auto& c : cases) {
    const AttachmentRead read = ReadAttachment(c.run);
    EXPECT_FALSE(read.attachment.has_value()) << c.what;
    EXPECT_EQ(read.note, c.note) << c.what;
  }
  // The unchanged record is still accepted, so the refusals above come from the changed fields and
  // not from the file.
  EXPECT_TRUE(ReadAttachment(own).attachment.has_value());
  // Only root may give a file to another user, so this part runs only then. Name, size and type
  // stay right and the owner alone differs.
  if (quarrymint::testing::RunningAsRoot()) {
    // Another user's file of the right name and size, as a swapped catalogue would name it.
    ASSERT_EQ(
        ::chown(workbook.c_str(), quarrymint::testing::kOtherUser, quarrymint::testing::kOtherUser),
        0);
    const AttachmentRead foreign = ReadAttachment(own);
    EXPECT_FALSE(foreign.attachment.has_value());
    EXPECT_EQ(foreign.note, refused + workbook + "\" is refused (not the running user's file).");
  }
}

TEST_F(MailTest, AStoredAddressWithALineBreakIsRefusedAtSendTime) {
  const auto server = StartSecureServer();
  ASSERT_TRUE(server->started());
  // Passed on as it is, the line break would end the MAIL FROM command and the rest would reach
  // the server as a command of its own.
  const std::string forged = "checks@example.com>\r\nRCPT TO:<evil@example.net";
  MailServer forged_sender = Settings(server->port());
  forged_sender.sender = forged;
  Mail forged_recipient = SomeMail();
  // In a header, the text after this line break would become a Bcc line.
  forged_recipient.to.push_back("dba@example.com\r\nBcc: evil@example.net");
  // The sender's text comes from the separate string because the settings are moved into the
  // array. The recipient's mail is copied instead, as its last address is still needed for the
  // error text.
  const struct {
    MailServer settings;
    Mail mail;
    std::string error;
  } cases[] = {
      {std::move(forged_sender), SomeMail(),
       "Refused to send the mail: \"" + forged + "\" is not a mail address"},
      {Settings(server->port()), forged_recipient,
       "Refused to send the mail: \"" + forged_recipient.to.back() + "\" is not a mail address"},
  };
  for (const auto& c : cases) {
    try {
      SendMail(c.settings, c.mail, kTimeout);
      // Unlike FAIL, this does not leave the test, so the second case still runs.
      ADD_FAILURE() << "sent";
    } catch (const DeliveryError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The server was up and reachable, so an empty folder means that the refusal came before a mail
  // was handed over.
  ExpectNothingReceived();
}

TEST_F(MailTest, TlsRequiredRefusesAServerWithoutStartTlsAndSendsNothingInTheClear) {
  const auto server = StartPlainServer();
  ASSERT_TRUE(server->started());
  try {
    // The settings carry a login, so falling back to a clear connection would expose the password
    // as well as the mail.
    SendMail(Settings(server->port()), SomeMail(), kTimeout);
    ADD_FAILURE() << "sent";
  } catch (const DeliveryError& e) {
    const std::string message = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text is left open.
    EXPECT_EQ(message.rfind("Unable to send the mail through 127.0.0.1: ", 0), 0u) << message;
    EXPECT_EQ(message.find(kPassword), std::string::npos);
  }
  ExpectNothingReceived();
}

TEST_F(MailTest, ACertificateThatTheCaFileDoesNotVouchForIsRefused) {
  const auto server = StartSecureServer();
  ASSERT_TRUE(server->started());
  MailServer settings = Settings(server->port());
  // A proper certificate, but not the one the server shows, so the connection fails in
  // verification and not in loading the file.
  settings.ca_file = MakeCertificate(dir_.path(), "other").cert;
  try {
    SendMail(settings, SomeMail(), kTimeout);
    ADD_FAILURE() << "sent";
  } catch (const DeliveryError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("Unable to send the mail through 127.0.0.1: ", 0), 0u) << message;
    // Looks for the one word that tells this failure from a lost connection or a refused login.
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  }
  // Without the CA file the system's authorities do not know the certificate either.
  settings.ca_file.clear();
  EXPECT_THROW(SendMail(settings, SomeMail(), kTimeout), DeliveryError);
  ExpectNothingReceived();
}

TEST_F(MailTest, AWrongPasswordIsRefusedAndNotRepeatedInTheError) {
  const auto server = StartSecureServer();
  ASSERT_TRUE(server->started());
  MailServer settings = Settings(server->port());
  // User, certificate and server are right, so the login is the only step that can fail.
  settings.password = "Wrong-Pw-123";
  try {
    SendMail(settings, SomeMail(), kTimeout);
    ADD_FAILURE() << "sent";
  } catch (const DeliveryError& e) {
    // The server's refusal goes into the error text, which must not carry the password along.
    EXPECT_EQ(std::string(e.what()).find("Wrong-Pw-123"), std::string::npos) << e.what();
  }
  ExpectNothingReceived();
}

TEST_F(MailTest, TlsNoneSendsInTheClearToARelayOnThisMachineOnly) {
  const auto server = StartPlainServer();
  ASSERT_TRUE(server->started());
  MailServer settings = Settings(server->port());
  settings.tls = kTlsNone;
  // The plain server has no login to offer, so the settings must not ask for one.
  settings.user.clear();
  settings.password.clear();
  SendMail(settings, SomeMail(), kTimeout);
  ASSERT_EQ(Received(mails_, ".eml").size(), 1u);
  // Shows that the mail really went without TLS, not that the connection was upgraded after all.
  EXPECT_FALSE(ReadJson(mails_ + "/mail-1.json").value("tls").toBool());

  // Same settings with a host that is not this machine: now the "none" setting itself is refused.
  // The error names the host without scheme and port.
  settings.url = "smtp://mail.example.com:25";
  try {
    SendMail(settings, SomeMail(), kTimeout);
    ADD_FAILURE() << "sent";
  } catch (const DeliveryError& e) {
    EXPECT_STREQ(e.what(),
                 "Refused to send mail through mail.example.com without TLS: TLS \"none\" is only "
                 "for a relay on this machine");
  }
}

TEST_F(MailTest, AServerThatIsDownIsAnErrorNamingItsHost) {
  // A free port has no listener, so the connection fails before SMTP or TLS begins.
  MailServer settings = Settings(testing::FreePort());
  try {
    SendMail(settings, SomeMail(), kTimeout);
    ADD_FAILURE() << "sent";
  } catch (const DeliveryError& e) {
    const std::string message = e.what();
    // The same prefix as for TLS failures, naming the host without its port.
    EXPECT_EQ(message.rfind("Unable to send the mail through 127.0.0.1: ", 0), 0u) << message;
  }
}

}  // namespace
}  // namespace quarrymint::delivery
