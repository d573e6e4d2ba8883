#ifndef QUARRYMINT_BASE_UNIQUE_FD_H_
#define QUARRYMINT_BASE_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace quarrymint::base {

// Owns one file descriptor and closes it when it goes. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this object then holds nothing.
  int Release() { return std::exchange(fd_, -1); }
  // Closes what is held and holds `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now; false, with errno set, when close itself fails.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_ = -1;
};

}  // namespace quarrymint::base

#endif  // QUARRYMINT_BASE_UNIQUE_FD_H_
