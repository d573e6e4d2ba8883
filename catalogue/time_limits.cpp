/*
 * Converts time limits between text and seconds, and stores an optional limit per task in a side
 * table of the catalogue. The two halves are independent: Set and Get deal in durations, and the
 * range check sits in ParseTimeLimit alone. Get, All and ForgetRemovedTasks go through HasTable,
 * which opens the shared connection, and return early without the table; Set creates it inside its
 * own transaction.
 */
#include "catalogue/time_limits.h"

#include <utility>

#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

constexpr char kHasTable[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'TASKLIMITS'";
constexpr char kCreateTable[] =
    "create table if not exists TASKLIMITS(ID integer primary key, SECONDS integer not null)";
constexpr char kSelectOne[] = "select SECONDS from TASKLIMITS where ID = :id";
constexpr char kSelectAll[] = "select ID, SECONDS from TASKLIMITS order by ID";
constexpr char kUpsert[] =
    "insert into TASKLIMITS(ID, SECONDS) values(:id, :seconds) "
    "on conflict(ID) do update set SECONDS = excluded.SECONDS";
constexpr char kDelete[] = "delete from TASKLIMITS where ID = :id";
constexpr char kForget[] = "delete from TASKLIMITS where ID not in (select id from SQLTASKS)";

// The digits of `text` as a number of at most nine digits; nothing otherwise.
std::optional<int64_t> Number(std::string_view text) {
  // Nine digits keep the arithmetic far from overflow: even 999999999 minutes times 60 fits easily
  // in 64 bits.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::seconds> ParseTimeLimit(std::string_view text) {
  int64_t seconds = 0;
  if (const auto bare = Number(text)) {
    seconds = *bare;
  } else {
    // Splits at the first 'm'. "1m30s" gives 60 from the left part, then 30 from "30s", so 90.
    // "15m" leaves an empty rest and stays at 900, while "1m30" fails because its rest does not
    // end in 's'.
    const size_t m = text.find('m');
    std::string_view rest = text;
    if (m != std::string_view::npos) {
      const auto minutes = Number(text.substr(0, m));
      if (!minutes) return std::nullopt;
      seconds = *minutes * 60;
      rest = text.substr(m + 1);
    }
    if (!rest.empty()) {
      if (rest.back() != 's') return std::nullopt;
      const auto extra = Number(rest.substr(0, rest.size() - 1));
      // "1m90s" is written "2m30s".
      if (!extra || (m != std::string_view::npos && *extra >= 60)) return std::nullopt;
      seconds += *extra;
    } else if (m == std::string_view::npos) {
      // Reached when there is neither an 'm' nor any text left, which is the empty string.
      return std::nullopt;
    }
  }
  // Checked once for every form, so "0s" and "0m" are refused, and "10080m" is the longest
  // whole-minute text accepted.
  if (seconds <= 0 || seconds > kLongestTimeLimit.count()) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::string TimeLimitText(std::chrono::seconds limit) {
  const int64_t minutes = limit.count() / 60;
  const int64_t seconds = limit.count() % 60;
  std::string text;
  if (minutes > 0) text += std::to_string(minutes) + "m";
  // The second test gives a zero limit the text "0s" instead of an empty string; ParseTimeLimit
  // refuses that text.
  if (seconds > 0 || minutes == 0) text += std::to_string(seconds) + "s";
  return text;
}

TimeLimits::TimeLimits(std::string catalogue_path, int busy_timeout_ms)
    : connection_(std::move(catalogue_path), busy_timeout_ms) {}

TimeLimits::~TimeLimits() = default;

bool TimeLimits::HasTable() {
  connection_.Open();
  Query query(connection_);
  query.SetSql(kHasTable);
  query.Open();
  const bool found = query.FieldAsInteger(0) > 0;
  query.Close();
  return found;
}

std::optional<std::chrono::seconds> TimeLimits::Get(int64_t id) {
  if (!HasTable()) return std::nullopt;
  Query query(connection_);
  query.SetSql(kSelectOne);
  query.BindInteger("id", id);
  query.Open();
  std::optional<std::chrono::seconds> limit;
  if (query.has_row()) limit = std::chrono::seconds(query.FieldAsInteger(0));
  query.Close();
  connection_.Commit();
  return limit;
}

std::map<int64_t, std::chrono::seconds> TimeLimits::All() {
  std::map<int64_t, std::chrono::seconds> limits;
  if (!HasTable()) return limits;
  Query query(connection_);
  query.SetSql(kSelectAll);
  for (query.Open(); query.has_row(); query.Next()) {
    limits[query.FieldAsInteger(0)] = std::chrono::seconds(query.FieldAsInteger(1));
  }
  query.Close();
  connection_.Commit();
  return limits;
}

void TimeLimits::Set(int64_t id, std::optional<std::chrono::seconds> limit) {
  connection_.Open();
  Transaction transaction(connection_);
  connection_.BeginImmediate();
  connection_.ExecuteDirect(kCreateTable);
  Query query(connection_);
  // The delete statement has no :seconds parameter, so the value is bound just for the upsert.
  query.SetSql(limit ? kUpsert : kDelete);
  query.BindInteger("id", id);
  if (limit) query.BindInteger("seconds", limit->count());
  query.Execute();
  transaction.Commit();
}

void TimeLimits::ForgetRemovedTasks() {
  if (!HasTable()) return;
  Transaction transaction(connection_);
  connection_.BeginImmediate();
  connection_.ExecuteDirect(kForget);
  transaction.Commit();
}

}  // namespace quarrymint::catalogue
