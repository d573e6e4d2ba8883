#include "tests/delivery/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

extern char** environ;

namespace quarrymint::delivery::testing {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::RunCommand;
using quarrymint::testing::ShellQuote;

// How long a server may take to start or to stop.
constexpr auto kPatience = std::chrono::seconds(30);

std::string Script(const std::string& name) {
  return std::string(QM_DELIVERY_TEST_DIR) + "/" + name;
}

// The number in a name such as "mail-12.eml".
long NumberIn(const std::string& name) {
  const size_t dash = name.rfind('-');
  return dash == std::string::npos ? 0 : std::atol(name.c_str() + dash + 1);
}

}  // namespace

ScriptServer::ScriptServer(const std::string& script, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for " << script;
    return;
  }
  std::vector<std::string> argv_texts = {QM_PYTHON, Script(script)};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) env_texts.push_back(*entry);
  env_texts.insert(env_texts.end(), environment.begin(), environment.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  // The first line is "port N".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd = {out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) ADD_FAILURE() << script << " did not start: \"" << line << "\"";
}

ScriptServer::~ScriptServer() { Stop(); }

void ScriptServer::Stop() {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  port_ = 0;
}

std::vector<std::string> SmtpArguments(const SmtpOptions& options) {
  std::vector<std::string> arguments = {"--folder", options.folder, "--port",
                                        std::to_string(options.port)};
  if (!options.cert.empty()) {
    arguments.insert(arguments.end(), {"--cert", options.cert, "--key", options.key});
  }
  if (!options.user.empty()) arguments.insert(arguments.end(), {"--user", options.user});
  if (options.reply_delay > 0) {
    arguments.insert(arguments.end(), {"--reply-delay", std::to_string(options.reply_delay)});
  }
  return arguments;
}

std::vector<std::string> SmtpEnvironment(const SmtpOptions& options) {
  return {"QM_TEST_SMTP_PASSWORD=" + options.password};
}

Certificate MakeCertificate(const std::string& folder, const std::string& name) {
  Certificate made{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
  const auto result = RunCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      ShellQuote(made.key) + " -out " + ShellQuote(made.cert) + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return made;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  EXPECT_GT(port, 0);
  return port;
}

std::vector<std::string> Received(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NumberIn(a) < NumberIn(b); });
  for (std::string& name : names) name = folder + "/" + name;
  return names;
}

QJsonObject ReadMail(const std::string& path) {
  const auto result = RunCommand(std::string(QM_PYTHON) + " " + ShellQuote(Script("read_mail.py")) +
                                 " " + ShellQuote(path) + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return QJsonDocument::fromJson(QByteArray::fromStdString(result.output)).object();
}

QJsonObject ReadJson(const std::string& path) {
  return QJsonDocument::fromJson(
             QByteArray::fromStdString(quarrymint::testing::ReadWholeFile(path)))
      .object();
}

std::vector<std::vector<std::string>> SheetRows(const QJsonObject& attachment, int sheet) {
  std::vector<std::vector<std::string>> rows;
  const QJsonArray sheets = attachment.value("sheets").toArray();
  if (sheet >= sheets.size()) return rows;
  for (const QJsonValue& row : sheets.at(sheet).toObject().value("rows").toArray()) {
    std::vector<std::string> cells;
    for (const QJsonValue& cell : row.toArray()) cells.push_back(cell.toString().toStdString());
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace quarrymint::delivery::testing
