/*
 * Serves reads and writes from one vector at a shared position, which may lie past the end: a read
 * there gives 0 and a write grows the vector up to it.
 */
#include "base/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace quarrymint::base {

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > Size()) {
    if (static_cast<size_t>(end) > data_.capacity()) {
      // Grow geometrically so that many small appends stay linear in total.
      data_.reserve(std::max(static_cast<size_t>(end), data_.capacity() * 2));
    }
    // resize zero-fills from the old end: with 4 bytes held, 2 written at position 10 make 12,
    // with zeros at 4 to 9.
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = ResolveSeek(offset, origin, position_, [this] { return Size(); });
  return position_;
}

void MemoryStream::SetSize(int64_t size) {
  // A negative size counts as 0.
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
}

void MemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

std::vector<uint8_t> MemoryStream::Release() {
  std::vector<uint8_t> out;
  // The swap passes the storage on without copying, so the next write allocates anew, whereas
  // Clear() keeps the capacity.
  out.swap(data_);
  position_ = 0;
  return out;
}

}  // namespace quarrymint::base
