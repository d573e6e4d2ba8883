/*
 * Checks the texts made from a finished run, which are the subject, mail body and webhook payload,
 * and the helpers that date, encode and redact text. The subject, body and payload tests start
 * from CompletedRun or FailedRun and change a field or two, so their expected strings restate the
 * values set in those functions and must change with them. Nothing is sent here, and the tests
 * share no variable, though the mail date test changes the time zone of the process while it runs.
 */
#include "delivery/message.h"

#include <time.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::delivery {
namespace {

using quarrymint::testing::Lines;

// The fields agree with each other: 17:31:42 at +02:00 is 15:31:42 UTC, the moment in
// started_unix, and the end lies 3 seconds later. The "Seconds taken: 3" of the body and the 3 in
// the payload come from that difference.
journal::RunRecord CompletedRun() {
  journal::RunRecord run;
  run.id = 41;
  run.task_id = 7;
  run.name = "Daily locks";
  run.origin = journal::kFromBatch;
  run.started = "2026-12-14T17:31:42+02:00";
  run.started_unix = 1797262302;
  run.ended_unix = 1797262305;
  run.outcome = journal::kOk;
  run.rows = 12;
  run.columns = 3;
  run.file = "/srv/checks/2026-Dec-14-173142_Dail_CK_7_rows_12.xls";
  run.bytes = 5632;
  run.host = "db-admin";
  run.pid = 4242;
  return run;
}

// Keeps the id, task, name and times of CompletedRun. The counts are reset rather than set to 0,
// because 0 is a real result that reads "0 rows", while an absent count becomes "-" in the body
// and null in the payload.
journal::RunRecord FailedRun(const std::string& message) {
  journal::RunRecord run = CompletedRun();
  run.outcome = journal::kFailed;
  run.rows.reset();
  run.columns.reset();
  run.file.clear();
  run.bytes.reset();
  run.message = message;
  return run;
}

// A parse error is reported with the text that caused it but does not end the test. The document
// is then null and object() gives an empty object, so later checks meet missing values instead of
// a crash.
QJsonObject Parse(const std::string& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
  return document.object();
}

TEST(MessageTest, TheSubjectGivesTheRowsOrTheFirstLineOfTheError) {
  EXPECT_EQ(Subject(CompletedRun()), "[Quarrymint] Daily locks (task 7): 12 rows");
  journal::RunRecord empty = CompletedRun();
  empty.rows = 0;
  EXPECT_EQ(Subject(empty), "[Quarrymint] Daily locks (task 7): 0 rows");
  EXPECT_EQ(Subject(FailedRun("ORA-00942: table or view does not exist\nHelp: https://x")),
            "[Quarrymint] Daily locks (task 7) failed: ORA-00942: table or view does not exist");
  // With no error message to quote, the subject falls back on a fixed phrase for the interrupted
  // outcome.
  journal::RunRecord interrupted = FailedRun("");
  interrupted.outcome = journal::kInterrupted;
  EXPECT_EQ(Subject(interrupted),
            "[Quarrymint] Daily locks (task 7) failed: the run was interrupted");
}

TEST(MessageTest, TheSubjectStaysOneLineOfBoundedLength) {
  journal::RunRecord run = CompletedRun();
  // A raw line break would end the Subject header and turn "Bcc:" into a header of its own. CR and
  // LF each become one space, hence the two spaces in the result.
  run.name = "Locks\r\nBcc: x@y.org";
  EXPECT_EQ(Subject(run), "[Quarrymint] Locks  Bcc: x@y.org (task 7): 12 rows");
  // 300 characters of two bytes each: cut by characters, never inside one.
  std::string long_message;
  for (int i = 0; i < 300; ++i) long_message += "\xC3\xA9";
  const std::string subject = Subject(FailedRun(long_message));
  // The limit counts UTF-16 units, in which each of these characters is one although it takes two
  // bytes. The last five bytes are one whole character and the three dots, so the dots count
  // towards the limit.
  const std::u16string units = QString::fromStdString(subject).toStdU16String();
  EXPECT_EQ(units.size(), kMaxSubjectCharacters);
  EXPECT_EQ(subject.substr(subject.size() - 5), "\xC3\xA9...");
}

TEST(MessageTest, TheBodyHasOneLabelledLinePerFact) {
  EXPECT_EQ(Lines(MailBody(CompletedRun(), "ORCL", "")),
            (std::vector<std::string>{
                "Task: 7",
                "Name: Daily locks",
                "TNS entry: ORCL",
                "Outcome: ok",
                "Started: 2026-12-14T17:31:42+02:00",
                "Seconds taken: 3",
                "Rows: 12",
                "File: /srv/checks/2026-Dec-14-173142_Dail_CK_7_rows_12.xls",
                "Message: -",
            }));
  journal::RunRecord interrupted = FailedRun("");
  interrupted.outcome = journal::kInterrupted;
  // Without an end time there is no duration to work out, so the body shows "-". The note comes
  // after one blank line; the empty note above added neither.
  interrupted.ended_unix.reset();
  EXPECT_EQ(Lines(MailBody(interrupted, "", "The note.")), (std::vector<std::string>{
                                                               "Task: 7",
                                                               "Name: Daily locks",
                                                               "TNS entry: -",
                                                               "Outcome: interrupted",
                                                               "Started: 2026-12-14T17:31:42+02:00",
                                                               "Seconds taken: -",
                                                               "Rows: -",
                                                               "File: -",
                                                               "Message: -",
                                                               "",
                                                               "The note.",
                                                           }));
}

TEST(MessageTest, TheWebhookPayloadIsJsonWithTheSubjectAsText) {
  const QJsonObject ok = Parse(WebhookPayload(CompletedRun()));
  EXPECT_EQ(ok.value("text").toString().toStdString(),
            "[Quarrymint] Daily locks (task 7): 12 rows");
  EXPECT_EQ(ok.value("task").toInteger(), 7);
  EXPECT_EQ(ok.value("name").toString().toStdString(), "Daily locks");
  EXPECT_EQ(ok.value("outcome").toString().toStdString(), "ok");
  EXPECT_EQ(ok.value("rows").toInteger(), 12);
  EXPECT_EQ(ok.value("started").toString().toStdString(), "2026-12-14T17:31:42+02:00");
  EXPECT_EQ(ok.value("seconds").toInteger(), 3);
  EXPECT_EQ(ok.value("file").toString().toStdString(),
            "/srv/checks/2026-Dec-14-173142_Dail_CK_7_rows_12.xls");
  EXPECT_EQ(ok.value("message").toString().toStdString(), "");
  EXPECT_EQ(ok.keys().size(), 12);
  // isNull() is false for a missing key, so this also proves that "changed" is present and holds
  // an explicit null.
  EXPECT_TRUE(ok.value("changed").isNull());

  journal::RunRecord failed = FailedRun("ORA-01017: invalid \"username\"/password\n\tlogon denied");
  // A control character must survive the round trip through JSON, while the lone byte FF, which is
  // never valid UTF-8, comes back as U+FFFD, the bytes EF BF BD.
  failed.name = "Tab\there \x01 and \xFF";
  failed.ended_unix.reset();
  const QJsonObject bad = Parse(WebhookPayload(failed));
  EXPECT_EQ(bad.value("message").toString().toStdString(),
            "ORA-01017: invalid \"username\"/password\n\tlogon denied");
  EXPECT_EQ(bad.value("name").toString().toStdString(), "Tab\there \x01 and \xEF\xBF\xBD");
  EXPECT_TRUE(bad.value("rows").isNull());
  EXPECT_TRUE(bad.value("seconds").isNull());
  EXPECT_TRUE(bad.value("file").isNull());
}

TEST(MessageTest, JsonStringsEscapeWhatJsonRequires) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\x1f"), "\"a\\\"b\\\\c\\nd\\u001f\"");
  EXPECT_EQ(JsonString("\xE2\x82\xAC"), "\"\xE2\x82\xAC\"");
  // C3 opens a two-byte character that never ends; it is replaced, since JSON text must be valid
  // UTF-8.
  EXPECT_EQ(JsonString("\xC3"), "\"\xEF\xBF\xBD\"");
}

