#include "runner/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.h"

namespace quarrymint::runner {
namespace {

// Opens the lock file for reading, making it when it is missing. O_NOFOLLOW refuses a symlink,
// O_NONBLOCK keeps a planted FIFO from hanging the open; the type is checked on the descriptor.
base::UniqueFd OpenLockFile(const std::string& path) {
  constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int tries = 0; tries < 2; ++tries) {
    base::UniqueFd fd(::open(path.c_str(), kOpen));
    if (fd.valid()) return fd;
    if (errno != ENOENT) {
      if (errno == ELOOP) throw RunnerError("The lock file \"" + path + "\" is a symbolic link");
      throw RunnerError(base::SystemErrorText("Unable to open the lock file", path, errno));
    }
    base::UniqueFd made(
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (made.valid()) {
      // Readable by every user, so that anyone who runs this catalogue can take the lock.
      (void)::fchmod(made.get(), 0644);
      return made;
    }
    // EEXIST: another process made it in between; open what it made.
    if (errno != EEXIST)
      throw RunnerError(base::SystemErrorText("Unable to make the lock file", path, errno));
  }
  throw RunnerError(base::SystemErrorText("Unable to open the lock file", path, ENOENT));
}

// The process that holds a flock on the file of `st`, from /proc/locks, whose lines read
// "N: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF" (major and minor in hex).
std::string Holder(const struct stat& st) {
  std::ostringstream wanted;
  wanted << std::hex << std::nouppercase;
  wanted.width(2);
  wanted.fill('0');
  wanted << major(st.st_dev) << ':';
  wanted.width(2);
  wanted << minor(st.st_dev) << ':' << std::dec << st.st_ino;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind)) continue;
    // A lock someone waits for is listed as "-> FLOCK ...".
    if (kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    if (kind == "FLOCK" && file == wanted.str()) return pid;
  }
  return "unknown";
}

}  // namespace

std::string RunLockPath(const std::string& catalogue_path) { return catalogue_path + ".lock"; }

RunLock::RunLock(const std::string& catalogue_path) {
  const std::string path = RunLockPath(catalogue_path);
  base::UniqueFd fd = OpenLockFile(path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    throw RunnerError(base::SystemErrorText("Unable to read the lock file", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw RunnerError("The lock file \"" + path + "\" is not a regular file");
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      throw RunLockedError("A batch is already running on " + catalogue_path + " (process " +
                           Holder(st) + ")");
    }
    throw RunnerError(base::SystemErrorText("Unable to lock", path, errno));
  }
  fd_ = std::move(fd);
}

}  // namespace quarrymint::runner
