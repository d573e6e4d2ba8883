/*
 * Writes a result as comma-separated text: AppendLine builds each line in lines_, and FlushLines
 * moves what has gathered there into a temporary spool. Begin must come first, since it creates
 * the spool and writes the header line. SaveToStream flushes the remainder, rewinds the spool and
 * copies it to the target.
 */
#include "csv/csv_result_writer.h"

#include <algorithm>
#include <vector>

namespace quarrymint::csv {
namespace {

// Lines are gathered up to this size before they go to the spool.
constexpr size_t kFlushBytes = 256 * 1024;
constexpr size_t kCopyBytes = 1024 * 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

void AppendField(std::string& line, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    line += field;
    return;
  }
  line += '"';
  for (const char c : field) {
    // With the outer quotes, a"b becomes "a""b".
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

void CsvResultWriter::Begin(const sheet::ResultColumns& columns) {
  spool_ = spools_();
  if (byte_order_mark_) lines_ += kByteOrderMark;
  AppendLine(columns.names);
}

void CsvResultWriter::AddRecord(const std::vector<std::string>& fields) {
  AppendLine(fields);
  if (lines_.size() >= kFlushBytes) FlushLines();
}

void CsvResultWriter::AppendLine(const std::vector<std::string>& fields) {
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) lines_ += ',';
    AppendField(lines_, fields[c]);
  }
  lines_ += "\r\n";
}

void CsvResultWriter::FlushLines() {
  spool_->WriteAll(lines_.data(), static_cast<int64_t>(lines_.size()));
  lines_.clear();
}

void CsvResultWriter::SaveToStream(base::Stream& target) {
  FlushLines();
  // After the flush the position stands at the spool's end, so it is the total length; it must be
  // taken before the seek.
  const int64_t size = spool_->Position();
  spool_->Seek(0, base::SeekOrigin::kBegin);
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(size, kCopyBytes)));
  for (int64_t left = size; left > 0;) {
    const auto piece = static_cast<int64_t>(std::min<int64_t>(left, kCopyBytes));
    spool_->ReadExact(buffer.data(), piece);
    target.WriteAll(buffer.data(), piece);
    left -= piece;
  }
}

}  // namespace quarrymint::csv
