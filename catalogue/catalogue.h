#ifndef QUARRYMINT_CATALOGUE_CATALOGUE_H_
#define QUARRYMINT_CATALOGUE_CATALOGUE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/secret.h"
#include "catalogue/database.h"
#include "catalogue/password.h"

namespace quarrymint::catalogue {

// The catalogue file, in the current working directory.
inline constexpr char kCatalogueFileName[] = "sqlchecks.dbf";

// The statement that makes the table SQLTASKS.
inline constexpr char kCreateTableStatement[] =
    "CREATE TABLE SQLTASKS(ID integer primary key autoincrement, SQLNAME VARCHAR2(100), SQL "
    "VARCHAR2(1000), ETATORUN VARCHAR2(20), FROMHOUR VARCHAR2(2), TOHOUR VARCHAR2(2), LASTRUN "
    "VARCHAR2(20),LASTRUNUNIX VARCHAR2(20),suggested varchar2(20),user varchar2(14),pwd "
    "varchar2(14),dbname varchar2(16),enabled varchar2(3))";

// The eight values of a new task, in the order in which loadSQL takes them.
struct TaskEntry {
  std::string sql;
  std::string name;
  std::string eta;
  std::string from_hour;
  std::string to_hour;
  std::string user;
  std::string password;
  std::string tns;
};

// The trimmed text without the semicolons that end it. Blanks and line breaks may stand between
// them ("select 1 ;\n;"); a semicolon followed by anything else, as in a quoted literal, stays.
// Load SQL stores a task's SQL text in this form, and a run sends it in this form.
std::string WithoutClosingSemicolons(std::string_view sql);

// What Load SQL stores from the texts typed into the window: every text trimmed (characters of
// code 32 or below at both ends); the SQL text loses the ";" that end it (with blanks or line
// breaks between them), while a ";" anywhere else stays; an empty name becomes "SQL name missing";
// the TNS entry has its letters a to z turned into A to Z. A name with a scheme in place of the
// TNS entry (`postgresql://...`, `mysql://...`: see base::UriScheme) is kept as typed, since its
// names are case-sensitive; one with a login in it raises CatalogueError with base::RefuseLogin's
// message, so that it is never stored. Whether an engine takes the scheme and the rest of the
// name is checked by the caller (engines::CheckDatabaseName).
TaskEntry EntryForLoad(const TaskEntry& typed);

// The fields of a stored task that an edit changes: only those given; each given text is stored
// as given (see EntryForLoad). `password` is clear; it is stored in its protected form.
struct TaskChanges {
  std::optional<std::string> sql, name, eta, from_hour, to_hour, user, password, tns, enabled;
};

// A task as the navigation buttons show it, every column read as text. All fields are empty when
// the id has no row.
struct TaskRow {
  std::string id;
  std::string name;
  std::string sql;
  std::string eta;
  std::string from_hour;
  std::string to_hour;
  std::string tns;
  std::string enabled;
};

// What an Oracle session needs of a task; the password is clear, in locked memory.
struct TaskLogin {
  std::string user;
  base::Secret password;
  std::string tns;
};

// The two texts of the lookup for display: one for "<", one for ">".
enum class Direction { kPrevious, kNext };

// A whole-number parameter of a statement.
struct IntegerParameter {
  std::string_view name;
  int64_t value;
};

// A task with the conditions of being due, judged at one moment: the stored texts (NULL gives "")
// and one flag per condition. `hours_ok`: FROMHOUR and TOHOUR are whole numbers from 0 to 23
// (blanks and tabs first, an optional sign, then digits only); `enabled_ok`: enabled is exactly
// "Yes"; `in_window`: the hour lies in the window alone; `eta_fits`: it lies in the window with
// room for ETATORUN hours; `rerun_ok`, `suggestion_ok`: the last run and the last suggestion are
// older than the intervals. `due` is the conjunction of all but `in_window`. A NULL makes its
// condition false.
struct TaskConditions {
  std::string id;  // as stored: a hand-made table may hold anything there
  std::string name, from_hour, to_hour, eta, last_run, enabled;
  bool due = false;
  bool hours_ok = false;
  bool enabled_ok = false;
  bool in_window = false;
  bool eta_fits = false;
  bool rerun_ok = false;
  bool suggestion_ok = false;
};

namespace detail {
class FreeStatements;
}  // namespace detail

// The task catalogue: one connection, its transaction and one query over the table SQLTASKS.
// The file is opened by the first operation, not by the constructor. Every operation first readies
// the query (opens the connection, starts a transaction when none is active). A reading operation
// ends its transaction once it has read, so that no lock stays on the file while the program sits
// idle; a writing operation commits, which also commits whatever an earlier failed operation left
// in the transaction. Every value reaches SQLite as a bound parameter. Failures raise
// CatalogueError with SQLite's message.
//
// `protection` and `clock` must outlive the catalogue. The clock gives the program's local time for
// LASTRUN; SQLite's own 'now' gives LASTRUNUNIX and suggested.
class Catalogue {
 public:
  Catalogue(std::string database_name, PasswordProtection& protection,
            const base::Clock& clock = base::DefaultClock(), int busy_timeout_ms = kBusyTimeoutMs);
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  ~Catalogue();

