// The catalogue's statements that count tasks and judge which are due.
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "catalogue/catalogue.h"

namespace quarrymint::catalogue {
namespace {

constexpr char kCountTasks[] = "select count(*) from sqltasks";
constexpr char kCountTask[] = "select count(*) from sqltasks where id = :id";

// A clock, then kTaskConditions over it: every task with one 0-or-1 column per condition of being
// due and `due`, their conjunction. The selection, the listing and the judgement over a day all
// read these rows, so they cannot disagree.
//
// The clock of now is materialized, so the whole statement sees one moment however many rows it
// steps through.
constexpr char kClockNow[] =
    "with clock(n, h) as materialized ("
    " select cast(strftime('%s','now','localtime') as integer),"
    " cast(strftime('%H','now','localtime') as integer)),";
// Every hour of a day, in place of the clock: the conditions then hold one row per task and hour.
// The seconds are not judged there.
constexpr char kClockEveryHour[] =
    "with recursive clock(n, h) as ("
    " select 0, 0 union all select 0, h + 1 from clock where h < 23),";
// Hours are whole numbers as the fields take them: blanks and tabs first, an optional sign, then
// digits only, from 0 to 23. `in_window` is the window alone; `eta_fits` is the window with room
// for ETATORUN hours, the test that decides. A NULL anywhere makes its condition 0.
constexpr char kTaskConditions[] =
    " trimmed as ("
    " select id, sqlname, fromhour, tohour, etatorun, lastrun, lastrununix, suggested, enabled,"
    " ltrim(fromhour, char(32, 9)) as f, ltrim(tohour, char(32, 9)) as t"
    " from sqltasks),"
    " signless as ("
    " select *,"
    " case when substr(f, 1, 1) in ('+', '-') then substr(f, 2) else f end as f_digits,"
    " case when substr(t, 1, 1) in ('+', '-') then substr(t, 2) else t end as t_digits"
    " from trimmed),"
    " hours as ("
    " select *, cast(f as integer) as fh, cast(t as integer) as th,"
    " ifnull(f_digits <> '' and f_digits not glob '*[^0-9]*'"
    " and t_digits <> '' and t_digits not glob '*[^0-9]*'"
    " and cast(f as integer) between 0 and 23 and cast(t as integer) between 0 and 23, 0)"
    " as hours_ok"
    " from signless),"
    " conditions as ("
    " select *,"
    " ifnull(enabled = 'Yes', 0) as enabled_ok,"
    " ifnull((fh <= th and h > fh and h < th) or (fh > th and (h > fh or h < th)), 0)"
    " as in_window,"
    " ifnull((fh <= th and h > fh and h + etatorun < th)"
    " or (fh > th and ((h > fh and h + etatorun < th + 24) or h + etatorun < th)), 0)"
    " as eta_fits,"
    " ifnull(n - ifnull(lastrununix, 0) > :rerun, 0) as rerun_ok,"
    " ifnull(n - ifnull(suggested, 0) > :suggs, 0) as suggs_ok"
    " from hours, clock),"
    " tasks as ("
    " select *, hours_ok and enabled_ok and eta_fits and rerun_ok and suggs_ok as due"
    " from conditions)";

// Among the due tasks the oldest last run wins (compared as numbers), ties to the lowest id.
constexpr char kSelectDueTask[] =
    " select ifnull(("
    " select id from tasks where due"
    " order by ifnull(lastrununix, 0) + 0, id"
    " limit 1), 0)";

// Every due task in that order.
constexpr char kSelectDueTasks[] =
    " select id from tasks where due order by ifnull(lastrununix, 0) + 0, id";

// The columns of one task with its conditions, in the order of ConditionColumn.
// One task over a whole day: whether each condition holds at some hour; the row count tells
// whether the task exists.
constexpr char kTaskOverADay[] =
    " select count(*), ifnull(max(hours_ok), 0), ifnull(max(enabled_ok), 0),"
    " ifnull(max(in_window), 0), ifnull(max(eta_fits), 0),"
    " ifnull(max(hours_ok and enabled_ok and eta_fits), 0)"
    " from tasks where id = :id";

constexpr char kListTasks[] =
    " select id, sqlname, fromhour, tohour, etatorun, lastrun, enabled,"
    " due, hours_ok, enabled_ok, in_window, eta_fits, rerun_ok, suggs_ok"
    " from tasks order by id";

enum ConditionColumn {
  kId,
  kName,
  kFromHour,
  kToHour,
  kEta,
  kLastRun,
  kEnabled,
  kDue,
  kHoursOk,
  kEnabledOk,
  kInWindow,
  kEtaFits,
  kRerunOk,
  kSuggsOk,
};

}  // namespace

int64_t Catalogue::TaskCount() { return ReadInteger(kCountTasks, {}); }

bool Catalogue::HasTask(int64_t id) {
  const IntegerParameter parameters[] = {{"id", id}};
  return ReadInteger(kCountTask, parameters) != 0;
}

int64_t Catalogue::DueTask(int64_t rerun_seconds, int64_t suggestion_seconds) {
  const IntegerParameter parameters[] = {{"rerun", rerun_seconds}, {"suggs", suggestion_seconds}};
  return ReadInteger(std::string(kClockNow) + kTaskConditions + kSelectDueTask, parameters);
}

std::vector<int64_t> Catalogue::DueTasks(int64_t rerun_seconds, int64_t suggestion_seconds) {
  const IntegerParameter parameters[] = {{"rerun", rerun_seconds}, {"suggs", suggestion_seconds}};
  std::vector<int64_t> due;
  ReadRows(std::string(kClockNow) + kTaskConditions + kSelectDueTasks, parameters,
           [&due](const std::vector<std::string>& row) {
             due.push_back(base::ParseInteger64(row.at(0)));
           });
  return due;
}

bool Catalogue::TaskConditionsOverADay(int64_t id, TaskConditions& conditions) {
  const IntegerParameter parameters[] = {{"rerun", 0}, {"suggs", 0}, {"id", id}};
  std::vector<std::string> day;
  ReadRows(std::string(kClockEveryHour) + kTaskConditions + kTaskOverADay, parameters,
           [&day](const std::vector<std::string>& row) { day = row; });
  if (day.size() != 6 || day[0] == "0") return false;
  conditions.hours_ok = day[1] == "1";
  conditions.enabled_ok = day[2] == "1";
  conditions.in_window = day[3] == "1";
  conditions.eta_fits = day[4] == "1";
  conditions.due = day[5] == "1";
  conditions.rerun_ok = true;
  conditions.suggestion_ok = true;
  return true;
}

void Catalogue::TasksWithConditions(int64_t rerun_seconds, int64_t suggestion_seconds,
                                    const std::function<void(TaskConditions&)>& each) {
  Ready();
  query_.SetSql(std::string(kClockNow) + kTaskConditions + kListTasks);
  query_.BindInteger("rerun", rerun_seconds);
  query_.BindInteger("suggs", suggestion_seconds);
  query_.Open();
  // Every condition column is exactly 0 or 1.
  auto holds = [this](ConditionColumn column) { return query_.FieldAsInteger(column) == 1; };
  try {
    TaskConditions task;
    for (bool more = query_.has_row(); more; more = query_.Next()) {
      task.id = query_.FieldAsText(kId);
      task.name = query_.FieldAsText(kName);
      task.from_hour = query_.FieldAsText(kFromHour);
      task.to_hour = query_.FieldAsText(kToHour);
      task.eta = query_.FieldAsText(kEta);
      task.last_run = query_.FieldAsText(kLastRun);
      task.enabled = query_.FieldAsText(kEnabled);
      task.due = holds(kDue);
      task.hours_ok = holds(kHoursOk);
      task.enabled_ok = holds(kEnabledOk);
      task.in_window = holds(kInWindow);
      task.eta_fits = holds(kEtaFits);
      task.rerun_ok = holds(kRerunOk);
      task.suggestion_ok = holds(kSuggsOk);
      each(task);
    }
  } catch (...) {
    query_.Close();
    EndRead();
    throw;
  }
  query_.Close();
  EndRead();
}

}  // namespace quarrymint::catalogue
