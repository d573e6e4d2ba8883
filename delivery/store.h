#ifndef QUARRYMINT_DELIVERY_STORE_H_
#define QUARRYMINT_DELIVERY_STORE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "catalogue/database.h"
#include "catalogue/password.h"
#include "delivery/mail.h"
#include "delivery/rules.h"
#include "journal/journal.h"

namespace quarrymint::delivery {

// The states of a message in the outbox: waiting to be sent (again); being sent by the process
// that claimed it; delivered; given up after kMaxAttempts.
inline constexpr char kWaiting[] = "waiting";
inline constexpr char kSending[] = "sending";
inline constexpr char kDelivered[] = "delivered";
inline constexpr char kGivenUp[] = "failed";
// Held in quiet hours and replaced by a later message of the same rule and task.
inline constexpr char kSuperseded[] = "superseded";

// The attempts a message gets before it is marked failed.
inline constexpr int kMaxAttempts = 5;

// A claim on a message that has been `sending` this long is taken to have died with its process,
// whatever host it was made on.
inline constexpr int64_t kStaleClaimSeconds = 600;

// The statements that make the three tables, when missing.
inline constexpr char kCreateTables[] =
    "create table if not exists NOTIFY(ID integer primary key autoincrement, TASKID integer not "
    "null default 0, \"WHEN\" varchar(8) not null, CHANNEL varchar(8) not null, TARGET text not "
    "null, ATTACH integer not null default 1, MINROWS integer not null default 0, REPEATHOURS "
    "integer not null default 0, QUIETFROM integer not null default -1, QUIETTO integer not null "
    "default -1);"
    "create table if not exists MAILSERVER(ID integer primary key check (ID = 1), URL text not "
    "null, SENDER text not null, USER text, PWD text, TLS varchar(8) not null default "
    "'required', CAFILE text);"
    "create table if not exists OUTBOX(ID integer primary key autoincrement, RUNID integer not "
    "null, RULEID integer not null, CREATED integer not null, ATTEMPTS integer not null default "
    "0, LASTERROR text, DELIVERED integer, STATE varchar(10) not null default 'waiting', "
    "CLAIMHOST text, CLAIMPID integer, CLAIMED integer, MSGID text, TASKID integer, OUTCOMEKEY "
    "text, HELD integer not null default 0, unique (RUNID, RULEID));"
    "create index if not exists OUTBOX_STATE on OUTBOX(STATE)";

// One row of OUTBOX. Times are Unix seconds.
struct OutboxEntry {
  int64_t id = 0;
  int64_t run_id = 0;
  int64_t rule_id = 0;
  int64_t created = 0;
  int64_t attempts = 0;
  std::string last_error;
  std::optional<int64_t> delivered;
  std::string state;
  // 32 random hexadecimal digits given when the message was queued, the unique part of its mail's
  // Message-ID.
  std::string message_key;
};

// The tables NOTIFY, MAILSERVER and OUTBOX of one catalogue file, over a connection of their own.
// The tables are made, when missing, at the first operation. Each operation is one short
// transaction of its own, committed before it returns, so that nothing is held while a message is
// sent. Failures raise catalogue::CatalogueError with SQLite's message.
//
// The mail password and every webhook URL are stored sealed by `protection`, as task passwords
// are. `protection` and `clock` must outlive the store; the clock gives the outbox's times.
class Store {
 public:
  Store(std::string catalogue_path, catalogue::PasswordProtection& protection,
        const base::Clock& clock = base::DefaultClock());
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Adds `rule` (its id is ignored) and returns the new rule's id.
  int64_t AddRule(const Rule& rule);
  // Every rule, by id, webhook URLs clear (see Rule::target_unreadable).
  std::vector<Rule> Rules();
  const std::string& catalogue_path() const { return connection_.database_name(); }
  // Rule `id`; nothing when there is none.
  std::optional<Rule> FindRule(int64_t id);
  // Removes rule `id` and the messages of it that still wait; false when there is no such rule.
  bool RemoveRule(int64_t id);
  // Removes the rules bound to task `task_id`, or to any task when it is empty (rules for all tasks
  // stay); returns how many.
  int RemoveTaskRules(std::optional<int64_t> task_id);

  // Replaces the one mail server.
  void SetMailServer(const MailServer& server);
  // The mail server with its password clear; nothing when none was set. A password sealed by
  // another user or on another machine raises CatalogueError.
  std::optional<MailServer> GetMailServer();
  // The same, but without making the tables when the catalogue has none yet (nothing then), and
  // with the password left empty unless `with_password`.
  std::optional<MailServer> StoredMailServer(bool with_password);

  // Puts one message per rule that matches `run` into the outbox, none twice for the same run and
  // rule; returns how many were added. What the journal remembers of the run's result
  // (journal::RunPrints) decides `changed` rules. A rule with repeat_hours adds nothing when its
  // latest message for the task, made within that many hours, was about the same outcome
  // (OutcomeKey). A message made in its rule's quiet hours is held: it replaces (kSuperseded) the
  // held messages of the same rule and task that still wait.
  int Enqueue(const journal::RunRecord& run);
  // What the rules for task `task_id` (or for every task) need the journal to remember of its
  // runs: fingerprints and a preview for any rule but one about failures alone (without
  // repeat_hours), and the file of the added records for a `changed` rule.
  struct TaskWatch {
    bool prints = false;
    bool added_records = false;
  };
  TaskWatch TaskWatched(int64_t task_id);
  // Every message, by id.
  std::vector<OutboxEntry> Outbox();
  // Gives every stale claim back (a `sending` message whose process no longer runs here, or one
  // claimed more than kStaleClaimSeconds ago: waiting again, or failed after its last attempt),
  // then returns the waiting messages, oldest first.
  std::vector<OutboxEntry> Waiting();
  // Claims waiting message `id` for this process and counts the attempt; nothing when it no longer
  // waits (another process took it, or it was delivered meanwhile).
  std::optional<OutboxEntry> Claim(int64_t id);
  // How an attempt failed: the message was refused (the attempt counts); the server was not
  // reached, so nothing was sent (the attempt does not count); the message was sent but its answer
  // never came, so the server may have taken it (one more attempt at most).
  enum class Failure { kRefused, kNotReached, kMaybeDelivered };
  // Ends this process's attempt on message `id`: delivered now, or failed with `error` (which
  // must hold no secret) as `failure` says: waiting again, or failed for good after kMaxAttempts.
  // Returns the message as it now stands.
  OutboxEntry Delivered(int64_t id);
  OutboxEntry AttemptFailed(int64_t id, const std::string& error,
                            Failure failure = Failure::kRefused);

 private:
  void Ready();
  std::optional<MailServer> ReadMailServer(bool with_password);
  int64_t Now() const;
  std::vector<Rule> ReadRules(const std::string& where, int64_t id, bool open_targets);
  OutboxEntry ReadEntry(int64_t id);
  // The messages of kSelectEntries followed by `condition`, in one read.
  std::vector<OutboxEntry> ReadEntries(const std::string& condition);
  int64_t Changes();

  catalogue::PasswordProtection& protection_;
  const base::Clock& clock_;
  bool tables_ready_ = false;
  std::string host_;
  catalogue::Connection connection_;
};

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_STORE_H_
