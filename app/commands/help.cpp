// The help of one verb: its usage, what it does, its options and an example.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command.h"

namespace quarrymint::app::commands {
namespace {

// One example per verb, as a DBA would type it; a long one goes on after "\" on an indented line.
struct Example {
  const char* verb;
  const char* example;
};
constexpr Example kExamples[] = {
    {"list", "quarrymint list --catalogue /srv/checks/sqlchecks.dbf"},
    {"next", "quarrymint next --rerun 24"},
    {"run", "quarrymint run 3 --out /srv/checks/results"},
    {"batch", "quarrymint batch --out /srv/checks/results --quiet"},
    {"add",
     "quarrymint add --name Locks --sql-file locks.sql --from 1 --to 5 \\\n"
     "      --user monitor --password-env PGPASS_NIGHT --tns postgresql://db1/sales"},
    {"edit", "quarrymint edit 3 --from 2 --to 4 --enabled 1"},
    {"remove", "quarrymint remove 3"},
    {"history", "quarrymint history --task 3 --failed --since 2026-12-01"},
    {"metrics", "quarrymint metrics > /var/lib/node_exporter/textfile/quarrymint.prom"},
    {"prune", "quarrymint prune --older-than 90 --files"},
    {"notify", "quarrymint notify add --task 3 --when failed --mail dba@example.com"},
    {"mail",
     "quarrymint mail set --server smtp://mail.example.com:587 \\\n"
     "      --sender checks@example.com --user checks --password-env MAIL_PASSWORD"},
    {"deliver", "quarrymint deliver"},
};

constexpr size_t kWidth = 79;
constexpr size_t kOptionColumn = 26;

// `text` broken into lines of at most kWidth columns, the first after `head` (padded to
// `indent`), the others indented by `indent`.
std::string Wrapped(const std::string& head, const std::string& text, size_t indent) {
  std::string out = head;
  if (out.size() >= indent) {
    out += "\n";
    out += std::string(indent, ' ');
  } else {
    out += std::string(indent - out.size(), ' ');
  }
  size_t column = indent;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    start = end + 1;
  }
  return out + "\n";
}

// An option's text as the global help gives it ("add, edit: the task's name.") without the verbs
// it starts with, which the verb's own help needs not repeat: "notify add: ..." keeps "add: ".
std::string OwnText(const Command& command, const std::string& text) {
  const size_t colon = text.find(": ");
  if (colon == std::string::npos) return text;
  const std::string head = text.substr(0, colon);
  if (!std::all_of(head.begin(), head.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || c == ',' || c == ' ';
      })) {
    return text;
  }
  const std::string verb = command.name;
  if (head.rfind(verb + " ", 0) == 0) return text.substr(verb.size() + 1);
  std::string rest = text.substr(colon + 2);
  if (!rest.empty()) rest[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
  return rest;
}

}  // namespace

std::string VerbHelp(const Command& command, const std::vector<Option>& shared) {
  const std::string synopsis = command.synopsis;
  const size_t gap = synopsis.find("  ");
  const std::string usage = synopsis.substr(0, gap);
  std::string what = gap == std::string::npos ? "" : synopsis.substr(gap);
  what.erase(0, what.find_first_not_of(' '));
  if (!what.empty()) what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));

  std::string text = "Usage: quarrymint " + usage + " [options]\n\n" + what + ".\n\nOptions:\n";
  auto option_line = [&](const Option& o) {
    if (o.help == nullptr) return;  // a former spelling, still taken
    std::string head = std::string("  --") + o.name;
    if (o.value != nullptr && *o.value != '\0') head += std::string(" ") + o.value;
    text += Wrapped(head, OwnText(command, o.help), kOptionColumn);
  };
  for (const Option& o : shared) {
    if (command.shared_options.contains(o.name)) option_line(o);
  }
  for (const Option& o : command.own_options) option_line(o);
  text += Wrapped("  -h, --help", "Shows this help.", kOptionColumn);
  for (const Example& e : kExamples) {
    if (std::string_view(e.verb) == command.name) {
      text += "\nExample:\n  " + std::string(e.example) + "\n";
    }
  }
  return text;
}

}  // namespace quarrymint::app::commands
