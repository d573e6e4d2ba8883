/*
 * Stores an optional format string per task in a side table of the catalogue, through one
 * connection shared by all methods. Get, All and ForgetRemovedTasks first call HasTable, which
 * opens that connection, and return early when the table is absent; Set opens it directly and
 * creates the table on demand. Both writers begin an immediate transaction under a Transaction
 * object and commit as their last step.
 */
#include "catalogue/task_formats.h"

#include <utility>

#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

// SQLite compares this name case-sensitively, so it must match the spelling in kCreateTable or
// existing formats would read as absent.
constexpr char kHasTable[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'TASKFORMATS'";
constexpr char kCreateTable[] =
    "create table if not exists TASKFORMATS(ID integer primary key, FORMAT text not null)";
constexpr char kSelectOne[] = "select FORMAT from TASKFORMATS where ID = :id";
constexpr char kSelectAll[] = "select ID, FORMAT from TASKFORMATS order by ID";
constexpr char kUpsert[] =
    "insert into TASKFORMATS(ID, FORMAT) values(:id, :format) "
    "on conflict(ID) do update set FORMAT = excluded.FORMAT";
constexpr char kDelete[] = "delete from TASKFORMATS where ID = :id";
constexpr char kForget[] = "delete from TASKFORMATS where ID not in (select id from SQLTASKS)";

}  // namespace

TaskFormats::TaskFormats(std::string catalogue_path, int busy_timeout_ms)
    : connection_(std::move(catalogue_path), busy_timeout_ms) {}

TaskFormats::~TaskFormats() = default;

bool TaskFormats::HasTable() {
  connection_.Open();
  Query query(connection_);
  query.SetSql(kHasTable);
  query.Open();
  // A count without grouping yields one row even when nothing matches, so the field is read
  // without checking has_row.
  const bool found = query.FieldAsInteger(0) > 0;
  query.Close();
  return found;
}

std::string TaskFormats::Get(int64_t id) {
  if (!HasTable()) return {};
  Query query(connection_);
  query.SetSql(kSelectOne);
  query.BindInteger("id", id);
  query.Open();
  std::string format;
  if (query.has_row()) format = query.FieldAsText(0);
  query.Close();
  connection_.Commit();
  return format;
}

std::map<int64_t, std::string> TaskFormats::All() {
  std::map<int64_t, std::string> formats;
  if (!HasTable()) return formats;
  Query query(connection_);
  query.SetSql(kSelectAll);
  for (query.Open(); query.has_row(); query.Next()) {
    formats[query.FieldAsInteger(0)] = query.FieldAsText(1);
  }
  query.Close();
  connection_.Commit();
  return formats;
}

void TaskFormats::Set(int64_t id, const std::string& format) {
  connection_.Open();
  Transaction transaction(connection_);
  connection_.BeginImmediate();
  connection_.ExecuteDirect(kCreateTable);
  Query query(connection_);
  // An empty format selects the delete, which has no :format parameter; hence the conditional bind
  // below.
  query.SetSql(format.empty() ? kDelete : kUpsert);
  query.BindInteger("id", id);
  if (!format.empty()) query.BindText("format", format);
  query.Execute();
  transaction.Commit();
}

void TaskFormats::ForgetRemovedTasks() {
  if (!HasTable()) return;
  Transaction transaction(connection_);
  connection_.BeginImmediate();
  connection_.ExecuteDirect(kForget);
  transaction.Commit();
}

}  // namespace quarrymint::catalogue
