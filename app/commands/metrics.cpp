// metrics: the journal's latest state in the Prometheus text exposition format, for
// node_exporter's textfile collector.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/utf.h"
#include "journal/journal.h"

namespace quarrymint::app::commands {
namespace {

// `text` as a label value: backslash, double quote and line feed escaped as the format requires,
// a byte that is not part of valid UTF-8 as U+FFFD.
std::string LabelValue(std::string_view text) {
  std::string value;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' || c == '"') {
      value += '\\';
      value += c;
      ++i;
    } else if (c == '\n') {
      value += "\\n";
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      value += c;
      ++i;
    } else if (const size_t length = base::Utf8SequenceLength(text.substr(i)); length > 0) {
      value.append(text.substr(i, length));
      i += length;
    } else {
      value += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return value;
}

struct Family {
  const char* name;
  const char* help;
  const char* type;
};

void Header(const Family& family) {
  Print(std::string("# HELP ") + family.name + " " + family.help);
  Print(std::string("# TYPE ") + family.name + " " + family.type);
}

}  // namespace

int Metrics(const Invocation& invocation) {
  const std::unique_ptr<journal::Journal> journal = OpenJournal(invocation);
  // The series of a removed task leave: an alert on them would fire for ever. Its rows stay in the
  // journal, as history.
  std::vector<journal::RunRecord> latest = journal->LatestRuns();
  const auto catalogue = OpenExisting(invocation);
  std::erase_if(latest,
                [&](const journal::RunRecord& run) { return !catalogue->HasTask(run.task_id); });
  const std::map<std::string, int64_t> held = journal->CountByOutcome();
  const std::map<std::string, int64_t> ever = journal->CountByOutcome(/*with_pruned=*/true);
  const int64_t timed_out = journal->CountTimedOut();

  // Per task: the latest run that is not under way, and what it gives for one family.
  struct PerTask {
    Family family;
    std::optional<int64_t> (*value)(const journal::RunRecord&);
  };
  const PerTask per_task[] = {
      {{"quarrymint_last_run_timestamp_seconds",
        "When the task's latest run ended (an interrupted one: started), in seconds since the "
        "epoch.",
        "gauge"},
       [](const journal::RunRecord& run) -> std::optional<int64_t> {
         return run.ended_unix.value_or(run.started_unix);
       }},
      {{"quarrymint_last_run_success", "1 when the task's latest run ended ok, else 0.", "gauge"},
       [](const journal::RunRecord& run) -> std::optional<int64_t> {
         return run.outcome == journal::kOk ? 1 : 0;
       }},
      {{"quarrymint_last_run_rows", "The records the task's latest run wrote.", "gauge"},
       [](const journal::RunRecord& run) { return run.rows; }},
      {{"quarrymint_last_run_duration_seconds", "How long the task's latest run took.", "gauge"},
       [](const journal::RunRecord& run) -> std::optional<int64_t> {
         if (!run.ended_unix) return std::nullopt;
         return *run.ended_unix - run.started_unix;
       }},
  };
  for (const PerTask& metric : per_task) {
    Header(metric.family);
    for (const journal::RunRecord& run : latest) {
      const std::optional<int64_t> value = metric.value(run);
      if (!value) continue;
      Print(std::string(metric.family.name) + "{task_id=\"" + std::to_string(run.task_id) +
            "\",task_name=\"" + LabelValue(run.name) + "\"} " + std::to_string(*value));
    }
  }
  // A counter never goes down: it counts the runs that ended, pruned ones too. What the journal
  // holds now, running runs included, is a gauge of its own.
  Header({"quarrymint_runs_total",
          "The runs that ended, by outcome, pruned ones included (a stale running run counts as "
          "interrupted).",
          "counter"});
  for (const auto& [outcome, count] : ever) {
    if (outcome == journal::kRunning) continue;
    Print("quarrymint_runs_total{outcome=\"" + LabelValue(outcome) + "\"} " +
          std::to_string(count));
  }
  Header({"quarrymint_journal_runs",
          "The runs the journal holds now, by outcome (prune removes old ones).", "gauge"});
  for (const auto& [outcome, count] : held) {
    Print("quarrymint_journal_runs{outcome=\"" + LabelValue(outcome) + "\"} " +
          std::to_string(count));
  }
  Header({"quarrymint_runs_timedout_total",
          "The failed runs that went past their time limit and were stopped, pruned ones included.",
          "counter"});
  Print("quarrymint_runs_timedout_total " + std::to_string(timed_out));
  return kExitDone;
}

}  // namespace quarrymint::app::commands
