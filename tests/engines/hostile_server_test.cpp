// A hostile MariaDB server (tests/support/hostile_mariadb.py) that offers no TLS and asks for the
// password in clear: the client must never send it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engines/error.h"
#include "engines/mariadb/mariadb_connection.h"
#include "gtest/gtest.h"
#include "tests/support/scratch.h"

namespace quarrymint::engines::mariadb {
namespace {

using quarrymint::testing::ReadWholeFile;
using quarrymint::testing::TempDir;

constexpr char kPassword[] = "Qm-Maria-Secret-24";

// The hostile server, started by Debian's Python; it writes every byte it receives to `log` and
// ends when its standard input closes (or, at the latest, when this object goes).
class HostileServer {
 public:
  explicit HostileServer(const std::string& log) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(QM_PYTHON, QM_PYTHON, QM_HOSTILE_MARIADB, log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;
  ~HostileServer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

TEST(HostileMariadbServerTest, NeverReceivesThePasswordWhetherOrNotTheUriAsksForTls) {
  TempDir dir;
  const std::string log = dir.File("received");
  HostileServer server(log);
  ASSERT_GT(server.port(), 0);
  const std::string base = "mysql://127.0.0.1:" + std::to_string(server.port()) + "/shop";
  for (const std::string& uri :
       {base + "?ssl-mode=REQUIRED", base, base + "?ssl-mode=DISABLED",
        base + "?ssl-mode=VERIFY_CA", base + "?ssl-verify-server-cert=1"}) {
    MariadbConnection connection;
    try {
      connection.LogOn({"scott", kPassword}, uri);
      ADD_FAILURE() << uri << ": logged on";
    } catch (const EngineError& e) {
      EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos) << e.what();
    }
    EXPECT_FALSE(connection.Connected()) << uri;
  }
  const std::string received = ReadWholeFile(log);
  EXPECT_EQ(received.find(kPassword), std::string::npos);
  // The client did reach the server: the user name came in some handshake response.
  EXPECT_NE(received.find("scott"), std::string::npos);
}

}  // namespace
}  // namespace quarrymint::engines::mariadb
