/*
 * Turns one journal row, and the comparison of its result with an earlier run when there is one,
 * into the strings that a mail or a webhook call carries. Subject makes the one-line summary,
 * which serves again as the HTML title and the webhook's "text"; BodyLines makes the label and
 * value pairs that MailBody and MailHtml both render. Both of them, and JsonString and HeaderText,
 * get well-formed UTF-8 by way of Clean before anything leaves. The calls share no mutable state,
 * so they can come in any order.
 */
#include "delivery/message.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "base/utf.h"

namespace quarrymint::delivery {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// `text` as valid UTF-8: each ill-formed byte becomes U+FFFD; with `one_line`, every control
// character (C0, DEL) becomes a blank.
std::string Clean(std::string_view text, bool one_line) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // CR and LF each become a blank, so "a\r\nb" turns into "a", two blanks and "b"; this keeps
      // a run's name or message from starting a new header line.
      clean += one_line && (byte < 0x20 || byte == 0x7F) ? ' ' : static_cast<char>(byte);
      ++i;
      continue;
    }
    const size_t length = base::Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      clean += kReplacement;
      ++i;
    } else {
      clean.append(text.substr(i, length));
      i += length;
    }
  }
  return clean;
}

// The first line of `text`, without the line break and the blanks around it.
std::string FirstLine(std::string_view text) {
  // Without a line break find_first_of gives npos, and substr then takes the whole text. A text
  // that begins with a line break gives an empty line, for which Subject has a fallback.
  std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return std::string(line);
}

// At most `most` characters of valid UTF-8 `text`; a cut text ends with "...".
std::string Shorten(const std::string& text, size_t most) {
  std::vector<size_t> starts;  // where each character begins
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    // The minimum of 1 keeps the loop moving even on an ill-formed byte, for which the length is
    // 0.
    i += std::max<size_t>(1, base::Utf8SequenceLength(std::string_view(text).substr(i)));
  }
  if (starts.size() <= most) return text;
  return text.substr(0, starts[most - 3]) + "...";
}

// Anything but kOk counts as failed, an interrupted run included; such a run gets no changes and
// no preview in any of the texts.
bool Failed(const journal::RunRecord& run) { return run.outcome != journal::kOk; }

// Nothing while the run has no recorded end, which the mail shows as "-" and the webhook as null.
std::optional<int64_t> Seconds(const journal::RunRecord& run) {
  if (!run.ended_unix) return std::nullopt;
  return *run.ended_unix - run.started_unix;
}

std::string Known(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "-";
}

std::string Known(const std::string& value) { return value.empty() ? "-" : value; }

std::string JsonNumber(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

// Standard padded Base64: three bytes become four digits of six bits, so "Man" gives "TWFu". The
// casts to uint8_t matter where char is signed: a byte above 127 would otherwise extend its sign
// into the neighbouring bits.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                       (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group to
  // four: "M" gives "TQ==", "Ma" gives "TWE=".
  if (i < bytes.size()) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string ChangeText(const journal::RunChanges& changes) {
  // Checked first, because past the bound the text gives no added or removed counts at all.
  if (changes.over_bound) {
    return "more than " + std::to_string(journal::kMostPrints) + " rows, more than are compared";
  }
  std::string text =
      "+" + std::to_string(changes.added) + " rows, -" + std::to_string(changes.removed) + " rows";
  // A `previous_run` of 0 stands for no earlier run.
  if (changes.previous_run == 0) return text + " (first run)";
  return text + " since run " + std::to_string(changes.previous_run) + " (" +
         changes.previous_started + ")";
}

std::string Subject(const journal::RunRecord& run, const journal::RunChanges* changes,
                    std::string_view when) {
  std::string subject = "[Quarrymint] " + run.name + " (task " + std::to_string(run.task_id) + ")";
  // Failure goes before the rule's kind: a failed run is reported as failed even to a `changed`
  // rule. Without `changes`, a `changed` rule falls back to the row count.
  if (Failed(run)) {
    std::string first = FirstLine(run.message);
    if (first.empty()) {
      // Only an interrupted run gets a sentence of its own; otherwise the outcome's own word
      // stands in for the missing message.
      first = run.outcome == journal::kInterrupted ? "the run was interrupted" : run.outcome;
    }
    subject += " failed: " + first;
  } else if (changes != nullptr && when == "changed") {
    subject += ": " + ChangeText(*changes);
  } else {
    subject += ": " + std::to_string(run.rows.value_or(0)) + " rows";
  }
  // The order matters: Shorten expects valid UTF-8, and Clean may turn one bad byte into a whole
  // character, which has to count towards the limit.
  return Shorten(Clean(subject, /*one_line=*/true), kMaxSubjectCharacters);
}

namespace {

// The label and value lines of MailBody.
std::vector<std::pair<std::string, std::string>> BodyLines(const journal::RunRecord& run,
                                                           std::string_view tns,
                                                           const journal::RunChanges* changes) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"Task", std::to_string(run.task_id)},
      {"Name", Known(run.name)},
      {"TNS entry", Known(std::string(tns))},
      {"Outcome", run.outcome},
      {"Started", Known(run.started)},
      {"Seconds taken", Known(Seconds(run))},
      {"Rows", Known(run.rows)},
  };
  // Placed here so that the line follows "Rows". A failed run leaves it out even when the caller
  // passes `changes`.
  if (changes != nullptr && !Failed(run)) lines.emplace_back("Changes", ChangeText(*changes));
  lines.emplace_back("File", Known(run.file));
  lines.emplace_back("Message", Known(run.message));
  return lines;
}

}  // namespace

