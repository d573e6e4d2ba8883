#include "biff8/streaming_writer.h"

#include <utility>

#include "base/memory_stream.h"
#include "base/utf.h"
#include "biff8/detail/joined_stream.h"
#include "biff8/error.h"
#include "compound/ole_storage.h"

namespace quarrymint::biff8 {
namespace {

constexpr char kStreamName[] = "Workbook";

void WriteRecordsTo(base::Stream& stream, detail::RecordBuffer& records) {
  stream.WriteAll(records.data(), static_cast<int64_t>(records.size()));
  records.Clear();
}

}  // namespace

StreamingWorkbookWriter::StreamingWorkbookWriter(SpoolFactory spools)
    : spool_factory_(std::move(spools)) {}

StreamingWorkbookWriter::~StreamingWorkbookWriter() = default;

void StreamingWorkbookWriter::NewWorksheet(const std::string& name) {
  if (saved_) throw Biff8Error("The workbook has been saved; nothing more can be added");
  std::u16string units = base::Utf8ToUtf16(name);
  if (units.size() > detail::kMaxSheetNameUnits) {
    throw Biff8Error("The name of worksheet " + std::to_string(sheets_.size() + 1) + " is " +
                     std::to_string(units.size()) +
                     " UTF-16 code units long; an Excel 97 sheet name holds at most " +
                     std::to_string(detail::kMaxSheetNameUnits));
  }
  if (sheet_open_) EndWorksheet();
  if (!sheet_spool_) sheet_spool_ = spool_factory_();
  Sheet sheet;
  sheet.name = name;
  sheet.units = std::move(units);
  sheet.spool_start = sheet_spool_->Position();
  // BOF, INDEX and the DIMENSIONS of an empty sheet, rewritten once its last cell is known.
  record_.Clear();
  detail::AppendBof(record_, detail::kBofWorksheet);
  detail::AppendIndex(record_);
  sheet.dimensions_start = sheet.spool_start + static_cast<int64_t>(record_.size());
  detail::AppendDimensions(record_, 0, 0);
  WriteRecordsTo(*sheet_spool_, record_);
  sheets_.push_back(std::move(sheet));
  sheet_open_ = true;
}

void StreamingWorkbookWriter::PutText(uint32_t row, uint32_t col, const std::string& text) {
  if (!sheet_open_) throw Biff8Error("A cell was given before any worksheet began");
  Sheet& sheet = sheets_.back();
  if (row > detail::kMaxRow) {
    throw Biff8Error("Worksheet \"" + sheet.name + "\" has a cell in row " + std::to_string(row) +
                     "; an Excel 97 worksheet ends at row " + std::to_string(detail::kMaxRow));
  }
  if (col > sheet::kMaxColumn) {
    throw Biff8Error("Column " + std::to_string(col) + " is beyond the last column " +
                     std::to_string(sheet::kMaxColumn) + " a worksheet can hold");
  }
  if (sheet.has_cells &&
      (row < sheet.previous_row || (row == sheet.previous_row && col <= sheet.previous_col))) {
    throw Biff8Error("The cell in row " + std::to_string(row) + ", column " + std::to_string(col) +
                     " of worksheet \"" + sheet.name + "\" must come after the cell in row " +
                     std::to_string(sheet.previous_row) + ", column " +
                     std::to_string(sheet.previous_col));
  }
  // The workbook writer puts texts too long for a LABEL into the SST in the order of their cells
  // and numbers their LABELSST records in the same order; here both happen as the cell arrives.
  // A text of no more bytes than a LABEL's units cannot have more units than that.
  if (text.size() > detail::kMaxLabelUnits) {
    utf16_.clear();
    base::AppendUtf16(text, utf16_);
    if (utf16_.size() > base::kMaxCellUnits) {
      utf16_.resize(detail::CutWithoutSplittingPairs(utf16_, base::kMaxCellUnits));
    }
    if (utf16_.size() > detail::kMaxLabelUnits) AddSharedString();
  }
  cell_writer_.WriteTextCell(*sheet_spool_, static_cast<uint16_t>(row), static_cast<uint16_t>(col),
                             text, plain_cell_);
  sheet.has_cells = true;
  sheet.previous_row = row;
  sheet.previous_col = col;
  sheet.last_row = row;
  if (sheet.last_col < col) sheet.last_col = static_cast<uint16_t>(col);
}

void StreamingWorkbookWriter::AddSharedString() {
  if (!string_spool_) {
    string_spool_ = spool_factory_();
    // The counts are known at the end; SaveToStream writes them over these.
    sst_encoder_.emplace(sst_, 0, 0);
  }
  sst_encoder_->Add(utf16_);
  ++shared_strings_;
  if (sst_.RecordStart() > 0) {
    string_spool_->WriteAll(sst_.data(), static_cast<int64_t>(sst_.RecordStart()));
    sst_.DropCompleted();
  }
}

void StreamingWorkbookWriter::EndWorksheet() {
  Sheet& sheet = sheets_.back();
  // The view settings follow the cell table, and only the first sheet is selected, as the
  // workbook writer has them.
  record_.Clear();
  detail::AppendWindow2(
      record_, sheets_.size() == 1 ? detail::kWindow2FirstSheet : detail::kWindow2OtherSheet);
  detail::AppendEof(record_);
  WriteRecordsTo(*sheet_spool_, record_);
  const int64_t end = sheet_spool_->Position();
  detail::AppendDimensions(record_, sheet.last_row, sheet.last_col);
  sheet_spool_->SetPosition(sheet.dimensions_start);
  WriteRecordsTo(*sheet_spool_, record_);
  sheet_spool_->SetPosition(end);
  sheet_open_ = false;
}

void StreamingWorkbookWriter::SaveToStream(base::Stream& target) {
  if (saved_) throw Biff8Error("The workbook has been saved already");
  saved_ = true;
  if (sheet_open_) EndWorksheet();
  if (sst_encoder_) {
    sst_encoder_->Finish();
    sst_encoder_.reset();
    WriteRecordsTo(*string_spool_, sst_);
    // Every shared string is referred to by exactly one cell.
    record_.Clear();
    record_.U32(shared_strings_);
    record_.U32(shared_strings_);
    string_spool_->SetPosition(detail::kSstCountsOffset);
    WriteRecordsTo(*string_spool_, record_);
  }

  // The globals up to the BOUNDSHEETs, then one BOUNDSHEET per worksheet, its position field
  // filled in below: the worksheets follow the SST and the globals' EOF.
  detail::RecordBuffer head;
  detail::AppendGlobalsHead(head, {});
  std::vector<size_t> position_fields;
  for (const Sheet& sheet : sheets_) {
    position_fields.push_back(head.size() + 4);
    detail::AppendBoundSheet(head, sheet.units);
  }
  detail::RecordBuffer eof;
  detail::AppendEof(eof);
  const int64_t string_bytes = string_spool_ ? string_spool_->Size() : 0;
  const int64_t sheets_begin =
      static_cast<int64_t>(head.size()) + string_bytes + static_cast<int64_t>(eof.size());
  for (size_t i = 0; i < sheets_.size(); ++i) {
    head.PutU32At(position_fields[i], static_cast<uint32_t>(sheets_begin + sheets_[i].spool_start));
  }

  base::MemoryStream head_stream;
  head_stream.WriteAll(head.data(), static_cast<int64_t>(head.size()));
  base::MemoryStream eof_stream;
  eof_stream.WriteAll(eof.data(), static_cast<int64_t>(eof.size()));
  detail::JoinedStream workbook;
  workbook.Add(head_stream);
  if (string_spool_) workbook.Add(*string_spool_);
  workbook.Add(eof_stream);
  if (sheet_spool_) workbook.Add(*sheet_spool_);
  compound::TOLEStorage().WriteCompoundFile(target, workbook, kStreamName);
}

}  // namespace quarrymint::biff8