TEST(MessageTest, TheMailDateIsLocalTimeWithItsOffsetInEnglish) {
  quarrymint::testing::ScopedTimeZone zone;  // two hours east of UTC
  EXPECT_EQ(MailDate(quarrymint::testing::TestMoment()), "Mon, 14 Dec 2026 17:31:42 +0200");
  // POSIX zones count westwards, so +3:30 means 3 hours 30 minutes behind UTC: 15:31:42 UTC
  // becomes 12:01:42 with the offset -0330. The half hour shows that minutes are carried too.
  quarrymint::testing::ScopedEnv west("TZ", "QMT+3:30");
  // Makes the C library read the changed TZ.
  tzset();
  EXPECT_EQ(MailDate(quarrymint::testing::TestMoment()), "Mon, 14 Dec 2026 12:01:42 -0330");
}

TEST(MessageTest, HeaderTextIsPlainForAsciiAndEncodedWordsOtherwise) {
  EXPECT_EQ(HeaderText("[Quarrymint] Locks (task 7): 3 rows"),
            "[Quarrymint] Locks (task 7): 3 rows");
  EXPECT_EQ(HeaderText("a\r\nb"), "a  b");
  // The six UTF-8 bytes become eight base64 characters without padding.
  EXPECT_EQ(HeaderText("Gr\xC3\xBC\xC3\x9F"), "=?UTF-8?B?R3LDvMOf?=");
  // 30 two-byte characters: 45 bytes fit one word, so 22 characters (44 bytes) go in the first.
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "\xC3\xA9";
  const std::string header = HeaderText(long_text);
  const size_t blank = header.find(' ');
  ASSERT_NE(blank, std::string::npos);
  // 44 bytes make 60 base64 characters, and the 12 around them bring the word to 72, within the
  // limit of 75 for an encoded word. A 23rd character would need 46 bytes and 64 base64
  // characters, 76 in all.
  EXPECT_LE(blank, 75u);
  EXPECT_EQ(header.substr(0, 10), "=?UTF-8?B?");
  EXPECT_EQ(header.substr(blank + 1, 10), "=?UTF-8?B?");
  EXPECT_EQ(header.find(' ', blank + 1), std::string::npos);
}

TEST(MessageTest, RedactBlotsOutEverySecret) {
  // The empty entry must be skipped, as an empty string matches at every position. Each secret
  // becomes five asterisks whatever its length, so the result does not tell how long it was.
  EXPECT_EQ(Redact("pw s3cret in s3cret, path /hooks/x", {"s3cret", "", "/hooks/x"}),
            "pw ***** in *****, path *****");
}

}  // namespace
}  // namespace quarrymint::delivery
