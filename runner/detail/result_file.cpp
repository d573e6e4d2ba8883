#include "runner/detail/result_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/process.h"
#include "base/random_name.h"
#include "base/scoped_removal.h"
#include "base/unique_fd.h"
#include "runner/error.h"

namespace quarrymint::runner::detail {
namespace {

std::string AlreadyExists(const std::string& file_name) {
  return "File already exists \"" + file_name + "\"";
}

struct Place {
  std::string folder;
  std::string name;
};

Place PlaceOf(const std::string& file_name) {
  const std::filesystem::path path(file_name);
  std::string folder = path.parent_path().string();
  return {folder.empty() ? "." : folder, path.filename().string()};
}

base::UniqueFd OpenFolder(const std::string& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    throw RunnerError(base::SystemErrorText("Unable to open the result folder", folder, errno));
  return fd;
}

// An entry of the final name, whatever it is, is never replaced; checked before any work is done
// and again, atomically, when the name is given.
void RefuseExisting(int folder_fd, const Place& place, const std::string& file_name) {
  struct stat st;
  if (::fstatat(folder_fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    throw RunnerError(AlreadyExists(file_name));
  }
}

// The folder's entry is made durable too; the file is complete whatever happens here, so a
// failure is not worth failing the run for.
void SyncFolder(int folder_fd) { (void)::fsync(folder_fd); }

// The pid of a temporary's name ".<tag>.<pid>-<random>.tmp", or 0 when the name is not one.
pid_t TemporaryOwner(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
  pid_t pid = 0;
  size_t i = prefix.size();
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    if (pid > 4194304) return 0;  // beyond any pid the kernel hands out
    pid = pid * 10 + (name[i] - '0');
  }
  return i < name.size() && name[i] == '-' ? pid : 0;
}

// Gives `from` the name `to` unless an entry of that name exists.
void RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw RunnerError(AlreadyExists(to));
  if (errno != EINVAL && errno != ENOSYS) {
    throw RunnerError(base::SystemErrorText("Unable to rename the result file to", to, errno));
  }
  // The file system cannot rename without replacing: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) throw RunnerError(AlreadyExists(to));
    throw RunnerError(base::SystemErrorText("Unable to give the result file its name", to, errno));
  }
  ::unlink(from.c_str());
}

int64_t FileSize(int fd, const std::string& file_name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw RunnerError(base::SystemErrorText("Unable to examine", file_name, errno));
  }
  return static_cast<int64_t>(st.st_size);
}

// Gives the new result file its mode, whatever the umask.
void SetResultMode(int fd, const std::string& file_name) {
  if (::fchmod(fd, ResultFileMode()) != 0) {
    throw RunnerError(base::SystemErrorText("Unable to set the mode of", file_name, errno));
  }
}

}  // namespace

mode_t ResultFileMode() {
  const char* text = std::getenv(kResultModeVariable);
  if (text == nullptr) return 0600;
  mode_t mode = 0;
  const std::string value = text;
  bool octal = !value.empty() && value.size() <= 4;
  for (const char c : value) {
    if (c < '0' || c > '7') octal = false;
    if (octal) mode = mode * 8 + static_cast<mode_t>(c - '0');
  }
  // Only the read and write bits: a result file is never executable nor set-id.
  if (!octal || (mode & ~static_cast<mode_t>(0666)) != 0) {
    throw RunnerError(std::string(kResultModeVariable) + " is \"" + value +
                      "\": give an octal mode of read and write bits, such as 0640");
  }
  return mode;
}

bool SaveAnonymously(const std::string& file_name, const FillFile& fill,
                     const BeforeNaming& before_naming) {
  const Place place = PlaceOf(file_name);
  const base::UniqueFd folder = OpenFolder(place.folder);
  RefuseExisting(folder.get(), place, file_name);
  const mode_t mode = ResultFileMode();
  const int fd = ::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) {
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno == EOPNOTSUPP || errno == EISDIR) return false;
    throw RunnerError(base::SystemErrorText("Unable to create the result file", file_name, errno));
  }
  base::FileStream file(fd, file_name);
  SetResultMode(fd, file_name);
  fill(file);
  file.Sync();
  if (before_naming) before_naming(FileSize(fd, file_name));
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int linked =
      ::linkat(AT_FDCWD, self.c_str(), folder.get(), place.name.c_str(), AT_SYMLINK_FOLLOW);
  if (linked != 0 && errno == ENOENT) {
    // No /proc: the descriptor itself, which needs the right to do so.
    linked = ::linkat(fd, "", folder.get(), place.name.c_str(), AT_EMPTY_PATH);
  }
  if (linked != 0) {
    if (errno == EEXIST) throw RunnerError(AlreadyExists(file_name));
    throw RunnerError(
        base::SystemErrorText("Unable to give the result file its name", file_name, errno));
  }
  SyncFolder(folder.get());
  return true;
}

void SaveUnderTemporaryName(const std::string& file_name, const std::string& tag,
                            const FillFile& fill, const BeforeNaming& before_naming) {
  const Place place = PlaceOf(file_name);
  const base::UniqueFd folder = OpenFolder(place.folder);
  RefuseExisting(folder.get(), place, file_name);
  RemoveStaleTemporaries(place.folder, tag);
  const std::string name =
      "." + tag + "." + std::to_string(::getpid()) + "-" + base::RandomHexName() + ".tmp";
  const int fd = ::openat(folder.get(), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw RunnerError(base::SystemErrorText("Unable to create the result file", file_name, errno));
  base::ScopedRemoval temporary(place.folder + "/" + name);
  base::FileStream file(fd, file_name);
  SetResultMode(fd, file_name);
  fill(file);
  file.Sync();
  if (before_naming) before_naming(FileSize(fd, file_name));
  file.Close();
  RenameWithoutReplacing(temporary.path(), file_name);
  temporary.Keep();
  SyncFolder(folder.get());
}

std::unique_ptr<base::FileStream> OpenTemporaryFile(const std::string& folder,
                                                    const std::string& tag) {
  // O_EXCL: the file can never be given a name, not even through /proc.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    return OpenRemovedTemporaryFile(folder, tag);
  }
  if (fd < 0) {
    throw RunnerError(base::SystemErrorText(
        "Unable to create a temporary file in the result folder", folder, errno));
  }
  return std::make_unique<base::FileStream>(fd, folder + "/" + kTemporaryFileName);
}

std::unique_ptr<base::FileStream> OpenRemovedTemporaryFile(const std::string& folder,
                                                           const std::string& tag) {
  const base::UniqueFd folder_fd = OpenFolder(folder);
  RemoveStaleTemporaries(folder, tag);
  const std::string name =
      "." + tag + "." + std::to_string(::getpid()) + "-" + base::RandomHexName() + ".tmp";
  const int fd = ::openat(folder_fd.get(), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw RunnerError(base::SystemErrorText(
        "Unable to create a temporary file in the result folder", folder, errno));
  }
  // Open, the file needs no name; a failure leaves it to RemoveStaleTemporaries.
  ::unlinkat(folder_fd.get(), name.c_str(), 0);
  return std::make_unique<base::FileStream>(fd, folder + "/" + kTemporaryFileName);
}

void RemoveStaleTemporaries(const std::string& folder, const std::string& tag) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const std::string prefix = "." + tag + ".";
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    const pid_t pid = TemporaryOwner(name, prefix);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (base::ProcessExists(pid)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
  }
}

}  // namespace quarrymint::runner::detail
