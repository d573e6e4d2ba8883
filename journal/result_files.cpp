#include "journal/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include "base/error.h"

namespace quarrymint::journal {
namespace {

// Whether `name` is the result-file name of a run of task `task_id` with `rows` records. The month
// is the locale's short name, so any text without a separator stands for it.
bool FollowsTheRule(const std::string& name, int64_t task_id, int64_t rows) {
  static const std::regex rule(
      "[0-9]{4}-[^-_/]+-[0-9]{2}-[0-9]{6}_.*_CK_([0-9]+)_rows_([0-9]+)\\.(xls|xlsx|csv)");
  std::smatch match;
  if (!std::regex_match(name, match, rule)) return false;
  return match[1].str() == std::to_string(task_id) && match[2].str() == std::to_string(rows);
}

// Judges the entry `found.name` in the folder of `path` (absolute): the file's own when it is a
// regular file of the running user of exactly `bytes` bytes.
RunFile& JudgeEntry(RunFile& found, const std::filesystem::path& path, int64_t bytes) {
  // The entry is judged, and later opened or removed, through its folder's descriptor, so that
  // the folder the check saw is the one the caller acts in.
  found.folder.Reset(
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!found.folder.valid()) {
    if (errno == ENOENT) {
      found.state = RunFile::kAbsent;
      found.reason = "no folder";
    } else {
      found.state = RunFile::kUnreadable;
      found.reason =
          base::SystemErrorText("Unable to open the folder", path.parent_path().string(), errno);
    }
    return found;
  }
  struct stat info {};
  if (::fstatat(found.folder.get(), found.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      found.state = RunFile::kAbsent;
      found.reason = "no file";
    } else {
      found.state = RunFile::kUnreadable;
      found.reason = base::SystemErrorText("Unable to look at", path.string(), errno);
    }
    return found;
  }
  if (!S_ISREG(info.st_mode)) {
    found.reason = "not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    found.reason = "not the running user's file";
  } else if (info.st_size != bytes) {
    found.reason = "not of the recorded size";
  } else {
    found.state = RunFile::kOwn;
    found.bytes = info.st_size;
  }
  return found;
}

}  // namespace

RunFile FindRunFile(const RunRecord& run) {
  RunFile found;
  if (run.file.empty()) {
    found.state = RunFile::kAbsent;
    found.reason = "no file";
    return found;
  }
  const std::filesystem::path path(run.file);
  found.name = path.filename().string();
  if (!path.is_absolute() || !run.bytes || !run.rows ||
      !FollowsTheRule(found.name, run.task_id, *run.rows)) {
    found.reason = "not a result file of the run";
    return found;
  }
  JudgeEntry(found, path, *run.bytes);
  return found;
}

RunFile FindChangesFile(int64_t task_id, const std::string& file, int64_t bytes) {
  static const std::regex rule("[0-9]{4}-[^-_/]+-[0-9]{2}-[0-9]{6}_.*_CK_([0-9]+)_changes\\.csv");
  RunFile found;
  if (file.empty()) {
    found.state = RunFile::kAbsent;
    found.reason = "no file";
    return found;
  }
  const std::filesystem::path path(file);
  found.name = path.filename().string();
  std::smatch match;
  if (!path.is_absolute() || !std::regex_match(found.name, match, rule) ||
      match[1].str() != std::to_string(task_id)) {
    found.reason = "not a changes file of the run";
    return found;
  }
  JudgeEntry(found, path, bytes);
  return found;
}

base::UniqueFd RunFile::OpenForReading(std::string& why) const {
  if (state != kOwn) {
    why = reason;
    return {};
  }
  // O_NONBLOCK: a FIFO put in the file's place since the check must not hold the caller.
  base::UniqueFd fd(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    why = base::SystemErrorText("Unable to read", name, errno);
    return fd;
  }
  // Checked again on the descriptor: the entry may have been replaced since FindRunFile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_size != bytes) {
    why = "the file changed since it was checked";
    return {};
  }
  return fd;
}

namespace {

RemovalOutcome RemoveFound(const RunFile& found, const std::string& path) {
  switch (found.state) {
    case RunFile::kAbsent:
    case RunFile::kForeign:
      return {Removal::kKept, found.reason};
    case RunFile::kUnreadable:
      return {Removal::kFailed, found.reason};
    case RunFile::kOwn:
      break;
  }
  if (::unlinkat(found.folder.get(), found.name.c_str(), 0) != 0) {
    return {Removal::kFailed, base::SystemErrorText("Unable to remove", path, errno)};
  }
  return {Removal::kRemoved, {}};
}

}  // namespace

RemovalOutcome RemoveResultFile(const RunRecord& run) {
  return RemoveFound(FindRunFile(run), run.file);
}

RemovalOutcome RemoveChangesFile(int64_t task_id, const std::string& file, int64_t bytes) {
  return RemoveFound(FindChangesFile(task_id, file, bytes), file);
}

}  // namespace quarrymint::journal
