#include "journal/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quarrymint::journal {
namespace {

// Whether `name` is the result-file name of a run of task `task_id` with `rows` records. The month
// is the locale's short name, so any text without a separator stands for it.
bool FollowsTheRule(const std::string& name, int64_t task_id, int64_t rows) {
  static const std::regex rule(
      "[0-9]{4}-[^-_/]+-[0-9]{2}-[0-9]{6}_.*_CK_([0-9]+)_rows_([0-9]+)\\.xls");
  std::smatch match;
  if (!std::regex_match(name, match, rule)) return false;
  return match[1].str() == std::to_string(task_id) && match[2].str() == std::to_string(rows);
}

}  // namespace

RemovalOutcome RemoveResultFile(const RunRecord& run) {
  if (run.file.empty()) return {Removal::kKept, "no file"};
  const std::filesystem::path path(run.file);
  const std::string name = path.filename().string();
  if (!path.is_absolute() || !run.bytes || !run.rows ||
      !FollowsTheRule(name, run.task_id, *run.rows)) {
    return {Removal::kKept, "not a result file of the run"};
  }
  // The entry is judged and removed through its folder's descriptor, so that the folder the
  // check saw is the one the removal acts in.
  const base::UniqueFd folder(
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return {Removal::kKept, "no folder"};
    return {Removal::kFailed,
            base::SystemErrorText("Unable to open the folder", path.parent_path().string(), errno)};
  }
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {Removal::kKept, "no file"};
    return {Removal::kFailed, base::SystemErrorText("Unable to look at", run.file, errno)};
  }
  if (!S_ISREG(info.st_mode)) return {Removal::kKept, "not a regular file"};
  if (info.st_size != *run.bytes) return {Removal::kKept, "not of the recorded size"};
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    return {Removal::kFailed, base::SystemErrorText("Unable to remove", run.file, errno)};
  }
  return {Removal::kRemoved, {}};
}

}  // namespace quarrymint::journal
