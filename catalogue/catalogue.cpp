/*
 * Keeps the task table in an SQLite file and gives typed reads and writes over it. An operation
 * calls Ready, sets its statement on the one shared query, binds values by name, runs it and
 * commits, so two operations can never overlap on one object. Passwords are sealed before a
 * write's transaction starts and made clear only after a read's has ended, which keeps key
 * failures outside the transaction. The free function at the end builds a new file under a
 * temporary name and links it into place.
 */
#include "catalogue/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/database_uri.h"
#include "base/date_time.h"
#include "base/error.h"
#include "base/file_stream.h"
#include "base/random_name.h"
#include "base/scoped_removal.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

constexpr char kSelectSql[] = "select sql from sqltasks where id = :gotID";
constexpr char kSelectName[] = "select sqlname from sqltasks where id = :gotID";
constexpr char kSelectLastRun[] = "select lastrun from sqltasks where id = :gotID";
constexpr char kSelectTns[] = "select dbname from sqltasks where id = :gotID";
// The "<" button's text has two blanks before "enabled".
constexpr char kLookUpPrevious[] =
    "select id, sqlname, sql, etatorun, fromhour, tohour, dbname,  enabled from sqltasks where id "
    "= :gotID";
constexpr char kLookUpNext[] =
    "select id, sqlname, sql, etatorun, fromhour, tohour, dbname, enabled from sqltasks where id "
    "= :gotID";
constexpr char kSelectLogin[] = "select user, pwd, dbname from sqltasks where id = :gotID";
// The zeros make a new task count as last run and last suggested at second 0, so neither interval
// holds it back.
constexpr char kInsertTask[] =
    "insert into "
    "sqltasks(sql,sqlname,etatorun,fromhour,tohour,user,pwd,dbname,enabled,lastrun,lastrununix,"
    "suggested) "
    "values(:theSQL,:theSQLname,:eta,:fromhour,:tohour,:usr,:pwd,:DB,'Yes','0','0','0')";
// With 'localtime' the stored seconds are shifted from UTC to local time, so they may only be
// compared with a "now" computed with the same modifier.
constexpr char kUpdateRun[] =
    "update sqltasks set lastrun = :lastrun, lastrununix = strftime('%s','now','localtime') where "
    "id = :taskID";
constexpr char kUpdateSuggested[] =
    "update sqltasks set suggested = strftime('%s','now','localtime') where id = :taskID";
constexpr char kUpdateSqlAndTns[] =
    "update sqltasks set sql = :theSQL, dbname = :theTNS where id = :theID";
// An edit sets only the columns given, one fragment each, in this order.
constexpr char kUpdateTaskStart[] = "update sqltasks set ";
constexpr char kUpdateTaskWhere[] = " where id = :taskID";
constexpr char kDeleteTask[] = "delete from sqltasks where id = :taskID";
constexpr char kDeleteAll[] = "delete from SQLTASKS";
constexpr char kDropTable[] = "drop table SQLTASKS";
constexpr char kCountSchema[] = "select count(*) from sqlite_master";

constexpr char kNameMissing[] = "SQL name missing";

// Changes only the bytes a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

[[noreturn]] void ThrowCreate(const std::string& path, int error) {
  throw CatalogueError(base::SystemErrorText("Unable to create the catalogue", path, error));
}

}  // namespace

// Each round drops one semicolon and trims again, since a blank may hide the next one: "select 1
// ;\n;" becomes "select 1 ;" and then "select 1". A text of semicolons and blanks alone ends up
// empty.
std::string WithoutClosingSemicolons(std::string_view sql) {
  std::string text = base::Trim(sql);
  while (!text.empty() && text.back() == ';') {
    text.pop_back();
    text = base::Trim(text);
  }
  return text;
}

TaskEntry EntryForLoad(const TaskEntry& typed) {
  TaskEntry entry;
  entry.sql = WithoutClosingSemicolons(typed.sql);
  entry.name = base::Trim(typed.name);
  // Tested after trimming, so a name of blanks alone also gets the placeholder.
  if (entry.name.empty()) entry.name = kNameMissing;
  entry.eta = base::Trim(typed.eta);
  entry.from_hour = base::Trim(typed.from_hour);
  entry.to_hour = base::Trim(typed.to_hour);
  entry.user = base::Trim(typed.user);
  entry.password = base::Trim(typed.password);
  entry.tns = base::Trim(typed.tns);
  if (base::UriScheme(entry.tns)) {
    // Checked here so that a URI with a login in it is never stored.
    try {
      base::RefuseLogin(entry.tns);
    } catch (const base::DatabaseUriError& e) {
      // Raised again as CatalogueError, so that callers meet one error type for a refused entry.
      throw CatalogueError(e.what());
    }
  } else {
    entry.tns = AsciiUpper(std::move(entry.tns));
  }
  return entry;
}

