/*
 * Keeps the rules, the mail server and the outbox in the tables of the SQLite catalogue, and moves
 * each message through its states. Enqueue turns a run into 'waiting' rows, Claim makes one
 * 'sending' and counts the attempt, and Delivered or AttemptFailed records how it ended. Waiting
 * first releases claims whose program is gone, then lists what can be sent. Several programs may
 * share a catalogue, so changes run in immediate transactions, which hold SQLite's write lock from
 * the start. Public methods call Ready before they use the tables, directly or through ReadRules
 * or ReadMailServer.
 */
#include "delivery/store.h"

#include <unistd.h>

#include <utility>

#include "base/process.h"
#include "catalogue/error.h"
#include "journal/error.h"
#include "journal/run_prints.h"

namespace quarrymint::delivery {
namespace {

using catalogue::Query;
using catalogue::Transaction;

// WHEN is an SQL keyword, hence the quotes around the column name here and in the other
// statements.
constexpr char kInsertRule[] =
    "insert into NOTIFY(TASKID, \"WHEN\", CHANNEL, TARGET, ATTACH, MINROWS, REPEATHOURS, "
    "QUIETFROM, QUIETTO) values (:task, :when, :channel, :target, :attach, :minrows, :repeat, "
    ":quietfrom, :quietto)";
// ReadRules reads these columns by position, so a change of their order must be made there too.
constexpr char kSelectRules[] =
    "select ID, TASKID, \"WHEN\", CHANNEL, TARGET, ATTACH, MINROWS, REPEATHOURS, QUIETFROM, "
    "QUIETTO from NOTIFY";
// Columns that came after the tables' first form; an older catalogue gets them at its next use.
struct LaterColumn {
  const char* table;
  const char* column;
  const char* definition;
};
// SQLite adds a "not null" column only with a default that is not null. The defaults also give
// older rows a meaning: no bound, no repeat period and, with -1, no quiet hours. Older messages
// get a null TASKID and so match no search by task.
constexpr LaterColumn kLaterColumns[] = {
    {"NOTIFY", "MINROWS", "integer not null default 0"},
    {"NOTIFY", "REPEATHOURS", "integer not null default 0"},
    {"NOTIFY", "QUIETFROM", "integer not null default -1"},
    {"NOTIFY", "QUIETTO", "integer not null default -1"},
    {"OUTBOX", "TASKID", "integer"},
    {"OUTBOX", "OUTCOMEKEY", "text"},
    {"OUTBOX", "HELD", "integer not null default 0"},
};
// The first number counts the rules that are for the task or for every task, leaving out a
// 'failed' rule without a repeat period; the second counts the 'changed' ones. One 'rows' rule and
// one 'changed' rule give 2 and 1. A sum over no rows is null, hence the coalesce.
constexpr char kTaskWatched[] =
    "select count(*), coalesce(sum(\"WHEN\" = 'changed'), 0) from NOTIFY where TASKID in (0, "
    ":task) and (\"WHEN\" <> 'failed' or REPEATHOURS > 0)";
// The rule's latest message for the task within the repeat period.
constexpr char kLatestOutcome[] =
    "select coalesce(OUTCOMEKEY, '') from OUTBOX where RULEID = :rule and TASKID = :task and "
    "CREATED > :since and STATE <> 'superseded' order by ID desc limit 1";
// Only messages still waiting are replaced; one that is being sent or has been delivered keeps its
// state.
constexpr char kSupersede[] =
    "update OUTBOX set STATE = 'superseded', LASTERROR = 'A later message of the quiet hours "
    "took its place' where RULEID = :rule and TASKID = :task and HELD = 1 and STATE = 'waiting' "
    "and ID <> :id";
constexpr char kDeleteRule[] = "delete from NOTIFY where ID = :id";
constexpr char kDeleteWaitingOfRule[] =
    "delete from OUTBOX where RULEID = :id and STATE = 'waiting'";
// The rules of one task (or of any task when :task is 0), and the messages of them that still
// wait; rules for every task (TASKID 0) are never among them.
constexpr char kDeleteWaitingOfTaskRules[] =
    "delete from OUTBOX where STATE = 'waiting' and RULEID in (select ID from NOTIFY where TASKID "
    "<> 0 and (:task = 0 or TASKID = :task))";
constexpr char kDeleteTaskRules[] =
    "delete from NOTIFY where TASKID <> 0 and (:task = 0 or TASKID = :task)";
// The fixed ID of 1 makes each write replace the one row, so the table holds at most one server
// through this statement.
constexpr char kReplaceMailServer[] =
    "insert or replace into MAILSERVER(ID, URL, SENDER, USER, PWD, TLS, CAFILE) values (1, :url, "
    ":sender, :user, :pwd, :tls, :cafile)";
constexpr char kSelectMailServer[] =
    "select URL, SENDER, USER, PWD, TLS, CAFILE from MAILSERVER where ID = 1";
// Checked before the insert rather than left to the unique key, so that no id is used up.
// MSGID: 128 random bits from SQLite's generator (seeded by the system's random source), made
// once, so that every attempt of a message sends the same Message-ID and no other catalogue's
// message shares it.
constexpr char kEnqueue[] =
    "insert into OUTBOX(RUNID, RULEID, CREATED, ATTEMPTS, STATE, MSGID, TASKID, OUTCOMEKEY, HELD) "
    "select :run, :rule, :now, 0, 'waiting', lower(hex(randomblob(16))), :task, :key, :held "
    "where not exists (select 1 from OUTBOX where RUNID = :run and RULEID = :rule)";
// EntryOf reads these columns by position.
constexpr char kSelectEntries[] =
    "select ID, RUNID, RULEID, CREATED, ATTEMPTS, LASTERROR, DELIVERED, STATE, MSGID from OUTBOX";
// An outbox made before messages had an id of their own gets the column, and its messages ids.
constexpr char kHasMessageIds[] =
    "select count(*) from pragma_table_info('OUTBOX') where name = 'MSGID'";
// The two statements must run in one transaction, as Ready runs them: once the column exists,
// kHasMessageIds reports it, and rows left without an id would not be filled later.
constexpr char kAddMessageIds[] =
    "alter table OUTBOX add column MSGID text;"
    "update OUTBOX set MSGID = lower(hex(randomblob(16))) where MSGID is null";
constexpr char kSelectClaims[] =
    "select ID, CLAIMHOST, CLAIMPID, CLAIMED from OUTBOX where STATE = 'sending'";
// CLAIMPID and CLAIMED must still be what Waiting read, so a claim that was released and taken
// anew in the meantime stays untouched. The interrupted attempt stays counted.
constexpr char kReleaseClaim[] =
    "update OUTBOX set STATE = case when ATTEMPTS >= :most then 'failed' else 'waiting' end, "
    "LASTERROR = 'The program that was sending it ended during the attempt' where ID = :id and "
    "STATE = 'sending' and CLAIMPID = :pid and CLAIMED = :claimed";
// The test for 'waiting' makes the claim exclusive: of two programs that try the same message, the
// second changes no row.
constexpr char kClaim[] =
    "update OUTBOX set STATE = 'sending', ATTEMPTS = ATTEMPTS + 1, CLAIMHOST = :host, CLAIMPID = "
    ":pid, CLAIMED = :now where ID = :id and STATE = 'waiting'";
constexpr char kMarkDelivered[] =
    "update OUTBOX set STATE = 'delivered', DELIVERED = :now, LASTERROR = null where ID = :id";
// The attempt did not reach the server: it is not counted.
constexpr char kNotReached[] =
    "update OUTBOX set STATE = 'waiting', ATTEMPTS = max(ATTEMPTS - 1, 0), LASTERROR = :error "
    "where ID = :id";
// The message may have been taken: one attempt at most is left (the claim counted this one).
constexpr char kMaybeDelivered[] =
    "update OUTBOX set ATTEMPTS = max(ATTEMPTS, :most - 1), STATE = case when ATTEMPTS >= :most "
    "then 'failed' else 'waiting' end, LASTERROR = :error where ID = :id";
// Claim has already counted this attempt. If kMaxAttempts were 5, a message failing with ATTEMPTS
// at 4 would wait again, and with 5 it would be given up.
constexpr char kAttemptFailed[] =
    "update OUTBOX set STATE = case when ATTEMPTS >= :most then 'failed' else 'waiting' end, "
    "LASTERROR = :error where ID = :id";

OutboxEntry EntryOf(const Query& query) {
  OutboxEntry entry;
  entry.id = query.FieldAsInteger(0);
  entry.run_id = query.FieldAsInteger(1);
  entry.rule_id = query.FieldAsInteger(2);
  entry.created = query.FieldAsInteger(3);
  entry.attempts = query.FieldAsInteger(4);
  entry.last_error = query.FieldAsText(5);
  // An empty text means that the message has no delivery time, and `delivered` then stays unset
  // rather than becoming 0.
  if (!query.FieldAsText(6).empty()) entry.delivered = query.FieldAsInteger(6);
  entry.state = query.FieldAsText(7);
  entry.message_key = query.FieldAsText(8);
  return entry;
}

}  // namespace

// The host name is read once, so the name that Claim writes is the one that Waiting later compares
// with.
Store::Store(std::string catalogue_path, catalogue::PasswordProtection& protection,
             const base::Clock& clock)
    : protection_(protection),
      clock_(clock),
      host_(journal::HostName()),
      connection_(std::move(catalogue_path)) {}

Store::~Store() = default;

// Opens the connection and, once per Store, creates the tables and adds what an older catalogue
// lacks. tables_ready_ is set only after the last commit, so a call that raises on the way leaves
// the whole work to be repeated by the next one.
void Store::Ready() {
  connection_.Open();
  if (tables_ready_) return;
  // A deferred transaction: where the tables exist, nothing is written and a read-only catalogue
  // still serves.
  Transaction unit(connection_);
  connection_.ExecuteDirect(kCreateTables);
  bool has_ids = false;
  {
    Query query(connection_);
    query.SetSql(kHasMessageIds);
    query.Open();
    has_ids = query.FieldAsInteger(0) > 0;
  }
  // The pointers lead into kLaterColumns, which lives as long as the program.
  std::vector<const LaterColumn*> missing;
  for (const LaterColumn& later : kLaterColumns) {
    Query query(connection_);
    query.SetSql(std::string("select count(*) from pragma_table_info('") + later.table +
                 "') where name = '" + later.column + "'");
    query.Open();
    if (query.FieldAsInteger(0) == 0) missing.push_back(&later);
  }
  if (!missing.empty()) {
    // SQLite does not nest transactions, so the deferred one ends before the immediate one begins.
    // Between the two another program can write, which is why each column is looked up a second
    // time.
    unit.Commit();
    connection_.BeginImmediate();
    for (const LaterColumn* later : missing) {
      // Checked again under the write lock: another program may have added it meanwhile.
      Query query(connection_);
      query.SetSql(std::string("select count(*) from pragma_table_info('") + later->table +
                   "') where name = '" + later->column + "'");
      query.Open();
      const bool there = query.FieldAsInteger(0) > 0;
      query.Close();
      if (!there) {
        connection_.ExecuteDirect(std::string("alter table ") + later->table + " add column " +
                                  later->column + " " + later->definition);
      }
    }
    unit.Commit();
  }
  // The same change to a write transaction as above, taken only when the ids are missing.
  if (!has_ids) {
    unit.Commit();
    connection_.BeginImmediate();
    // Checked again under the write lock: another program may have added it meanwhile.
    Query query(connection_);
    query.SetSql(kHasMessageIds);
    query.Open();
    has_ids = query.FieldAsInteger(0) > 0;
    query.Close();
    if (!has_ids) connection_.ExecuteDirect(kAddMessageIds);
  }
  unit.Commit();
  tables_ready_ = true;
}

// Whole seconds since the clock's epoch, the unit of CREATED, CLAIMED and DELIVERED, so that times
// can be subtracted and compared as plain integers.
int64_t Store::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
}