std::string MailBody(const journal::RunRecord& run, std::string_view tns, std::string_view note,
                     const journal::RunChanges* changes) {
  std::string body;
  for (const auto& [label, value] : BodyLines(run, tns, changes)) {
    body += label + ": " + value + "\n";
  }
  if (!note.empty()) {
    body += "\n";
    body += note;
    body += "\n";
  }
  // Line breaks have to survive here, since they separate the lines; a message of several lines
  // therefore runs on over the lines below its label.
  return Clean(body, /*one_line=*/false);
}

std::string HtmlEscape(std::string_view text) {
  // Cleaned before the escaping. The loop can then go byte by byte, because no byte of a
  // multi-byte character equals one of the five ASCII characters it replaces.
  const std::string clean = Clean(text, /*one_line=*/false);
  std::string html;
  html.reserve(clean.size());
  for (const char c : clean) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        html += c;
    }
  }
  return html;
}

std::string MailHtml(const journal::RunRecord& run, std::string_view tns, std::string_view note,
                     const journal::RunChanges* changes, std::string_view when) {
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                     HtmlEscape(Subject(run, changes, when)) +
                     "</title></head>\n<body style=\"font-family: sans-serif\">\n<table>\n";
  for (const auto& [label, value] : BodyLines(run, tns, changes)) {
    html += "<tr><th align=\"left\">" + HtmlEscape(label) + "</th><td>" + HtmlEscape(value) +
            "</td></tr>\n";
  }
  html += "</table>\n";
  if (!note.empty()) html += "<p>" + HtmlEscape(note) + "</p>\n";
  if (changes != nullptr && !changes->columns.empty() && !Failed(run)) {
    const bool changed = when == "changed";
    // The first records, for a `changed` rule the added ones before the others.
    std::vector<const journal::RunChanges::PreviewRow*> rows;
    if (changed) {
      for (const auto& row : changes->preview) {
        if (row.added && rows.size() < journal::kPreviewRows) rows.push_back(&row);
      }
    }
    size_t first = 0;
    for (const auto& row : changes->preview) {
      // Counts the records looked at, not those taken: a record beyond the first kPreviewRows is
      // shown only if it was added.
      if (first++ >= journal::kPreviewRows) break;
      if (changed && row.added) continue;
      if (rows.size() < journal::kPreviewRows) rows.push_back(&row);
    }
    const int64_t total = run.rows.value_or(0);
    html += "<p>" + std::string(rows.size() < static_cast<size_t>(total) ? "The first " : "All ") +
            std::to_string(rows.size()) + " of " + std::to_string(total) + " rows" +
            (changed ? ", the added ones first" : "") + ":</p>\n";
    html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n<tr>";
    if (changed) html += "<th>change</th>";
    for (const std::string& column : changes->columns)
      html += "<th>" + HtmlEscape(column) + "</th>";
    html += "</tr>\n";
    for (const auto* row : rows) {
      html += "<tr>";
      // The cell is written for unmarked records too, so that the values stay under their column
      // names.
      if (changed) html += std::string("<td>") + (row->added ? "added" : "") + "</td>";
      for (const std::string& value : row->fields) html += "<td>" + HtmlEscape(value) + "</td>";
      html += "</tr>\n";
    }
    html += "</table>\n";
  }
  html += "</body></html>\n";
  return html;
}

