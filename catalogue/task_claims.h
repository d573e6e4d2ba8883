#ifndef QUARRYMINT_CATALOGUE_TASK_CLAIMS_H_
#define QUARRYMINT_CATALOGUE_TASK_CLAIMS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/clock.h"
#include "catalogue/database.h"
#include "catalogue/error.h"

namespace quarrymint::catalogue {

// The claim that stands for the whole catalogue rather than one task (task ids start at 1): held
// while every task is removed at once, and refused while any task is claimed.
inline constexpr int64_t kWholeCatalogue = 0;

// How long a claim of another host holds without word from it. On one host a claim holds exactly
// as long as its process runs; a host cannot see another's processes, so there the lease decides.
inline constexpr std::chrono::seconds kClaimLease{24 * 60 * 60};

// Who holds a claim.
struct ClaimHolder {
  int64_t task_id = 0;  // the claim held: a task, or kWholeCatalogue
  std::string host;
  int64_t pid = 0;
  int64_t process_start = -1;  // seconds since the epoch; -1 when /proc did not tell
  int64_t claimed_unix = 0;
  int64_t lease_unix = 0;  // the claim lapses then, unless its host is this one

  // "process 4242 on db01", for messages.
  std::string Text() const;
};

// Claims of tasks, one row per claimed task in the table TASKCLAIMS(ID, HOST, PID, PROCSTART,
// CLAIMEDUNIX, LEASEUNIX) of the catalogue file, beside SQLTASKS, whose columns and statements it
// leaves as they are. A task runs only while the process that runs it holds its claim, so that of
// all the windows, runs and batches of one catalogue exactly one runs it; every other task stays
// free to run, to change and to remove.
//
// A claim is live while its process runs: on this host, while a process of its number exists
// that started when the claim's did (the journal's rule for its `running` rows, with the process's
// start time kept in the row); of another host, until its lease ends. A claim that is not live is
// free: the next claim overwrites it. Each claim is taken and given back in a short write
// transaction (BEGIN IMMEDIATE), so two claimers of one task never both succeed.
//
// Claims belong to this object, not to the process: two objects of one process exclude each other
// as two processes do (the workers of one program each have their own). The object gives back
// what it holds when it is destroyed.
//
// The operations map onto a shared server's catalogue one for one: ClaimFirst is a
// `SELECT ... FOR UPDATE SKIP LOCKED LIMIT 1` over the candidates followed by writing the lease in
// the same short transaction; Claim the same for one row; Release deletes the row.
//
// Opens its own SQLite connection at the first call; makes the table at the first claim. Every
// call raises CatalogueError with SQLite's words. `clock` gives CLAIMEDUNIX and must outlive the
// object. Not copyable.
class TaskClaims {
 public:
  explicit TaskClaims(std::string catalogue_path, const base::Clock& clock = base::DefaultClock(),
                      int busy_timeout_ms = kBusyTimeoutMs);
  TaskClaims(const TaskClaims&) = delete;
  TaskClaims& operator=(const TaskClaims&) = delete;
  // Gives back every claim still held; errors are swallowed (a claim left behind is stale once
  // the process ends).
  ~TaskClaims();

  // Claims task `id` (or kWholeCatalogue) for this object. Returns nothing when it is now held
  // here (also when it already was); the live holder when another holds it, or holds the whole
  // catalogue, or, for kWholeCatalogue, any task.
  std::optional<ClaimHolder> Claim(int64_t id);
  // Claims the first of `candidates`, in their order, that nobody else holds, and returns it; 0
  // when every one is held elsewhere (or the whole catalogue is). A candidate already held here
  // is taken as it is.
  int64_t ClaimFirst(std::span<const int64_t> candidates);
  // Gives back the claim of task `id` when this object holds it; nothing otherwise.
  void Release(int64_t id);
  // Gives back every claim this object holds.
  void ReleaseAll();

  // The live holder of task `id`'s claim, this object included; nothing when it is free.
  std::optional<ClaimHolder> Holder(int64_t id);
  const std::string& catalogue_path() const { return connection_.database_name(); }
  // The tasks this object holds.
  const std::set<int64_t>& held() const { return held_; }

  // Whether `holder` is live, seen from this host at `now_unix` (see above).
  static bool IsLive(const ClaimHolder& holder, const std::string& this_host, int64_t now_unix);

 private:
  // Opens the file; returns whether TASKCLAIMS exists.
  bool HasTable();
  int64_t NowUnix() const;
  // Under a write transaction: the live holder other than this object that keeps `id` from being
  // claimed. Deletes the stale rows it meets.
  std::optional<ClaimHolder> Obstacle(int64_t id);
  // Under a write transaction: writes this object's claim of `id`.
  void Write(int64_t id);

  const base::Clock& clock_;
  std::string host_;
  int64_t pid_;
  int64_t process_start_;
  std::set<int64_t> held_;
  Connection connection_;
};

// Raised when a claim is held elsewhere; the message names the task and the holder (see
// ClaimedText).
class TaskClaimedError : public CatalogueError {
 public:
  TaskClaimedError(const std::string& message, ClaimHolder holder)
      : CatalogueError(message), holder_(std::move(holder)) {}
  const ClaimHolder& holder() const { return holder_; }

 private:
  ClaimHolder holder_;
};

// What keeps a claim from being taken, after the claim `holder` holds: "Task 7 is being run by
// process 4242 on db01", or for kWholeCatalogue "The catalogue <catalogue_path> is being changed by
// process 4242 on db01".
std::string ClaimedText(const ClaimHolder& holder, const std::string& catalogue_path);

// Holds the claim of one task (or of kWholeCatalogue) while it lives: a write to a task that no run
// may be working on, such as an edit. `claims` must outlive it.
class ScopedClaim {
 public:
  // Claims `id`; raises TaskClaimedError (see ClaimedText) when another holds it, CatalogueError
  // when the claim cannot be written.
  ScopedClaim(TaskClaims& claims, int64_t id);
  ScopedClaim(const ScopedClaim&) = delete;
  ScopedClaim& operator=(const ScopedClaim&) = delete;
  // Gives the claim back; an error is swallowed (the claim goes stale with the process).
  ~ScopedClaim();

 private:
  TaskClaims& claims_;
  int64_t id_;
};

}  // namespace quarrymint::catalogue

#endif  // QUARRYMINT_CATALOGUE_TASK_CLAIMS_H_