// SQLite's changes() gives the rows touched by the latest insert, update or delete on this
// connection. Call it right after the statement in question: a select leaves the number alone, but
// the next write replaces it.
int64_t Store::Changes() {
  Query query(connection_);
  query.SetSql("select changes()");
  query.Open();
  return query.FieldAsInteger(0);
}

int64_t Store::AddRule(const Rule& rule) {
  Ready();
  // Only a webhook's target is sealed; mail addresses are stored as they are. Sealing comes before
  // the transaction, so if it raises, nothing has been written and no lock is held.
  const std::string target = rule.channel == kChannelWebhook
                                 ? catalogue::ProtectPassword(rule.target.view(), protection_)
                                 : std::string(rule.target.view());
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(kInsertRule);
  query.BindInteger("task", rule.task_id);
  query.BindText("when", rule.when);
  query.BindText("channel", rule.channel);
  query.BindText("target", target);
  query.BindInteger("attach", rule.attach ? 1 : 0);
  query.BindInteger("minrows", rule.min_rows);
  query.BindInteger("repeat", rule.repeat_hours);
  query.BindInteger("quietfrom", rule.quiet_from);
  query.BindInteger("quietto", rule.quiet_to);
  query.Execute();
  const int64_t id = connection_.LastInsertRowid();
  unit.Commit();
  return id;
}

