// TLS with certificate verification against servers that offer it: the URI's parameters ask for
// the server's certificate and name to be checked against a certificate authority's file.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/engines/server_run_fixture.h"
#include "tests/support/command.h"

namespace quarrymint::engines::testing {
namespace {

using quarrymint::testing::RunCommand;
using quarrymint::testing::ShellQuote;
using runner::testing::ReadBook;
using runner::testing::ReadWithXlrd;

// Makes throwaway certificates with openssl, starts a server of its own in each test with them,
// and runs checks through the catalogue and the TaskRunner. SetUp writes the files before the test
// body runs, because the server's constructor reads the paths that ServerFiles gives. The same
// server is then asked twice: with the authority that signed its certificate, where the cell read
// back must show an encrypted session, and with the other authority, where the run must fail and
// the task's last run must stay "0".
class TlsTest : public ::testing::Test, public ServerRunFixture {
 protected:
  // A certificate authority, a server certificate it signed for 127.0.0.1, and a second
  // authority that signed nothing here.
  void SetUp() override {
    // The commands are joined with &&, so the first failure ends the script with a non-zero
    // status, and the subshell sends the messages of all of them to the output shown on failure.
    // The address goes into subjectAltName as an IP entry because the URIs name the host as
    // 127.0.0.1.
    const std::string script =
        "(cd " + ShellQuote(certificates_.path()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
        " -subj /CN=qm-test-ca"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2"
        " -subj /CN=qm-other-ca"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
        " -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile ext) 2>&1";
    const auto made = RunCommand(script);
    ASSERT_EQ(made.status, 0) << made.output;
  }

  TlsFiles ServerFiles() const {
    return {certificates_.File("server.pem"), certificates_.File("server.key")};
  }

  // The first cell below the header of task `id`'s result.
  std::string FirstCell(int64_t id) {
    const auto run = runner_->RunTask(id);
    if (!run) return "(no session)";
    const ReadBook book = ReadWithXlrd(run->file_name);
    // Row 0 is the header, so a result without records has one row and counts as unreadable here.
    if (!book.opened || book.sheets.empty() || book.sheets[0].rows.size() < 2) {
      return "(unreadable) " + book.error;
    }
    return book.sheets[0].rows[1].at(0);
  }

  quarrymint::testing::TempDir certificates_;
};

TEST_F(TlsTest, PostgresqlVerifiesTheServersCertificateAndName) {
  std::unique_ptr<PostgresqlServer> server;
  ASSERT_NO_THROW(server = std::make_unique<PostgresqlServer>(ServerFiles()));
  const std::string verified =
      server->Uri() + "?sslmode=verify-full&sslrootcert=" + certificates_.File("ca.pem");
  // pg_stat_ssl has a row for each server process; the filter on pg_backend_pid() picks the
  // check's own session.
  const int64_t good =
      AddTask("TLS", "select ssl from pg_stat_ssl where pid = pg_backend_pid()", verified);
  EXPECT_EQ(FirstCell(good), "TRUE");

  // Server, host and mode stay as above and the authority's file differs, so the failure comes
  // from the verification.
  const int64_t foreign = AddTask(
      "TLS", "select 1",
      server->Uri() + "?sslmode=verify-full&sslrootcert=" + certificates_.File("other.pem"));
  const std::string message = RunError(foreign);
  EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
  EXPECT_NE(message.find("with the URI parameter sslrootcert=FILE)"), std::string::npos) << message;
  EXPECT_EQ(LastRun(foreign), "0");
}

TEST_F(TlsTest, MariadbVerifiesTheServersCertificateAndName) {
  std::unique_ptr<MariadbServer> server;
  ASSERT_NO_THROW(server = std::make_unique<MariadbServer>(ServerFiles()));
  const std::string verified =
      server->Uri() + "?ssl-mode=VERIFY_IDENTITY&ssl-ca=" + certificates_.File("ca.pem");
  const int64_t good = AddTask("TLS",
                               "select variable_value from information_schema.session_status "
                               "where variable_name = 'Ssl_version'",
                               verified);
  const std::string version = FirstCell(good);
  // A session without TLS has an empty Ssl_version; the prefix accepts TLSv1.2 as well as TLSv1.3.
  EXPECT_EQ(version.rfind("TLSv1.", 0), 0u) << version;

  const int64_t foreign = AddTask(
      "TLS", "select 1",
      server->Uri() + "?ssl-mode=VERIFY_IDENTITY&ssl-ca=" + certificates_.File("other.pem"));
  const std::string message = RunError(foreign);
  EXPECT_EQ(message.rfind("ERROR 2026 (HY000): TLS/SSL error", 0), 0u) << message;
  EXPECT_NE(message.find("with the URI parameter ssl-ca=FILE)"), std::string::npos) << message;
  EXPECT_EQ(LastRun(foreign), "0");
}

}  // namespace
}  // namespace quarrymint::engines::testing
