/*
 * Moves a query's records from a fetch thread to the caller in batches that circulate: Fetch takes
 * one from spare_ or makes it, Fill loads it without the lock, queued_ carries it over, and Next
 * returns it to spare_ once its records are used up. mutex_ guards both lists, the end flag and
 * the error. Next and Stop can both join thread_, so they belong on one thread.
 */
#include "runner/detail/record_feed.h"

#include <utility>

namespace quarrymint::runner::detail {

RecordFeed::RecordFeed(engines::Query& query, engines::StatementCanceller* canceller,
                       std::function<void()> first_record_in)
    : query_(query),
      canceller_(canceller),
      first_record_in_(std::move(first_record_in)),
      thread_([this] { Fetch(); }) {}

RecordFeed::~RecordFeed() { Stop(); }

bool RecordFeed::Fill(Batch& batch, bool& first) {
  batch.count = 0;
  size_t bytes = 0;
  const auto began = std::chrono::steady_clock::now();
  while (batch.count < kRecordsPerBatch && bytes < kBatchBytes) {
    if (batch.records.size() <= batch.count) batch.records.emplace_back();
    Record& record = batch.records[batch.count];
    const bool more = query_.NextRow(record);
    if (first) {
      first = false;
      if (first_record_in_) first_record_in_();
    }
    // The slot just tried stays outside count, so a reused batch's old texts there are never
    // handed out.
    if (!more) return false;
    ++batch.count;
    for (const std::string& text : record) bytes += text.size();
    if (stopping_.load(std::memory_order_relaxed)) return false;
    // The clock is checked only after a row arrives: with rows 2 ms apart and the caller waiting,
    // the third, at about 6 ms, closes the batch.
    if (caller_waits_.load(std::memory_order_relaxed) &&
        (batch.count >= kRecordsWhenAwaited ||
         std::chrono::steady_clock::now() - began >= kAwaitedDelay)) {
      return true;
    }
  }
  return true;
}

void RecordFeed::Fetch() {
  bool first = true;
  std::exception_ptr error;
  try {
    for (bool more = true; more;) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        // At most two batches are queued while another fills, so with the caller's own no more
        // than four exist.
        emptied_.wait(lock, [this] {
          return queued_.size() < kQueuedBatches || stopping_.load(std::memory_order_relaxed);
        });
        if (stopping_.load(std::memory_order_relaxed)) break;
        if (!spare_.empty()) {
          batch = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      if (batch == nullptr) batch = std::make_unique<Batch>();
      more = Fill(*batch, first);
      // An empty batch is never queued, which lets Next take record 0 of a new batch unchecked.
      if (batch->count > 0) {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(batch));
        filled_.notify_one();
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  const std::lock_guard lock(mutex_);
  error_ = error;
  fetch_ended_ = true;
  filled_.notify_one();
}

const RecordFeed::Record* RecordFeed::Next() {
  if (current_ != nullptr && next_ < current_->count) return &current_->records[next_++];
  std::unique_lock lock(mutex_);
  if (current_ != nullptr) {
    spare_.push_back(std::move(current_));
    emptied_.notify_one();
  }
  if (queued_.empty() && !fetch_ended_) {
    caller_waits_.store(true, std::memory_order_relaxed);
    filled_.wait(lock, [this] { return !queued_.empty() || fetch_ended_; });
    caller_waits_.store(false, std::memory_order_relaxed);
  }
  // The queue is looked at before the end, so batches already queued come out ahead of the error.
  if (!queued_.empty()) {
    current_ = std::move(queued_.front());
    queued_.pop_front();
    emptied_.notify_one();
    next_ = 0;
    return &current_->records[next_++];
  }
  const std::exception_ptr error = error_;
  lock.unlock();
  // Joined once only; later calls get the same end or error again.
  if (thread_.joinable()) thread_.join();
  if (error) std::rethrow_exception(error);
  return nullptr;
}

void RecordFeed::Stop() noexcept {
  if (!thread_.joinable()) return;
  bool fetching = false;
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, or Fetch could test its condition, miss the notification and sleep on.
    stopping_.store(true, std::memory_order_relaxed);
    fetching = !fetch_ended_;
    emptied_.notify_one();
  }
  // The fetch thread may wait for the server: the statement is stopped there, so that its call
  // returns.
  const bool cancelled = fetching && canceller_ != nullptr && canceller_->Cancel().empty();
  thread_.join();
  if (cancelled) canceller_->AfterCancel();
}

}  // namespace quarrymint::runner::detail
