/*
 * Turns the process arguments into one call of a command function and the outcome into an exit
 * status. A static table has a row for each verb, and the help, the options given to Qt's parser
 * and the test of what a verb accepts are all derived from it. Parse fills an Invocation and runs
 * the verb's check before anything is executed; RunCommandLine then sets quiet mode and calls the
 * row's run function. Errors travel as exceptions to RunCommandLine, where their type decides the
 * status.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.h"
#include "base/error.h"
#include "engines/engine_table.h"
#include "runner/error.h"

#ifndef QUARRYMINT_VERSION
// Must be a string literal, because RunCommandLine passes it to QStringLiteral.
#define QUARRYMINT_VERSION "0"
#endif

namespace quarrymint::app {
namespace {

namespace fs = std::filesystem;
using commands::Command;
using commands::Invocation;
using commands::UsageError;

// The help of --tns, from the table of engines.
const char* TnsHelp() {
  // Static, because the option rows keep only the returned pointer and the help is read from it
  // long after this call.
  static const std::string help =
      "add, edit: the database: an Oracle TNS entry, or a name with a scheme: " +
      engines::KnownSchemes() + ".";
  return help.c_str();
}

// The fields of a task, as add and edit take them.
std::vector<commands::Option> TaskFieldOptions() {
  // add and edit each get a copy of these rows with equal texts, which lets Parse recognise the
  // repeated help and list it once.
  return {{"name", "NAME", "add, edit: the task's name."},
          {"sql", "TEXT", "add, edit: the SQL text."},
          {"sql-file", "FILE", "add, edit: a file holding the SQL text."},
          {"eta", "HOURS", "add, edit: the hours a run takes (add's default 1)."},
          {"from", "HOUR", "add, edit: the hour the task's window opens (add's default 0)."},
          {"to", "HOUR", "add, edit: the hour the task's window closes (add's default 23)."},
          {"user", "USER", "add, edit: the database user."},
          {"tns", "TNS", TnsHelp()},
          {"password-env", "VARIABLE",
           "add, edit: read the password from this environment variable (add without it "
           "reads standard input)."},
          {"time-limit", "LIMIT",
           "add, edit: stop a run of the task that lasts longer, on the server: 90s, 15m, 1m30s "
           "(none takes the limit away)."},
          {"format", "xls|xlsx|csv",
           "add, edit: the format of the task's result files (none takes it away)."}};
}

std::vector<commands::Option> EditOptions() {
  // A field added to the shared rows reaches both verbs; only --enabled is edit's alone.
  std::vector<commands::Option> options = TaskFieldOptions();
  options.push_back({"enabled", "0|1", "edit: 1 enables the task, 0 disables it."});
  return options;
}

// The verbs, one row each, in the order the help lists them.
const std::vector<Command>& Commands() {
  // A row gives the name, the synopsis, the shared options taken, the own options, the message for
  // a missing argument, the check, the run function and, for notify, the most arguments. A null
  // message means that the verb takes no argument, and a null check that Parse has nothing more to
  // test. In an option, a null or empty value name makes a flag, and a null help marks a former
  // spelling that the help leaves out.
  static const std::vector<Command> table = {
      {"list",
       "list                every task, whether it is due now and why not",
       {"catalogue", "rerun", "suggested"},
       {{"json", nullptr, "list: one JSON object per task, with the fields of the text form."}},
       nullptr,
       nullptr,
       commands::List},
      {"next",
       "next                the id of the task due now (0 for none)",
       {"catalogue", "rerun", "suggested"},
       {},
       nullptr,
       nullptr,
       commands::Next},
      {"run",
       "run ID              run task ID now and print its result file",
       {"catalogue", "out", "quiet"},
       {{"time-limit", "LIMIT",
         "run, batch: the limit of tasks without their own (default: QUARRYMINT_TIME_LIMIT, "
         "else none)."},
        {"format", "xls|xlsx|csv",
         "run, batch: the format of the result files, over the task's own (default: the "
         "task's, else QUARRYMINT_FORMAT, else xls)."},
        {"csv-bom", nullptr,
         "run, batch: begin a .csv result with a UTF-8 byte order mark (for Excel on "
         "Windows)."}},
       "the task ID is missing",
       commands::CheckRun,
       commands::Run},
      {"batch",
       "batch               run every due task; --every repeats it",
       {"catalogue", "out", "rerun", "suggested", "quiet"},
       {{"every", "MINUTES",
         "batch: repeat the batch this many minutes after each one ends, until "
         "SIGINT or SIGTERM."},
        {"timestamps", nullptr,
         "batch: start every line with the local time, ISO 8601 with the zone's offset."},
        {"time-limit", "LIMIT",
         "run, batch: the limit of tasks without their own (default: QUARRYMINT_TIME_LIMIT, "
         "else none)."},
        {"jobs", "N",
         "batch: run up to N due tasks at once, each line of a run prefixed with its task id "
         "(default 1)."},
        {"format", "xls|xlsx|csv",
         "run, batch: the format of the result files, over the task's own (default: the "
         "task's, else QUARRYMINT_FORMAT, else xls)."},
        {"csv-bom", nullptr,
         "run, batch: begin a .csv result with a UTF-8 byte order mark (for Excel on "
         "Windows)."}},
       nullptr,
       commands::CheckBatch,
       commands::Batch},
      {"add",
       "add                 add a task; the password comes from standard input",
       {"catalogue"},
       TaskFieldOptions(),
       nullptr,
       commands::CheckAdd,
       commands::Add},
      {"edit",
       "edit ID             change the given fields of task ID",
       {"catalogue"},
       EditOptions(),
       "the task ID is missing",
       commands::CheckEdit,
       commands::Edit},
      {"remove",
       "remove ID           remove task ID",
       {"catalogue"},
       {},
       "the task ID is missing",
       commands::CheckRemove,
       commands::Remove},
      {"history",
       "history             the journal of runs, newest first",
       {"catalogue"},
       {{"task", "ID", "history: only the runs of this task."},
        {"failed", "", "history: only failed and interrupted runs."},
        {"since", "YYYY-MM-DD", "history: only runs started on this local day or later."},
        {"limit", "N", "history: at most this many runs (default 50)."},
        {"json", "", "history: one JSON object per run, with every column."}},
       nullptr,
       commands::CheckHistory,
       commands::History},
      {"metrics",
       "metrics             the journal's latest state for Prometheus",
       {"catalogue"},
       {},
       nullptr,
       nullptr,
       commands::Metrics},
      {"prune",
       "prune               delete journal rows of runs that ended long ago",
       {"catalogue", "quiet"},
       {{"older-than", "DAYS", "prune: delete the rows of runs that ended more than DAYS ago."},
        {"files", "", "prune: also delete the result files those rows name."}},
       nullptr,
       commands::CheckPrune,
       commands::Prune},
      {"notify",
       "notify ACTION       rules that mail or post a run's outcome: add, list, remove",
       {"catalogue"},
       {{"task", "ID", "notify add: the task the rule is for."},
        {"all", nullptr, "notify add: the rule is for every task."},
        {"when", "WHEN",
         "notify add: rows (the run found records), failed (it failed or was interrupted), "
         "always, changed (the result differs from the last successful run's) or empty (no "
         "records)."},
        {"mail", "ADDRESSES", "notify add: mail to these comma-separated addresses."},
        {"no-attach", nullptr, "notify add: mail without the result file."},
        {"webhook-env", "VARIABLE",
         "notify add: post to the chat webhook whose URL this environment variable holds."},
        {"json", nullptr, "notify list: one JSON object per rule."},
        {"min-rows", "N", "notify add: rows and changed fire only from N records."},
        {"repeat-after", "HOURS",
         "notify add: no second message for the same outcome of a task within HOURS."},
        {"quiet-hours", "FROM-TO",
         "notify add: messages wait from hour FROM to hour TO, local time (22-06)."}},
       "the action (add, list or remove) is missing",
       commands::CheckNotify,
       commands::Notify,
       2},
      {"mail",
       "mail ACTION         the mail server of notifications: set, show, test (a test mail)",
       {"catalogue"},
       {{"server", "URL", "mail set: smtp://host:port (STARTTLS) or smtps://host:port."},
        {"sender", "ADDRESS", "mail set: the sender's address."},
        {"from", "ADDRESS", nullptr},
        {"user", "USER", "mail set: the user that logs on to the mail server."},
        {"password-env", "VARIABLE",
         "mail set: read the mail server's password from this environment variable."},
        {"tls", "MODE", "mail set: required (the default) or none (a relay on this machine)."},
        {"ca-file", "FILE", "mail set: the certificate authority that vouches for the server."},
        {"recipient", "ADDRESS", "mail test: send a test mail to this address."},
        {"to", "ADDRESS", nullptr}},
       "the action (set, show or test) is missing",
       commands::CheckMail,
       commands::Mail},
      {"deliver",
       "deliver             send the notifications that wait in the outbox",
       {"catalogue", "quiet"},
       {},
       nullptr,
       nullptr,
       commands::Deliver},
  };
  // Parse returns a pointer to a row, which stays valid because the table is static.
  return table;
}

// The options that several verbs take, read here for all of them.
constexpr commands::Option kSharedOptions[] = {
    {"catalogue", "FILE", "The catalogue (default: sqlchecks.dbf in the working folder)."},
    {"out", "DIR",
     "The folder for result files (default: the folder $QUARRYMINT_RESULTS names, else the "
     "program's folder)."},
    {"rerun", "HOURS", "Avoid re-running a task within this many hours (default 12)."},
    {"suggested", "MINUTES",
     "Avoid putting a task forward again within this many minutes "
     "(default 5)."},
    {"quiet", nullptr,
     "Print only errors and the result files, so that cron mails only on trouble."},
};

std::string Text(const QString& text) { return text.toStdString(); }

// "list, next, run, batch, add, edit, remove, history, metrics, prune, notify, mail or deliver".
std::string VerbNames() {
  std::string names;
  const std::vector<Command>& table = Commands();
  for (size_t i = 0; i < table.size(); ++i) {
    // The first name gets no separator and the last one " or ": with three names a, b, c the
    // result is "a, b or c".
    if (i > 0) names += i + 1 == table.size() ? " or " : ", ";
    names += table[i].name;
  }
  return names;
}

// Parses the command line. Returns the verb's row and what it is given, or nothing after printing
// the help or the version.
std::optional<std::pair<const Command*, Invocation>> Parse(const QStringList& arguments) {
  QCommandLineParser parser;
  std::string description =
      "Runs the stored SQL checks of a catalogue without a window.\n\nCommands:";
  for (const Command& c : Commands()) description += std::string("\n  ") + c.synopsis;
  // overview and help have no row in the table, so their lines are written by hand.
  description +=
      "\n  overview            the overview window: tasks, history, trends, notifications (needs "
      "a display)";
  description +=
      "\n  help VERB           a verb's usage, options and an example (also: quarrymint VERB "
      "--help)";
  description +=
      "\n\nExit status: 0 done (also when nothing is due), 1 a run, a task of a batch or a file "
      "failed, 2 a "
      "wrong command line, 75 another run holds the task (run ID).";
  parser.setApplicationDescription(QString::fromStdString(description));
  // These declarations only feed the help text; Qt does not enforce them, so the number of words
  // is checked further down.
  parser.addPositionalArgument(QStringLiteral("command"), QString::fromStdString(VerbNames()));
  parser.addPositionalArgument(QStringLiteral("ID"),
                               QStringLiteral("the task to run, edit or remove"),
                               QStringLiteral("[ID]"));
  // Help and version are plain options tested with isSet below, since parse(), unlike process(),
  // neither prints them nor ends the program.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help."));
  const QCommandLineOption version(
      {QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
      QStringLiteral("Shows the version."));
  parser.addOption(help);
  parser.addOption(version);
  // Every option, by name, in the order the help lists them: the shared ones first, then each
  // verb's own in the table's order. An option that several verbs take is listed once, with their
  // texts (and value names, where they differ) joined.
  struct Listed {
    // An empty value stands for a flag. hidden stays true only while no row with a help text has
    // been seen for the name.
    std::string value, help;
    bool hidden = false;
  };
  // The map sorts by name, so this vector keeps the order in which the names first appeared.
  std::vector<std::string> order;
  std::map<std::string, Listed> listed;
  auto list_option = [&](const commands::Option& o) {
    const std::string value = o.value != nullptr ? o.value : "";
    const bool hidden = o.help == nullptr;
    // emplace leaves an entry that is already there untouched, and added tells the two cases
    // apart. The null help of a hidden row is replaced by an empty text, as a std::string cannot
    // be made from null.
    const auto [found, added] = listed.emplace(o.name, Listed{value, hidden ? "" : o.help, hidden});
    if (added) {
      order.push_back(o.name);
      return;
    }
    // A former spelling adds nothing to the help of an option that is listed.
    if (hidden) return;
    if (found->second.hidden) {
      // A visible row after a hidden one takes over its entry and its place in the order. In the
      // present table add shows from and to first, so mail's hidden rows of those names have
      // already returned above.
      found->second = Listed{value, o.help, false};
      return;
    }
    // add and edit list the same rows of task fields; those are joined once.
    if (found->second.help.find(o.help) == std::string::npos) {
      // For example, --time-limit shows the text of add and edit followed by the one of run and
      // batch.
      found->second.help += std::string(" ") + o.help;
    }
    // The value name is only shown in the help: HOUR followed by a visible row with ADDRESS would
    // read HOUR|ADDRESS.
    if (found->second.value != value) found->second.value += "|" + value;
  };
  for (const commands::Option& o : kSharedOptions) list_option(o);
  for (const Command& c : Commands()) {
    for (const commands::Option& o : c.own_options) list_option(o);
  }
  std::map<std::string, QCommandLineOption> options;
  for (const std::string& name : order) {
    const Listed& o = listed.at(name);
    QCommandLineOption option(QString::fromStdString(name), QString::fromStdString(o.help));
    // With a value name Qt expects a value after the option; without one it is a flag.
    if (!o.value.empty()) option.setValueName(QString::fromStdString(o.value));
    // A hidden option is still parsed; it is only left out of the help.
    if (o.hidden) option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
    options.emplace(name, option);
  }
  // An unknown option or a missing value fails here, before help is looked at, so a wrong option
  // next to --help is still a usage error.
  if (!parser.parse(arguments)) throw UsageError(Text(parser.errorText()));
  // "quarrymint help VERB" and "quarrymint VERB --help" show the verb's own help.
  QStringList words = parser.positionalArguments();
  const bool help_verb = !words.isEmpty() && words.first() == QStringLiteral("help");
  // Without the word help, "help run" and "run --help" both leave run as the first word, and one
  // path serves both.
  if (help_verb) words.removeFirst();
  if (parser.isSet(help) || help_verb) {
    if (words.isEmpty()) {
      std::fputs(parser.helpText().toStdString().c_str(), stdout);
      return std::nullopt;
    }
    const std::string verb = Text(words.first());
    for (const Command& c : Commands()) {
      if (verb == c.name) {
        std::fputs(
            commands::VerbHelp(c, {std::begin(kSharedOptions), std::end(kSharedOptions)}).c_str(),
            stdout);
        return std::nullopt;
      }
    }
    throw UsageError("unknown command \"" + verb + "\"");
  }
  // Tested after help, so help wins when both are given, and before the verb is looked up, so that
  // none is needed.
  if (parser.isSet(version)) {
    commands::Print(std::string("quarrymint ") + QUARRYMINT_VERSION);
    return std::nullopt;
  }

  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) throw UsageError("no command given");
  Invocation invocation;
  invocation.command = Text(positional.first());
  const Command* command = nullptr;
  for (const Command& c : Commands()) {
    if (invocation.command == c.name) command = &c;
  }
  if (command == nullptr) throw UsageError("unknown command \"" + invocation.command + "\"");
  // The parser knows the options of all verbs at once and accepts any of them with any verb; this
  // test ties an option to its verb. Rows with a null help count too, so mail still takes --from.
  auto takes = [command](const std::string& name) {
    if (command->shared_options.contains(name)) return true;
    for (const commands::Option& o : command->own_options) {
      if (name == o.name) return true;
    }
    return false;
  };
  // The map is walked by name, so of several options that do not apply the alphabetically first is
  // reported: "list --out x --every 5" complains about --every.
  for (const auto& [name, option] : options) {
    if (!parser.isSet(option)) continue;
    if (!takes(name)) throw UsageError("--" + name + " does not apply to " + invocation.command);
    // A flag is stored with an empty text, and its presence is what counts. Value also returns an
    // empty text for an absent option, so only Has can tell the two apart. Of an option given
    // twice, the last value is taken.
    invocation.options.emplace(
        name, option.valueName().isEmpty() ? std::string() : Text(parser.value(option)));
  }
  // The most words allowed, the verb included: 1 for list, and 1 + 2 = 3 for notify.
  const qsizetype expected_positional =
      command->missing_argument != nullptr ? 1 + command->most_arguments : 1;
  // Only the first argument is demanded here; whether notify needs a second one is left to its own
  // check.
  if (command->missing_argument != nullptr && positional.size() < 2) {
    throw UsageError(invocation.command + ": " + command->missing_argument);
  }
  if (positional.size() > expected_positional) {
    // As indexes start at 0, the maximum is also the index of the first surplus word: "list 7" has
    // 2 words where 1 is allowed, and word 1 is "7".
    throw UsageError("unexpected argument \"" + Text(positional.at(expected_positional)) + "\"");
  }
  // Starts after the verb, so that arguments[0] is the task ID or the action; TaskIdArgument reads
  // it from there.
  for (qsizetype i = 1; i < positional.size(); ++i) {
    invocation.arguments.push_back(Text(positional.at(i)));
  }

  if (invocation.Has("catalogue")) invocation.catalogue = invocation.Value("catalogue");
  // Without the option the Invocation keeps its default name; an empty one given by hand stops
  // here, before a file is opened.
  if (invocation.catalogue.empty()) throw UsageError("--catalogue: the file name is empty");
  if (invocation.Has("out")) {
    // Made absolute against the working folder of this moment, then tidied as text without asking
    // the disk: in /srv, "../out/./a" becomes "/out/a". Whether the folder exists is tested later,
    // by ResultFolderFor.
    invocation.out = fs::absolute(invocation.Value("out")).lexically_normal().string();
  }
  if (invocation.Has("rerun")) invocation.rerun = invocation.Value("rerun");
  if (invocation.Has("suggested")) invocation.suggested = invocation.Value("suggested");
  // Checked now, so that a wrong interval is a usage error and not a failed batch.
  commands::WholeNumber("rerun", invocation.rerun);
  // The numbers are dropped, as only the exception matters here; the Invocation carries the texts
  // on to the runner's set_intervals.
  commands::WholeNumber("suggested", invocation.suggested);
  // Runs last, when the Invocation is complete, and before the verb has any effect: "batch --every
  // 0" is refused here, and add's check reads its options without asking for the password.
  if (command->check != nullptr) command->check(invocation);
  return std::pair{command, std::move(invocation)};
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Must exist before QCoreApplication::arguments() is called below.
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quarrymint"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUARRYMINT_VERSION));
  // The one place where the commands' errors are caught and reported.
  try {
    // The list starts with the program's name, which parse() expects and skips. The call stands
    // inside the try because Parse reports a wrong command line by throwing. The first handler
    // that matches is taken, so the one for std::exception has to stay last.
    const auto parsed = Parse(QCoreApplication::arguments());
    if (!parsed) return kExitDone;
    // The flag is shared by the whole process and has to be set before the verb runs, since Say
    // and NotificationLine look at it for each line.
    commands::SetQuiet(parsed->second.Has("quiet"));
    return parsed->first->run(parsed->second);
  } catch (const UsageError& e) {
    // Verbs throw UsageError while running as well, such as add when the password is empty, and
    // get the same hint and status.
    commands::PrintError(std::string("quarrymint: ") + e.what() + " (see \"quarrymint --help\")");
    return kExitUsage;
  } catch (const runner::RunLockedError& e) {
    // A single batch, or the first turn of a repeating one, ends here when the lock is held; Batch
    // handles the later turns itself and goes on.
    commands::PrintError(e.what());
    return kExitLocked;
  } catch (const std::bad_alloc&) {
    // A fixed message, as the text of bad_alloc itself would tell a user little.
    commands::PrintError(base::kOutOfMemoryMessage);
    return kExitFailed;
  } catch (const std::exception& e) {
    // As the window's message box shows it.
    commands::PrintError(e.what());
    return kExitFailed;
  }
}

}  // namespace quarrymint::app
