#include "biff8/detail/stream_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quarrymint::biff8::detail {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

StreamBuffer::~StreamBuffer() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

void StreamBuffer::Reserve(int64_t capacity) {
  const size_t wanted = RoundUp(static_cast<size_t>(std::max<int64_t>(capacity, 1)), kHugePage);
  if (wanted <= capacity_) return;
  void* memory;
  if (data_ == nullptr) {
    memory = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The kernel moves the pages; nothing is copied byte by byte.
    memory = mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  }
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, wanted, MADV_HUGEPAGE);  // a hint only; ordinary pages work as well
  data_ = static_cast<uint8_t*>(memory);
  capacity_ = wanted;
}

int64_t StreamBuffer::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t StreamBuffer::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (static_cast<size_t>(end) > capacity_) {
    Reserve(std::max<int64_t>(end, static_cast<int64_t>(capacity_) * 2));
  }
  // Fresh mapped pages read as zero, so a gap left by a seek past the end needs no filling.
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

int64_t StreamBuffer::Seek(int64_t offset, base::SeekOrigin origin) {
  position_ = base::ResolveSeek(offset, origin, position_, [this] { return size_; });
  return position_;
}

}  // namespace quarrymint::biff8::detail
