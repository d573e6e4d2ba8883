/*
 * Keeps a file's pending writes in memory as one contiguous buffer plus a short list of small
 * pieces, and writes them out when a read, a distant or large write, Sync() or Close() needs it.
 * The position is the stream's own and is passed to pread and pwrite, so the descriptor's offset
 * plays no part. Size() counts pending bytes as if they were written. Close() has to be called for
 * the last bytes to reach the file.
 */
#include "base/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace quarrymint::base {
namespace {

// Writes reach the file in pieces of up to this size.
constexpr size_t kBufferCapacity = 1 << 20;
// Limits of the small writes held beside the buffer.
constexpr int64_t kPieceLimit = 4096;
// Read() and Size() go through the list, so this also bounds their extra work.
constexpr size_t kMaxPieces = 64;
// A write at least this large goes straight to the file: copying it into the buffer first would
// only add a pass over the bytes.
constexpr int64_t kDirectWrite = 64 * 1024;

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  // False for any failure of stat, such as a directory on the way that may not be searched.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileStream::FileStream(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  const char* what = "Unable to open file";
  switch (mode) {
    case Mode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      what = "Unable to create file";
      break;
    case Mode::kOpenRead:
      flags |= O_RDONLY;
      break;
    case Mode::kOpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  // The process's umask takes its bits away from 0666 when a file is created.
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) throw IoError(SystemErrorText(what, path, errno));
}

FileStream::FileStream(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
void FileStream::WriteThrough(const uint8_t* data, int64_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, data, static_cast<size_t>(count), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(SystemErrorText("Unable to write file", path_, errno));
    }
    // A return of 0 sets no errno, so a full disk is reported; trying again could loop forever.
    if (n == 0) throw IoError(SystemErrorText("Unable to write file", path_, ENOSPC));
    data += n;
    offset += n;
    count -= n;
  }
}

void FileStream::Flush() {
  if (fd_ < 0 || (buffer_.empty() && pieces_.empty())) return;
  // Take the pending bytes before writing, so that a failed flush is not retried by a later call.
  std::vector<Piece> pieces;
  pieces.swap(pieces_);
  std::vector<uint8_t> pending;
  pending.swap(buffer_);
  for (const Piece& piece : pieces) {
    WriteThrough(piece.bytes.data(), static_cast<int64_t>(piece.bytes.size()), piece.offset);
  }
  WriteThrough(pending.data(), static_cast<int64_t>(pending.size()), buffer_start_);
  pending.clear();
  // Hands the emptied storage back, so its capacity serves the next writes.
  buffer_.swap(pending);
}

bool FileStream::HoldAsPiece(const uint8_t* data, int64_t count) {
  if (buffer_.empty() || count > kPieceLimit || pieces_.size() >= kMaxPieces) return false;
  // A piece must not overlap the buffer: it would be older than the buffer's bytes at flush.
  if (position_ < BufferEnd() && position_ + count > buffer_start_) return false;
  pieces_.push_back(Piece{position_, std::vector<uint8_t>(data, data + count)});
  return true;
}

int64_t FileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Bytes that lie wholly in the buffer, with no piece over them, are served from it.
  bool from_buffer =
      !buffer_.empty() && position_ >= buffer_start_ && position_ + count <= BufferEnd();
  for (const Piece& piece : pieces_) {
    const int64_t end = piece.offset + static_cast<int64_t>(piece.bytes.size());
    if (piece.offset < position_ + count && end > position_) from_buffer = false;
  }
  if (from_buffer) {
    std::memcpy(buffer, buffer_.data() + (position_ - buffer_start_), static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  // The file must hold the pending bytes before pread looks at it, or older content would be
  // returned.
  Flush();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position_ + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(SystemErrorText("Unable to read file", path_, errno));
    }
    // End of file: the caller gets the bytes found before it, perhaps 0.
    if (n == 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* data = static_cast<const uint8_t*>(buffer);
  // A position equal to the buffer's end counts as inside, which is how adjacent writes are
  // appended.
  const bool inside = !buffer_.empty() && position_ >= buffer_start_ && position_ <= BufferEnd();
  if (inside && count < kDirectWrite &&
      position_ + count - buffer_start_ <= static_cast<int64_t>(kBufferCapacity)) {
    const auto offset = static_cast<size_t>(position_ - buffer_start_);
    // Grows just for the part past the end: with 200 bytes held, 50 written at offset 180 make
    // 230, while a write within them changes no size.
    if (offset + count > buffer_.size()) buffer_.resize(offset + static_cast<size_t>(count));
    std::memcpy(buffer_.data() + offset, data, static_cast<size_t>(count));
  } else if (!inside && HoldAsPiece(data, count)) {
    // Held beside the buffer.
  } else {
    // Older pending bytes go out first; flushed after a direct write, they could cover the newer
    // ones.
    Flush();
    if (count >= kDirectWrite) {
      WriteThrough(data, count, position_);
    } else {
      if (buffer_.capacity() < kBufferCapacity) buffer_.reserve(kBufferCapacity);
      buffer_.assign(data, data + count);
      buffer_start_ = position_;
    }
  }
  position_ += count;
  return count;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = ResolveSeek(offset, origin, position_, [this] { return Size(); });
  return position_;
}

int64_t FileStream::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw IoError(SystemErrorText("Unable to read file", path_, errno));
  int64_t size = st.st_size;
  // The buffer may end before or after the file's end: 30 bytes at 90 in a file of 100 make the
  // size 120.
  if (!buffer_.empty()) size = std::max(size, BufferEnd());
  for (const Piece& piece : pieces_) {
    size = std::max(size, piece.offset + static_cast<int64_t>(piece.bytes.size()));
  }
  return size;
}

void FileStream::Sync() {
  // fsync covers what the system has been given, so the buffer has to go there first.
  Flush();
  if (::fsync(fd_) != 0) throw IoError(SystemErrorText("Unable to write file", path_, errno));
}

void FileStream::Close() {
  if (fd_ < 0) return;
  // A failed flush still closes the descriptor, and -1 keeps the destructor from closing it again.
  try {
    Flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int fd = fd_;
  // Cleared before the close, so a failed one is not repeated on a number that may by then belong
  // to another file.
  fd_ = -1;
  if (::close(fd) != 0) throw IoError(SystemErrorText("Unable to close file", path_, errno));
}

}  // namespace quarrymint::base
