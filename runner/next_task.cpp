#include "runner/next_task.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "runner/error.h"

namespace quarrymint::runner {
namespace {

constexpr char kCountTasks[] = "select count(*) from sqltasks";

// Every task with one 0-or-1 column per condition of being due and `due`, their conjunction; both
// the selection and the listing read these rows, so they cannot disagree. The clock is
// materialized, so the whole statement sees one moment however many rows it steps through.
//
// Hours are whole numbers as the fields take them: blanks and tabs first, an optional sign, then
// digits only, from 0 to 23. `in_window` is the window alone; `eta_fits` is the window with room
// for ETATORUN hours, the test that decides. A NULL anywhere makes its condition 0.
constexpr char kTaskConditions[] =
    "with clock(n, h) as materialized ("
    " select cast(strftime('%s','now','localtime') as integer),"
    " cast(strftime('%H','now','localtime') as integer)),"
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

// The columns of one listed task, in the order of ListColumn.
constexpr char kListTasks[] =
    " select id, sqlname, fromhour, tohour, etatorun, lastrun, enabled,"
    " due, hours_ok, enabled_ok, in_window, eta_fits, rerun_ok, suggs_ok"
    " from tasks order by id";

enum ListColumn {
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

constexpr char kHoursReason[] = "hours are not whole numbers from 0 to 23";
constexpr char kDisabledReason[] = "disabled";
constexpr char kOutsideReason[] = "outside its window";
constexpr char kEtaReason[] = "its ETA does not fit before the window closes";

struct Intervals {
  int32_t rerun_hours;
  int32_t suggestion_minutes;
};

Intervals ParseIntervals(std::string_view rerun_hours, std::string_view suggestion_minutes) {
  return {base::ParseInteger(rerun_hours), base::ParseInteger(suggestion_minutes)};
}

// A task's id as a whole number; a hand-made table may hold anything there.
int64_t ReadId(const std::string& text, size_t position, const std::string& name) {
  try {
    return base::ParseInteger64(text);
  } catch (const base::ConvertError&) {
    throw RunnerError("Task " + std::to_string(position) + " of the list (\"" + name +
                      "\") has the id \"" + text + "\", which is not a whole number");
  }
}

}  // namespace

int64_t GetNextSQLID(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                     std::string_view suggestion_minutes) {
  if (catalogue.ReadInteger(kCountTasks, {}) == 0) return 0;
  const Intervals intervals = ParseIntervals(rerun_hours, suggestion_minutes);
  const catalogue::IntegerParameter parameters[] = {
      {"rerun", int64_t{intervals.rerun_hours} * 3600},
      {"suggs", int64_t{intervals.suggestion_minutes} * 60},
  };
  return catalogue.ReadInteger(std::string(kTaskConditions) + kSelectDueTask, parameters);
}

std::vector<TaskStatus> ListTasks(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                                  std::string_view suggestion_minutes) {
  std::vector<TaskStatus> list;
  if (catalogue.ReadInteger(kCountTasks, {}) == 0) return list;
  const Intervals intervals = ParseIntervals(rerun_hours, suggestion_minutes);
  const catalogue::IntegerParameter parameters[] = {
      {"rerun", int64_t{intervals.rerun_hours} * 3600},
      {"suggs", int64_t{intervals.suggestion_minutes} * 60},
  };
  const std::string rerun_reason =
      "ran less than " + std::to_string(intervals.rerun_hours) + " hours ago";
  const std::string suggestion_reason =
      "put forward less than " + std::to_string(intervals.suggestion_minutes) + " minutes ago";
  catalogue.ReadRows(std::string(kTaskConditions) + kListTasks, parameters,
                     [&](const std::vector<std::string>& row) {
                       // Every condition column is exactly "0" or "1".
                       auto holds = [&](ListColumn column) { return row[column] == "1"; };
                       TaskStatus status;
                       status.id = ReadId(row[kId], list.size() + 1, row[kName]);
                       status.name = row[kName];
                       status.from_hour = row[kFromHour];
                       status.to_hour = row[kToHour];
                       status.eta = row[kEta];
                       status.last_run = row[kLastRun];
                       status.enabled = row[kEnabled];
                       status.due = holds(kDue);
                       // A failing window is worded by whether the window alone already fails;
                       // without valid hours there is no window to speak of.
                       if (!holds(kHoursOk)) status.reasons.push_back(kHoursReason);
                       if (!holds(kEnabledOk)) status.reasons.push_back(kDisabledReason);
                       if (holds(kHoursOk) && !holds(kEtaFits)) {
                         status.reasons.push_back(holds(kInWindow) ? kEtaReason : kOutsideReason);
                       }
                       if (!holds(kRerunOk)) status.reasons.push_back(rerun_reason);
                       if (!holds(kSuggsOk)) status.reasons.push_back(suggestion_reason);
                       list.push_back(std::move(status));
                     });
  return list;
}

}  // namespace quarrymint::runner
