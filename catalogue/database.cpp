/*
 * Wraps SQLite's C interface in owning objects that report failed opens and runs as
 * CatalogueError. A connection opens its file behind the file guard, then starts and ends
 * transactions, asking SQLite whether one is active rather than keeping a flag. A query holds its
 * text and parameter values apart from the prepared statement, so each run prepares afresh, binds
 * the stored values and steps through the rows. A failure's words come from the connection's last
 * error or the guard's refusal, so they are read before another SQLite call can replace them.
 */
#include "catalogue/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "catalogue/error.h"
#include "catalogue/file_guard.h"

namespace quarrymint::catalogue {
namespace {

std::string& LibraryName() {
  static std::string name;
  return name;
}

// SQLite's words for the last failure on `db`, or the file guard's when it refused a file: SQLite
// itself only knows that it could not open one.
std::string ErrorText(sqlite3* db) {
  // Taking the refusal also clears it, so a later failure in this thread is not given the same
  // words.
  std::string refusal = TakeFileRefusal();
  return !refusal.empty() ? refusal : std::string(sqlite3_errmsg(db));
}

void Run(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw CatalogueError(ErrorText(db));
  }
}

bool OnlyBlanks(const char* text) {
  for (; *text != '\0'; ++text) {
    // The cast keeps bytes above 127 positive where char is signed, so UTF-8 text is not taken for
    // blanks.
    if (static_cast<unsigned char>(*text) > 32) return false;
  }
  return true;
}

}  // namespace

void SetSqliteLibraryName(std::string_view name) { LibraryName() = std::string(name); }

const std::string& SqliteLibraryName() { return LibraryName(); }

void Connection::Closer::operator()(sqlite3* db) const {
  // close_v2 rolls back an open transaction; every statement is finalized by its owner first.
  sqlite3_close_v2(db);
}

Connection::Connection(std::string database_name, int busy_timeout_ms)
    : database_name_(std::move(database_name)), busy_timeout_ms_(busy_timeout_ms) {}

Connection::~Connection() = default;

void Connection::Open() {
  if (db_ != nullptr) return;
  // The guard has to be in place before SQLite opens a file. A refusal left over in this thread is
  // then dropped, so that it cannot be blamed for a failure here.
  GuardSqliteFiles();
  (void)TakeFileRefusal();
  if (const std::string refusal = CatalogueFileRefusal(database_name_); !refusal.empty()) {
    throw CatalogueError(refusal);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database_name_.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails; owning it before the check closes it on
  // the throws below.
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    const std::string refusal = TakeFileRefusal();
    if (!refusal.empty()) throw CatalogueError(refusal);
    const char* words = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw CatalogueError("Unable to open the catalogue \"" + database_name_ + "\": " + words);
  }
  sqlite3_busy_timeout(raw, busy_timeout_ms_);
  // Set last, so a failed Open() leaves the connection closed and it can be tried again.
  db_ = std::move(db);
}

void Connection::Begin() {
  if (!InTransaction()) Run(db_.get(), "begin");
}

void Connection::Commit() {
  if (InTransaction()) Run(db_.get(), "commit");
}

void Connection::BeginImmediate() {
  if (!InTransaction()) Run(db_.get(), "begin immediate");
}

int64_t Connection::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_.get()); }

int64_t Connection::Changes() const { return sqlite3_changes64(db_.get()); }

void Connection::CheckWritable() {
  // BeginImmediate() does nothing inside a transaction, so an active one has to end first or the
  // write lock would not be tested.
  Commit();
  BeginImmediate();
  Run(db_.get(), "rollback");
}

bool Connection::InTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_.get()) == 0;
}

void Connection::ExecuteDirect(const std::string& sql) {
  // Inside a transaction, the statements that ran before a failing one are not yet committed and
  // can still be rolled back.
  Begin();
  Run(db_.get(), sql.c_str());
}

Transaction::~Transaction() {
  if (active()) {
    // A failed rollback leaves the work to close_v2, which rolls back as well.
    sqlite3_exec(connection_.handle(), "rollback", nullptr, nullptr, nullptr);
  }
}

void Query::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

void Query::SetSql(std::string sql) {
  Close();
  sql_ = std::move(sql);
  parameters_.clear();
}

void Query::BindInteger(std::string_view name, int64_t value) { Bind(name, value); }

void Query::BindText(std::string_view name, std::string_view value) {
  Bind(name, std::string(value));
}

