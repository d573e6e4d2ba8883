#include "catalogue/file_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "catalogue/error.h"

namespace quarrymint::catalogue {
namespace {

using OpenCall = int (*)(const char*, int, int);
using ReadlinkCall = ssize_t (*)(const char*, char*, size_t);

OpenCall machine_open = nullptr;
ReadlinkCall machine_readlink = nullptr;
thread_local std::string refusal;

// "nobody (uid 65534)", or "uid 1234" for a user without a name.
std::string Owner(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (" + number + ")";
  }
  return number;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the regular file `st` describes may not be used; empty when it may.
std::string Judge(const char* noun, const char* path, const struct stat& st, bool made_now) {
  const std::string name = std::string(noun) + " \"" + path + "\"";
  if (st.st_uid != ::geteuid()) {
    return name + " belongs to " + Owner(st.st_uid) + ", not to " + Owner(::geteuid()) +
           ", who runs the program: refused";
  }
  if (::geteuid() == 0 && !made_now && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return name + " can be written by others (mode " + Octal(st.st_mode) +
           ") and the program runs as root: refused";
  }
  return {};
}

int Refuse(int fd, std::string why) {
  ::close(fd);
  refusal = std::move(why);
  errno = EACCES;
  return -1;
}

// SQLite's open(2). A regular file is opened without following a link and judged on its
// descriptor; a FIFO or socket planted under a companion's name is refused without blocking.
// Directories (opened to sync them) and devices (/dev/urandom) are not SQLite files and pass.
int GuardedOpen(const char* path, int flags, int mode) {
  const int plain = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made_now = false;
  int fd = -1;
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    fd = machine_open(path, plain | O_EXCL, mode);
    made_now = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = machine_open(path, plain & ~O_CREAT, mode);
  } else {
    fd = machine_open(path, plain, mode);
  }
  if (fd < 0 && errno == ELOOP && (flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0) {
    // The folder SQLite syncs may be named by a link; only a folder is accepted that way.
    fd = machine_open(path, (flags & ~O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY, mode);
    if (fd < 0 && errno == ENOTDIR) {
      refusal = "The file \"" + std::string(path) + "\" is a symbolic link: refused";
      errno = EACCES;
    }
    return fd;
  }
  if (fd < 0) {
    if (errno == ELOOP) {
      refusal = "The file \"" + std::string(path) + "\" is a symbolic link: refused";
      errno = EACCES;
    }
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refuse(fd, "Unable to examine \"" + std::string(path) + "\"");
  if (S_ISREG(st.st_mode)) {
    std::string why = Judge("The file", path, st, made_now);
    if (!why.empty()) return Refuse(fd, std::move(why));
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  if (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode)) return fd;
  return Refuse(fd, "The file \"" + std::string(path) + "\" is not a regular file: refused");
}

// SQLite's readlink(2), used while it makes a file name absolute: a link that neither the
// running user nor root made is not followed.
ssize_t GuardedReadlink(const char* path, char* buffer, size_t size) {
  struct stat st {};
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() &&
      st.st_uid != 0) {
    refusal = "The path \"" + std::string(path) + "\" is a symbolic link that belongs to " +
              Owner(st.st_uid) + ": refused";
    errno = EACCES;
    return -1;
  }
  return machine_readlink(path, buffer, size);
}

}  // namespace

void GuardSqliteFiles() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    if (unix_vfs == nullptr || unix_vfs->iVersion < 3 || unix_vfs->xSetSystemCall == nullptr) {
      throw CatalogueError("SQLite's unix VFS cannot take a guarded open");
    }
    // The system calls are shared by every unix VFS (and the clock VFS copies this one).
    machine_open = reinterpret_cast<OpenCall>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
    machine_readlink =
        reinterpret_cast<ReadlinkCall>(unix_vfs->xGetSystemCall(unix_vfs, "readlink"));
    if (machine_open == nullptr || machine_readlink == nullptr ||
        unix_vfs->xSetSystemCall(unix_vfs, "open",
                                 reinterpret_cast<sqlite3_syscall_ptr>(GuardedOpen)) != SQLITE_OK ||
        unix_vfs->xSetSystemCall(unix_vfs, "readlink",
                                 reinterpret_cast<sqlite3_syscall_ptr>(GuardedReadlink)) !=
            SQLITE_OK) {
      throw CatalogueError("SQLite's unix VFS cannot take a guarded open");
    }
  });
}

std::string TakeFileRefusal() { return std::exchange(refusal, std::string()); }

std::string CatalogueFileRefusal(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    return "The catalogue \"" + path + "\" is a symbolic link: refused";
  }
  if (!S_ISREG(st.st_mode)) return "The catalogue \"" + path + "\" is not a regular file: refused";
  return Judge("The catalogue", path.c_str(), st, false);
}

}  // namespace quarrymint::catalogue