// `where` becomes part of the SQL text, so it must be a constant of this code, either empty or a
// condition that uses :id. With `open_targets` false, a webhook's target comes back still sealed.
std::vector<Rule> Store::ReadRules(const std::string& where, int64_t id, bool open_targets) {
  Ready();
  std::vector<Rule> rules;
  {
    Transaction unit(connection_);
    unit.Start();
    Query query(connection_);
    query.SetSql(std::string(kSelectRules) + where + " order by ID");
    // Without a condition the statement has no :id to bind.
    if (!where.empty()) query.BindInteger("id", id);
    for (query.Open(); query.has_row(); query.Next()) {
      Rule rule;
      rule.id = query.FieldAsInteger(0);
      rule.task_id = query.FieldAsInteger(1);
      rule.when = query.FieldAsText(2);
      rule.channel = query.FieldAsText(3);
      rule.target = query.FieldAsText(4);
      rule.attach = query.FieldAsInteger(5) != 0;
      rule.min_rows = query.FieldAsInteger(6);
      rule.repeat_hours = query.FieldAsInteger(7);
      rule.quiet_from = static_cast<int>(query.FieldAsInteger(8));
      rule.quiet_to = static_cast<int>(query.FieldAsInteger(9));
      rules.push_back(std::move(rule));
    }
    query.Close();
    unit.Commit();
  }
  // Targets are opened after the read transaction has ended, so the catalogue is not held
  // meanwhile.
  if (open_targets) {
    for (Rule& rule : rules) {
      if (rule.channel != kChannelWebhook) continue;
      // One webhook that cannot be opened is marked and does not keep the other rules from being
      // returned.
      try {
        rule.target = catalogue::MakePasswordClear(rule.target.view(), protection_);
      } catch (const catalogue::CatalogueError&) {
        rule.target.clear();
        rule.target_unreadable = true;
      }
    }
  }
  return rules;
}

