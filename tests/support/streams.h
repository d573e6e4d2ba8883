#ifndef QUARRYMINT_TESTS_SUPPORT_STREAMS_H_
#define QUARRYMINT_TESTS_SUPPORT_STREAMS_H_

#include <cstdint>

#include "base/stream.h"

namespace quarrymint::testing {

// A stream over `inner` that runs out of room: it takes at most `budget` bytes in all, then
// fails every further write as a full disk does, either with a short count or by raising
// base::IoError "Unable to write: No space left on device". Reads, seeks and sizes pass through.
// `inner` must outlive it.
class RoomLimitedStream : public base::Stream {
 public:
  enum class OnFull { kShortCount, kThrow };

  RoomLimitedStream(base::Stream& inner, int64_t budget, OnFull on_full)
      : inner_(inner), budget_(budget), on_full_(on_full) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, base::SeekOrigin origin) override;
  int64_t Size() override;

  // The bytes that reached `inner`.
  int64_t written() const { return written_; }

 private:
  base::Stream& inner_;
  int64_t budget_;
  OnFull on_full_;
  int64_t written_ = 0;
};

}  // namespace quarrymint::testing

#endif  // QUARRYMINT_TESTS_SUPPORT_STREAMS_H_
