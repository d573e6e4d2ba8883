/*
 * Runs real PostgreSQL and MariaDB servers as child processes, each with its data, logs and socket
 * in a temporary folder. A constructor prepares the data directory with RunTool, picks a port,
 * starts the server with Spawn and polls until it answers, then creates the test database. Exec
 * and Select open a new connection for every call, so session settings do not last from one call
 * to the next. The calls share pid_: it is positive while there is a child to kill and reap, and
 * -1 once that child has been reaped.
 */
#include "tests/engines/servers.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/other_user.h"

namespace quarrymint::engines::testing {
namespace {

namespace fs = std::filesystem;
using quarrymint::testing::kOtherUser;
using quarrymint::testing::RunningAsRoot;

// The limit holds for one start attempt; the deadline is computed anew after each Spawn.
constexpr auto kStartTimeout = std::chrono::seconds(60);

// The programs of the newest PostgreSQL that Debian's packages installed, with a trailing "/".
std::string PgBin() {
  int newest = 0;
  std::error_code error;
  // With the error code given, a missing folder yields an empty loop instead of an exception, and
  // the check for 0 below reports it.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const std::string name = entry.path().filename().string();
    // Only names made of digits pass, so "9.6" is skipped and stoi gets a number.
    if (name.find_first_not_of("0123456789") != std::string::npos || name.empty()) continue;
    // Versions compare as numbers: of "9" and "15" the result is 15, where a comparison of texts
    // would choose "9". A folder without the server program does not count.
    if (fs::exists(entry.path() / "bin" / "postgres")) newest = std::max(newest, std::stoi(name));
  }
  if (newest == 0) throw std::runtime_error("No PostgreSQL server under /usr/lib/postgresql");
  return "/usr/lib/postgresql/" + std::to_string(newest) + "/bin/";
}

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname then
  // tells which. Closing the socket gives the port up again, so another process can take it before
  // the server does. The constructors try again for that case.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("Unable to find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// At most the last 3000 bytes of the log; a file that cannot be opened gives an empty text.
std::string LogTail(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// Forks a child that becomes the server's user (when root), a process group of its own that dies
// with this process, with `log` as its output, and execs `argv`. Returns the child's pid.
pid_t StartChild(const std::vector<std::string>& argv, const std::string& log, bool new_group) {
  // The argument array is built before the fork, so the child has nothing to allocate. It points
  // into the strings of `argv`, which must stay unchanged until then, and ends with the null that
  // execv needs.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const bool drop = RunningAsRoot();
  const pid_t parent = ::getpid();
  // O_APPEND keeps the output of earlier start attempts in the same log. O_CLOEXEC closes this
  // descriptor at the exec, while the copies that dup2 makes as 1 and 2 stay open.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("Unable to open " + log);
  // The server may open the log by its path itself, as MariaDB does for --log-error, and it does
  // so as the other user.
  if (drop && ::fchown(out, kOtherUser, kOtherUser) != 0) {
    ::close(out);
    throw std::runtime_error("Unable to hand " + log + " to the server's user");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    throw std::runtime_error("fork() failed");
  }
  if (pid == 0) {
    // As a session leader the child has a process group whose id equals its pid; Kill relies on
    // this when it signals -pid_.
    if (new_group) ::setsid();
    // The groups go first and the user last: without root's user id the process could no longer
    // change its groups.
    if (drop &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
         ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) {
      ::_exit(126);
    }
    // Set after the change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal will come; a changed parent
    // pid shows this.
    if (::getppid() != parent) ::_exit(125);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  return pid;
}

}  // namespace

// mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
Server::Folder::Folder() {
  std::string pattern = (fs::temp_directory_path() / "qm_server_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error code keeps remove_all from throwing out of the destructor.
Server::Folder::~Folder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// mkdtemp opens the folder to its owner alone, so under root it must be handed to the user that
// the child processes switch to.
Server::Server() {
  if (RunningAsRoot() && ::chown(dir_.path().c_str(), kOtherUser, kOtherUser) != 0) {
    throw std::runtime_error("Unable to hand " + dir_.path() + " to the server's user");
  }
}

// This also runs when a derived constructor throws after Spawn, since the base is complete by
// then; a server whose setup fails is therefore killed too.
Server::~Server() { Kill(); }

// Signals the group and then the child itself, which covers the moment before the child has called
// setsid. The wait reaps the child, so the process has ended when Kill returns. A second call does
// nothing.
void Server::Kill() {
  // Without this check a pid_ of -1 would turn into kill(-1), which signals every process the
  // caller may signal.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Does not return. The log's end goes into the message because the folder that holds the log is
// removed with the server object.
void Server::Fail(const std::string& what, const std::string& log) {
  Kill();
  throw std::runtime_error(what + "; the log ends:\n" + LogTail(log));
}

// Waits for the program to end and leaves pid_ alone. An end by a signal counts as a failure, as
// does a non-zero status, including the 125 to 127 that StartChild's child uses when it cannot get
// to the program.
void Server::RunTool(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = StartChild(argv, log, false);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(argv[0] + " failed", log);
}

// Returns as soon as the child is forked; the caller has to wait until the server answers.
void Server::Spawn(const std::vector<std::string>& argv, const std::string& log) {
  pid_ = StartChild(argv, log, true);
}

// PostgreSQL refuses a key file that others can read, and the server's user must be able to open
// it, hence copies with mode 0600 and that user as owner. A repeated start copies again, so
// existing files are overwritten.
TlsFiles Server::CopyTlsFiles(const TlsFiles& tls) {
  const TlsFiles copies = {dir_.File("server.pem"), dir_.File("server.key")};
  fs::copy_file(tls.certificate, copies.certificate, fs::copy_options::overwrite_existing);
  fs::copy_file(tls.key, copies.key, fs::copy_options::overwrite_existing);
  for (const std::string& file : {copies.certificate, copies.key}) {
    if (::chmod(file.c_str(), 0600) != 0 ||
        (RunningAsRoot() && ::chown(file.c_str(), kOtherUser, kOtherUser) != 0)) {
      throw std::runtime_error("Unable to hand " + file + " to the server's user");
    }
  }
  return copies;
}

// PostgreSQL.

namespace {

// libpq hands out a connection object even when the log-on fails, and it too needs PQfinish; the
// handle sees to that when PgConnect throws.
struct PgConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};

std::unique_ptr<PGconn, PgConnDeleter> PgConnect(int port, const char* dbname) {
  const std::string port_text = std::to_string(port);
  // Keys and values pair up by position, and the null ends both lists. The values are pointers, so
  // `port_text` must live until the connect call.
  const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
  const char* values[] = {
      "127.0.0.1", port_text.c_str(), dbname, kServerUser, kServerPassword, "UTF8", nullptr};
  std::unique_ptr<PGconn, PgConnDeleter> conn(PQconnectdbParams(keys, values, 0));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("PostgreSQL log-on failed: ") +
                             PQerrorMessage(conn.get()));
  }
  // By default libpq prints notices to stderr, for example when "drop database if exists" finds
  // nothing to drop.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

}  // namespace

PostgresqlServer::PostgresqlServer(const std::optional<TlsFiles>& tls) {
  const std::string data = dir_.File("data"), log = dir_.File("server.log");
  // The stream below is a temporary, so the password is flushed and the file closed before initdb
  // reads it.
  const std::string password_file = dir_.File("password");
  { std::ofstream(password_file) << kServerPassword << "\n"; }
  if (RunningAsRoot() && ::chown(password_file.c_str(), kOtherUser, kOtherUser) != 0) {
    throw std::runtime_error("Unable to hand the password file to the server's user");
  }
  const std::string bin = PgBin();
  // kServerUser becomes the superuser. Connections over TCP must give the password, as the checks
  // do. Flushing to disk is skipped because the data goes away with the folder.
  RunTool({bin + "initdb", "-D", data, "-U", kServerUser, "--auth-local=trust",
           "--auth-host=scram-sha-256", "--pwfile=" + password_file, "-E", "UTF8",
           "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
          dir_.File("initdb.log"));
  // At most four starts, attempts 0 to 3. Only a server that ended by itself is tried again; one
  // that still runs at the deadline leads to Fail at once.
  for (int attempt = 0;; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> start = {bin + "postgres",
                                      "-D",
                                      data,
                                      "-p",
                                      std::to_string(port_),
                                      "-c",
                                      "listen_addresses=127.0.0.1",
                                      "-c",
                                      "unix_socket_directories=" + dir_.path(),
                                      "-c",
                                      "fsync=off",
                                      "-c",
                                      "full_page_writes=off",
                                      "-c",
                                      "synchronous_commit=off",
                                      "-c",
                                      "shared_buffers=16MB",
                                      "-c",
                                      "max_connections=30"};
    if (tls) {
      const TlsFiles files = CopyTlsFiles(*tls);
      for (const std::string& setting :
           {std::string("ssl=on"), "ssl_cert_file=" + files.certificate,
            "ssl_key_file=" + files.key}) {
        start.push_back("-c");
        start.push_back(setting);
      }
    }
    Spawn(start, log);
    // PQping needs no valid user or password to learn whether the server accepts connections. The
    // timeout bounds a single ping.
    const std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      ready = PQping(conninfo.c_str()) == PQPING_OK;
      if (!ready) {
        int status = 0;
        // WNOHANG returns 0 while the server runs. Its pid means that it has ended and is now
        // reaped, so pid_ is cleared lest Kill signal a process that got the same number later.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (ready) break;
    // A port taken between the choice and the start: try another one.
    if (pid_ < 0 && attempt < 3) continue;
    Fail("PostgreSQL did not start", log);
  }
  // The test database does not exist yet, so this connects to the one that initdb makes.
  auto conn = PgConnect(port_, "postgres");
  const std::unique_ptr<PGresult, PgResultDeleter> created(
      PQexec(conn.get(), (std::string("CREATE DATABASE ") + kServerDatabase).c_str()));
  if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
    Fail(std::string("CREATE DATABASE failed: ") + PQerrorMessage(conn.get()), log);
  }
}

PostgresqlServer::~PostgresqlServer() = default;

// The URI carries no user or password; callers may append parameters such as "?sslmode=...".
std::string PostgresqlServer::Uri(const std::string& dbname) const {
  return "postgresql://127.0.0.1:" + std::to_string(port_) + "/" + dbname;
}

// PQexec runs several statements in one string as a single transaction, so CREATE DATABASE and
// DROP DATABASE each need a call of their own.
void PostgresqlServer::Exec(const std::string& sql) {
  auto conn = PgConnect(port_, kServerDatabase);
  const std::unique_ptr<PGresult, PgResultDeleter> result(PQexec(conn.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(conn.get()));
  }
}

std::vector<ServerRow> PostgresqlServer::Select(const std::string& sql) {
  auto conn = PgConnect(port_, kServerDatabase);
  const std::unique_ptr<PGresult, PgResultDeleter> result(PQexec(conn.get(), sql.c_str()));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(conn.get()));
  }
  std::vector<ServerRow> rows(static_cast<size_t>(PQntuples(result.get())));
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      // PQgetvalue gives an empty text for NULL as well; this test keeps the two apart, as nullopt
      // and "".
      if (PQgetisnull(result.get(), r, c)) {
        rows[static_cast<size_t>(r)].push_back(std::nullopt);
      } else {
        rows[static_cast<size_t>(r)].push_back(std::string(
            PQgetvalue(result.get(), r, c), static_cast<size_t>(PQgetlength(result.get(), r, c))));
      }
    }
  }
  return rows;
}