std::string WebhookPayload(const journal::RunRecord& run, const journal::RunChanges* changes,
                           std::string_view when) {
  std::string json = "{\"text\": " + JsonString(Subject(run, changes, when));
  json += ", \"task\": " + std::to_string(run.task_id);
  json += ", \"name\": " + JsonString(run.name);
  json += ", \"outcome\": " + JsonString(run.outcome);
  json += ", \"rows\": " + JsonNumber(run.rows);
  json += ", \"started\": " + JsonString(run.started);
  json += ", \"seconds\": " + JsonNumber(Seconds(run));
  json += ", \"file\": " + (run.file.empty() ? std::string("null") : JsonString(run.file));
  json += ", \"message\": " + JsonString(run.message);
  // Two degrees of knowledge: past the comparison bound `added` and `removed` are null, while
  // `changed` still gets true or false.
  const bool known = changes != nullptr && !Failed(run);
  const bool counted = known && !changes->over_bound;
  json += ", \"added\": " + (counted ? std::to_string(changes->added) : std::string("null"));
  json += ", \"removed\": " + (counted ? std::to_string(changes->removed) : std::string("null"));
  json += ", \"changed\": " +
          (known ? std::string(changes->Changed() ? "true" : "false") : std::string("null"));
  json += "}";
  return json;
}

std::string JsonString(std::string_view text) {
  const std::string clean = Clean(text, /*one_line=*/false);
  std::string json = "\"";
  for (const char c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        // DEL is escaped as well, though JSON does not demand it. Bytes from 0x80 up go out as
        // they are, being part of valid UTF-8 after Clean. The escape takes six characters and the
        // terminating zero, which fits the eight bytes.
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          json += escaped;
        } else {
          json += c;
        }
    }
  }
  json += "\"";
  return json;
}

std::string MailDate(base::TimePoint moment) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = std::chrono::system_clock::to_time_t(moment);
  // Broken down into local time by hand and named from the tables above, since strftime would take
  // the names from the locale.
  tm local{};
  localtime_r(&seconds, &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  // Sign and size are kept apart because / and % on a negative number would give negative parts:
  // -210 minutes become "-", 03 and 30, printed as "-0330".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text;
}

std::string HeaderText(std::string_view text) {
  const std::string clean = Clean(text, /*one_line=*/true);
  const bool ascii = std::all_of(clean.begin(), clean.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return clean;
  // Encoded words of at most 75 characters: "=?UTF-8?B?" and "?=" leave 63 for Base64, which
  // holds 45 bytes of text. Each word holds whole characters.
  constexpr size_t kBytesPerWord = 45;
  std::string header;
  size_t start = 0;
  while (start < clean.size()) {
    size_t end = start;
    while (end < clean.size()) {
      const size_t length =
          std::max<size_t>(1, base::Utf8SequenceLength(std::string_view(clean).substr(end)));
      // A character that would go past 45 bytes starts the next word: 23 two-byte characters, 46
      // bytes, split into 22 and 1. No character is longer than four bytes, so each word takes at
      // least one and the outer loop ends.
      if (end + length - start > kBytesPerWord) break;
      end += length;
    }
    // RFC 2047 readers drop the blank between two adjacent encoded words, so it does not show up
    // in the text; the text's own blanks are inside the Base64.
    if (!header.empty()) header += ' ';
    header += "=?UTF-8?B?" + Base64(std::string_view(clean).substr(start, end - start)) + "?=";
    start = end;
  }
  return header;
}

// Secrets are replaced in the order given, so a longer one must come before a part of it: with a
// URL's path ahead of the URL, the URL would no longer match and its host would remain.
std::string Redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    // An empty text would match at every position.
    if (secret.empty()) continue;
    // The search goes on behind the five asterisks just written; a secret made of asterisks would
    // otherwise match its own replacement without end.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
      text.replace(at, secret.size(), "*****");
    }
  }
  // Past its end the buffer may still hold what a replacement moved down: part of a secret.
  std::string redacted = text;
  base::Wipe(text);
  return redacted;
}

}  // namespace quarrymint::delivery