std::vector<Rule> Store::Rules() { return ReadRules("", 0, /*open_targets=*/true); }

std::optional<Rule> Store::FindRule(int64_t id) {
  std::vector<Rule> rules = ReadRules(" where ID = :id", id, /*open_targets=*/true);
  if (rules.empty()) return std::nullopt;
  // A Rule can only be moved, because its target is.
  return std::move(rules.front());
}

bool Store::RemoveRule(int64_t id) {
  Ready();
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(kDeleteRule);
  query.BindInteger("id", id);
  query.Execute();
  // Must be read before the second delete, which would replace the count of rules with that of
  // messages.
  const bool removed = Changes() > 0;
  // Messages of the rule in any other state stay in the outbox.
  query.SetSql(kDeleteWaitingOfRule);
  query.BindInteger("id", id);
  query.Execute();
  unit.Commit();
  return removed;
}

int Store::RemoveTaskRules(std::optional<int64_t> task_id) {
  Ready();
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  // 0, the TASKID of rules for every task, stands for any task here.
  auto bind_task = [&] { query.BindInteger("task", task_id.value_or(0)); };
  // The messages go first: their statement finds them through the rules in NOTIFY, and with the
  // rules already gone it would match nothing and leave the messages waiting.
  query.SetSql(kDeleteWaitingOfTaskRules);
  bind_task();
  query.Execute();
  query.SetSql(kDeleteTaskRules);
  bind_task();
  query.Execute();
  // The latest statement deleted the rules, so this counts rules and not the messages before them.
  const auto removed = static_cast<int>(Changes());
  unit.Commit();
  return removed;
}

