#ifndef QUARRYMINT_CATALOGUE_DATABASE_H_
#define QUARRYMINT_CATALOGUE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quarrymint::catalogue {

// How long a statement waits for a lock that another connection holds before it fails with
// SQLite's "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

// Records the file name of the SQLite library, process-wide. The engine is linked into the
// program, so the name loads nothing; it is kept so that start-up can state it and others can read
// it back.
void SetSqliteLibraryName(std::string_view name);
const std::string& SqliteLibraryName();

// One connection to a SQLite file. The file is opened by Open(), not by the constructor, and stays
// open until the connection is destroyed; destroying it rolls back a transaction still open.
class Connection {
 public:
  explicit Connection(std::string database_name, int busy_timeout_ms = kBusyTimeoutMs);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  const std::string& database_name() const { return database_name_; }
  int busy_timeout_ms() const { return busy_timeout_ms_; }
  bool is_open() const { return db_ != nullptr; }

  // Opens the file, creating it when absent; does nothing when open. The file and every companion
  // SQLite opens beside it go through the file guard (catalogue/file_guard.h). Throws
  // CatalogueError naming the file, with SQLite's words or the guard's refusal.
  void Open();

  // Starts a transaction when none is active. REQUIRES: is_open().
  void Begin();
  // Commits and ends the active transaction; does nothing when none is active.
  // REQUIRES: is_open() or no transaction ever started.
  void Commit();
  // Starts a transaction that holds the file's write lock from its start, when none is active.
  // REQUIRES: is_open().
  void BeginImmediate();
  // The rowid of the row the last successful insert made on this connection.
  // REQUIRES: is_open().
  int64_t LastInsertRowid() const;
  // The rows that the last insert, update or delete changed.
  int64_t Changes() const;
  // Takes the file's write lock (waiting up to the busy timeout) and gives it back at once, so
  // that a read-only or locked file is found before any work that must be recorded. Commits a
  // transaction that is still active first. Throws CatalogueError with SQLite's message.
  // REQUIRES: is_open().
  void CheckWritable();
  // Whether a transaction is active. False while the connection is closed.
  bool InTransaction() const;

  // Runs `sql`, which may hold several statements, inside the connection's transaction, starting
  // one first when none is active. Does not commit. Throws CatalogueError with SQLite's message.
  // REQUIRES: is_open().
  void ExecuteDirect(const std::string& sql);

  // The raw handle. REQUIRES: is_open().
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };

  std::string database_name_;
  int busy_timeout_ms_;
  std::unique_ptr<sqlite3, Closer> db_;
};

// The transaction of one connection. Start() and Commit() act on the connection's transaction;
// a transaction still active when this object is destroyed is rolled back.
// `connection` must outlive this object.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Starts a transaction when none is active. REQUIRES: the connection is open.
  void Start() { connection_.Begin(); }
  void Commit() { connection_.Commit(); }
  bool active() const { return connection_.InTransaction(); }

 private:
  Connection& connection_;
};

// One statement at a time on a connection: set its text, bind named parameters, then either
// Execute() it or Open() it and read the current row. Parameters are named without the colon that
// marks them in the text; every parameter of the text must be given a value.
// `connection` must outlive this object.
class Query {
 public:
  explicit Query(Connection& connection) : connection_(connection) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() = default;

  // Replaces the text; the next run runs exactly it. Closes the result and drops the parameters.
  void SetSql(std::string sql);
  const std::string& sql() const { return sql_; }

  void BindInteger(std::string_view name, int64_t value);
  void BindText(std::string_view name, std::string_view value);

  // Runs a statement that returns no rows (rows it does return are skipped), then closes it.
  // Throws CatalogueError with SQLite's message. REQUIRES: the connection is open.
  void Execute();
  // Runs a select and makes its first row, if any, the current row.
  // Throws CatalogueError with SQLite's message. REQUIRES: the connection is open.
  void Open();
  // Makes the next row of the open result the current row; returns false, leaving no current
  // row, after the last one. Throws CatalogueError with SQLite's message.
  // REQUIRES: Open() has been called.
  bool Next();
  // Ends the result. Does nothing when none is open.
  void Close();

  bool has_row() const { return has_row_; }
  // The number of columns of the open result; 0 when none is open.
  int column_count() const;

  // Column `index` (from 0) of the current row as text: empty without a row or for NULL; a number
  // gives its decimal form.
  std::string FieldAsText(int index) const;
  // Column `index` of the current row as a whole number: 0 without a row or for NULL; a text is
  // converted by the whole-number rule and raises base::ConvertError when it is not one.
  int64_t FieldAsInteger(int index) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  struct Parameter {
    std::string name;
    std::variant<int64_t, std::string> value;
  };

  void Bind(std::string_view name, std::variant<int64_t, std::string> value);
  // Prepares the text and binds every parameter; returns the prepared statement.
  sqlite3_stmt* Prepare();
  void CheckColumn(int index) const;
  [[noreturn]] void Fail();

  Connection& connection_;
  std::string sql_;
  std::vector<Parameter> parameters_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  bool has_row_ = false;
};

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_DATABASE_H_