void Query::Bind(std::string_view name, std::variant<int64_t, std::string> value) {
  // Binding a name again replaces its value, so the same text can be run repeatedly; SQLite sees
  // the values only in Prepare().
  auto it = std::find_if(parameters_.begin(), parameters_.end(),
                         [&](const Parameter& p) { return p.name == name; });
  if (it != parameters_.end()) {
    it->value = std::move(value);
  } else {
    parameters_.push_back({std::string(name), std::move(value)});
  }
}

sqlite3_stmt* Query::Prepare() {
  Close();
  sqlite3* db = connection_.handle();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, sql_.c_str(), static_cast<int>(sql_.size()) + 1, &raw, &tail);
  statement_.reset(raw);
  if (rc != SQLITE_OK) Fail();
  // Text that is empty or only a comment prepares without error but yields no statement.
  if (raw == nullptr) throw CatalogueError("The query holds no statement");
  if (tail != nullptr && !OnlyBlanks(tail)) {
    Close();
    throw CatalogueError("The query holds more than one statement");
  }
  for (const Parameter& p : parameters_) {
    const int index = sqlite3_bind_parameter_index(raw, (":" + p.name).c_str());
    if (index == 0) {
      Close();
      throw CatalogueError("The query has no parameter \"" + p.name + "\"");
    }
    if (const auto* number = std::get_if<int64_t>(&p.value)) {
      sqlite3_bind_int64(raw, index, *number);
    } else {
      const std::string& text = std::get<std::string>(p.value);
      // SQLITE_TRANSIENT makes SQLite copy the text, so rebinding or clearing parameters cannot
      // disturb a running statement.
      sqlite3_bind_text64(raw, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  // A parameter left without a value would silently read as NULL.
  for (int i = 1; i <= sqlite3_bind_parameter_count(raw); ++i) {
    const char* name = sqlite3_bind_parameter_name(raw, i);
    // Drops the marker before comparing, so ":id" is looked up as "id". A bare "?" has no name,
    // matches no parameter and is refused.
    const std::string_view bare = name != nullptr && name[0] != '\0' ? name + 1 : "";
    const bool bound = std::any_of(parameters_.begin(), parameters_.end(),
                                   [&](const Parameter& p) { return p.name == bare; });
    if (!bound) {
      // Copied before Close(), because the name's memory belongs to the statement.
      const std::string shown = name != nullptr ? name : "?";
      Close();
      throw CatalogueError("The query's parameter \"" + shown + "\" has no value");
    }
  }
  return raw;
}

void Query::Execute() {
  sqlite3_stmt* statement = Prepare();
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail();
  }
  Close();
}

void Query::Open() {
  sqlite3_stmt* statement = Prepare();
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    has_row_ = true;
  } else if (rc != SQLITE_DONE) {
    Fail();
  }
}

bool Query::Next() {
  // Stepping a finished statement again would restart it from the first row.
  if (!has_row_) return false;
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  has_row_ = false;
  if (rc != SQLITE_DONE) Fail();
  return false;
}

int Query::column_count() const {
  return statement_ != nullptr ? sqlite3_column_count(statement_.get()) : 0;
}

void Query::Close() {
  statement_.reset();
  has_row_ = false;
}

void Query::CheckColumn(int index) const {
  if (index < 0 || index >= sqlite3_column_count(statement_.get())) {
    throw CatalogueError("The query's result has no column " + std::to_string(index));
  }
}

std::string Query::FieldAsText(int index) const {
  if (statement_ == nullptr) return {};
  CheckColumn(index);
  if (!has_row_ || sqlite3_column_type(statement_.get(), index) == SQLITE_NULL) return {};
  // The text is fetched before its size, since the fetch may convert the value: the integer 1234
  // becomes four bytes. Using the size keeps embedded NUL bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  return text != nullptr ? std::string(text, static_cast<size_t>(size)) : std::string();
}

int64_t Query::FieldAsInteger(int index) const {
  if (statement_ == nullptr) return 0;
  CheckColumn(index);
  if (!has_row_) return 0;
  switch (sqlite3_column_type(statement_.get(), index)) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement_.get(), index);
    default:
      // Reals and blobs also come this way, so 2.5 is parsed from its text rather than cut to 2 by
      // SQLite.
      return base::ParseInteger64(FieldAsText(index));
  }
}

void Query::Fail() {
  // The message is taken before the statement goes, since finalizing may replace it.
  const std::string message = ErrorText(connection_.handle());
  Close();
  throw CatalogueError(message);
}

}  // namespace quarrymint::catalogue
