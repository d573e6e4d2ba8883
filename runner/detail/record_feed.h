#ifndef QUARRYMINT_RUNNER_DETAIL_RECORD_FEED_H_
#define QUARRYMINT_RUNNER_DETAIL_RECORD_FEED_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/connection.h"

namespace quarrymint::runner::detail {

// The records of one query, fetched by a thread of its own while the caller encodes and writes
// the ones fetched before: the fetch thread fills batches of records and hands them over through
// a queue of at most kQueuedBatches, so that what waits in memory is bounded (a batch closes at
// kRecordsPerBatch records or once its texts reach kBatchBytes). The records come out in the
// query's order, each exactly as Query::NextRow gave it.
//
// `query` (and `canceller`, when given) must outlive the feed; nothing else may use the query
// until the feed has ended (Next gave nullptr or raised, or Stop). `first_record_in`, when given,
// is called on the fetch thread once the first NextRow has returned (a record or the end); what
// it raises ends the feed as a fetch error would.
class RecordFeed {
 public:
  using Record = std::vector<std::string>;

  static constexpr size_t kRecordsPerBatch = 1024;
  static constexpr size_t kBatchBytes = size_t{1} << 20;
  static constexpr size_t kQueuedBatches = 3;
  // While the caller waits for records, a batch goes out early, at kRecordsWhenAwaited records or
  // once it has been filling for kAwaitedDelay: records that trickle in reach the writer (and a
  // writer that fails stops the statement) without waiting for a whole batch, and a fast fetch
  // still hands over few batches.
  static constexpr size_t kRecordsWhenAwaited = 64;
  static constexpr std::chrono::milliseconds kAwaitedDelay{5};

  RecordFeed(engines::Query& query, engines::StatementCanceller* canceller,
             std::function<void()> first_record_in);
  RecordFeed(const RecordFeed&) = delete;
  RecordFeed& operator=(const RecordFeed&) = delete;
  // Stop().
  ~RecordFeed();

  // The next record, valid until the next call; nullptr once the records have all come (the fetch
  // thread has ended then). Raises what the fetch raised, once the records before it are taken.
  const Record* Next();
  // Ends the feed before its end (the caller failed): a fetch under way is stopped on the server
  // through the canceller (then StatementCanceller::AfterCancel once it has returned), and the
  // thread is joined. Does nothing once the thread has ended. Never raises.
  void Stop() noexcept;

 private:
  struct Batch {
    std::vector<Record> records;  // kept with their texts' room from one use to the next
    size_t count = 0;
  };

  void Fetch();
  // Fills `batch`; true when the query has more records.
  bool Fill(Batch& batch, bool& first);

  engines::Query& query_;
  engines::StatementCanceller* const canceller_;
  const std::function<void()> first_record_in_;

  std::mutex mutex_;
  std::condition_variable filled_;  // a batch was queued, or the fetch ended
  std::condition_variable emptied_;  // a batch came back, or the feed is stopping
  std::deque<std::unique_ptr<Batch>> queued_;
  std::vector<std::unique_ptr<Batch>> spare_;
  bool fetch_ended_ = false;
  std::exception_ptr error_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> caller_waits_{false};  // Next waits for a batch

  // The batch the caller takes records from, on the caller's thread only.
  std::unique_ptr<Batch> current_;
  size_t next_ = 0;

  // Last, so that it starts once everything above is ready.
  std::thread thread_;
};

}  // namespace quarrymint::runner::detail

#endif  // QUARRYMINT_RUNNER_DETAIL_RECORD_FEED_H_
