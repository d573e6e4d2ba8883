#ifndef QUARRYMINT_JOURNAL_RESULT_FILES_H_
#define QUARRYMINT_JOURNAL_RESULT_FILES_H_

#include <cstdint>
#include <string>

#include "base/unique_fd.h"
#include "journal/journal.h"

namespace quarrymint::journal {

// What became of the result file of a journal row.
enum class Removal {
  kRemoved,  // the file was the run's own and is gone
  kKept,     // no file to remove, or one the run may not have written: left as it is
  kFailed,   // the run's own file, which could not be removed
};

struct RemovalOutcome {
  Removal removal = Removal::kKept;
  // Why a file was kept or could not be removed; for kFailed a message fit for standard error.
  std::string reason;
};

// The result file a journal row names, as found in its folder. A file counts as the run's own
// only when this program can have written it: a regular file (a symlink is never followed) owned
// by the running user, of exactly `run.bytes` bytes, whose name follows the result-file rule for
// the row (<yyyy-mmm-dd-hhnnss>_<short name>_CK_<task id>_rows_<rows>.xls, or .xlsx, .csv), in a
// folder that is not a symlink. Every later step acts relative to the folder's descriptor, never on the path.
struct RunFile {
  enum State {
    kAbsent,      // no file (or no folder) of that name
    kForeign,     // a file the run may not have written
    kUnreadable,  // the folder or the entry could not be examined
    kOwn,         // the run's own file
  };
  State state = kForeign;
  std::string reason;  // why the state is not kOwn
  std::string name;    // the file's name in its folder
  int64_t bytes = 0;   // its size, for kOwn
  base::UniqueFd folder;

  // Opens the file for reading without following a link, and checks the descriptor again; an
  // invalid descriptor, with `why` set, when it is not (or no longer) the run's own.
  base::UniqueFd OpenForReading(std::string& why) const;
};
RunFile FindRunFile(const RunRecord& run);
// The CSV of the added records of a run of task `task_id` (RunChanges::changes_file), judged as
// FindRunFile judges a result file: its name must be <yyyy-mmm-dd-hhnnss>_<short name>_CK_<task
// id>_changes.csv and its size `bytes`.
RunFile FindChangesFile(int64_t task_id, const std::string& file, int64_t bytes);

// Removes the result file that `run` names when FindRunFile finds it the run's own. Anything else
// is kept.
RemovalOutcome RemoveResultFile(const RunRecord& run);
// The same for the CSV of a run's added records (see FindChangesFile).
RemovalOutcome RemoveChangesFile(int64_t task_id, const std::string& file, int64_t bytes);

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_RESULT_FILES_H_