void Store::SetMailServer(const MailServer& server) {
  Ready();
  // An empty password is stored as an empty text and not sealed, which ReadMailServer takes as no
  // password to open.
  const std::string sealed = server.password.empty()
                                 ? std::string()
                                 : catalogue::ProtectPassword(server.password.view(), protection_);
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(kReplaceMailServer);
  query.BindText("url", server.url);
  query.BindText("sender", server.sender);
  query.BindText("user", server.user);
  query.BindText("pwd", sealed);
  query.BindText("tls", server.tls);
  query.BindText("cafile", server.ca_file);
  query.Execute();
  unit.Commit();
}

// Looks for the table before it calls ReadMailServer, because Ready in there would run the
// statements that create the tables. A catalogue without a MAILSERVER table thus gives nothing and
// is not written to.
std::optional<MailServer> Store::StoredMailServer(bool with_password) {
  connection_.Open();
  if (!tables_ready_) {
    Query query(connection_);
    query.SetSql("select count(*) from sqlite_master where type = 'table' and name = 'MAILSERVER'");
    query.Open();
    if (query.FieldAsInteger(0) == 0) return std::nullopt;
  }
  return ReadMailServer(with_password);
}

std::optional<MailServer> Store::GetMailServer() { return ReadMailServer(true); }

std::optional<MailServer> Store::ReadMailServer(bool with_password) {
  Ready();
  MailServer server;
  std::string sealed;
  {
    Transaction unit(connection_);
    unit.Start();
    Query query(connection_);
    query.SetSql(kSelectMailServer);
    query.Open();
    // Leaving without a commit loses nothing, as this transaction only reads.
    if (!query.has_row()) return std::nullopt;
    server.url = query.FieldAsText(0);
    server.sender = query.FieldAsText(1);
    server.user = query.FieldAsText(2);
    sealed = query.FieldAsText(3);
    server.tls = query.FieldAsText(4);
    server.ca_file = query.FieldAsText(5);
    query.Close();
    unit.Commit();
  }
  // Opened only on request, so a caller that passes false is not stopped by a password that cannot
  // be opened. Unlike in ReadRules, an error from opening it goes to the caller.
  if (with_password && !sealed.empty()) {
    server.password = catalogue::MakePasswordClear(sealed, protection_);
  }
  return server;
}

