// prune: deletes the journal rows of runs that ended long ago and, with --files, their result
// files.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "journal/journal.h"
#include "journal/result_files.h"
#include "journal/run_prints.h"

namespace quarrymint::app::commands {
namespace {

// The longest age that --older-than takes: a hundred years.
constexpr int kMaxDays = 36525;

// CheckPrune and Prune both read the age here, so both refuse a bad one with the same error. 0 is
// allowed and puts the cut-off at the present moment.
int Days(const Invocation& invocation) {
  if (!invocation.Has("older-than")) throw UsageError("prune: --older-than DAYS is missing");
  const int days = WholeNumber("older-than", invocation.Value("older-than"));
  if (days < 0 || days > kMaxDays) {
    throw UsageError("--older-than: the days must be from 0 to " + std::to_string(kMaxDays));
  }
  return days;
}

}  // namespace

// Only the UsageError matters here; the number is dropped and Prune reads it again.
void CheckPrune(const Invocation& invocation) { Days(invocation); }

int Prune(const Invocation& invocation) {
  const int days = Days(invocation);
  const bool files = invocation.Has("files");
  const std::unique_ptr<journal::Journal> journal = OpenJournal(invocation);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<int64_t> pruned;
  int64_t removed = 0;
  bool failed = false;
  // The days are widened before the multiplication: 36525 * 86400 is 3155760000, more than a
  // 32-bit int holds. With 30 days the cut-off lies 2592000 seconds before now.
  const std::vector<journal::RunRecord> ended = journal->EndedBefore(now - int64_t{days} * 86400);
  // The CSVs of added records that the runs left beside their result files.
  std::map<int64_t, journal::RunChanges> changes;
  // Looked up once for all the runs; without --files the map stays empty and is never consulted.
  if (files) {
    std::vector<int64_t> ids;
    for (const journal::RunRecord& run : ended) ids.push_back(run.id);
    changes = journal::RunPrints(invocation.catalogue).Counts(ids);
  }
  for (const journal::RunRecord& run : ended) {
    if (files) {
      const auto remembered = changes.find(run.id);
      // A run with no entry, or with an empty file name, has no CSV to remove and goes straight on
      // to its result file.
      if (remembered != changes.end() && !remembered->second.changes_file.empty()) {
        const journal::RunChanges& found = remembered->second;
        const journal::RemovalOutcome outcome =
            journal::RemoveChangesFile(run.task_id, found.changes_file, found.changes_bytes);
        if (outcome.removal == journal::Removal::kFailed) {
          PrintError(outcome.reason);
          failed = true;
          // Skipping the rest keeps the run out of `pruned`, so its row stays, and its result file
          // is not tried either.
          continue;
        }
        if (outcome.removal == journal::Removal::kRemoved) {
          Say("Removed " + Printable(found.changes_file));
          ++removed;
        }
      }
      const journal::RemovalOutcome outcome = journal::RemoveResultFile(run);
      if (outcome.removal == journal::Removal::kFailed) {
        // The row stays, so that a later prune tries again.
        PrintError(outcome.reason);
        failed = true;
        continue;
      }
      // An outcome that is neither kFailed nor kRemoved prints nothing and adds nothing to the
      // count, but the row is still pruned.
      if (outcome.removal == journal::Removal::kRemoved) {
        Say("Removed " + Printable(run.file));
        ++removed;
      }
    }
    pruned.push_back(run.id);
  }
  // The rows go last and together. If the loop is cut short by an exception, they are all still
  // there to lead a later prune to the files.
  journal->Remove(pruned);
  std::string summary = "Pruned " + std::to_string(pruned.size()) + " journal rows";
  if (files) summary += ", removed " + std::to_string(removed) + " result files";
  Say(summary);
  // One failed removal changes the exit status but does not keep the other runs from being pruned.
  return failed ? kExitFailed : kExitDone;
}

}  // namespace quarrymint::app::commands
