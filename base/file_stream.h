#ifndef QUARRYMINT_BASE_FILE_STREAM_H_
#define QUARRYMINT_BASE_FILE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"

namespace quarrymint::base {

bool FileExists(const std::string& path);

// A stream over a file. Writes are gathered in a buffer and reach the file in large pieces, so
// writing many small adjacent pieces costs few system calls; a few small writes elsewhere in the
// file (a header or table rewritten behind the data) are held beside the buffer instead of
// flushing it. Nothing is written by the destructor:
// Close() writes what is buffered and closes the file, and raises on any failure; a stream
// destroyed without Close() drops its unwritten bytes.
class FileStream : public Stream {
 public:
  enum class Mode { kCreate, kOpenRead, kOpenReadWrite };

  // kCreate creates the file or truncates it to length 0. Throws IoError naming the file and
  // carrying strerror's words when it cannot be opened.
  FileStream(const std::string& path, Mode mode);
  // Takes over `fd`, a file open for reading and writing, positioned anywhere; `path` names the
  // file in error messages only. The stream closes the descriptor.
  FileStream(int fd, std::string path);
  ~FileStream() override;

  // Reading or writing flushes what is needed first. A failed write of the file system raises
  // IoError; a short count is never returned for a file.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;

  // Writes the buffered bytes to the file.
  void Flush();
  // Flushes and makes what was written durable (fsync); raises IoError when either fails.
  void Sync();
  // Flushes and closes the file; raises IoError when either fails. Closing twice does nothing.
  void Close();

  const std::string& path() const { return path_; }
  // The open file's descriptor, for a library that reads or writes the file by its own means
  // (through "/proc/self/fd/<fd>"); the stream must hold no unwritten bytes meanwhile, and its
  // position is then unknown: Seek before using the stream again.
  int fd() const { return fd_; }

 private:
  // A small write held apart from the main buffer.
  struct Piece {
    int64_t offset;
    std::vector<uint8_t> bytes;
  };

  void WriteThrough(const uint8_t* data, int64_t count, int64_t offset);
  int64_t BufferEnd() const { return buffer_start_ + static_cast<int64_t>(buffer_.size()); }
  bool HoldAsPiece(const uint8_t* data, int64_t count);

  std::string path_;
  int fd_ = -1;
  int64_t position_ = 0;
  // Pending bytes destined for file offset buffer_start_ onward.
  std::vector<uint8_t> buffer_;
  int64_t buffer_start_ = 0;
  // Pending small writes outside the buffer, oldest first. None overlaps the buffer's range when
  // it is taken; the buffer may later grow over one, and then holds the newer bytes, which is why
  // Flush() writes the pieces first.
  std::vector<Piece> pieces_;
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_FILE_STREAM_H_
