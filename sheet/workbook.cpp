/*
 * Keeps a workbook's worksheets in a vector of owning pointers and hands each save to a writer
 * made for that one call, which gets the workbook as a const reference.
 */
#include "sheet/workbook.h"

#include "sheet/custom_spread_writer.h"

namespace quarrymint::sheet {

TsWorksheet* TsWorkbook::NewWorksheet(std::string name) {
  worksheets_.push_back(std::make_unique<TsWorksheet>(std::move(name)));
  // The vector holds pointers, so a worksheet keeps its address when a later push_back
  // reallocates.
  return worksheets_.back().get();
}

TsWorksheet* TsWorkbook::WorksheetAt(int32_t index) {
  // The sign is tested before the cast to size_t, where -1 would become a huge index.
  if (index < 0 || index >= WorksheetCount()) return nullptr;
  return worksheets_[static_cast<size_t>(index)].get();
}

const TsWorksheet* TsWorkbook::WorksheetAt(int32_t index) const {
  if (index < 0 || index >= WorksheetCount()) return nullptr;
  return worksheets_[static_cast<size_t>(index)].get();
}

void TsWorkbook::SaveToFile(const std::string& file_name, FormatId format_id,
                            bool overwrite_existing) const {
  // The writer is released on every path; its errors travel on unchanged.
  std::unique_ptr<TsCustomSpreadWriter> writer = CreateWriterFor(format_id);
  writer->SaveToFile(file_name, *this, overwrite_existing);
}

void TsWorkbook::SaveToStream(base::Stream& target, FormatId format_id) const {
  std::unique_ptr<TsCustomSpreadWriter> writer = CreateWriterFor(format_id);
  writer->SaveToStream(target, *this);
}

}  // namespace quarrymint::sheet