  const std::string& database_name() const { return connection_.database_name(); }
  // How long an operation waits for a lock that another program holds.
  int busy_timeout_ms() const { return connection_.busy_timeout_ms(); }
  // Whether a transaction is open: one that a failed operation left, until the next operation.
  bool in_transaction() const { return transaction_.active(); }

  // Reading operations. A missing id, or a stored NULL, gives empty text.
  std::string GetSQL(int64_t id);
  std::string GetSQLname(int64_t id);
  std::string GetLastRun(int64_t id);
  // The task's TNS entry, as stored.
  std::string GetTNS(int64_t id);
  TaskRow LookUpForDisplay(int64_t id, Direction direction);
  // The login of task `id` with its password made clear (see MakePasswordClear). Empty fields for
  // a missing id.
  TaskLogin GetLogin(int64_t id);
  // The number of tasks.
  int64_t TaskCount();
  // Whether a task with the id `id` exists.
  bool HasTask(int64_t id);

  // The due task and the conditions of every task, judged at SQLite's local time now (N seconds,
  // hour H). A task is due when enabled is "Yes", its hours are valid, N minus its last run
  // (LASTRUNUNIX as a number, NULL as 0) exceeds `rerun_seconds`, N minus its last suggestion
  // (suggested, likewise) exceeds `suggestion_seconds`, and it lies in its window with room for its
  // ETATORUN hours: within one day (FROMHOUR <= TOHOUR) H > FROMHOUR and H + ETATORUN < TOHOUR;
  // across midnight H > FROMHOUR and H + ETATORUN < TOHOUR + 24, or H + ETATORUN < TOHOUR. Both
  // operations read the same conditions, so they cannot disagree.
  //
  // The id of the due task with the oldest last run (compared as numbers), ties to the lowest id;
  // 0 when none is due.
  int64_t DueTask(int64_t rerun_seconds, int64_t suggestion_seconds);
  // Every due task, in the order DueTask ranks them (its first is DueTask's): the candidates of a
  // selection that passes over the tasks claimed elsewhere (see TaskClaims::ClaimFirst). An id
  // that is not a whole number raises base::ConvertError.
  std::vector<int64_t> DueTasks(int64_t rerun_seconds, int64_t suggestion_seconds);
  // The conditions of task `id` over a whole day, for telling a task that can never be due: each
  // window flag of `conditions` holds when it holds at some hour from 0 to 23 (the last run and
  // the last suggestion are not judged: `rerun_ok` and `suggestion_ok` are true), and `due` when
  // the task is due at some hour as far as its own fields go. False, leaving `conditions` as it
  // was, when the task has no row.
  bool TaskConditionsOverADay(int64_t id, TaskConditions& conditions);
  // Hands every task, ordered by id, with its conditions, all judged at one moment, to `each`,
  // which may take the fields over. The read ends however `each` returns or raises.
  void TasksWithConditions(int64_t rerun_seconds, int64_t suggestion_seconds,
                           const std::function<void(TaskConditions&)>& each);

