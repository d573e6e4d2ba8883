/*
 * Passes a stream through but cuts its writes off at a byte budget, to play a full disk.
 */
#include "tests/support/streams.h"

#include <algorithm>

#include "base/error.h"

namespace quarrymint::testing {

int64_t RoomLimitedStream::Read(void* buffer, int64_t count) { return inner_.Read(buffer, count); }

int64_t RoomLimitedStream::Write(const void* buffer, int64_t count) {
  // With a budget of 10 and 8 bytes written, a write of 5 passes on 2 and then returns 2 or
  // throws; those 2 stay written and counted either way.
  const int64_t room = std::max<int64_t>(0, budget_ - written_);
  const int64_t taken = inner_.Write(buffer, std::min(count, room));
  written_ += taken;
  if (taken < count && on_full_ == OnFull::kThrow) {
    throw base::IoError("Unable to write: No space left on device");
  }
  return taken;
}

int64_t RoomLimitedStream::Seek(int64_t offset, base::SeekOrigin origin) {
  return inner_.Seek(offset, origin);
}

int64_t RoomLimitedStream::Size() { return inner_.Size(); }

}  // namespace quarrymint::testing
