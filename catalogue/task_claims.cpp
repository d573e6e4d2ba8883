/*
 * Keeps claims as rows in a SQLite table and decides who may take one. Claim and ClaimFirst take
 * the write lock, read the rows that matter, judge each by IsLive, write their own row and commit;
 * the id then enters held_, which Release empties again. A row counts as this object's when held_
 * has its id and the row bears its host, pid and process start. ScopedClaim wraps Claim and
 * Release for the length of a scope.
 */
#include "catalogue/task_claims.h"

#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "base/process.h"
#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

constexpr char kHasTable[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'TASKCLAIMS'";
constexpr char kCreateTable[] =
    "create table if not exists TASKCLAIMS(ID integer primary key, HOST text not null, PID "
    "integer not null, PROCSTART integer not null, CLAIMEDUNIX integer not null, LEASEUNIX "
    "integer not null)";
constexpr char kSelectAll[] =
    "select ID, HOST, PID, PROCSTART, CLAIMEDUNIX, LEASEUNIX from TASKCLAIMS order by ID";
constexpr char kSelectOne[] =
    "select ID, HOST, PID, PROCSTART, CLAIMEDUNIX, LEASEUNIX from TASKCLAIMS where ID = :id";
constexpr char kSelectOneAndWhole[] =
    "select ID, HOST, PID, PROCSTART, CLAIMEDUNIX, LEASEUNIX from TASKCLAIMS "
    "where ID = :id or ID = 0";
// A row has the task's id as its key, so a claim replaces an earlier one in place. Callers must
// have ruled out a live holder first, since the statement overwrites whatever is there.
constexpr char kUpsert[] =
    "insert into TASKCLAIMS(ID, HOST, PID, PROCSTART, CLAIMEDUNIX, LEASEUNIX) "
    "values(:id, :host, :pid, :start, :claimed, :lease) "
    "on conflict(ID) do update set HOST = excluded.HOST, PID = excluded.PID, "
    "PROCSTART = excluded.PROCSTART, CLAIMEDUNIX = excluded.CLAIMEDUNIX, "
    "LEASEUNIX = excluded.LEASEUNIX";
// Only a row that is still this holder's: a claim overwritten after it went stale is not ours.
constexpr char kDeleteOwn[] =
    "delete from TASKCLAIMS where ID = :id and HOST = :host and PID = :pid and PROCSTART = :start";
// The claim time is matched too, so that the row removed is the one that was judged stale.
constexpr char kDeleteStale[] =
    "delete from TASKCLAIMS where ID = :id and HOST = :host and PID = :pid and "
    "CLAIMEDUNIX = :claimed";

ClaimHolder RowHolder(const Query& query) {
  ClaimHolder holder;
  holder.task_id = query.FieldAsInteger(0);
  holder.host = query.FieldAsText(1);
  holder.pid = query.FieldAsInteger(2);
  holder.process_start = query.FieldAsInteger(3);
  holder.claimed_unix = query.FieldAsInteger(4);
  holder.lease_unix = query.FieldAsInteger(5);
  return holder;
}

// The rows `sql` selects, by id.
std::map<int64_t, ClaimHolder> ReadRows(Connection& connection, const char* sql,
                                        std::optional<int64_t> id) {
  std::map<int64_t, ClaimHolder> rows;
  Query query(connection);
  query.SetSql(sql);
  // kSelectAll has no :id parameter, so its callers pass no id.
  if (id) query.BindInteger("id", *id);
  for (query.Open(); query.has_row(); query.Next()) {
    rows.emplace(query.FieldAsInteger(0), RowHolder(query));
  }
  query.Close();
  return rows;
}

}  // namespace

std::string ClaimHolder::Text() const { return "process " + std::to_string(pid) + " on " + host; }

TaskClaims::TaskClaims(std::string catalogue_path, const base::Clock& clock, int busy_timeout_ms)
    : clock_(clock),
      host_(base::HostName()),
      pid_(::getpid()),
      process_start_(base::ProcessStart(::getpid())),
      connection_(std::move(catalogue_path), busy_timeout_ms) {}

