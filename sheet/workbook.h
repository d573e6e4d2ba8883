#ifndef QUARRYMINT_SHEET_WORKBOOK_H_
#define QUARRYMINT_SHEET_WORKBOOK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "sheet/format_registry.h"
#include "sheet/worksheet.h"

namespace quarrymint::sheet {

// The in-memory document: an ordered list of worksheets, which it owns. The order of the list is
// the order of the sheets in a saved file.
class TsWorkbook {
 public:
  TsWorkbook() = default;
  TsWorkbook(const TsWorkbook&) = delete;
  TsWorkbook& operator=(const TsWorkbook&) = delete;

  // Appends a worksheet with no cells. The returned worksheet is owned by the workbook and stays
  // valid until the workbook is destroyed.
  TsWorksheet* NewWorksheet(std::string name);

  int32_t WorksheetCount() const { return static_cast<int32_t>(worksheets_.size()); }
  // The worksheet at the 0-based index, or nullptr when the index is out of range.
  TsWorksheet* WorksheetAt(int32_t index);
  const TsWorksheet* WorksheetAt(int32_t index) const;

  // Saves the workbook with the writer registered for `format_id`. Throws SheetError "Tried to
  // write a spreadsheet using an unsupported format" before any file is touched when there is
  // none; the writer's own errors (an existing file that may not be replaced, a file that cannot
  // be written, a limit of the format) reach the caller. The workbook is never changed.
  void SaveToFile(const std::string& file_name, FormatId format_id, bool overwrite_existing) const;
  // Saves the workbook as a whole file of the format into `target`, an empty stream that the
  // caller opened and closes; the same errors as SaveToFile, bar those of making the file.
  void SaveToStream(base::Stream& target, FormatId format_id) const;

 private:
  std::vector<std::unique_ptr<TsWorksheet>> worksheets_;
};

}  // namespace quarrymint::sheet

#endif  // QUARRYMINT_SHEET_WORKBOOK_H_