// Works in two steps: it first picks the matching rules without the write lock, then inserts their
// messages in one transaction, so that an error leaves none of them behind. Targets stay sealed,
// so a webhook that cannot be opened does not prevent the queuing. Returns the number of rows
// inserted, without repeats and messages already there.
int Store::Enqueue(const journal::RunRecord& run) {
  const std::vector<Rule> rules = ReadRules("", 0, /*open_targets=*/false);
  std::optional<journal::RunChanges> changes;
  bool changes_read = false;
  // Points into `rules`, which must not change while these pointers are in use.
  std::vector<const Rule*> matching;
  for (const Rule& rule : rules) {
    if (rule.task_id != 0 && rule.task_id != run.task_id) continue;
    // The flag is separate from `changes` because an empty answer is valid too. The prints are
    // read at most once, and only when some rule concerns the task.
    if (!changes_read) {
      changes_read = true;
      try {
        changes = journal::RunPrints(connection_.database_name(), connection_.busy_timeout_ms())
                      .Find(run.id);
      } catch (const journal::JournalError&) {
        // Read as untracked: a `changed` rule then fires rather than stay silent.
      }
    }
    if (Matches(rule, run, changes ? &*changes : nullptr)) matching.push_back(&rule);
  }
  // Returns before the write lock is taken when there is nothing to send.
  if (matching.empty()) return 0;
  const std::string key = OutcomeKey(run, changes ? &*changes : nullptr);
  const int64_t now = Now();
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  int added = 0;
  for (const Rule* rule : matching) {
    // Only the latest message of the period counts, so outcomes A, B, A give three messages and A,
    // A gives one. With repeat_hours 24 and now 1000000, it must be newer than 1000000 - 86400 =
    // 913600. A message without a stored key reads as an empty text, which never equals a key from
    // OutcomeKey.
    if (rule->repeat_hours > 0) {
      query.SetSql(kLatestOutcome);
      query.BindInteger("rule", rule->id);
      query.BindInteger("task", run.task_id);
      query.BindInteger("since", now - rule->repeat_hours * 3600);
      query.Open();
      const bool repeated = query.has_row() && query.FieldAsText(0) == key;
      query.Close();
      if (repeated) continue;
    }
    const bool held = InQuietHours(*rule, clock_.Now());
    query.SetSql(kEnqueue);
    query.BindInteger("run", run.id);
    query.BindInteger("rule", rule->id);
    query.BindInteger("now", now);
    query.BindInteger("task", run.task_id);
    query.BindText("key", key);
    query.BindInteger("held", held ? 1 : 0);
    query.Execute();
    // This is 0 when the run already has a message for the rule, so queuing the same run twice
    // adds nothing.
    const int64_t inserted = Changes();
    added += static_cast<int>(inserted);
    // The row id belongs to this message only if a row was inserted; otherwise it would be that of
    // an earlier insert. With quiet hours 22-06, runs at 23:00, 01:00 and 03:00 leave just the
    // last message waiting, provided none was sent in between.
    if (inserted > 0 && held) {
      const int64_t id = connection_.LastInsertRowid();
      query.SetSql(kSupersede);
      query.BindInteger("rule", rule->id);
      query.BindInteger("task", run.task_id);
      query.BindInteger("id", id);
      query.Execute();
    }
  }
  unit.Commit();
  return added;
}

Store::TaskWatch Store::TaskWatched(int64_t task_id) {
  Ready();
  Transaction unit(connection_);
  unit.Start();
  Query query(connection_);
  query.SetSql(kTaskWatched);
  query.BindInteger("task", task_id);
  query.Open();
  TaskWatch watch;
  // Each flag asks only whether at least one such rule exists, not how many.
  watch.prints = query.FieldAsInteger(0) > 0;
  watch.added_records = query.FieldAsInteger(1) > 0;
  query.Close();
  unit.Commit();
  return watch;
}

// Lists messages of every state and, unlike Waiting, releases no claims.
std::vector<OutboxEntry> Store::Outbox() {
  Ready();
  return ReadEntries(" order by ID");
}

// `condition` is added to the SQL as it stands and nothing is bound, so it must be a constant
// without parameters. The caller must have called Ready.
std::vector<OutboxEntry> Store::ReadEntries(const std::string& condition) {
  std::vector<OutboxEntry> entries;
  Transaction unit(connection_);
  unit.Start();
  Query query(connection_);
  query.SetSql(std::string(kSelectEntries) + condition);
  for (query.Open(); query.has_row(); query.Next()) entries.push_back(EntryOf(query));
  query.Close();
  unit.Commit();
  return entries;
}

// Starts no transaction of its own. Claim, Delivered and AttemptFailed call it inside theirs,
// before the commit, so the entry shows exactly what their update wrote. If the row is gone, the
// exception leaves the caller before it commits.
OutboxEntry Store::ReadEntry(int64_t id) {
  Query query(connection_);
  query.SetSql(std::string(kSelectEntries) + " where ID = :id");
  query.BindInteger("id", id);
  query.Open();
  if (!query.has_row()) {
    throw catalogue::CatalogueError("No message " + std::to_string(id) + " in the outbox");
  }
  return EntryOf(query);
}

