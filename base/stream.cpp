/*
 * Builds the whole-count reads and writes, the default size and the stream copy on the virtual
 * Read, Write and Seek of a stream class.
 */
#include "base/stream.h"

#include <algorithm>
#include <vector>

#include "base/error.h"

namespace quarrymint::base {

void ThrowSeekBeforeBeginning() { throw IoError("Trying to move to before beginning of stream."); }

int64_t Stream::Size() {
  const int64_t here = Position();
  const int64_t end = Seek(0, SeekOrigin::kEnd);
  Seek(here, SeekOrigin::kBegin);
  return end;
}

void Stream::ReadExact(void* buffer, int64_t count) {
  if (Read(buffer, count) != count) throw IoError("Stream read error");
}

void Stream::WriteAll(const void* buffer, int64_t count) {
  if (Write(buffer, count) != count) throw IoError("Stream write error");
}

int64_t CopyFrom(Stream& target, Stream& source, int64_t count) {
  if (count == 0) {
    // Size() returns to the position it found, so this rewind is what makes the copy start at the
    // beginning.
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
  int64_t remaining = count;
  while (remaining > 0) {
    // A count of 300000 goes in pieces of 131072, 131072 and 37856 bytes.
    const int64_t n = std::min(remaining, kCopyChunk);
    source.ReadExact(chunk.data(), n);
    target.WriteAll(chunk.data(), n);
    remaining -= n;
  }
  return count;
}

}  // namespace quarrymint::base
