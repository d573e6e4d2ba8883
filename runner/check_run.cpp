/*
 * Runs one task's SQL and turns its records into a named result file, with the log-on and naming
 * helpers around it. ConnectToOracle opens the session; runSQL then resolves the format, opens the
 * query, streams records from a fetching thread into a writer, and only after the last record
 * picks a free file name and saves. ResultFolder decides where files go and in which format.
 * SaveResultFile does the final write, and the query is released however runSQL ends.
 */
#include "runner/check_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/file_stream.h"
#include "base/text.h"
#include "runner/detail/record_feed.h"
#include "runner/detail/result_file.h"
#include "runner/error.h"

namespace quarrymint::runner {
namespace {

constexpr char kPasswordMask[] = "*****";

// Releases a run's query when the run ends, whether it completes or fails.
class ReleaseQuery {
 public:
  // Refers to the caller's pointer rather than to a query, so it can be set up before the query is
  // opened and still release whatever the pointer holds at the end.
  explicit ReleaseQuery(std::unique_ptr<engines::Query>& query) : query_(query) {}
  ReleaseQuery(const ReleaseQuery&) = delete;
  ReleaseQuery& operator=(const ReleaseQuery&) = delete;
  ~ReleaseQuery() { query_.reset(); }

 private:
  std::unique_ptr<engines::Query>& query_;
};


}  // namespace

std::string ResultFolder::Path() const {
  // An explicit path wins over the environment variable, and that over the folder of the running
  // program, which is read from Linux's /proc.
  if (!path_.empty()) return path_;
  std::error_code error;
  if (const char* chosen = std::getenv(kResultsVariable); chosen != nullptr && *chosen != '\0') {
    if (!std::filesystem::is_directory(chosen, error)) {
      throw RunnerError(std::string(kResultsVariable) + " names \"" + chosen +
                        "\", which is not an existing folder");
    }
    // Made absolute and stripped of trailing slashes, since file names are built as folder + "/" +
    // name; a root of "/" is left alone.
    std::string path = std::filesystem::absolute(chosen).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw RunnerError("Unable to find the program's folder: " + error.message());
  return exe.parent_path().string();
}

void ResultFolder::WriteResult(sheet::ResultWriter& result, base::Stream& target) const {
  result.SaveToStream(target);
}

const sheet::ResultFormat& ResultFolder::FormatFor(std::string_view task_format) const {
  std::string_view name = sheet::kDefaultResultFormat;
  const char* chosen = std::getenv(kFormatVariable);
  // The first choice that is set decides: this object's format, the task's, the environment
  // variable's, then the default. An unknown name raises an error instead of falling through to
  // the next choice.
  if (!format_.empty()) {
    name = format_;
  } else if (!task_format.empty()) {
    name = task_format;
  } else if (chosen != nullptr && *chosen != '\0') {
    name = chosen;
  }
  const sheet::ResultFormat* format = sheet::FindResultFormat(name);
  if (format == nullptr) throw RunnerError(sheet::UnknownResultFormatMessage(name));
  return *format;
}

std::unique_ptr<base::Stream> ResultFolder::NewTemporaryFile(const std::string& folder,
                                                             const std::string& tag) const {
  return detail::OpenTemporaryFile(folder, tag);
}

std::string ShortName(std::string_view name) {
  // Cuts by UTF-8 characters, not bytes, so a multi-byte letter is never split: four two-byte
  // letters keep 8 bytes. Trimming follows the cut, so the result may be shorter than four
  // characters, or empty.
  size_t end = 0;
  for (int characters = 0; end < name.size() && characters < 4; ++characters) {
    // Step over the lead byte and its continuation bytes.
    ++end;
    while (end < name.size() && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) ++end;
  }
  std::string short_name = base::Trim(name.substr(0, end));
  for (char& c : short_name) {
    const auto byte = static_cast<uint8_t>(c);
    // Path separators, colons and control characters become "_", as the result goes into file
    // names: "a/b: c" is cut to "a/b:" and gives "a_b_". Bytes of 128 and above stay.
    if (c == '/' || c == '\\' || c == ':' || byte < 32 || byte == 127) c = '_';
  }
  return short_name;
}

std::string ResultFileName(const std::string& folder, base::TimePoint moment,
                           std::string_view short_name, std::string_view id, int64_t records,
                           std::string_view extension) {
  std::string name = folder;
  name += "/";
  name += base::FormatLocalDateTime(base::kFileStampFormat, moment);
  name += "_";
  name += short_name;
  name += "_CK_";
  name += id;
  name += "_rows_";
  name += std::to_string(records);
  name += extension;
  return name;
}

std::string FreeResultFileName(const std::string& folder, const base::Clock& clock,
                               std::string_view short_name, std::string_view id, int64_t records,
                               std::string_view extension) {
  base::TimePoint moment = clock.Now();
  std::string name = ResultFileName(folder, moment, short_name, id, records, extension);
  for (int wait = 0; wait < kMostNameWaits; ++wait) {
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
    if (::lstat(name.c_str(), &st) != 0) break;
    // Sleeps to just past the next second; a clock that moved back meanwhile gives up after as
    // long.
    const std::string stamp = base::FormatLocalDateTime(base::kFileStampFormat, moment);
    for (int step = 0;
         step < 2 && base::FormatLocalDateTime(base::kFileStampFormat, moment) == stamp; ++step) {
      // At 300 ms into the second the sleep is 1000 - 300 + 5 = 705 ms. A second try follows only
      // if the stamp has not changed by then.
      const auto into_second = std::chrono::duration_cast<std::chrono::milliseconds>(
          moment.time_since_epoch() % std::chrono::seconds(1));
      clock.SleepFor(std::chrono::milliseconds(1000) - into_second + std::chrono::milliseconds(5));
      moment = clock.Now();
    }
    name = ResultFileName(folder, moment, short_name, id, records, extension);
  }
  return name;
}

void ConnectToOracle(catalogue::Catalogue& catalogue, int64_t id,
                     std::unique_ptr<engines::Connection>& current, RunnerView& log,
                     int log_on_timeout_seconds) {
  catalogue::TaskLogin login = catalogue.GetLogin(id);
  // The engine follows from the login's database name, so despite this function's name it need not
  // be Oracle. The caller's previous connection is replaced before the log-on is tried.
  current = engines::ConnectionFor(login.tns);
  current->SetLogOnTimeout(log_on_timeout_seconds);
  // The password is moved out here, so login must not be asked for it afterwards; the user is
  // copied because the message below may need it.
  current->LogOn(engines::Login{login.user, std::move(login.password)}, login.tns);
  if (current->Connected()) {
    log.Append("Connected to " + current->EngineName() + " DB: " + kPasswordMask + "/" +
               kPasswordMask + "/" + current->ShownDatabase());
  } else {
    // A log-on that returns without a session raises nothing here; current then holds a connection
    // that is not connected.
    log.Append("DB Issue for " + login.user + "/" + kPasswordMask + "/" + login.tns);
  }
}

RunResult runSQL(engines::Connection& connection, std::unique_ptr<engines::Query>& query,
                 const std::string& sql, const std::string& id, const std::string& short_name,
                 RunnerView& log, const ResultFolder& folder, const base::Clock& clock,
                 const std::function<void()>& first_record_in,
                 const std::function<void()>& last_record_in,
                 const std::function<void(const RunResult&)>& before_naming,
                 std::string_view task_format) {
  // Resolved first, so that an unknown format fails before the query is opened.
  const sheet::ResultFormat& format = folder.FormatFor(task_format);
  log.Append("--------------");
  log.Append("Running SQL: " + sql);
  // Declared before the feed, and so destroyed after it: the feed works on *query and must be gone
  // when the query is released.
  const ReleaseQuery release(query);
  query = connection.OpenQuery(sql);
  const int columns = query->FieldCount();
  if (columns > kMaxResultColumns) {
    throw RunnerError("The result has " + std::to_string(columns) +
                      " columns; a worksheet holds at most " + std::to_string(kMaxResultColumns) +
                      ", so no result file was written");
  }

  const std::string folder_path = folder.Path();
  const std::string tag = short_name + "_CK_" + id;
  sheet::ResultWriterContext context;
  context.temporary_files = [&folder, &folder_path, &tag] {
    return folder.NewTemporaryFile(folder_path, tag);
  };
  context.folder = folder_path;
  context.csv_byte_order_mark = folder.csv_byte_order_mark();
  const std::unique_ptr<sheet::ResultWriter> writer = format.new_writer(context);
  sheet::ResultColumns header;
  for (int c = 0; c < columns; ++c) {
    header.names.push_back(query->FieldName(c));
    header.kinds.push_back(query->FieldKind(c));
  }
  // Has to come before the feed is made, since fetching happens on the feed's thread from then on.
  if (writer->WantsPlainForms()) query->UsePlainForms();
  writer->Begin(header);
  // The records are fetched on a thread of their own while the ones before are encoded and
  // spooled here. Should the spooling fail, the feed stops the fetch on the server through a
  // canceller of its own (a connection that has none is waited for).
  std::unique_ptr<engines::StatementCanceller> canceller;
  // Failing to get a canceller does not fail the run; the feed is then given null.
  try {
    canceller = connection.Canceller();
  } catch (const std::exception&) {
  }
  detail::RecordFeed feed(*query, canceller.get(), first_record_in);
  int64_t records = 0;
  while (const detail::RecordFeed::Record* fields = feed.Next()) {
    writer->AddRecord(*fields);
    ++records;
  }
  if (last_record_in) last_record_in();

  RunResult result;
  result.records = records;
  result.columns = columns;
  result.fetch_calls = query->FetchCalls();
  // Named only now because the record count is part of the name.
  result.file_name =
      FreeResultFileName(folder_path, clock, short_name, id, records, format.extension);
  // result.bytes is set before the caller's hook runs, so the hook sees a complete result while
  // the file does not have its name yet.
  SaveResultFile(*writer, result.file_name, tag, folder, [&](int64_t bytes) {
    result.bytes = bytes;
    if (before_naming) before_naming(result);
  });
  std::error_code size_error;
  // Takes the size from the finished file. If it cannot be read the run still succeeds, with a
  // size of 0.
  result.bytes = static_cast<int64_t>(std::filesystem::file_size(result.file_name, size_error));
  if (size_error) result.bytes = 0;
  return result;
}

void SaveResultFile(sheet::ResultWriter& result, const std::string& file_name,
                    const std::string& tag, const ResultFolder& folder,
                    const std::function<void(int64_t bytes)>& before_naming) {
  const detail::FillFile fill = [&](base::FileStream& file) { folder.WriteResult(result, file); };
  // The second way is used only when the first returns false; an exception from the first passes
  // straight to the caller.
  if (!detail::SaveAnonymously(file_name, fill, before_naming)) {
    detail::SaveUnderTemporaryName(file_name, tag, fill, before_naming);
  }
}

}  // namespace quarrymint::runner