// Stale claims are collected in a read transaction, and the write lock is taken only if there are
// some. A released message that has attempts left appears in the list returned by this same call;
// one without becomes 'failed' and does not.
std::vector<OutboxEntry> Store::Waiting() {
  Ready();
  struct Claimed {
    int64_t id, pid, claimed;
  };
  std::vector<Claimed> stale;
  {
    Transaction unit(connection_);
    unit.Start();
    Query query(connection_);
    query.SetSql(kSelectClaims);
    const int64_t now = Now();
    for (query.Open(); query.has_row(); query.Next()) {
      const int64_t pid = query.FieldAsInteger(2);
      const int64_t claimed = query.FieldAsInteger(3);
      const bool here = query.FieldAsText(1) == host_;
      // A process id means something only on its own host, so a claim from elsewhere is judged by
      // age alone. The age limit also covers a local id that the system has since given to another
      // process.
      if ((here && !base::ProcessExists(pid)) || now - claimed > kStaleClaimSeconds) {
        stale.push_back({query.FieldAsInteger(0), pid, claimed});
      }
    }
    query.Close();
    unit.Commit();
  }
  if (!stale.empty()) {
    Transaction unit(connection_);
    connection_.BeginImmediate();
    Query query(connection_);
    for (const Claimed& claim : stale) {
      query.SetSql(kReleaseClaim);
      query.BindInteger("most", kMaxAttempts);
      query.BindInteger("id", claim.id);
      query.BindInteger("pid", claim.pid);
      query.BindInteger("claimed", claim.claimed);
      query.Execute();
    }
    unit.Commit();
  }
  return ReadEntries(" where STATE = 'waiting' order by ID");
}

// Takes a message for this process. An empty result means that it was no longer waiting, for
// instance because another program claimed it after Waiting listed it. The entry returned already
// counts the new attempt, so a first claim shows 1.
std::optional<OutboxEntry> Store::Claim(int64_t id) {
  Ready();
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(kClaim);
  query.BindText("host", host_);
  query.BindInteger("pid", static_cast<int64_t>(::getpid()));
  query.BindInteger("now", Now());
  query.BindInteger("id", id);
  query.Execute();
  if (Changes() == 0) return std::nullopt;
  OutboxEntry entry = ReadEntry(id);
  unit.Commit();
  return entry;
}

// Also clears the error of earlier attempts. Raises when the message is no longer in the outbox,
// as ReadEntry then finds no row.
OutboxEntry Store::Delivered(int64_t id) {
  Ready();
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(kMarkDelivered);
  query.BindInteger("now", Now());
  query.BindInteger("id", id);
  query.Execute();
  OutboxEntry entry = ReadEntry(id);
  unit.Commit();
  return entry;
}

// Expects Claim to have counted the attempt, since the statements correct or judge that number. If
// kMaxAttempts were 5, a first attempt would go back to 0 for kNotReached, rise to 4 for
// kMaybeDelivered, which leaves one more try, and stay at 1 otherwise. SQLite computes the new
// state from the old ATTEMPTS, so raising it to 4 does not affect the choice between 'waiting' and
// 'failed'.
OutboxEntry Store::AttemptFailed(int64_t id, const std::string& error, Failure failure) {
  Ready();
  Transaction unit(connection_);
  connection_.BeginImmediate();
  Query query(connection_);
  query.SetSql(failure == Failure::kNotReached       ? kNotReached
               : failure == Failure::kMaybeDelivered ? kMaybeDelivered
                                                     : kAttemptFailed);
  // kNotReached has no :most, because an attempt that is not counted cannot use up the limit.
  if (failure != Failure::kNotReached) query.BindInteger("most", kMaxAttempts);
  query.BindText("error", error);
  query.BindInteger("id", id);
  query.Execute();
  OutboxEntry entry = ReadEntry(id);
  unit.Commit();
  return entry;
}

}  // namespace quarrymint::delivery