// MariaDB.

namespace {

struct MysqlDeleter {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlDeleter>;

// root over the server's socket: the account that mariadb-install-db leaves without a password.
MysqlHandle MysqlConnect(const std::string& socket, bool quiet = false) {
  MysqlHandle mysql(mysql_init(nullptr));
  mysql_optionsv(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The socket path is used instead of a port, hence the 0. CLIENT_MULTI_STATEMENTS lets MysqlExec
  // send several statements in one string.
  if (mysql_real_connect(mysql.get(), "localhost", "root", "", nullptr, 0, socket.c_str(),
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    // While a server is starting, a refused log-on is expected, and the polling loop takes null as
    // "not yet".
    if (quiet) return nullptr;
    throw std::runtime_error(std::string("MariaDB log-on failed: ") + mysql_error(mysql.get()));
  }
  return mysql;
}

void MysqlExec(MYSQL* mysql, const std::string& sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(std::string("MariaDB: ") + mysql_error(mysql));
  }
  // Every result must be fetched before the connection accepts another command. A null result is
  // normal for a statement without rows, so the error number decides. mysql_next_result gives 0
  // for a further result, -1 at the end and a positive number when a later statement fails, which
  // the check after the loop catches.
  do {
    if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
    if (mysql_errno(mysql) != 0) {
      throw std::runtime_error(std::string("MariaDB: ") + mysql_error(mysql));
    }
  } while (mysql_next_result(mysql) == 0);
  if (mysql_errno(mysql) != 0) {
    throw std::runtime_error(std::string("MariaDB: ") + mysql_error(mysql));
  }
}

}  // namespace

MariadbServer::MariadbServer(const std::optional<TlsFiles>& tls) {
  const std::string data = dir_.File("data"), log = dir_.File("server.log");
  // Given to the installer and to the server alike, so that both work with the same InnoDB log
  // size.
  const std::vector<std::string> tuning = {"--innodb-buffer-pool-size=32M",
                                           "--innodb-log-file-size=8M", "--skip-log-bin"};
  // --no-defaults must come first and keeps the machine's option files out. The "normal" method
  // leaves root without a password, as MysqlConnect expects.
  std::vector<std::string> install = {"/usr/bin/mariadb-install-db", "--no-defaults",
                                      "--datadir=" + data,
                                      "--auth-root-authentication-method=normal", "--skip-test-db"};
  install.insert(install.end(), tuning.begin(), tuning.end());
  RunTool(install, dir_.File("install.log"));
  const std::string socket = dir_.File("mysqld.sock");
  for (int attempt = 0;; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> start = {"/usr/sbin/mariadbd",
                                      "--no-defaults",
                                      "--datadir=" + data,
                                      "--port=" + std::to_string(port_),
                                      "--bind-address=127.0.0.1",
                                      "--socket=" + socket,
                                      "--pid-file=" + dir_.File("mysqld.pid"),
                                      "--skip-name-resolve",
                                      "--log-error=" + log};
    start.insert(start.end(), tuning.begin(), tuning.end());
    if (tls) {
      const TlsFiles files = CopyTlsFiles(*tls);
      start.push_back("--ssl-cert=" + files.certificate);
      start.push_back("--ssl-key=" + files.key);
    }
    Spawn(start, log);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    MysqlHandle admin;
    // A log-on through the socket in this server's own folder is the sign of readiness, so a
    // server elsewhere on the machine cannot answer in its place.
    while (admin == nullptr && std::chrono::steady_clock::now() < deadline) {
      admin = MysqlConnect(socket, true);
      if (admin == nullptr) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (admin != nullptr) {
      // The host '%' admits the user over TCP. The binary collation makes text comparisons in the
      // test database case-sensitive.
      MysqlExec(admin.get(), std::string("CREATE USER '") + kServerUser + "'@'%' IDENTIFIED BY '" +
                                 kServerPassword + "'; GRANT ALL ON *.* TO '" + kServerUser +
                                 "'@'%'; CREATE DATABASE " + kServerDatabase +
                                 " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
      break;
    }
    // A port taken since FreePort makes the server exit, which leaves pid_ at -1; the next attempt
    // picks another port.
    if (pid_ < 0 && attempt < 3) continue;
    Fail("MariaDB did not start", log);
  }
}

MariadbServer::~MariadbServer() = default;

std::string MariadbServer::Uri(const std::string& dbname) const {
  return "mysql://127.0.0.1:" + std::to_string(port_) + "/" + dbname;
}

void MariadbServer::Exec(const std::string& sql) {
  MysqlHandle mysql = MysqlConnect(dir_.File("mysqld.sock"));
  // MysqlConnect selects no database, so unqualified table names need this first.
  MysqlExec(mysql.get(), std::string("USE ") + kServerDatabase);
  MysqlExec(mysql.get(), sql);
}

std::vector<ServerRow> MariadbServer::Select(const std::string& sql) {
  MysqlHandle mysql = MysqlConnect(dir_.File("mysqld.sock"));
  MysqlExec(mysql.get(), std::string("USE ") + kServerDatabase);
  if (mysql_real_query(mysql.get(), sql.data(), sql.size()) != 0) {
    throw std::runtime_error(std::string("MariaDB: ") + mysql_error(mysql.get()));
  }
  // Rows come from the server one at a time, so the loop reads to the end before the result is
  // freed.
  MYSQL_RES* result = mysql_use_result(mysql.get());
  if (result == nullptr)
    throw std::runtime_error(std::string("MariaDB: ") + mysql_error(mysql.get()));
  std::vector<ServerRow> rows;
  const unsigned int count = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // The lengths belong to the current row and are fetched anew for each; with them a value keeps
    // any zero bytes it contains.
    const unsigned long* lengths = mysql_fetch_lengths(result);
    ServerRow values;
    for (unsigned int c = 0; c < count; ++c) {
      if (row[c] == nullptr) {
        values.push_back(std::nullopt);
      } else {
        values.push_back(std::string(row[c], lengths[c]));
      }
    }
    rows.push_back(std::move(values));
  }
  mysql_free_result(result);
  return rows;
}

}  // namespace quarrymint::engines::testing
