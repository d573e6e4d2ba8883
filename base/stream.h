#ifndef QUARRYMINT_BASE_STREAM_H_
#define QUARRYMINT_BASE_STREAM_H_

#include <cstdint>

namespace quarrymint::base {

// The three seek origins. Their values are the numbers the compound layer passes through.
enum class SeekOrigin : int { kBegin = 0, kCurrent = 1, kEnd = 2 };

// A seekable byte stream. Reads and writes happen at the position and advance it.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Reads up to `count` bytes; returns how many were read (fewer only at the end of the data).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes; returns how many the medium took. A result below `count` means the
  // medium refused the rest; the position has moved by the returned amount.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns it. Throws IoError when the result would be negative.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // The byte size. The default seeks to the end and back.
  virtual int64_t Size();

  int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::kBegin); }

  // Read/Write that throw IoError on a short count.
  void ReadExact(void* buffer, int64_t count);
  void WriteAll(const void* buffer, int64_t count);
};

// Raises IoError "Trying to move to before beginning of stream.", the one refusal of every seek.
[[noreturn]] void ThrowSeekBeforeBeginning();

// The position that Seek(offset, origin) reaches in a stream now at `position`, for every stream
// class of ours. `size()` gives the stream's byte size; it is called for SeekOrigin::kEnd only, so
// a stream whose size costs a system call pays it only then. Throws IoError (see
// ThrowSeekBeforeBeginning) when the result would be negative; a position past the end is allowed.
template <typename SizeFn>
int64_t ResolveSeek(int64_t offset, SeekOrigin origin, int64_t position, SizeFn&& size) {
  int64_t from = 0;
  switch (origin) {
    case SeekOrigin::kBegin:
      from = 0;
      break;
    case SeekOrigin::kCurrent:
      from = position;
      break;
    case SeekOrigin::kEnd:
      from = size();
      break;
  }
  if (from + offset < 0) ThrowSeekBeforeBeginning();
  return from + offset;
}

// Largest piece CopyFrom hands to one Write call.
inline constexpr int64_t kCopyChunk = 131072;

// Copies `count` bytes from the position of `source` to the position of `target`, reading at
// most kCopyChunk bytes at a time and passing each chunk to one Write call. A count of 0 copies
// everything from position 0 to the end of `source`. Throws IoError("Stream read error") when the
// source ends early and IoError("Stream write error") when the target takes fewer bytes.
// Returns the number of bytes copied.
int64_t CopyFrom(Stream& target, Stream& source, int64_t count);

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_STREAM_H_
