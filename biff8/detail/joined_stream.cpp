/*
 * Maps one running position onto parts laid end to end: adding a part fixes its start, and reading
 * turns the position into a part and an offset.
 */
#include "biff8/detail/joined_stream.h"

#include <algorithm>

#include "base/error.h"

namespace quarrymint::biff8::detail {

void JoinedStream::Add(base::Stream& part) {
  const int64_t size = part.Size();
  // The total so far is the new part's start: sizes 10 and 5 start at 0 and 10.
  parts_.push_back(Part{&part, size_, size});
  size_ += size;
}

int64_t JoinedStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // The first part that ends after the position; parts are few, so a scan is enough.
  auto part = std::find_if(parts_.begin(), parts_.end(),
                           [this](const Part& p) { return p.start + p.size > position_; });
  while (done < count && part != parts_.end()) {
    // Non-zero only in the first part read: from position 8, 4 bytes are 2 at offset 8, then 2 at
    // offset 0 of the next.
    const int64_t offset = position_ - part->start;
    const int64_t n = std::min(count - done, part->size - offset);
    part->stream->SetPosition(offset);
    if (part->stream->Read(out + done, n) != n) throw base::IoError("Stream read error");
    done += n;
    position_ += n;
    ++part;
  }
  return done;
}

int64_t JoinedStream::Write(const void* /*buffer*/, int64_t /*count*/) {
  throw base::IoError("Stream write error");
}

int64_t JoinedStream::Seek(int64_t offset, base::SeekOrigin origin) {
  // Moves no part; Read positions each one itself.
  position_ = base::ResolveSeek(offset, origin, position_, [this] { return size_; });
  return position_;
}

}  // namespace quarrymint::biff8::detail
