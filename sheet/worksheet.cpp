/*
 * Finds and fills cells in the cell store behind a column check: lookups answer nullptr for a
 * column that is too large, while the Put methods go through ObtainCell, which throws before it
 * stores.
 */
#include "sheet/worksheet.h"

#include "sheet/error.h"

namespace quarrymint::sheet {

TCell* TsWorksheet::LookupCell(uint32_t row, uint32_t col) {
  // The check must come before the cast: narrowed to eight bits, column 256 would become 0 and
  // find another cell.
  if (col > kMaxColumn) return nullptr;
  return cells_.Find(row, static_cast<uint8_t>(col));
}

const TCell* TsWorksheet::LookupCell(uint32_t row, uint32_t col) const {
  if (col > kMaxColumn) return nullptr;
  return cells_.Find(row, static_cast<uint8_t>(col));
}

TCell* TsWorksheet::ObtainCell(uint32_t row, uint32_t col) {
  if (col > kMaxColumn) {
    throw SheetError("Column " + std::to_string(col) + " is beyond the last column " +
                     std::to_string(kMaxColumn) + " a worksheet can hold");
  }
  return cells_.Obtain(row, static_cast<uint8_t>(col));
}

void TsWorksheet::PutText(uint32_t row, uint32_t col, std::string_view text) {
  TCell* cell = ObtainCell(row, col);
  // Only Kind and Text are assigned, so a cell that held a number before must be read by its Kind.
  cell->Kind = TCellKind::ckText;
  cell->Text.assign(text.data(), text.size());
}

void TsWorksheet::PutNumber(uint32_t row, uint32_t col, double value) {
  TCell* cell = ObtainCell(row, col);
  cell->Kind = TCellKind::ckNumber;
  cell->Number = value;
}

void TsWorksheet::PutDateTime(uint32_t row, uint32_t col, double value) {
  TCell* cell = ObtainCell(row, col);
  cell->Kind = TCellKind::ckDateTime;
  cell->DateTime = value;
}

}  // namespace quarrymint::sheet