TaskClaims::~TaskClaims() {
  try {
    ReleaseAll();
  } catch (const std::exception&) {
  }
}

bool TaskClaims::IsLive(const ClaimHolder& holder, const std::string& this_host, int64_t now_unix) {
  // The lease end itself is already outside: a claim written at 1000 has its lease at 87400, is
  // live at 87399 and free at 87400, by this host's clock.
  if (holder.host != this_host) return now_unix < holder.lease_unix;
  if (!base::ProcessExists(holder.pid)) return false;
  // A process of the same number that started at another time only reuses the number.
  const int64_t start = base::ProcessStart(holder.pid);
  // An unknown start on either side counts as a match. A claim is then kept longer than needed at
  // worst, rather than taken from a process that still runs.
  return start < 0 || holder.process_start < 0 || start == holder.process_start;
}

int64_t TaskClaims::NowUnix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
}

bool TaskClaims::HasTable() {
  connection_.Open();
  Query query(connection_);
  query.SetSql(kHasTable);
  query.Open();
  // A count gives one row even when nothing matches, so the field can be read without asking
  // has_row.
  const bool found = query.FieldAsInteger(0) > 0;
  query.Close();
  return found;
}

std::optional<ClaimHolder> TaskClaims::Obstacle(int64_t id) {
  // The whole catalogue conflicts with a claim of any task, so all rows are read; a single task
  // conflicts with its own row and row 0.
  const std::map<int64_t, ClaimHolder> rows = id == kWholeCatalogue
                                                  ? ReadRows(connection_, kSelectAll, std::nullopt)
                                                  : ReadRows(connection_, kSelectOneAndWhole, id);
  const int64_t now = NowUnix();
  std::optional<ClaimHolder> obstacle;
  for (const auto& [row_id, holder] : rows) {
    // Two objects in one process share host, pid and start, so the row alone cannot tell them
    // apart; held_ does. The row is compared as well because another claimer may have overwritten
    // a claim that held_ still lists.
    const bool ours = held_.contains(row_id) && holder.host == host_ && holder.pid == pid_ &&
                      holder.process_start == process_start_;
    if (ours) continue;
    if (!IsLive(holder, host_, now)) {
      // The rows were copied into the map before, so deleting here does not disturb the loop.
      Query query(connection_);
      query.SetSql(kDeleteStale);
      query.BindInteger("id", row_id);
      query.BindText("host", holder.host);
      query.BindInteger("pid", holder.pid);
      query.BindInteger("claimed", holder.claimed_unix);
      query.Execute();
      continue;
    }
    // The task's own holder is named before a holder of the whole catalogue.
    if (!obstacle || row_id == id) obstacle = holder;
  }
  return obstacle;
}

void TaskClaims::Write(int64_t id) {
  const int64_t now = NowUnix();
  Query query(connection_);
  query.SetSql(kUpsert);
  query.BindInteger("id", id);
  query.BindText("host", host_);
  query.BindInteger("pid", pid_);
  query.BindInteger("start", process_start_);
  query.BindInteger("claimed", now);
  query.BindInteger("lease", now + kClaimLease.count());
  query.Execute();
}

std::optional<ClaimHolder> TaskClaims::Claim(int64_t id) {
  connection_.Open();
  Transaction transaction(connection_);
  // The write lock is taken before the rows are read. Otherwise two claimers could both find the
  // task free and both write.
  connection_.BeginImmediate();
  connection_.ExecuteDirect(kCreateTable);
  if (auto obstacle = Obstacle(id)) {
    transaction.Commit();  // the stale rows it deleted
    return obstacle;
  }
  Write(id);
  transaction.Commit();
  // Noted after the commit, so a claim that failed to be written never counts as held.
  held_.insert(id);
  return std::nullopt;
}

