#ifndef QUARRYMINT_JOURNAL_RUN_PRINTS_H_
#define QUARRYMINT_JOURNAL_RUN_PRINTS_H_

// What the journal remembers of a run's result, beside its RUNLOG row: one 8-byte fingerprint per
// record (never the records), the changes against the task's previous successful run, and a
// preview of a few records for the mail's table. Kept in the table RUNPRINTS of the catalogue
// file and deleted with the run's row.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/database.h"

namespace quarrymint::journal {

// The most records a run's fingerprints cover: 16 MB of fingerprints. A larger result is not
// compared and counts as changed.
inline constexpr int64_t kMostPrints = 2'000'000;
// The records a preview holds, and the characters a preview keeps of each value.
inline constexpr size_t kPreviewRows = 20;
inline constexpr size_t kPreviewCharacters = 200;

// The fingerprint of one record: a 64-bit hash of its values in column order, each value's length
// hashed before it, so that ("ab", "c") and ("a", "bc") differ. Equal records give equal
// fingerprints in every run and on every machine. Never 0 or 1, which PrintComparer keeps for
// itself.
uint64_t RecordPrint(const std::vector<std::string>& fields);

// A digest of a multiset of fingerprints that does not depend on their order: equal for two
// results with the same records however ordered.
uint64_t MultisetDigest(const std::vector<uint64_t>& prints);

// Compares a result, record by record as it streams, with the fingerprints of an earlier result,
// as multisets: a record is added when its fingerprint is not among the earlier ones not yet
// matched. The earlier fingerprints go into an open-addressing table of at least 1.5 slots each
// (a power of two), so that a lookup costs about one cache miss: 16 bytes per earlier record for
// a million records.
class PrintComparer {
 public:
  // `earlier` in any order.
  explicit PrintComparer(const std::vector<uint64_t>& earlier);
  // True when the record of fingerprint `print` is added (not matched by an earlier record).
  bool Added(uint64_t print);
  // The earlier records that no record matched.
  int64_t Removed() const { return earlier_ - matched_; }

 private:
  std::vector<uint64_t> slots_;  // kEmpty, kMatched or an earlier fingerprint
  uint64_t mask_ = 0;
  int64_t earlier_ = 0;
  int64_t matched_ = 0;
};

// One row of RUNPRINTS.
struct RunChanges {
  int64_t run_id = 0;
  int64_t task_id = 0;
  int64_t prints = 0;        // records fingerprinted
  bool over_bound = false;   // more than kMostPrints records: nothing compared
  int64_t previous_run = 0;  // the run compared with; 0 for none (the first run)
  std::string previous_started;
  int64_t added = 0;
  int64_t removed = 0;
  uint64_t digest = 0;  // MultisetDigest of the prints
  // The CSV of the added records in the result folder, and its size; empty when none was written.
  std::string changes_file;
  int64_t changes_bytes = 0;
  // The column names, then the first kPreviewRows records, then up to kPreviewRows added records
  // (PreviewRow::added), each value cut to kPreviewCharacters characters.
  std::vector<std::string> columns;
  struct PreviewRow {
    bool added = false;
    std::vector<std::string> fields;
  };
  std::vector<PreviewRow> preview;

  // Whether the result differs from the previous successful run's: always for the first run and
  // for a result past the bound.
  bool Changed() const { return previous_run == 0 || over_bound || added > 0 || removed > 0; }
};

// The fingerprints of one earlier run, in the order they were stored.
struct EarlierPrints {
  int64_t run_id = 0;
  std::string started;
  std::vector<uint64_t> prints;
};

// The table RUNPRINTS of one catalogue file, over a connection of its own; made when missing by
// the first write. Each call is one short transaction; failures raise JournalError.
//
// The fingerprints themselves are kept only for the latest successful run of each task that has
// them and for runs after it (a run whose outcome is not known yet may still fail): storing a
// run's drops the older ones, so that the table holds at most about two sets per task; the counts
// and the preview stay until the run's RUNLOG row is pruned.
class RunPrints {
 public:
  explicit RunPrints(std::string catalogue_path, int busy_timeout_ms = catalogue::kBusyTimeoutMs);
  RunPrints(const RunPrints&) = delete;
  RunPrints& operator=(const RunPrints&) = delete;
  ~RunPrints();

  // The fingerprints of the latest run of task `task_id` that ended `ok` and has them, other than
  // run `except`; nothing when there is none.
  std::optional<EarlierPrints> Latest(int64_t task_id, int64_t except = 0);
  // Stores `changes` with `prints` (empty past the bound), replacing a row of the same run.
  void Store(const RunChanges& changes, const std::vector<uint64_t>& prints);
  // The row of run `run_id`, without its fingerprints; nothing when there is none.
  std::optional<RunChanges> Find(int64_t run_id);
  // The rows of the runs `run_ids` that have one, by run id, without fingerprints or preview.
  std::map<int64_t, RunChanges> Counts(const std::vector<int64_t>& run_ids);

 private:
  // Opens the file; with `create`, makes the table when missing. Returns whether it exists.
  bool Ready(bool create);

  bool table_known_ = false;
  catalogue::Connection connection_;
};

// The statement that deletes the RUNPRINTS row of run :id, for the journal's prune; run only where
// the table exists.
inline constexpr char kDeleteRunPrints[] = "delete from RUNPRINTS where RUNID = :id";
inline constexpr char kHasRunPrints[] =
    "select count(*) from sqlite_master where type = 'table' and name = 'RUNPRINTS'";

// The preview's encoding in its column: values separated by U+001F, records by U+001E, the first
// record the column names, each later one led by "+" (added) or "-".
std::string EncodePreview(const std::vector<std::string>& columns,
                          const std::vector<RunChanges::PreviewRow>& rows);
void DecodePreview(std::string_view text, std::vector<std::string>& columns,
                   std::vector<RunChanges::PreviewRow>& rows);

}  // namespace quarrymint::journal

#endif  // QUARRYMINT_JOURNAL_RUN_PRINTS_H_
