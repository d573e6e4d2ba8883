#ifndef QUARRYMINT_BASE_MEMORY_STREAM_H_
#define QUARRYMINT_BASE_MEMORY_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/stream.h"

namespace quarrymint::base {

// A stream over a growable byte buffer. Writing past the end grows it; a gap left by seeking
// beyond the end and writing is zero-filled.
class MemoryStream : public Stream {
 public:
  MemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  // Cuts or zero-extends the content; the position is kept.
  void SetSize(int64_t size);
  void Clear();
  void Reserve(int64_t capacity) { data_.reserve(static_cast<size_t>(capacity)); }

  const uint8_t* Data() const { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  // Hands the buffer over and leaves the stream empty.
  std::vector<uint8_t> Release();

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_MEMORY_STREAM_H_
