#ifndef QUARRYMINT_BIFF8_DETAIL_STREAM_BUFFER_H_
#define QUARRYMINT_BIFF8_DETAIL_STREAM_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "base/stream.h"

namespace quarrymint::biff8::detail {

// A memory stream for a whole workbook stream of many megabytes. Its storage is mapped memory
// that is neither zero-filled by us nor copied while it grows within the reserve, and it is
// marked for huge pages, so that writing tens of megabytes costs few page faults. Bytes skipped
// by seeking past the end read as zero.
class StreamBuffer : public base::Stream {
 public:
  StreamBuffer() = default;
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;
  ~StreamBuffer() override;

  // Makes room for `capacity` bytes. Pages of the reserve that are never written take no memory.
  // Throws std::bad_alloc when the memory cannot be mapped.
  void Reserve(int64_t capacity);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, base::SeekOrigin origin) override;
  int64_t Size() override { return size_; }

  const uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace quarrymint::biff8::detail

#endif  // QUARRYMINT_BIFF8_DETAIL_STREAM_BUFFER_H_