Catalogue::Catalogue(std::string database_name, PasswordProtection& protection,
                     const base::Clock& clock, int busy_timeout_ms)
    : protection_(protection),
      clock_(clock),
      connection_(std::move(database_name), busy_timeout_ms),
      transaction_(connection_),
      query_(connection_) {}

Catalogue::~Catalogue() = default;

// The order matters: the schema check needs an open connection, and it must come before Start
// because it takes and commits a transaction of its own.
void Catalogue::Ready() {
  connection_.Open();
  if (!schema_known_) GiveEmptyDatabaseItsTable();
  transaction_.Start();
}

void Catalogue::GiveEmptyDatabaseItsTable() {
  // A transaction left open by a failed operation is not ours to end here; the check waits for
  // the next operation that starts afresh.
  if (transaction_.active()) return;
  // Closes the query before returning, so that no read is still under way when the write lock is
  // taken or the transaction commits.
  auto schema_size = [this] {
    query_.SetSql(kCountSchema);
    query_.Open();
    const int64_t size = query_.FieldAsInteger(0);
    query_.Close();
    return size;
  };
  // The schema table has a row for every table, index, view or trigger, so a database holding
  // other tables counts as filled and is not given SQLTASKS.
  if (schema_size() == 0) {
    // Under the write lock, so that of two programs only the first makes the table.
    connection_.BeginImmediate();
    // Counted again because another program may have made the table between the first count and
    // the lock; the commit then has nothing to store and only releases the lock.
    if (schema_size() == 0) connection_.ExecuteDirect(kCreateTableStatement);
    transaction_.Commit();
  }
  // Reached only when nothing above has thrown, so a failed attempt is repeated by the next
  // operation.
  schema_known_ = true;
}

// Opens the connection without Ready, so the check neither starts the catalogue's transaction nor
// makes the table. An error from opening passes on as it is; only one from the write check gets
// the longer message.
void Catalogue::CheckWritable() {
  connection_.Open();
  try {
    connection_.CheckWritable();
  } catch (const CatalogueError& e) {
    throw CatalogueError("The catalogue \"" + database_name() +
                         "\" cannot be written: " + e.what());
  }
}

// A read has changed nothing itself, so the commit normally just gives up its lock; changes that
// an earlier failed operation left in the open transaction are stored by it too.
void Catalogue::EndRead() { transaction_.Commit(); }

// `statement` must name its parameter gotID and have the wanted text as its first column. The text
// is copied out before the query is closed.
std::string Catalogue::ReadText(const char* statement, int64_t id) {
  Ready();
  query_.SetSql(statement);
  query_.BindInteger("gotID", id);
  query_.Open();
  std::string text = query_.FieldAsText(0);
  query_.Close();
  EndRead();
  return text;
}

std::string Catalogue::GetSQL(int64_t id) { return ReadText(kSelectSql, id); }

std::string Catalogue::GetSQLname(int64_t id) { return ReadText(kSelectName, id); }

std::string Catalogue::GetLastRun(int64_t id) { return ReadText(kSelectLastRun, id); }

std::string Catalogue::GetTNS(int64_t id) { return ReadText(kSelectTns, id); }

// `direction` chooses only the statement text. No neighbouring task is searched for: the row
// returned is that of `id` itself, so the caller works out which id comes before or after.
TaskRow Catalogue::LookUpForDisplay(int64_t id, Direction direction) {
  Ready();
  query_.SetSql(direction == Direction::kPrevious ? kLookUpPrevious : kLookUpNext);
  query_.BindInteger("gotID", id);
  query_.Open();
  TaskRow row;
  // The indexes follow the column order that both lookup statements share; a column moved in one
  // must be moved in the other and here.
  row.id = query_.FieldAsText(0);
  row.name = query_.FieldAsText(1);
  row.sql = query_.FieldAsText(2);
  row.eta = query_.FieldAsText(3);
  row.from_hour = query_.FieldAsText(4);
  row.to_hour = query_.FieldAsText(5);
  row.tns = query_.FieldAsText(6);
  row.enabled = query_.FieldAsText(7);
  query_.Close();
  EndRead();
  return row;
}

