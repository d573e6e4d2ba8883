#include "runner/next_task.h"

#include "base/text.h"

namespace quarrymint::runner {
namespace {

constexpr char kCountTasks[] = "select count(*) from sqltasks";

// Hours are whole numbers as the fields take them: blanks and tabs first, an optional sign, then
// digits only. A task whose hours are anything else is dropped before the window test, so it is
// never due. The 'now' of one statement is one moment, so N and H agree.
constexpr char kSelectDueTask[] =
    "with clock(n, h) as ("
    " select cast(strftime('%s','now','localtime') as integer),"
    " cast(strftime('%H','now','localtime') as integer)),"
    " trimmed as ("
    " select id, lastrununix, suggested, etatorun, enabled,"
    " ltrim(fromhour, char(32, 9)) as f, ltrim(tohour, char(32, 9)) as t"
    " from sqltasks),"
    " signless as ("
    " select *,"
    " case when substr(f, 1, 1) in ('+', '-') then substr(f, 2) else f end as f_digits,"
    " case when substr(t, 1, 1) in ('+', '-') then substr(t, 2) else t end as t_digits"
    " from trimmed),"
    " tasks as ("
    " select id, lastrununix, suggested, etatorun, enabled,"
    " cast(f as integer) as fromhour, cast(t as integer) as tohour"
    " from signless"
    " where f_digits <> '' and f_digits not glob '*[^0-9]*'"
    " and t_digits <> '' and t_digits not glob '*[^0-9]*')"
    " select ifnull(("
    " select id from tasks, clock"
    " where fromhour between 0 and 23 and tohour between 0 and 23"
    " and enabled = 'Yes'"
    " and n - ifnull(lastrununix, 0) > :rerun"
    " and n - ifnull(suggested, 0) > :suggs"
    " and ((fromhour <= tohour and h > fromhour and h + etatorun < tohour)"
    " or (fromhour > tohour and ((h > fromhour and h + etatorun < tohour + 24)"
    " or h + etatorun < tohour)))"
    " order by ifnull(lastrununix, 0) + 0, id"
    " limit 1), 0)";

}  // namespace

int64_t GetNextSQLID(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                     std::string_view suggestion_minutes) {
  if (catalogue.ReadInteger(kCountTasks, {}) == 0) return 0;
  const catalogue::IntegerParameter parameters[] = {
      {"rerun", int64_t{base::ParseInteger(rerun_hours)} * 3600},
      {"suggs", int64_t{base::ParseInteger(suggestion_minutes)} * 60},
  };
  return catalogue.ReadInteger(kSelectDueTask, parameters);
}

}  // namespace quarrymint::runner
