/*
 * Turns the texts of the two interval fields into seconds, hands them to the catalogue, and words
 * the conditions it reports as reasons. No due condition is judged here: the catalogue returns ids
 * or per-task flags, and this code only picks the sentences that fit them. The functions that take
 * intervals look at the task count before they parse, so an empty catalogue gives an empty answer
 * even when a field holds nonsense. NeverDueReasons takes no intervals and shares the wording with
 * ListTasks.
 */
#include "runner/next_task.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "runner/error.h"

namespace quarrymint::runner {
namespace {

constexpr char kHoursReason[] = "hours are not whole numbers from 0 to 23";
constexpr char kDisabledReason[] = "disabled";
constexpr char kOutsideReason[] = "outside its window";
constexpr char kEtaReason[] = "its ETA does not fit before the window closes";

// Still in the units of the fields; callers convert to seconds.
struct Intervals {
  int32_t rerun_hours;
  int32_t suggestion_minutes;
};

// A braced list is evaluated left to right, so when both texts are bad the error is the one for
// the re-run hours.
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
  if (catalogue.TaskCount() == 0) return 0;
  const Intervals intervals = ParseIntervals(rerun_hours, suggestion_minutes);
  // Widened before the multiplication: 600000 hours fit in 32 bits, but their 2160000000 seconds
  // do not.
  return catalogue.DueTask(int64_t{intervals.rerun_hours} * 3600,
                           int64_t{intervals.suggestion_minutes} * 60);
}

std::vector<int64_t> DueTaskIds(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                                std::string_view suggestion_minutes) {
  if (catalogue.TaskCount() == 0) return {};
  const Intervals intervals = ParseIntervals(rerun_hours, suggestion_minutes);
  return catalogue.DueTasks(int64_t{intervals.rerun_hours} * 3600,
                            int64_t{intervals.suggestion_minutes} * 60);
}

std::vector<TaskStatus> ListTasks(catalogue::Catalogue& catalogue, std::string_view rerun_hours,
                                  std::string_view suggestion_minutes) {
  std::vector<TaskStatus> list;
  if (catalogue.TaskCount() == 0) return list;
  const Intervals intervals = ParseIntervals(rerun_hours, suggestion_minutes);
  const std::string rerun_reason =
      "ran less than " + std::to_string(intervals.rerun_hours) + " hours ago";
  const std::string suggestion_reason =
      "put forward less than " + std::to_string(intervals.suggestion_minutes) + " minutes ago";
  catalogue.TasksWithConditions(
      int64_t{intervals.rerun_hours} * 3600, int64_t{intervals.suggestion_minutes} * 60,
      [&](catalogue::TaskConditions& task) {
        TaskStatus status;
        // Must come before the name is moved out, since the error message quotes it. The task is
        // not in the list yet, so size plus one is its position counted from 1.
        status.id = ReadId(task.id, list.size() + 1, task.name);
        status.name = std::move(task.name);
        status.from_hour = std::move(task.from_hour);
        status.to_hour = std::move(task.to_hour);
        status.eta = std::move(task.eta);
        status.last_run = std::move(task.last_run);
        status.enabled = std::move(task.enabled);
        status.due = task.due;
        // A failing window is worded by whether the window alone already fails; without valid
        // hours there is no window to speak of.
        if (!task.hours_ok) status.reasons.push_back(kHoursReason);
        if (!task.enabled_ok) status.reasons.push_back(kDisabledReason);
        if (task.hours_ok && !task.eta_fits) {
          // With a window from 8 to 12 and an ETA of 3, hour 10 lies inside but 10 + 3 is not
          // below 12, which gives the ETA reason; hour 13 gives the window reason.
          status.reasons.push_back(task.in_window ? kEtaReason : kOutsideReason);
        }
        if (!task.rerun_ok) status.reasons.push_back(rerun_reason);
        if (!task.suggestion_ok) status.reasons.push_back(suggestion_reason);
        list.push_back(std::move(status));
      });
  return list;
}

std::vector<std::string> NeverDueReasons(catalogue::Catalogue& catalogue, int64_t id) {
  std::vector<std::string> reasons;
  catalogue::TaskConditions day;
  // A task without a row and one that is due at some hour both give an empty list. The re-run and
  // suggestion flags are not consulted below, as those two conditions pass with time.
  if (!catalogue.TaskConditionsOverADay(id, day) || day.due) return reasons;
  if (!day.hours_ok) reasons.push_back(kHoursReason);
  if (!day.enabled_ok) reasons.push_back(kDisabledReason);
  if (day.hours_ok && !day.eta_fits) {
    reasons.push_back(day.in_window ? kEtaReason : kOutsideReason);
  }
  return reasons;
}

}  // namespace quarrymint::runner
