#include "delivery/outbox.h"

#include <exception>
#include <map>
#include <utility>

#include "delivery/error.h"
#include "delivery/message.h"
#include "delivery/rules.h"
#include "delivery/webhook.h"
#include "journal/run_prints.h"

namespace quarrymint::delivery {
namespace {

// What a log line says of where a message goes: "mail to a@b, c@d" or "webhook to host".
std::string Destination(const Rule& rule) {
  if (rule.channel == kChannelWebhook) {
    return "webhook to " +
           (rule.target_unreadable ? std::string("(sealed URL)") : UrlHost(rule.target.view()));
  }
  return "mail to " + std::string(rule.target.view());
}

// Messages that go to the same server share a key: every mail goes to the one mail server, a
// webhook to its URL's host and port (two services on one host are two servers).
std::string DestinationKey(const Rule& rule) {
  if (rule.channel == kChannelWebhook) return "webhook " + UrlHostAndPort(rule.target.view());
  return rule.channel;
}

}  // namespace

Deliverer::Deliverer(std::string catalogue_path, catalogue::PasswordProtection& protection,
                     RunLookup find_run, TnsLookup tns_of, const base::Clock& clock)
    : store_(std::move(catalogue_path), protection, clock),
      find_run_(std::move(find_run)),
      tns_of_(std::move(tns_of)),
      clock_(clock),
      host_(journal::HostName()) {}

Deliverer::~Deliverer() = default;

int Deliverer::Enqueue(const journal::RunRecord& run) { return store_.Enqueue(run); }

void Deliverer::Send(const OutboxEntry& entry, const Rule& rule, const journal::RunRecord& run,
                     std::optional<MailServer>& server) {
  // What the journal remembers of the run's result; a mail goes without it when it cannot be
  // read.
  std::optional<journal::RunChanges> changes;
  try {
    changes = journal::RunPrints(store_.catalogue_path()).Find(run.id);
  } catch (const std::exception&) {
  }
  const journal::RunChanges* known = changes ? &*changes : nullptr;
  if (rule.channel == kChannelWebhook) {
    if (rule.target_unreadable) {
      throw DeliveryError(
          "The webhook's URL was stored by another user or on another machine and cannot be "
          "opened here");
    }
    PostWebhook(rule.target, WebhookPayload(run, changes ? &*changes : nullptr, rule.when),
                timeout_);
    return;
  }
  if (rule.channel != kChannelMail) {
    throw DeliveryError("The rule's channel \"" + rule.channel + "\" is not mail or webhook");
  }
  if (!server) server = store_.GetMailServer();
  if (!server) {
    throw DeliveryError("No mail server is set: set one with \"quarrymint mail set\"");
  }
  Mail mail;
  mail.to = ParseAddresses(rule.target.view());
  mail.subject = Subject(run, known, rule.when);
  std::string note;
  if (rule.attach && !run.file.empty()) {
    AttachmentRead read = ReadAttachment(run);
    mail.attachment = std::move(read.attachment);
    note = std::move(read.note);
  }
  if (rule.attach && rule.when == kWhenChanged && known && !known->changes_file.empty()) {
    AttachmentRead read =
        ReadChangesAttachment(run.task_id, known->changes_file, known->changes_bytes);
    if (read.attachment) mail.more_attachments.push_back(std::move(*read.attachment));
    if (!read.note.empty()) note += (note.empty() ? "" : "\n") + read.note;
  }
  std::string tns;
  try {
    tns = tns_of_ ? tns_of_(run.task_id) : std::string();
  } catch (const std::exception&) {
    // The body says "-" for a TNS entry that cannot be read; the mail still goes.
  }
  mail.body = MailBody(run, tns, note, rule.when == kWhenChanged ? known : nullptr);
  mail.html = MailHtml(run, tns, note, known, rule.when);
  // The random key, given when the message was queued, makes the id unique beyond this catalogue
  // and the same on every attempt.
  mail.message_id = MessageId(std::to_string(run.id) + "." + std::to_string(rule.id) + "." +
                                  std::to_string(entry.id) +
                                  (entry.message_key.empty() ? "" : "." + entry.message_key),
                              host_);
  mail.date = clock_.Now();
  SendMail(*server, mail, timeout_);
}

SendTally Deliverer::SendWaiting(const LogLine& log) {
  SendTally tally;
  // Read at the first mail, once per round; a failure to read it fails each mail's attempt.
  std::optional<MailServer> server;
  // The destinations that could not be reached in this round, with the host and port a line
  // names: their
  // other messages wait for the next round without spending an attempt on a server that is down.
  std::map<std::string, std::string> unreachable;
  for (const OutboxEntry& waiting : store_.Waiting()) {
    const std::optional<Rule> rule = store_.FindRule(waiting.rule_id);
    std::optional<journal::RunRecord> run;
    std::string error;
    try {
      run = find_run_(waiting.run_id);
    } catch (const std::exception& e) {
      error = e.what();
    }
    const std::string head =
        "Notification " + std::to_string(waiting.id) + " (run " + std::to_string(waiting.run_id) +
        (run ? ", task " + std::to_string(run->task_id) : std::string()) + "): " +
        (rule ? Destination(*rule) : std::string("rule ") + std::to_string(waiting.rule_id));
    if (rule) {
      const auto down = unreachable.find(DestinationKey(*rule));
      if (down != unreachable.end()) {
        ++tally.waiting;
        log(head + " waits: " + down->second + " was not reached a moment ago");
        continue;
      }
    }
    if (rule && InQuietHours(*rule, clock_.Now())) {
      ++tally.waiting;
      log(head + " waits for the end of its quiet hours (" + std::to_string(rule->quiet_from) +
          "-" + std::to_string(rule->quiet_to) + ")");
      continue;
    }
    if (!store_.Claim(waiting.id)) continue;  // another process took it meanwhile
    Store::Failure failure = Store::Failure::kRefused;
    try {
      if (!error.empty()) throw DeliveryError(error);
      if (!rule) {
        throw DeliveryError("Its rule " + std::to_string(waiting.rule_id) + " no longer exists");
      }
      if (!run) {
        throw DeliveryError("The journal holds no run " + std::to_string(waiting.run_id));
      }
      Send(waiting, *rule, *run, server);
    } catch (const ServerUnreachableError& e) {
      error = e.what();
      failure = Store::Failure::kNotReached;
    } catch (const MaybeDeliveredError& e) {
      error = e.what();
      failure = Store::Failure::kMaybeDelivered;
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "Unknown error";
    }
    if (error.empty()) {
      store_.Delivered(waiting.id);
      ++tally.delivered;
      log(head + " delivered");
      continue;
    }
    const std::string_view password = server ? server->password.view() : std::string_view();
    const std::string_view url =
        rule && rule->channel == kChannelWebhook ? rule->target.view() : std::string_view();
    error = Redact(std::move(error), {password, url, UrlPath(url)});
    if (failure == Store::Failure::kNotReached) {
      unreachable[DestinationKey(*rule)] = UrlHostAndPort(
          rule->channel == kChannelWebhook ? rule->target.view() : std::string_view(server->url));
    }
    const OutboxEntry after = store_.AttemptFailed(waiting.id, error, failure);
    if (failure == Store::Failure::kNotReached) {
      ++tally.waiting;
      log(head + " not delivered (server not reached, no attempt spent): " + error);
    } else if (failure == Store::Failure::kMaybeDelivered && after.state != kGivenUp) {
      ++tally.waiting;
      log(head + " may have been delivered (no answer after it was sent), one more attempt at " +
          "most: " + error);
    } else if (after.state == kGivenUp) {
      ++tally.failed;
      log(head + " failed after " + std::to_string(after.attempts) + " attempts: " + error);
    } else {
      ++tally.waiting;
      log(head + " not delivered (attempt " + std::to_string(after.attempts) + " of " +
          std::to_string(kMaxAttempts) + "): " + error);
    }
  }
  return tally;
}

}  // namespace quarrymint::delivery
