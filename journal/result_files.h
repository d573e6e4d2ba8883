#ifndef QUARRYMINT_JOURNAL_RESULT_FILES_H_
#define QUARRYMINT_JOURNAL_RESULT_FILES_H_

#include <string>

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

// Removes the result file that `run` names, and only one that is still the run's own: a regular
// file (a symlink is never followed nor removed) of exactly `run.bytes` bytes, whose name follows
// the result-file rule for the row (<yyyy-mmm-dd-hhnnss>_<short name>_CK_<task id>_rows_<rows>.xls)
// in a folder that is not a symlink. Anything else is kept.
RemovalOutcome RemoveResultFile(const RunRecord& run);

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_RESULT_FILES_H_
