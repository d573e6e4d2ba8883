/*
 * Lays a result out as text cells, passing each on at once to the streaming workbook writer, so
 * Begin must come first, then the records, then one SaveToStream.
 */
#include "biff8/xls_result_writer.h"

namespace quarrymint::biff8 {

void XlsResultWriter::Begin(const sheet::ResultColumns& columns) {
  names_ = columns.names;
  workbook_.NewWorksheet(sheet::kResultSheetName);
  PutHeader();
}

void XlsResultWriter::PutHeader() {
  for (size_t c = 0; c < names_.size(); ++c) {
    workbook_.PutText(0, static_cast<uint32_t>(c), names_[c]);
  }
}

void XlsResultWriter::AddRecord(const std::vector<std::string>& fields) {
  // After 65535 records the next one opens the worksheet with the suffix " (2)" and takes row 1;
  // the one before it had row 65535, the last that PutText accepts.
  if (records_ > 0 && records_ % kXlsRecordsPerSheet == 0) {
    workbook_.NewWorksheet(std::string(sheet::kResultSheetName) + " (" +
                           std::to_string(records_ / kXlsRecordsPerSheet + 1) + ")");
    PutHeader();
  }
  const auto row = static_cast<uint32_t>(records_ % kXlsRecordsPerSheet + 1);
  // `fields` must hold at least one value per column name.
  for (size_t c = 0; c < names_.size(); ++c) {
    workbook_.PutText(row, static_cast<uint32_t>(c), fields[c]);
  }
  ++records_;
}

void XlsResultWriter::SaveToStream(base::Stream& target) { workbook_.SaveToStream(target); }

}  // namespace quarrymint::biff8
