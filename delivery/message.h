#ifndef QUARRYMINT_DELIVERY_MESSAGE_H_
#define QUARRYMINT_DELIVERY_MESSAGE_H_

// The texts of a notification about one run: the subject line (also the webhook's "text"), the
// mail's body and header values, the webhook's JSON. Pure functions of the run's journal row.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "journal/journal.h"
#include "journal/run_prints.h"

namespace quarrymint::delivery {

// The longest subject line, in characters; a longer one is cut and ends with "...".
inline constexpr size_t kMaxSubjectCharacters = 200;

// "[Quarrymint] <name> (task <id>): <N> rows" for a completed run;
// "[Quarrymint] <name> (task <id>) failed: <first line of the message>" for a failed or
// interrupted one (an interrupted run without a message says "the run was interrupted").
// Control characters become blanks, so that the line stays one line.
//
// For a `changed` rule (`when`), with what the journal remembers of the run (`changes`), a
// completed run's subject gives what changed instead of the rows:
// "[Quarrymint] <name> (task <id>): +<A> rows, -<R> rows since run <id> (<started>)", or
// "... (first run)" when there was no earlier run to compare with.
std::string Subject(const journal::RunRecord& run, const journal::RunChanges* changes = nullptr,
                    std::string_view when = {});

// "+<A> rows, -<R> rows since run <id> (<started>)" (or "... (first run)", or "<N> rows, more
// than the <bound> that are compared" past journal::kMostPrints).
std::string ChangeText(const journal::RunChanges& changes);

// The plain-text body: task, name, TNS entry, outcome, started, seconds taken, rows, the file's
// path and the message, one "Label: value" line each ("-" for what is not known), then `note`
// (what became of the attachment) when it is not empty.
// With `changes`, a "Changes" line (ChangeText) follows the rows.
std::string MailBody(const journal::RunRecord& run, std::string_view tns, std::string_view note,
                     const journal::RunChanges* changes = nullptr);

// The mail's HTML part: the lines of MailBody as a table of labels and values, then, when
// `changes` holds a preview, a table of the result's first kPreviewRows records with the column
// names as its header; for a `changed` rule (`when`) the added records come first and a column
// "change" marks them. Every text is escaped (& < > " ') and made valid UTF-8.
std::string MailHtml(const journal::RunRecord& run, std::string_view tns, std::string_view note,
                     const journal::RunChanges* changes = nullptr, std::string_view when = {});

// `text` escaped for HTML content and attribute values.
std::string HtmlEscape(std::string_view text);

// The webhook's JSON object: {"text": Subject(run, changes, when), "task", "name", "outcome",
// "rows", "started", "seconds", "file", "message", "added", "removed", "changed"}; a value that is
// not known is null (the last three without `changes`).
std::string WebhookPayload(const journal::RunRecord& run,
                           const journal::RunChanges* changes = nullptr,
                           std::string_view when = {});

// `text` as a JSON string, quotes included: control characters escaped, and every byte that is not
// part of valid UTF-8 replaced by U+FFFD, so that any text gives valid JSON.
std::string JsonString(std::string_view text);

// `moment` in the form of a mail's Date header, in local time with its offset:
// "Wed, 16 Dec 2026 10:20:05 +0100". Day and month names are English whatever the locale.
std::string MailDate(base::TimePoint moment);

// `text` as the value of a mail header: control characters as blanks; when it holds any byte
// above 127, as RFC 2047 encoded words in UTF-8 and Base64, each whole characters.
std::string HeaderText(std::string_view text);

// `text` with every occurrence of each non-empty text of `secrets` replaced by "*****".
std::string Redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_MESSAGE_H_
