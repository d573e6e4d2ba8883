#include "runner/check_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/date_time.h"
#include "base/file_stream.h"
#include "base/text.h"
#include "runner/error.h"
#include "sheet/format_registry.h"

namespace quarrymint::runner {
namespace {

constexpr char kPasswordMask[] = "*****";

// Releases a run's query when the run ends, whether it completes or fails.
class ReleaseQuery {
 public:
  explicit ReleaseQuery(std::unique_ptr<OracleQuery>& query) : query_(query) {}
  ReleaseQuery(const ReleaseQuery&) = delete;
  ReleaseQuery& operator=(const ReleaseQuery&) = delete;
  ~ReleaseQuery() { query_.reset(); }

 private:
  std::unique_ptr<OracleQuery>& query_;
};

// Removes a temporary file unless it was handed on.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

std::string AlreadyExists(const std::string& file_name) {
  return "File already exists \"" + file_name + "\"";
}

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

// A name in the folder of `file_name` that no other save of this process uses; it does not end
// in ".xls", so it is never taken for a result.
std::string TemporaryNameFor(const std::string& file_name) {
  static std::atomic<uint64_t> counter{0};
  return file_name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

// Makes the written bytes durable before the file gets its name, so that the name never points
// at a file whose content is still in flight.
void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw RunnerError(SystemError("Cannot open", path, errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw RunnerError(SystemError("Cannot flush", path, error));
}

// Gives `from` the name `to` unless a file of that name exists.
void RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw RunnerError(AlreadyExists(to));
  if (errno != EINVAL && errno != ENOSYS) {
    throw RunnerError(SystemError("Cannot rename the result file to", to, errno));
  }
  // The file system cannot rename without replacing: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) throw RunnerError(AlreadyExists(to));
    throw RunnerError(SystemError("Cannot give the result file its name", to, errno));
  }
  ::unlink(from.c_str());
}

void PutHeader(sheet::TsWorksheet& sheet, const OracleQuery& query) {
  for (int c = 0; c < query.FieldCount(); ++c) {
    sheet.PutText(0, static_cast<uint32_t>(c), query.FieldName(c));
  }
}

}  // namespace

std::string ResultFolder::Path() const {
  if (!path_.empty()) return path_;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw RunnerError("Cannot find the program's folder: " + error.message());
  return exe.parent_path().string();
}

void ResultFolder::WriteWorkbook(const sheet::TsWorkbook& workbook,
                                 const std::string& file_name) const {
  workbook.SaveToFile(file_name, sheet::fmtExcel97, false);
}

std::string ShortName(std::string_view name) {
  size_t end = 0;
  for (int characters = 0; end < name.size() && characters < 4; ++characters) {
    // Step over the lead byte and its continuation bytes.
    ++end;
    while (end < name.size() && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) ++end;
  }
  std::string short_name = base::Trim(name.substr(0, end));
  for (char& c : short_name) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 32 || byte == 127) c = '_';
  }
  return short_name;
}

std::string ResultFileName(const std::string& folder, base::TimePoint moment,
                           std::string_view short_name, std::string_view id, int64_t records) {
  std::string name = folder;
  name += "/";
  name += base::FormatLocalDateTime(base::kFileStampFormat, moment);
  name += "_";
  name += short_name;
  name += "_CK_";
  name += id;
  name += "_rows_";
  name += std::to_string(records);
  name += ".xls";
  return name;
}

void ConnectToOracle(catalogue::Catalogue& catalogue, int64_t id,
                     std::unique_ptr<OracleConnection>& current, RunLog& log) {
  const catalogue::TaskLogin login = catalogue.GetLogin(id);
  current = std::make_unique<OracleConnection>();
  current->set_user(login.user);
  current->set_password(login.password);
  current->set_database(login.tns);
  current->Connect();
  if (current->Connected()) {
    log.Append(std::string("Connected to Oracle DB: ") + kPasswordMask + "/" + kPasswordMask + "/" +
               login.tns);
  } else {
    log.Append("DB Issue for " + login.user + "/" + kPasswordMask + "/" + login.tns);
  }
}

RunResult runSQL(OracleConnection& connection, std::unique_ptr<OracleQuery>& query,
                 const std::string& sql, const std::string& id, const std::string& short_name,
                 RunLog& log, const ResultFolder& folder, const base::Clock& clock) {
  log.Append("--------------");
  log.Append("Running SQL: " + sql);
  const ReleaseQuery release(query);
  query = std::make_unique<OracleQuery>(connection);
  query->set_sql(sql);
  query->Open();
  const int columns = query->FieldCount();
  if (columns > kMaxResultColumns) {
    throw RunnerError("The result has " + std::to_string(columns) +
                      " columns; a worksheet holds at most " + std::to_string(kMaxResultColumns) +
                      ", so no result file was written");
  }

  sheet::TsWorkbook workbook;
  sheet::TsWorksheet* sheet = workbook.NewWorksheet(kResultSheetName);
  PutHeader(*sheet, *query);
  int64_t records = 0;
  for (query->First(); !query->EOF(); query->Next()) {
    if (records > 0 && records % kRecordsPerSheet == 0) {
      sheet = workbook.NewWorksheet(std::string(kResultSheetName) + " (" +
                                    std::to_string(records / kRecordsPerSheet + 1) + ")");
      PutHeader(*sheet, *query);
    }
    const auto row = static_cast<uint32_t>(records % kRecordsPerSheet + 1);
    for (int c = 0; c < columns; ++c) {
      sheet->PutText(row, static_cast<uint32_t>(c), query->FieldText(c));
    }
    ++records;
  }

  RunResult result;
  result.records = records;
  result.fetch_calls = query->FetchCalls();
  result.file_name = ResultFileName(folder.Path(), clock.Now(), short_name, id, records);
  SaveResultFile(workbook, result.file_name, folder);
  return result;
}

void SaveResultFile(const sheet::TsWorkbook& workbook, const std::string& file_name,
                    const ResultFolder& folder) {
  if (base::FileExists(file_name)) throw RunnerError(AlreadyExists(file_name));
  TemporaryFile temporary(TemporaryNameFor(file_name));
  folder.WriteWorkbook(workbook, temporary.path());
  SyncFile(temporary.path());
  RenameWithoutReplacing(temporary.path(), file_name);
  temporary.Release();
}

}  // namespace quarrymint::runner
