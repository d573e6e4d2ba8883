#ifndef QUARRYMINT_TESTS_DELIVERY_SERVERS_H_
#define QUARRYMINT_TESTS_DELIVERY_SERVERS_H_

#include <sys/types.h>

#include <QJsonObject>
#include <string>
#include <vector>

namespace quarrymint::delivery::testing {

// A server of the tests: one of the Python scripts beside this file, run by Debian's Python and
// listening on 127.0.0.1 at a port it chose itself (or the one its arguments give). The script
// stops when its standard input closes; the destructor also sends SIGTERM and, after a while,
// SIGKILL, so that a failing test leaves no server behind.
class ScriptServer {
 public:
  // `script` is a file name beside this file; `environment` entries ("NAME=value") are added to
  // the script's environment. started() tells whether it printed its port.
  ScriptServer(const std::string& script, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  ~ScriptServer();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // Stops the server and waits for its end.
  void Stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// The SMTP server of smtp_server.py, writing each mail it takes into `folder`. With a
// certificate it requires STARTTLS; with a user, also AUTH with `password`.
struct SmtpOptions {
  std::string folder;
  int port = 0;  // 0: any free port
  std::string cert, key;
  std::string user, password;
  int reply_delay = 0;  // seconds the server waits before it answers the end of DATA
};
std::vector<std::string> SmtpArguments(const SmtpOptions& options);
std::vector<std::string> SmtpEnvironment(const SmtpOptions& options);

// A self-signed certificate for 127.0.0.1 made by openssl: the certificate and key files.
struct Certificate {
  std::string cert;
  std::string key;
};
Certificate MakeCertificate(const std::string& folder, const std::string& name);

// A port of 127.0.0.1 on which nothing listens (it was free a moment ago).
int FreePort();

// The files of `folder` whose names end with `suffix`, sorted by the number in their names
// (mail-1.eml, mail-2.eml, ...).
std::vector<std::string> Received(const std::string& folder, const std::string& suffix);

// A mail as received, read by read_mail.py with Python's email package and xlrd: "from", "to",
// "date", "date_ok", "message_id", "subject" (decoded), "content_type", "defects", "body" and
// "attachments" (each "filename", "content_type", "size", "sheets" with "name" and "rows",
// "error"). An empty object when the script failed.
QJsonObject ReadMail(const std::string& path);

// A JSON file (what the servers write for each mail or post); an empty object when unreadable.
QJsonObject ReadJson(const std::string& path);

// The rows of a sheet of ReadMail's attachment as texts.
std::vector<std::vector<std::string>> SheetRows(const QJsonObject& attachment, int sheet);

}  // namespace quarrymint::delivery::testing

#endif  // QUARRYMINT_TESTS_DELIVERY_SERVERS_H_