TaskLogin Catalogue::GetLogin(int64_t id) {
  Ready();
  query_.SetSql(kSelectLogin);
  query_.BindInteger("gotID", id);
  query_.Open();
  TaskLogin login;
  login.user = query_.FieldAsText(0);
  std::string stored = query_.FieldAsText(1);
  login.tns = query_.FieldAsText(2);
  query_.Close();
  EndRead();
  // Done after the read has ended, so that a password that cannot be unsealed leaves no
  // transaction open.
  login.password = MakePasswordClear(stored, protection_);
  // An older catalogue's password is stored clear.
  base::Wipe(stored);
  return login;
}

int64_t Catalogue::ReadInteger(const std::string& statement,
                               std::span<const IntegerParameter> parameters) {
  Ready();
  query_.SetSql(statement);
  for (const IntegerParameter& p : parameters) query_.BindInteger(p.name, p.value);
  query_.Open();
  const int64_t value = query_.FieldAsInteger(0);
  query_.Close();
  EndRead();
  return value;
}

// The query and its transaction stay open while `row` runs, so the callback must not call another
// operation of this catalogue: that would put a new statement on the same query. An empty result
// never calls it.
void Catalogue::ReadRows(const std::string& statement, std::span<const IntegerParameter> parameters,
                         const std::function<void(const std::vector<std::string>&)>& row) {
  Ready();
  query_.SetSql(statement);
  for (const IntegerParameter& p : parameters) query_.BindInteger(p.name, p.value);
  query_.Open();
  // One vector serves all rows and is overwritten by the next, so a callback must copy what it
  // wants to keep.
  std::vector<std::string> fields(static_cast<size_t>(query_.column_count()));
  for (bool more = query_.has_row(); more; more = query_.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = query_.FieldAsText(static_cast<int>(i));
    row(fields);
  }
  query_.Close();
  EndRead();
}

int64_t Catalogue::loadSQL(const TaskEntry& entry) {
  // Sealed before the transaction starts: a failing key file then leaves no transaction behind.
  const std::string stored_password = ProtectPassword(entry.password, protection_);
  Ready();
  query_.SetSql(kInsertTask);
  query_.BindText("theSQL", entry.sql);
  query_.BindText("theSQLname", entry.name);
  query_.BindText("eta", entry.eta);
  query_.BindText("fromhour", entry.from_hour);
  query_.BindText("tohour", entry.to_hour);
  query_.BindText("usr", entry.user);
  query_.BindText("pwd", stored_password);
  query_.BindText("DB", entry.tns);
  query_.Execute();
  // Read right after the insert, while that is still the connection's latest one.
  const int64_t id = connection_.LastInsertRowid();
  transaction_.Commit();
  query_.Close();
  return id;
}

// The second half of an update: the caller has already called Ready, set a statement with a taskID
// parameter and bound its other values.
void Catalogue::ExecuteForTask(int64_t id) {
  query_.BindInteger("taskID", id);
  query_.Execute();
  transaction_.Commit();
  query_.Close();
}

void Catalogue::UpdateSQLRun(int64_t id) {
  Ready();
  query_.SetSql(kUpdateRun);
  query_.BindText("lastrun", base::FormatLocalDateTime(base::kLastRunFormat, clock_.Now()));
  ExecuteForTask(id);
}

void Catalogue::UpdateSuggested(int64_t id) {
  Ready();
  query_.SetSql(kUpdateSuggested);
  ExecuteForTask(id);
}

void Catalogue::UpdateSqlAndTns(std::string_view sql, std::string_view id_text,
                                std::string_view tns) {
  Ready();
  query_.SetSql(kUpdateSqlAndTns);
  query_.BindText("theSQL", sql);
  // Bound as text; SQLite converts it for the comparison with the integer column ID, so "12"
  // matches task 12 while "" or "abc" matches none.
  query_.BindText("theID", id_text);
  query_.BindText("theTNS", tns);
  query_.Execute();
  transaction_.Commit();
  query_.Close();
}

