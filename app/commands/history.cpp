// history: the journal of runs, newest first, one line or one JSON object each.
#include <time.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/text.h"
#include "base/utf.h"
#include "journal/journal.h"
#include "journal/run_prints.h"

namespace quarrymint::app::commands {
namespace {

// The largest --limit: more lines than any terminal or script wants at once.
constexpr int64_t kMaxLimit = 1000000;

// Local midnight at the start of `text`, a day written YYYY-MM-DD, in seconds since the epoch.
int64_t LocalDayStart(const std::string& text) {
  int year = 0, month = 0, day = 0;
  // The shape is checked by hand, digit by digit, because std::stoi would also take signs, leading
  // blanks and trailing text, and would throw on a part without digits.
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  for (size_t i = 0; shaped && i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) shaped = false;
  }
  if (shaped) {
    year = std::stoi(text.substr(0, 4));
    month = std::stoi(text.substr(5, 2));
    day = std::stoi(text.substr(8, 2));
  }
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  // -1 lets mktime work out whether summer time applies on that day; a fixed 0 or 1 could move the
  // start of the day by an hour.
  local.tm_isdst = -1;
  tm normalised = local;
  // Text of the wrong shape takes the value mktime returns on failure, so both end in the one
  // usage error below.
  const time_t start = shaped ? ::mktime(&normalised) : -1;
  // mktime moves a 31 April on to 1 May: such a day does not exist.
  if (start == -1 || normalised.tm_mday != day || normalised.tm_mon != month - 1) {
    throw UsageError("--since: \"" + text + "\" is not a day written YYYY-MM-DD");
  }
  return start;
}

// Builds the journal's filter from the options and raises UsageError for a bad value. A field
// whose option is absent keeps the default of HistoryFilter, except failed_only, which is set
// either way.
journal::Journal::HistoryFilter Filter(const Invocation& invocation) {
  journal::Journal::HistoryFilter filter;
  if (invocation.Has("task")) {
    try {
      // Parsed as 64 bits, since task IDs are int64_t and WholeNumber stops at 32. The conversion
      // error is rethrown as UsageError so that it counts as a mistake in the command line.
      filter.task_id = base::ParseInteger64(invocation.Value("task"));
    } catch (const base::ConvertError& e) {
      throw UsageError(std::string("--task: ") + e.what());
    }
    if (*filter.task_id < 1) throw UsageError("--task: the task ID must be 1 or more");
  }
  filter.failed_only = invocation.Has("failed");
  if (invocation.Has("since")) filter.since_unix = LocalDayStart(invocation.Value("since"));
  if (invocation.Has("limit")) {
    filter.limit = WholeNumber("limit", invocation.Value("limit"));
    if (filter.limit < 1 || filter.limit > kMaxLimit) {
      throw UsageError("--limit: the number must be from 1 to " + std::to_string(kMaxLimit));
    }
  }
  return filter;
}

std::string Number(const std::optional<int64_t>& value, const char* absent) {
  return value ? std::to_string(*value) : absent;
}

std::string JsonNumber(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

// An empty text becomes null, without quotes.
std::string JsonText(const std::string& value) {
  return value.empty() ? "null" : JsonString(value);
}

// What the journal remembers of a run's result: "prints", "added", "removed"; no such keys for a
// run whose result is not remembered, so that the line keeps the journal's columns alone.
std::string JsonChanges(const journal::RunChanges* changes) {
  if (changes == nullptr) return "";
  // Over the bound, the counts of added and removed rows are written as null rather than as
  // numbers; the keys stay, so a reader finds the same three whenever a result is remembered.
  const bool counted = !changes->over_bound;
  return ",\"prints\":" + std::to_string(changes->prints) +
         ",\"added\":" + (counted ? std::to_string(changes->added) : "null") +
         ",\"removed\":" + (counted ? std::to_string(changes->removed) : "null");
}

// "\t<N> prints +<A> -<R>" for a run whose result is remembered, nothing otherwise.
std::string TextChanges(const journal::RunChanges* changes) {
  if (changes == nullptr) return "";
  if (changes->over_bound) return "\tover " + std::to_string(journal::kMostPrints) + " rows";
  return "\t" + std::to_string(changes->prints) + " prints +" + std::to_string(changes->added) +
         " -" + std::to_string(changes->removed);
}

// JsonChanges brings its own leading comma or is empty, so it must come directly before the
// closing brace.
std::string JsonLine(const journal::RunRecord& run, const journal::RunChanges* changes) {
  return "{\"id\":" + std::to_string(run.id) + ",\"taskid\":" + std::to_string(run.task_id) +
         ",\"sqlname\":" + JsonString(run.name) + ",\"origin\":" + JsonString(run.origin) +
         ",\"started\":" + JsonString(run.started) +
         ",\"startedunix\":" + std::to_string(run.started_unix) +
         ",\"endedunix\":" + JsonNumber(run.ended_unix) +
         ",\"outcome\":" + JsonString(run.outcome) + ",\"rows\":" + JsonNumber(run.rows) +
         ",\"columns\":" + JsonNumber(run.columns) + ",\"file\":" + JsonText(run.file) +
         ",\"bytes\":" + JsonNumber(run.bytes) + ",\"message\":" + JsonText(run.message) +
         ",\"reason\":" + JsonText(run.reason) + ",\"host\":" + JsonString(run.host) +
         ",\"pid\":" + std::to_string(run.pid) + JsonChanges(changes) + "}";
}

std::string TextLine(const journal::RunRecord& run, const journal::RunChanges* changes) {
  std::optional<int64_t> seconds;
  // A run without an end has no duration and shows "-"; one started at 1000 and ended at 1042
  // shows 42.
  if (run.ended_unix) seconds = *run.ended_unix - run.started_unix;
  const std::string& last = run.outcome == journal::kOk ? run.file : run.message;
  // Eight columns split by tabs, with a ninth only when changes are remembered. Printable turns a
  // tab inside a field into \t, so a task's name cannot shift the columns.
  return std::to_string(run.id) + "\t" + std::to_string(run.task_id) + "\t" + Printable(run.name) +
         "\t" + Printable(run.started) + "\t" + Number(seconds, "-") + "\t" +
         Printable(run.outcome) + (run.reason.empty() ? "" : ":" + Printable(run.reason)) + "\t" +
         Number(run.rows, "-") + "\t" + Printable(last) + TextChanges(changes);
}

}  // namespace

// The filter is built only for the errors it raises; History builds it again for use.
void CheckHistory(const Invocation& invocation) { Filter(invocation); }

int History(const Invocation& invocation) {
  const journal::Journal::HistoryFilter filter = Filter(invocation);
  const bool json = invocation.Has("json");
  const std::vector<journal::RunRecord> runs = OpenJournal(invocation)->History(filter);
  std::vector<int64_t> ids;
  for (const journal::RunRecord& run : runs) ids.push_back(run.id);
  // One call fetches the counts for all listed runs. The map must outlive the loop, which hands
  // out pointers into it.
  const std::map<int64_t, journal::RunChanges> changes =
      journal::RunPrints(invocation.catalogue).Counts(ids);
  for (const journal::RunRecord& run : runs) {
    const auto found = changes.find(run.id);
    const journal::RunChanges* remembered = found == changes.end() ? nullptr : &found->second;
    Print(json ? JsonLine(run, remembered) : TextLine(run, remembered));
  }
  return kExitDone;
}

}  // namespace quarrymint::app::commands
