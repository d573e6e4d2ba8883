#ifndef QUARRYMINT_BIFF8_DETAIL_JOINED_STREAM_H_
#define QUARRYMINT_BIFF8_DETAIL_JOINED_STREAM_H_

#include <cstdint>
#include <vector>

#include "base/stream.h"

namespace quarrymint::biff8::detail {

// A read-only stream whose bytes are those of several streams one after another, each from its
// position 0 to the size it had when it was added. The parts are not owned and must outlive the
// joined stream; nothing may write to them meanwhile. Reading moves the parts' positions.
class JoinedStream : public base::Stream {
 public:
  JoinedStream() = default;

  // Appends `part`; its size is taken now.
  void Add(base::Stream& part);

  // Reads across the parts; fewer than `count` only at the end. Throws IoError "Stream read
  // error" when a part yields fewer bytes than its size promised.
  int64_t Read(void* buffer, int64_t count) override;
  // Throws IoError: the stream is read-only.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, base::SeekOrigin origin) override;
  int64_t Size() override { return size_; }

 private:
  struct Part {
    base::Stream* stream;
    int64_t start;  // position of its first byte in the joined stream
    int64_t size;
  };

  std::vector<Part> parts_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace quarrymint::biff8::detail

#endif  // QUARRYMINT_BIFF8_DETAIL_JOINED_STREAM_H_
