#ifndef QUARRYMINT_RUNNER_CHANGE_TRACKER_H_
#define QUARRYMINT_RUNNER_CHANGE_TRACKER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/stream.h"
#include "journal/run_prints.h"
#include "runner/record_observer.h"

namespace quarrymint::runner {

// Remembers each run's result by its fingerprints (journal::RunPrints) and finds, while the result
// streams, what changed since the task's previous successful run: before the first record the
// previous run's fingerprints are loaded; each record is fingerprinted and matched against them as
// a multiset (the order of the records does not count); a record that matches none is added and
// goes at once into a CSV file (a "change" column holding "added", then the result's columns),
// written into an anonymous temporary file in the result folder. After the last record the CSV is
// linked as "<yyyy-mmm-dd-hhnnss>_<short name>_CK_<id>_changes.csv" beside the result (only when
// a record was added to an earlier result: the first run's records are all in its result file)
// and the run's row of RUNPRINTS is written.
//
// Memory: 8 bytes per record of this run, 12-16 bytes per record of the previous one (the
// comparer's table), and the preview (kPreviewRows records twice): about 24 MB for a million
// records, at most about 48 MB at journal::kMostPrints; past the bound the run is not compared,
// counts as changed, and keeps no fingerprints.
//
// Only the tasks `wanted` names are tracked (those that a notification rule watches), and the CSV
// is written only for those it wants it for. Problems (the catalogue locked, a full disk) go to
// `warn` and leave the run as it is.
class ChangeTracker : public RecordObserver {
 public:
  enum class Tracking { kNone, kPrints, kPrintsAndAddedRecords };
  using Wanted = std::function<Tracking(int64_t task_id)>;
  using Warn = std::function<void(const std::string& line)>;

  ChangeTracker(std::string catalogue_path, Wanted wanted, Warn warn,
                const base::Clock& clock = base::DefaultClock());
  ChangeTracker(const ChangeTracker&) = delete;
  ChangeTracker& operator=(const ChangeTracker&) = delete;
  ~ChangeTracker() override;

  void Begin(const ObservedRun& run, const std::vector<std::string>& columns) override;
  void Record(const std::vector<std::string>& fields) override;
  void End(int64_t records) override;

  // What the last run that ended was found to be; nothing when it was not tracked.
  const std::optional<journal::RunChanges>& last() const { return last_; }

 private:
  // Stops tracking the run under way with `problem` told to warn_.
  void GiveUp(const std::string& problem);
  void WriteCsvRecord(const char* change, const std::vector<std::string>& values);
  void FlushCsv();
  // Links the CSV under its name; returns the path.
  std::string SaveCsv();

  std::string catalogue_path_;
  Wanted wanted_;
  Warn warn_;
  const base::Clock& clock_;

  // The run under way.
  bool active_ = false;
  bool write_added_ = false;
  ObservedRun run_;
  journal::RunChanges changes_;
  std::vector<uint64_t> prints_;
  std::unique_ptr<journal::PrintComparer> comparer_;
  std::unique_ptr<base::Stream> csv_;
  std::string csv_buffer_;
  int64_t csv_bytes_ = 0;
  size_t first_rows_ = 0;
  size_t added_rows_ = 0;

  std::optional<journal::RunChanges> last_;
};

}  // namespace quarrymint::runner

#endif  // QUARRYMINT_RUNNER_CHANGE_TRACKER_H_
