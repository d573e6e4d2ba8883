#ifndef QUARRYMINT_TESTS_ENGINES_SERVERS_H_
#define QUARRYMINT_TESTS_ENGINES_SERVERS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quarrymint::engines::testing {

// The login that the servers below know, with every right: the tasks of the tests use it.
inline constexpr char kServerUser[] = "qm";
inline constexpr char kServerPassword[] = "Secret1";
// The database the servers below hold for the tests.
inline constexpr char kServerDatabase[] = "qm";

// A record as the server's own text forms give it; nullopt for NULL.
using ServerRow = std::vector<std::optional<std::string>>;

// The files a server offers TLS with: its certificate (PEM, for 127.0.0.1) and its private key.
// The server reads copies of them in its own folder.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

// A database server from Debian's packages, started by the test in a folder of its own on
// 127.0.0.1 and a free port. As root the server runs as the unprivileged user
// quarrymint::testing::kOtherUser, which owns the folder (PostgreSQL refuses to run as root).
// The server is its own process group, killed with the object; a guard (the parent-death signal)
// kills it too when the test process dies first. Construction throws std::runtime_error, with the
// end of the server's log, when the server does not come up.
class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  virtual ~Server();

  int port() const { return port_; }
  // The task's database name for `dbname` on this server.
  virtual std::string Uri(const std::string& dbname = kServerDatabase) const = 0;
  // Runs `sql` (one or more statements) as kServerUser on kServerDatabase; throws
  // std::runtime_error with the server's message.
  virtual void Exec(const std::string& sql) = 0;
  // The records of `sql` as the server's own text, through a connection of the test's own.
  virtual std::vector<ServerRow> Select(const std::string& sql) = 0;
  // Kills the server at once (SIGKILL to its process group) and waits for it.
  void Kill();
  // True until Kill.
  bool Running() const { return pid_ > 0; }

 protected:
  Server();
  // Runs `argv` as the server's user with its output in `log`, and waits for it; throws with the
  // log's end when it fails.
  void RunTool(const std::vector<std::string>& argv, const std::string& log);
  // Starts `argv` as the server's user in a process group of its own, output to `log`.
  void Spawn(const std::vector<std::string>& argv, const std::string& log);
  // Copies `tls` into the server's folder, readable by the server's user alone; returns the
  // copies' paths.
  TlsFiles CopyTlsFiles(const TlsFiles& tls);
  [[noreturn]] void Fail(const std::string& what, const std::string& log);

  // A fresh folder under the system's temporary folder, removed with everything in it.
  class Folder {
   public:
    Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
  };

  Folder dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// PostgreSQL (initdb, postgres: the newest version installed) with kServerUser as its superuser,
// password logins over TCP (scram-sha-256) and the database kServerDatabase in UTF-8; with `tls`,
// TLS is offered too.
class PostgresqlServer : public Server {
 public:
  explicit PostgresqlServer(const std::optional<TlsFiles>& tls = std::nullopt);
  ~PostgresqlServer() override;
  std::string Uri(const std::string& dbname = kServerDatabase) const override;
  void Exec(const std::string& sql) override;
  std::vector<ServerRow> Select(const std::string& sql) override;
};

// MariaDB (mariadb-install-db, mariadbd) with kServerUser able to do everything from any host and
// the database kServerDatabase in utf8mb4; with `tls`, TLS is offered too.
class MariadbServer : public Server {
 public:
  explicit MariadbServer(const std::optional<TlsFiles>& tls = std::nullopt);
  ~MariadbServer() override;
  std::string Uri(const std::string& dbname = kServerDatabase) const override;
  void Exec(const std::string& sql) override;
  std::vector<ServerRow> Select(const std::string& sql) override;
};

// One server of each kind for a whole test program, started at first use and killed at the end of
// the program by the GoogleTest environment that RegisterSharedServers adds (server_main.cpp).
PostgresqlServer& SharedPostgresql();
MariadbServer& SharedMariadb();
void RegisterSharedServers();

}  // namespace quarrymint::engines::testing

#endif  // QUARRYMINT_TESTS_ENGINES_SERVERS_H_