// Builds the statement from the fields given. With a name and an ETA alone it reads "update
// sqltasks set sqlname = :theSQLname, etatorun = :eta where id = :taskID". A field holding an
// empty text still counts as given and is written.
bool Catalogue::UpdateTask(int64_t id, const TaskChanges& changes) {
  // Sealed before the transaction starts, as loadSQL does.
  std::optional<std::string> stored_password;
  if (changes.password) stored_password = ProtectPassword(*changes.password, protection_);
  // `value` is a reference, so the table copies no text, and the password row sees the sealed form
  // rather than the clear one in `changes`.
  struct Column {
    const char* assignment;
    const char* parameter;
    const std::optional<std::string>& value;
  };
  const Column columns[] = {
      {"sql = :theSQL", "theSQL", changes.sql},
      {"sqlname = :theSQLname", "theSQLname", changes.name},
      {"etatorun = :eta", "eta", changes.eta},
      {"fromhour = :fromhour", "fromhour", changes.from_hour},
      {"tohour = :tohour", "tohour", changes.to_hour},
      {"user = :usr", "usr", changes.user},
      {"pwd = :pwd", "pwd", stored_password},
      {"dbname = :DB", "DB", changes.tns},
      {"enabled = :enabled", "enabled", changes.enabled},
  };
  std::string statement = kUpdateTaskStart;
  bool any = false;
  for (const Column& c : columns) {
    if (!c.value) continue;
    statement += any ? ", " : "";
    statement += c.assignment;
    any = true;
  }
  // An update without assignments would be a syntax error, so the answer comes from a plain read;
  // Ready has not been called yet, and HasTask makes its own transaction.
  if (!any) return HasTask(id);
  statement += kUpdateTaskWhere;
  Ready();
  query_.SetSql(statement);
  // Skips the same fields as the loop above, so that only parameters present in the statement are
  // bound.
  for (const Column& c : columns) {
    if (!c.value) continue;
    query_.BindText(c.parameter, *c.value);
  }
  query_.BindInteger("taskID", id);
  query_.Execute();
  // SQLite counts the rows that matched, even where the new values equal the old, so this tells
  // whether the task exists, not whether its content differs.
  const bool changed = connection_.Changes() > 0;
  transaction_.Commit();
  query_.Close();
  return changed;
}

// The id of a removed task is not given out again, because the table's key is declared
// autoincrement; only Reset starts the numbering afresh.
bool Catalogue::RemoveTask(int64_t id) {
  Ready();
  query_.SetSql(kDeleteTask);
  query_.BindInteger("taskID", id);
  query_.Execute();
  const bool removed = connection_.Changes() > 0;
  transaction_.Commit();
  query_.Close();
  return removed;
}

void Catalogue::Reset() {
  // All four steps run in one transaction; dropping the table also drops its id counter in
  // sqlite_sequence, so ids start again at 1.
  Ready();
  // Only set here; it runs after the table has been made anew and finds no rows, the drop having
  // removed them already.
  query_.SetSql(kDeleteAll);
  connection_.ExecuteDirect(kDropTable);
  connection_.ExecuteDirect(kCreateTableStatement);
  query_.Execute();
  transaction_.Commit();
  query_.Close();
}

void CreateCatalogueFileIfMissing(Catalogue& catalogue) {
  const std::string& path = catalogue.database_name();
  if (base::FileExists(path)) return;
  const std::filesystem::path place(path);
  // A bare file name has no parent path, so "." stands in: "sqlchecks.dbf" is built as
  // "./.sqlchecks.dbf.<random>.tmp". It has to be the same folder because link() cannot cross file
  // systems.
  const std::string folder = place.has_parent_path() ? place.parent_path().string() : ".";
  const std::string temporary =
      folder + "/." + place.filename().string() + "." + base::RandomHexName() + ".tmp";
  {
    // O_EXCL makes the call fail rather than reuse a file already there. The descriptor is closed
    // at the end of this block, before SQLite opens the file, since closing any descriptor of a
    // file drops the process's POSIX locks on it.
    base::UniqueFd fd(
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) ThrowCreate(path, errno);
    // Whatever the umask: the file holds the sealed passwords.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) ThrowCreate(path, errno);
  }
  // From here on the temporary file, and a journal that a failed build leaves, are removed on
  // every way out.
  const base::ScopedRemoval removal(temporary);
  const base::ScopedRemoval journal_removal(temporary + "-journal");
  {
    // The connection ends with this block, so the final name is given only to a committed and
    // closed database.
    Connection building(temporary);
    building.Open();
    building.ExecuteDirect(kCreateTableStatement);
    building.Commit();
  }
  // link() never replaces: a catalogue that another program made first is the one used.
  if (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) ThrowCreate(path, errno);
  // Syncing the folder lets the new name survive a power failure. The catalogue is already usable
  // by now, so a failure here is ignored.
  const base::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.valid()) (void)::fsync(folder_fd.get());
  // Spares the first operation the schema check. For a file that existed from the start the
  // function has returned above with the flag still false, so Ready checks that one.
  catalogue.schema_known_ = true;
}

}  // namespace quarrymint::catalogue