int64_t TaskClaims::ClaimFirst(std::span<const int64_t> candidates) {
  if (candidates.empty()) return 0;
  connection_.Open();
  Transaction transaction(connection_);
  connection_.BeginImmediate();
  connection_.ExecuteDirect(kCreateTable);
  // One read serves all candidates, and the lock keeps other writers from changing the rows until
  // the commit.
  const std::map<int64_t, ClaimHolder> rows = ReadRows(connection_, kSelectAll, std::nullopt);
  const int64_t now = NowUnix();
  auto held_elsewhere = [&](int64_t id) {
    const auto found = rows.find(id);
    if (found == rows.end()) return false;
    const ClaimHolder& holder = found->second;
    const bool ours = held_.contains(id) && holder.host == host_ && holder.pid == pid_ &&
                      holder.process_start == process_start_;
    // A stale row counts as free here and stays in the table unless its task is chosen.
    return !ours && IsLive(holder, host_, now);
  };
  int64_t chosen = 0;
  if (!held_elsewhere(kWholeCatalogue)) {
    for (const int64_t id : candidates) {
      // Id 0 is passed over because it stands for the whole catalogue and, as a result, for no
      // task. With candidates 7, 8 and 9, where 7 is live elsewhere and 8 is stale, 8 is chosen.
      if (id == kWholeCatalogue || held_elsewhere(id)) continue;
      chosen = id;
      break;
    }
  }
  // A stale row of the chosen task is simply overwritten.
  if (chosen != 0) Write(chosen);
  transaction.Commit();
  if (chosen != 0) held_.insert(chosen);
  return chosen;
}

// Claims are not counted: one Release ends a claim however often this object took it.
void TaskClaims::Release(int64_t id) {
  if (!held_.contains(id)) return;
  connection_.Open();
  Transaction transaction(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(kDeleteOwn);
  query.BindInteger("id", id);
  query.BindText("host", host_);
  query.BindInteger("pid", pid_);
  query.BindInteger("start", process_start_);
  query.Execute();
  transaction.Commit();
  // Erased after the commit, so when the delete throws, the id stays in held_ and can be released
  // again.
  held_.erase(id);
}

// Each Release either erases the id it was given or throws, so the loop ends; an exception leaves
// the remaining claims held.
void TaskClaims::ReleaseAll() {
  while (!held_.empty()) Release(*held_.begin());
}

std::optional<ClaimHolder> TaskClaims::Holder(int64_t id) {
  // Asking must not create the table, and without it no task is claimed.
  if (!HasTable()) return std::nullopt;
  const std::map<int64_t, ClaimHolder> rows = ReadRows(connection_, kSelectOne, id);
  connection_.Commit();
  const auto found = rows.find(id);
  if (found == rows.end() || !IsLive(found->second, host_, NowUnix())) return std::nullopt;
  return found->second;
}

}  // namespace quarrymint::catalogue

namespace quarrymint::catalogue {

std::string ClaimedText(const ClaimHolder& holder, const std::string& catalogue_path) {
  // The holder's own id decides, not the id asked for: a claim of task 7 refused because of row 0
  // is reported as the catalogue being changed.
  if (holder.task_id == kWholeCatalogue) {
    return "The catalogue " + catalogue_path + " is being changed by " + holder.Text();
  }
  return "Task " + std::to_string(holder.task_id) + " is being run by " + holder.Text();
}

ScopedClaim::ScopedClaim(TaskClaims& claims, int64_t id) : claims_(claims), id_(id) {
  if (const auto holder = claims_.Claim(id_)) {
    // Throwing from the constructor means the destructor does not run, so nothing is released for
    // a claim that was refused.
    throw TaskClaimedError(ClaimedText(*holder, claims_.catalogue_path()), *holder);
  }
}

ScopedClaim::~ScopedClaim() {
  try {
    claims_.Release(id_);
  } catch (const std::exception&) {
  }
}

}  // namespace quarrymint::catalogue