  // Writing operations; each commits. An id without a row changes nothing and reports nothing.
  // Adds a task and returns its id, which the engine gives. Stores the protected form of the
  // password and "0" as its last run and suggestion. `entry` is stored as given (see
  // EntryForLoad).
  int64_t loadSQL(const TaskEntry& entry);
  // Stores the program's local time now as LASTRUN ("dd-mmm-yyyy-hhnnss") and SQLite's
  // local seconds now as LASTRUNUNIX.
  void UpdateSQLRun(int64_t id);
  // Stores SQLite's local seconds now as suggested.
  void UpdateSuggested(int64_t id);
  // Replaces the SQL text and TNS entry of the task whose id equals the text `id_text` by value;
  // an empty or non-numeric text matches no task.
  void UpdateSqlAndTns(std::string_view sql, std::string_view id_text, std::string_view tns);
  // Stores the given fields of `changes` into task `id` and returns whether it has a row; nothing
  // is written when no field is given.
  bool UpdateTask(int64_t id, const TaskChanges& changes);
  // Removes task `id`; returns whether it had a row.
  bool RemoveTask(int64_t id);
  // Removes every task and makes the table anew, so that ids start again at 1. Fails at the drop,
  // creating nothing, when the file holds no table SQLTASKS.
  void Reset();

  // Raises CatalogueError "The catalogue "<file>" cannot be written: " + SQLite's message when the
  // file is read-only or another program holds its write lock past the busy timeout, so that work
  // whose outcome must be recorded is not started in vain.
  void CheckWritable();

 private:
  void Ready();
  // Ends the transaction of a reading operation.
  void EndRead();
  std::string ReadText(const char* statement, int64_t id);
  // Runs one select with whole-number parameters and returns column 0 of its first row as a whole
  // number: 0 without a row or for NULL; a text that is not a whole number raises
  // base::ConvertError.
  int64_t ReadInteger(const std::string& statement, std::span<const IntegerParameter> parameters);
  // Runs one select with whole-number parameters and calls `row` once for each row of its result,
  // in the result's order, with every column as text: empty for NULL, a number in its decimal
  // form. The read ends once the last row has been handed over.
  void ReadRows(const std::string& statement, std::span<const IntegerParameter> parameters,
                const std::function<void(const std::vector<std::string>&)>& row);
  // Gives the catalogue's own tests the two reads above with statements of their own.
  friend class detail::FreeStatements;
  // Binds `id` as taskID to the query's update, runs it and commits.
  void ExecuteForTask(int64_t id);

  // Gives a database without any schema (a file left empty by an interrupted creation) the table
  // SQLTASKS, once per catalogue object, before its first operation.
  void GiveEmptyDatabaseItsTable();
  friend void CreateCatalogueFileIfMissing(Catalogue& catalogue);

  PasswordProtection& protection_;
  const base::Clock& clock_;
  // Whether the file is known to hold a schema of its own (see GiveEmptyDatabaseItsTable).
  bool schema_known_ = false;
  // Declared parent first, so that the query goes before the transaction and the connection.
  Connection connection_;
  Transaction transaction_;
  Query query_;
};

// Creates the catalogue file with its table when no file of that name exists (it is relative to the
// current working directory). An existing file is left closed until the first operation; an empty
// database there gets its table at that operation, a database with other tables but no SQLTASKS
// fails it with SQLite's message.
//
// The new file is complete or absent: it is built, with mode 0600 (it holds the sealed passwords),
// under a temporary name in the same folder and then linked into place without replacing, so that
// of two programs creating it at once the first one's file is used by both. Raises CatalogueError
// naming the file when it cannot be made.
void CreateCatalogueFileIfMissing(Catalogue& catalogue);

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_CATALOGUE_H_
