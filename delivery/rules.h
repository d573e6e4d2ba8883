#ifndef QUARRYMINT_DELIVERY_RULES_H_
#define QUARRYMINT_DELIVERY_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "base/clock.h"
#include "journal/journal.h"
#include "journal/run_prints.h"

namespace quarrymint::delivery {

// When a rule sends: the run completed with at least one record; the run failed or was
// interrupted; every completed, failed or interrupted run.
inline constexpr char kWhenRows[] = "rows";
inline constexpr char kWhenFailed[] = "failed";
inline constexpr char kWhenAlways[] = "always";
// The run completed and its result differs from the task's previous successful run (as a multiset
// of records; the first run counts as changed); the run completed without any record.
inline constexpr char kWhenChanged[] = "changed";
inline constexpr char kWhenEmpty[] = "empty";

// How a rule sends.
inline constexpr char kChannelMail[] = "mail";
inline constexpr char kChannelWebhook[] = "webhook";

// One row of NOTIFY.
struct Rule {
  int64_t id = 0;
  int64_t task_id = 0;  // 0: every task
  std::string when;     // kWhenRows, kWhenFailed, kWhenAlways, kWhenChanged or kWhenEmpty
  std::string channel;  // kChannelMail or kChannelWebhook
  // Mail: the addresses, comma-separated. Webhook: the URL, clear (it is stored sealed). Kept in
  // locked memory either way, so a rule moves and is not copied.
  base::Secret target;
  bool attach = true;  // mail only: attach the result file
  // True when the stored webhook URL was sealed by another user or on another machine; `target`
  // is then empty.
  bool target_unreadable = false;
  // rows and changed: only a result of at least this many records; 0 for no such bound.
  int64_t min_rows = 0;
  // A message for a task is not sent again for the same outcome (see OutcomeKey) within this many
  // hours of the rule's previous one for that task; 0: every time.
  int64_t repeat_hours = 0;
  // Quiet hours, local time: from hour quiet_from up to hour quiet_to (22 and 6: 22:00 to 05:59);
  // messages wait meanwhile. -1 for none.
  int quiet_from = -1;
  int quiet_to = -1;
};

// Whether `rule` sends a message about `run`: the task matches (or the rule is for every task)
// and the run's outcome is one the rule's `when` names, with at least the rule's min_rows records
// for rows and changed. `changes` is what the journal remembers of the run's result (nothing when
// it was not tracked): a `changed` rule fires for an untracked completed run, as it cannot tell.
// A run still `running` matches no rule.
bool Matches(const Rule& rule, const journal::RunRecord& run,
             const journal::RunChanges* changes = nullptr);

// What "the same outcome" is for --repeat-after: a completed run by its result (the multiset of
// its records when tracked, else its record count), a failed or interrupted one by its outcome and
// message.
std::string OutcomeKey(const journal::RunRecord& run, const journal::RunChanges* changes);

// "FROM-TO" (two whole hours from 0 to 23 that differ) as quiet_from and quiet_to; raises
// DeliveryError otherwise.
std::pair<int, int> ParseQuietHours(std::string_view text);
// Whether `moment`, in local time, falls in the rule's quiet hours.
bool InQuietHours(const Rule& rule, base::TimePoint moment);

// The addresses of a comma-separated list, each trimmed. Raises DeliveryError for an empty list,
// an empty entry and an address that is not of the form local@domain in printable ASCII without
// blanks, quotes, angle brackets or a second "@" (so that no address can add a line to a mail's
// header).
std::vector<std::string> ParseAddresses(std::string_view list);

// Raise DeliveryError unless `url` starts with one of the schemes named (case-insensitive) and
// has a host after it, and holds no blank or control character. The message gives only the
// scheme part, never the rest of the URL.
void CheckWebhookUrl(std::string_view url);     // http:// or https://
void CheckMailServerUrl(std::string_view url);  // smtp:// or smtps://

// The host of `url` (without any user, password, port, path or query), lower-cased: what a log
// line may show of a webhook's URL, whose path is a secret.
std::string UrlHost(std::string_view url);

// The host and port of `url` as a log line names a server: "127.0.0.1:8080", "[::1]:25",
// "mail.example.com:465"; the scheme's default port (http 80, https 443, smtp 25, smtps 465) when
// the URL gives none. Never the user, password, path or query.
std::string UrlHostAndPort(std::string_view url);

// The path, query and fragment of `url` (from the first "/", "?" or "#" after the host): the
// secret part of a chat webhook's URL. Empty when the URL has none or only a lone "/", which is no
// secret.
std::string_view UrlPath(std::string_view url);

// Whether `host` names this machine's loopback: localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_RULES_H_
