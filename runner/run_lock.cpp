#include "runner/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace quarrymint::runner {
namespace {

// The process id is written as one fixed-width record at the start of the file, so that a reader
// never sees a mix of an old and a new id.
constexpr int kPidWidth = 11;

std::string ReadHolder(int fd) {
  char text[kPidWidth + 2] = {};
  const ssize_t got = ::pread(fd, text, kPidWidth + 1, 0);
  if (got <= 0) return "unknown";
  const std::string holder = base::Trim(std::string(text, static_cast<size_t>(got)));
  return holder.empty() ? "unknown" : holder;
}

}  // namespace

std::string RunLockPath(const std::string& catalogue_path) { return catalogue_path + ".lock"; }

RunLock::RunLock(const std::string& catalogue_path) {
  const std::string path = RunLockPath(catalogue_path);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw RunnerError("Cannot open the lock file \"" + path + "\": " + std::strerror(errno));
  }
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    const std::string holder = error == EWOULDBLOCK ? ReadHolder(fd_) : std::string();
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      throw RunLockedError("A batch is already running on " + catalogue_path + " (process " +
                           holder + ")");
    }
    throw RunnerError("Cannot lock \"" + path + "\": " + std::strerror(error));
  }
  char record[kPidWidth + 2];
  std::snprintf(record, sizeof record, "%*ld\n", kPidWidth, static_cast<long>(::getpid()));
  // The id only serves the message of a refused process; a failure to write it is no reason to
  // refuse the run.
  if (::pwrite(fd_, record, kPidWidth + 1, 0) == kPidWidth + 1) {
    (void)::ftruncate(fd_, kPidWidth + 1);
  }
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace quarrymint::runner
