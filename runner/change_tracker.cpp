/*
 * Finds how a run's result differs from the task's previous one while its records stream past, and
 * keeps tracking errors from ending the run. Begin comes first, then Record for each record, then
 * End; active_ ties them together, and Record and End do nothing while it is false. Begin loads
 * the earlier fingerprints into comparer_, Record feeds prints_, the preview and the CSV, and End
 * settles the counts, names the CSV and stores the row. An exception caught on the way goes to
 * GiveUp, which drops the run's state and warns.
 */
#include "runner/change_tracker.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "base/date_time.h"
#include "base/file_stream.h"
#include "journal/error.h"
#include "runner/detail/result_file.h"

namespace quarrymint::runner {
namespace {

// Written to the temporary file in pieces of about this size.
constexpr size_t kCsvChunk = size_t{64} << 10;

// `value` as a CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled.
void AppendCsvField(std::string& out, const std::string& value) {
  // The value 5" pipe, steel comes out as "5"" pipe, steel", while a value without any of these
  // characters is copied as it is.
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    out += value;
    return;
  }
  out += '"';
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

ChangeTracker::ChangeTracker(std::string catalogue_path, Wanted wanted, Warn warn,
                             const base::Clock& clock)
    : catalogue_path_(std::move(catalogue_path)),
      wanted_(std::move(wanted)),
      warn_(std::move(warn)),
      clock_(clock) {}

ChangeTracker::~ChangeTracker() = default;

// Clearing active_ makes the run's remaining Record and End calls return at once. last_ stays
// empty: Begin cleared it, and End fills it only once the row is stored.
void ChangeTracker::GiveUp(const std::string& problem) {
  active_ = false;
  prints_ = {};
  comparer_.reset();
  csv_.reset();
  csv_buffer_.clear();
  if (warn_)
    warn_("The changes of task " + std::to_string(run_.task_id) + " are not tracked: " + problem);
}

// One tracker serves run after run, so the state is cleared before anything can return; otherwise
// last() would still tell of an earlier run when this one is not tracked.
void ChangeTracker::Begin(const ObservedRun& run, const std::vector<std::string>& columns) {
  active_ = false;
  write_added_ = false;
  last_.reset();
  prints_ = {};
  comparer_.reset();
  csv_.reset();
  csv_buffer_.clear();
  csv_bytes_ = 0;
  first_rows_ = 0;
  added_rows_ = 0;
  run_ = run;
  changes_ = journal::RunChanges{};
  if (run.run_id <= 0) return;  // without a journal row nothing can be kept beside it
  try {
    const Tracking tracking = wanted_ ? wanted_(run.task_id) : Tracking::kNone;
    if (tracking == Tracking::kNone) return;
    write_added_ = tracking == Tracking::kPrintsAndAddedRecords;
    changes_.run_id = run.run_id;
    changes_.task_id = run.task_id;
    changes_.columns = columns;
    active_ = true;
    journal::RunPrints store(catalogue_path_);
    // Leaves out the run under way. Without an earlier run comparer_ stays null and previous_run
    // stays 0, which Changed() takes as changed.
    std::optional<journal::EarlierPrints> earlier = store.Latest(run.task_id, run.run_id);
    if (earlier) {
      changes_.previous_run = earlier->run_id;
      changes_.previous_started = earlier->started;
      // Leaves room for a result an eighth larger than the earlier one: 1,000 prints reserve 1,000
      // + 125 + 16 = 1,141.
      prints_.reserve(earlier->prints.size() + earlier->prints.size() / 8 + 16);
      comparer_ = std::make_unique<journal::PrintComparer>(earlier->prints);
    }
  } catch (const std::bad_alloc&) {
    GiveUp("the program ran out of memory");
  } catch (const std::exception& e) {
    GiveUp(e.what());
  }
}

void ChangeTracker::WriteCsvRecord(const char* change, const std::vector<std::string>& values) {
  csv_buffer_ += change;
  for (const std::string& value : values) {
    csv_buffer_ += ',';
    AppendCsvField(csv_buffer_, value);
  }
  csv_buffer_ += "\r\n";
  if (csv_buffer_.size() >= kCsvChunk) FlushCsv();
}

void ChangeTracker::FlushCsv() {
  if (csv_buffer_.empty()) return;
  csv_->Write(csv_buffer_.data(), static_cast<int64_t>(csv_buffer_.size()));
  // Counts only what has reached csv_, so it is the length of the whole CSV only after a flush;
  // SaveCsv therefore flushes before it copies.
  csv_bytes_ += static_cast<int64_t>(csv_buffer_.size());
  csv_buffer_.clear();
}

void ChangeTracker::Record(const std::vector<std::string>& fields) {
  if (!active_) return;
  try {
    if (changes_.over_bound) return;
    // Tested before counting: 2,000,000 records are still compared, and the next one sets the
    // flag.
    if (changes_.prints >= journal::kMostPrints) {
      // Past the bound nothing is compared or kept; the run counts as changed.
      changes_.over_bound = true;
      prints_ = {};
      comparer_.reset();
      csv_.reset();
      csv_buffer_.clear();
      csv_bytes_ = 0;
      changes_.added = 0;
      return;
    }
    const uint64_t print = journal::RecordPrint(fields);
    prints_.push_back(print);
    ++changes_.prints;
    const bool added = !comparer_ || comparer_->Added(print);
    if (first_rows_ < journal::kPreviewRows) {
      changes_.preview.push_back({added, fields});
      ++first_rows_;
    } else if (added && added_rows_ < journal::kPreviewRows) {
      // added_rows_ also counts added records among the first 20: if 5 of those were added, at
      // most 15 more follow here, and in a first run none does.
      changes_.preview.push_back({true, fields});
    }
    if (!added) return;
    ++added_rows_;
    ++changes_.added;
    // Without an earlier run every record is added, and the result file already lists them all.
    if (!write_added_ || !comparer_) return;
    if (!csv_) {
      const std::string tag = run_.short_name + "_CK_" + std::to_string(run_.task_id);
      csv_ = detail::OpenTemporaryFile(run_.folder, tag);
      std::vector<std::string> header = changes_.columns;
      csv_buffer_ += "change";
      for (const std::string& name : header) {
        csv_buffer_ += ',';
        AppendCsvField(csv_buffer_, name);
      }
      csv_buffer_ += "\r\n";
    }
    WriteCsvRecord("added", fields);
  } catch (const std::bad_alloc&) {
    GiveUp("the program ran out of memory");
  } catch (const std::exception& e) {
    GiveUp(e.what());
  }
}

std::string ChangeTracker::SaveCsv() {
  FlushCsv();
  const std::string tag = run_.short_name + "_CK_" + std::to_string(run_.task_id);
  const auto fill = [this](base::FileStream& file) {
    // Rewinds on each call, so that the file can be filled again from the start if the first way
    // of saving returns false.
    csv_->Seek(0, base::SeekOrigin::kBegin);
    std::string chunk(kCsvChunk, '\0');
    for (int64_t left = csv_bytes_; left > 0;) {
      const int64_t got =
          csv_->Read(chunk.data(), std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      if (got <= 0) throw journal::JournalError("the temporary file of the changes ended early");
      file.Write(chunk.data(), got);
      left -= got;
    }
  };
  // A run of the same task within the same second (its file name taken) names its file at the
  // next second, as result files do.
  base::TimePoint moment = clock_.Now();
  std::string name;
  for (int attempt = 0; attempt <= 3; ++attempt) {
    name = run_.folder + "/" + base::FormatLocalDateTime(base::kFileStampFormat, moment) + "_" +
           tag + "_changes.csv";
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) break;
    clock_.SleepFor(std::chrono::milliseconds(1000));
    moment = clock_.Now();
  }
  if (!detail::SaveAnonymously(name, fill)) detail::SaveUnderTemporaryName(name, tag, fill);
  return name;
}

void ChangeTracker::End(int64_t records) {
  (void)records;
  if (!active_) return;
  active_ = false;
  try {
    if (!changes_.over_bound) {
      changes_.digest = journal::MultisetDigest(prints_);
      // Read before the comparer is freed. Earlier records A, A, B against A, B, C leave C added
      // and one A removed (3 earlier, 2 matched).
      changes_.removed = comparer_ ? comparer_->Removed() : 0;
      comparer_.reset();
      if (csv_) {
        // Saved before the row is stored, because the row holds the file's name and size.
        changes_.changes_file = SaveCsv();
        changes_.changes_bytes = csv_bytes_;
      }
    }
    csv_.reset();
    journal::RunPrints store(catalogue_path_);
    store.Store(changes_, prints_);
    prints_ = {};
    last_ = std::move(changes_);
  } catch (const std::bad_alloc&) {
    GiveUp("the program ran out of memory");
  } catch (const std::exception& e) {
    GiveUp(e.what());
  }
}

}  // namespace quarrymint::runner
